// The link core's own table: the frames the console sends, how reads become frames, and how frames
// become votes by receiver role. Plain C++ so that it also runs where Qt is absent; exits 1 on failure.

#include <cstdio>
#include <string>
#include <vector>

#include "link/core/wire.h"

namespace {

// Count of failed checks across all three tables; main turns any nonzero count into exit status 1.
int failures = 0;

// Formats bytes as lowercase two-digit hex pairs separated by single spaces, the same form the
// expected strings use; zero length gives an empty string, which is how a builder returning no
// bytes is matched.
std::string hex(const unsigned char *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        // High nibble first, then low: 0xE9 becomes 'e' then '9'.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string hex(const wire::Bytes &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Reads two hex digits every three characters, so "70 99 e9" gives three bytes and an empty string
// gives none; the i + 1 bound stops before a lone trailing character.
wire::Bytes parse(const std::string &text)
{
    wire::Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Records and prints a failure only; passing checks stay silent so the output lists just what
// broke.
void check(bool ok, const std::string &name, const std::string &got, const std::string &expected)
{
    if (ok)
        return;
    ++failures;
    std::printf("FAIL %s\n  got:      %s\n  expected: %s\n", name.c_str(), got.c_str(), expected.c_str());
}

// Compares each built console frame with its expected bytes. For handset id 291: n = 291, first
// byte 0x60 + (291 & 0x0F) = 0x63, second 0x80 + (291 >> 4) = 0x92, third ((0x0E + 1) << 4) +
// ((0x63 ^ 0x92) & 0x0F) = 0xF1. Ids above 400 wrap by (n - 1) % 400 + 1, so 401 gives 1 and 800
// gives 400.
void framesSent()
{
    struct Case
    {
        const char *name;
        wire::Bytes frame;
        const char *expected;
    };
    using wire::Role;
    // Mode 0 with 4 choices: the count byte is 4 + 0x80 = 0x84, and 0xD0 + ((0x84 ^ 0x52) & 0x0F)
    // = 0xD6, the expected third byte.
    const Case cases[] = {
        {"main probe", wire::probe(Role::Main), "70 99 e9"},
        {"extensive probe", wire::probe(Role::Extensive), "40 99 d9"},
        {"no probe for an unknown role", wire::probe(Role::Unknown), ""},
        {"open mode 0, 4 choices", wire::openVoting(0, 4, 0, 0), "52 84 d6 5a 80 da"},
        {"open mode 1, 6 choices", wire::openVoting(1, 6, 0, 0), "52 86 d4 5a 81 db"},
        {"open mode 0, 20 choices keeps D high", wire::openVoting(0, 20, 0, 0), "52 94 d6 5a 80 da"},
        {"open mode 2, 100 choices, limits ignored", wire::openVoting(2, 100, 7, 9), "53 80 d3 54 e4 b0 5a 82 d8"},
        {"open mode 3, limits 1 and 10", wire::openVoting(3, 4, 1, 10), "53 81 d2 54 8a de 5a 82 d8"},
        {"open mode 3, negative lower limit", wire::openVoting(3, 4, -5, 10), "53 7b 28 54 8a de 5a 82 d8"},
        {"open unknown mode", wire::openVoting(7, 4, 1, 10), ""},
        {"stop", wire::stopVoting(), "5b 80 db"},
        {"handset id 5", wire::handsetId(5), "65 80 e5"},
        {"handset id 291", wire::handsetId(291), "63 92 f1"},
        {"handset id 401 is number 1", wire::handsetId(401), "61 80 e1"},
        {"handset id 400 stays 400, not the master remote", wire::handsetId(400), "60 99 f9"},
        {"handset id 800 is number 400", wire::handsetId(800), "60 99 f9"},
    };
    for (const Case &c : cases)
        check(hex(c.frame) == c.expected, std::string("frame: ") + c.name, hex(c.frame), c.expected);
}

// Four clean frames, as one read, and the frames they give.
#define W4 "00 01 00 00 01 00 02 00 00 02 00 03 00 00 03 00 04 00 00 04"
// The frames W4 yields, in order; the burst cases below use W4 as their first read and W4F at the
// head of their expected list.
#define W4F "00 01 00 00 01", "00 02 00 00 02", "00 03 00 00 03", "00 04 00 00 04"

void framing()
{
    // One read from the receiver: its bytes in hex and the time it arrived; a negative time marks
    // a late read that the loop below restamps.
    struct Read
    {
        const char *bytes;
        int atMs;
    };
    struct Case
    {
        const char *name;
        std::vector<Read> reads;
        std::vector<const char *> frames;
        int dropped; // bytes, counted once the last read is past the gap
    };
    // Every case runs on its own framer, feeds its reads in order, and then lets pending bytes
    // expire before comparing.
    const Case cases[] = {
        {"one whole frame", {{"01 02 00 00 03", 0}}, {"01 02 00 00 03"}, 0},
        {"three frames in one read",
         {{"01 02 00 00 03 02 04 00 00 05 19 00 00 00 01", 0}},
         {"01 02 00 00 03", "02 04 00 00 05", "19 00 00 00 01"},
         0},
        {"split 3+2", {{"01 02 00", 0}, {"00 03", 1}}, {"01 02 00 00 03"}, 0},
        {"split 1+1+1+1+1, 87 us apart", {{"01", 0}, {"02", 0}, {"00", 0}, {"00", 0}, {"03", 1}}, {"01 02 00 00 03"}, 0},
        {"split across a 16 ms USB batch",
         {{"01 02 00 00 03 02 04", 0}, {"00 00 05 19 00 00", 16}, {"00 01", 32}},
         {"01 02 00 00 03", "02 04 00 00 05", "19 00 00 00 01"},
         0},
        {"30-byte read is six frames",
         {{"00 01 00 00 01 00 02 00 00 02 00 03 00 00 03 00 04 00 00 04 00 05 00 00 05 00 06 00 00 06", 0}},
         {"00 01 00 00 01", "00 02 00 00 02", "00 03 00 00 03", "00 04 00 00 04", "00 05 00 00 05", "00 06 00 00 06"},
         0},
        {"leftover after the gap is dropped", {{"01 02 00", 0}, {"00 03 05 00 00 00 07", 40}}, {"00 03 05 00 00"}, 5},
        {"lone 6-byte read: first five, rest dropped", {{"01 02 00 00 03 ff", 0}}, {"01 02 00 00 03"}, 1},
        {"lone 12-byte read: first five only", {{"01 02 00 00 03 02 04 00 00 05 aa bb", 0}}, {"01 02 00 00 03"}, 7},
        {"odd read cut from a stream goes on framing",
         {{"01 02 00 00 03 02 04", 0}, {"00 00 05", 1}},
         {"01 02 00 00 03", "02 04 00 00 05"},
         0},
        {"odd read mid-stream is not the lone-read case",
         {{"01 02 00 00 03", 0}, {"02 04 00 00 05 19 00", 2}, {"00 00 01", 3}},
         {"01 02 00 00 03", "02 04 00 00 05", "19 00 00 00 01"},
         0},
        {"noise separated by pauses", {{"aa bb", 0}, {"01 02 00 00 03", 30}, {"cc", 60}}, {"01 02 00 00 03"}, 3},
        {"four bytes alone", {{"01 02 00 00", 0}}, {}, 4},
        {"a long read after a pause is frames, not one chunk",
         {{"00 01 00 00 01 00 02 00 00 02 00 03 00 00 03 00 04 00 00 04 00 05 00 00 05 00 06 00 00 06 00 07 00 00 07 "
           "aa",
           0}},
         {"00 01 00 00 01", "00 02 00 00 02", "00 03 00 00 03", "00 04 00 00 04", "00 05 00 00 05", "00 06 00 00 06",
          "00 07 00 00 07"},
         1},
        // Burst traffic (reads 1-3 ms apart) after four clean frames have shown bytes 2 and 3 as 00:
        // a frame marked ? is not certain, so a master-remote command in it is refused.
        {"stray byte after a frame costs nothing",
         {{W4, 0}, {"07", 1}, {"01 02 00 00 03", 3}, {"02 04 00 00 05", 5}},
         {W4F, "01 02 00 00 03", "02 04 00 00 05"},
         1},
        {"stray byte and the next frame in one read",
         {{W4, 0}, {"07 01 00 00 00 03 02 04 00 00 05", 2}},
         {W4F, "01 00 00 00 03", "02 04 00 00 05"},
         1},
        {"1-4 noise bytes between frames",
         {{W4, 0}, {"aa", 1}, {"01 02 00 00 03 bb cc", 2}, {"02 04 00 00 05 dd ee ff 11 19 00 00 00 01", 3}},
         {W4F, "01 02 00 00 03", "02 04 00 00 05", "19 00 00 00 01"},
         7},
        {"noise inside a frame costs that frame only",
         {{W4, 0}, {"01 02 5a 00 00 03 02 04 00 00 05", 2}, {"19 00 00 00 01", 3}},
         {W4F, "02 04 00 00 05", "19 00 00 00 01"},
         6},
        {"zero bytes before a low handset never make a master command",
         {{W4, 0}, {"00 00 00", 1}, {"00 01 00 00 03", 2}, {"02 04 00 00 05", 3}},
         {W4F, "00 01 00 00 03", "02 04 00 00 05"},
         3},
        {"a master command in step is taken once silence follows it",
         {{W4, 0}, {"00 00 00 00 05", 2}},
         {W4F, "00 00 00 00 05"},
         0},
        {"a master command right after noise is refused",
         {{W4, 0}, {"3c 00 00 00 00 05 02 04 00 00 05", 2}},
         {W4F, "00 00 00 00 05?", "02 04 00 00 05"},
         1},
        {"6-byte chunks (frame + 0d) 10 ms apart",
         {{"00 01 00 00 01 0d", 0}, {"00 02 00 00 02 0d", 10}, {"00 03 00 00 03 0d", 20}, {"00 04 00 00 04 0d", 30},
          {"00 05 00 00 05 0d 00 06 00 00 06 0d", 40}, {"00 07 00 00", 41}, {"07 0d", 42}},
         {"00 01 00 00 01", "00 02 00 00 02", "00 03 00 00 03", "00 04 00 00 04", "00 05 00 00 05", "00 06 00 00 06",
          "00 07 00 00 07"},
         1},
        {"6-byte chunks with a stray byte",
         {{"00 01 00 00 01 0d", 0}, {"00 02 00 00 02 0d", 2}, {"00 03 00 00 03 0d", 4}, {"00 04 00 00 04 0d", 6},
          {"07", 7}, {"00 05 00 00 05 0d", 8}, {"00 06 00 00 06 0d", 10}},
         {"00 01 00 00 01", "00 02 00 00 02", "00 03 00 00 03", "00 04 00 00 04", "00 05 00 00 05", "00 06 00 00 06"},
         2},
        {"late reader's rest of a frame, stamped for a woken read",
         {{"01 02 00", 0}, {"00 03 02 04 00 00 05", -100}},
         {"01 02 00 00 03", "02 04 00 00 05"},
         0},
    };
    for (const Case &c : cases) {
        // A fresh framer per case, so constants and record length learnt in one case cannot shape
        // the next.
        wire::Framer framer;
        std::vector<std::string> got;
        // Time of the previous read, used both for stamping late reads and for working out when
        // pending bytes expire.
        int lastMs = 0;
        for (Read r : c.reads) {
            if (r.atMs < 0) // read -atMs late after a wait that bytes ended
                r.atMs = int(framer.stampForWokenRead(lastMs - r.atMs));
            const wire::Bytes bytes = parse(r.bytes);
            for (const wire::Frame &f : framer.push(bytes.data(), int(bytes.size()), r.atMs))
                got.push_back(hex(f.data(), f.size()) + (f.certain || f[0] || (f[1] & 0x0F) ? "" : "?"));
            lastMs = r.atMs;
        }
        // msUntilExpiry gives -1 with nothing pending, otherwise lastReadMs + idleGapMs + 1 -
        // lastMs, the first time at which expire flushes; lastReadMs equals lastMs here because
        // every test read has bytes.
        const int waitMs = framer.msUntilExpiry(lastMs);
        if (waitMs > 0) {
            // One millisecond before that point expire must leave the bytes pending, which checks
            // that the gap test is strict.
            framer.expire(lastMs + waitMs - 1);
            check(framer.pendingBytes() > 0, std::string("framing: ") + c.name, "expired early", "still pending");
            // At the boundary the held bytes are flushed: a record may still come out as a frame,
            // and the rest counts as dropped.
            for (const wire::Frame &f : framer.expire(lastMs + waitMs))
                got.push_back(hex(f.data(), f.size()) + (f.certain || f[0] || (f[1] & 0x0F) ? "" : "?"));
        }
        // Frames are bracketed and the dropped count appended, so one string compare checks the
        // frames, their order and the byte count together.
        std::string gotText, expectedText;
        for (const std::string &f : got)
            gotText += "[" + f + "]";
        for (const char *f : c.frames)
            expectedText += std::string("[") + f + "]";
        gotText += " dropped " + std::to_string(framer.droppedBytes());
        expectedText += " dropped " + std::to_string(c.dropped);
        // The framer must also end with nothing pending, which expire ensures whenever waitMs was
        // positive.
        check(gotText == expectedText && framer.pendingBytes() == 0, std::string("framing: ") + c.name, gotText,
              expectedText);
    }
}

// Feeds single five-byte frames to decodeVote. The handset number is (byte0 << 4) + (byte1 &
// 0x0F): "01 02" gives 18, or 418 for the extensive receiver; "19 f0" gives 400 because the high
// nibble of byte 1 is masked; "ff 0f" gives 4095.
void decoding()
{
    using wire::Role;
    struct Case
    {
        const char *name;
        Role role;
        int mode;
        const char *frame;
        const char *vote; // "handset,value" or "" for none
    };
    // Values: mode 0 keeps the low nibble of byte 4 (0x93 gives 3), modes 1 to 3 keep seven bits
    // (0x93 gives 19, 0xff gives 127), and any other mode gives 0.
    const Case cases[] = {
        {"main receiver, mode 0", Role::Main, 0, "01 02 00 00 03", "18,3"},
        {"extensive receiver, mode 1", Role::Extensive, 1, "01 02 00 00 03", "418,3"},
        {"value 0x93 in mode 0", Role::Main, 0, "01 02 00 00 93", "18,3"},
        {"value 0x93 in mode 2", Role::Main, 2, "01 02 00 00 93", "18,19"},
        {"value 0xff in mode 3", Role::Main, 3, "01 02 00 00 ff", "18,127"},
        {"unknown mode gives value 0", Role::Main, 9, "01 02 00 00 03", "18,0"},
        {"high nibble of byte 1 ignored", Role::Main, 0, "19 f0 aa bb 02", "400,2"},
        {"master remote", Role::Main, 0, "00 00 00 00 05", "0,5"},
        {"main receiver, 401 out of range", Role::Main, 0, "19 01 00 00 01", ""},
        {"main receiver, 4095 out of range", Role::Main, 0, "ff 0f 00 00 01", ""},
        {"extensive receiver, 0 is no handset", Role::Extensive, 0, "00 00 00 00 05", ""},
        {"extensive receiver, 800", Role::Extensive, 0, "19 00 00 00 05", "800,5"},
        {"extensive receiver, 801 out of range", Role::Extensive, 0, "19 01 00 00 05", ""},
        {"unknown role gives nothing", Role::Unknown, 0, "01 02 00 00 03", ""},
    };
    for (const Case &c : cases) {
        const wire::Bytes bytes = parse(c.frame);
        wire::Frame frame;
        // Only the five frame bytes are copied; every frame string in the table parses to exactly
        // five.
        for (int i = 0; i < 5; ++i)
            frame[i] = bytes[i];
        const auto vote = wire::decodeVote(frame, c.mode, c.role);
        // An empty string stands for no vote, matching the "" expectations.
        const std::string got = vote ? std::to_string(vote->handset) + "," + std::to_string(vote->value) : "";
        check(got == c.vote, std::string("decoding: ") + c.name, got, c.vote);
    }
}

} // namespace

// Runs the three tables in turn; the output is either each failure and a count or "all passed",
// and the exit status follows the count.
int main()
{
    framesSent();
    framing();
    decoding();
    if (failures)
        std::printf("%d failed\n", failures);
    else
        std::printf("all passed\n");
    return failures ? 1 : 0;
}

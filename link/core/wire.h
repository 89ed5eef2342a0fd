#pragma once
// The receivers' wire format, without Qt: the command frames the console sends (byte for byte as the
// receivers expect them) and the way received bytes become votes. Plain functions and one small class;
// a Framer belongs to the one thread that reads its port.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace wire {

using Bytes = std::vector<unsigned char>;
// One 5-byte frame. certain: it passed every check the stream supports so far (a lone whole chunk,
// or the constant bytes this receiver has shown); a master-remote command needs it.
struct Frame : std::array<unsigned char, 5>
{
    bool certain = true;
};

// Main receivers serve handsets 0-400 (0 is the master remote), extensive ones 401-800. Unknown: a
// port that has not answered a probe, whose bytes are never votes.
enum class Role { Unknown, Main, Extensive };

// The probe that asks a receiver to serve as the given role (Unknown gives an empty frame).
Bytes probe(Role role);
// Opens voting in mode 0-3; empty for any other mode. Only the low 8 bits of each number are sent.
Bytes openVoting(int mode, int choiceCount, int minVal, int maxVal);
Bytes stopVoting();
// Programs the handset in front of a receiver with number 1-400 (401-800 wrap to 1-400). The
// receiver's own handset numbers run 1-400, so 400 and 800 are sent as 400, never as 0 (the master).
Bytes handsetId(int number);

// Handset number 0-800 and value, from one 5-byte frame.
struct Vote
{
    int handset;
    int value;
};

// Why a frame gave no vote.
enum class Refusal { None, OutOfRange, DoubtfulMaster };

// Bytes 0 and 1 carry the handset number, byte 4 the value (low 4 bits in mode 0, low 7 bits in modes
// 1-3, 0 otherwise). A number outside the role's range, or a port of unknown role, gives no vote; nor
// does the master remote from a frame that is not certain (a phantom Stop is worse than a lost key).
std::optional<Vote> decodeVote(const Frame &frame, int mode, Role role, Refusal *why = nullptr);

// Turns the bytes of successive reads into whole 5-byte frames. A frame may be split across reads
// (bytes up to idleGapMs apart); several frames may come in one read. Bytes that do not complete a
// frame within idleGapMs are dropped and counted.
//
// Chunks: a read of up to loneChunkMax bytes after a pause whose length is not a multiple of the
// record gives its first five bytes as a frame and the rest is held; a next read of the same length
// shows the rest was the receiver's trailer (it is dropped), any other read goes on framing through it.
// A receiver that always sends one trailer byte after each frame is learnt (record length 6).
//
// Resynchronisation: once a receiver's frames have shown constant bytes (the high nibble of byte 1,
// bytes 2 and 3, a trailer), a candidate frame that breaks them is misaligned: bytes
// are skipped (counted, one resync per run) up to the next start that fits, preferring the start of a
// read. Constants that stop holding for a long run are forgotten and learnt again. The last bytes
// received also show where records start and how long they are (the columns that hold constant); a
// start that explains more constant bytes than the one in use replaces it.
class Framer
{
public:
    // Longer than a USB-serial adapter's 16 ms latency timer, which can split a frame into two reads.
    static constexpr int idleGapMs = 25;
    // The longest chunk a receiver sends in one piece; a longer read holds several.
    static constexpr int loneChunkMax = 30;
    // Frames in a row that must agree before a byte counts as constant.
    static constexpr int learnRun = 4;

    std::vector<Frame> push(const unsigned char *bytes, int length, std::int64_t nowMs);
    // Drops a leftover that has waited longer than the gap; gives a master-remote frame that was
    // waiting for what follows it.
    std::vector<Frame> expire(std::int64_t nowMs);
    // How long until the leftover expires (at least 1), or -1 when nothing is pending.
    int msUntilExpiry(std::int64_t nowMs) const;
    // Forgets everything pending (not counted), the time of the last read and what was learnt.
    void reset();

    // A reader that was late cannot tell when the bytes it reads arrived. Bytes that ended a wait
    // arrived before the leftover's deadline (a wait that saw none would have timed out), so they
    // are stamped no later than it: only an idle line drops a leftover, never a busy reader.
    std::int64_t stampForWokenRead(std::int64_t nowMs) const;

    std::uint64_t droppedBytes() const { return dropped; }
    std::uint64_t resyncs() const { return resyncCount; }
    // Bytes that went into frames (with their trailers).
    std::uint64_t framedBytes() const { return framed; }
    int pendingBytes() const { return int(pending.size()); }
    // Bytes per received record (5, or 6 for a receiver that adds a trailer byte).
    int recordLength() const { return record; }
    // How many constant bytes the checks use now.
    int learntChecks() const;

private:
    static constexpr int slotCount = 4; // byte 1 high nibble, bytes 2 and 3, the trailer
    struct Slot
    {
        int value = -1;
        int run = 0;
    };
    static int slotValue(const unsigned char *record, int slot);
    bool fits(size_t at, bool strict) const;
    bool partialFits(size_t at) const;
    size_t nextStart(size_t from) const;
    static constexpr size_t waitForMore = ~size_t(0);
    void learn(const unsigned char *record);
    void learnLength(const unsigned char *bytes, int length);
    void takeRecord(std::vector<Frame> &frames);
    void findPhase();
    bool masterWaits() const;
    bool frontBelied() const;
    void dropFront(size_t count);
    Frame makeFrame(const unsigned char *from, bool certain) const;

    std::vector<unsigned char> pending;
    std::vector<unsigned char> readStart; // per pending byte: a read began there
    std::vector<unsigned char> aligned;   // per pending byte: a record starts there in a clean read
    int record = 5;
    Slot known[slotCount];
    bool holdTail = false; // pending is the tail of a lone odd read, not yet known to be a frame start
    int loneLength = 0;
    bool skipping = false;
    int missedBytes = 0; // skipped since the last frame taken
    std::vector<int> recentLengths;
    std::vector<std::vector<unsigned char>> recentChunks;
    // The last bytes received, as they came: where the stream itself shows its records.
    std::vector<unsigned char> history;
    bool seenBytes = false;
    std::int64_t lastReadMs = 0;
    std::uint64_t dropped = 0;
    std::uint64_t resyncCount = 0;
    std::uint64_t framed = 0;
};

} // namespace wire

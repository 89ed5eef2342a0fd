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
using Frame = std::array<unsigned char, 5>;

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

// Bytes 0 and 1 carry the handset number, byte 4 the value (low 4 bits in mode 0, low 7 bits in modes
// 1-3, 0 otherwise). A number outside the role's range, or a port of unknown role, gives no vote.
std::optional<Vote> decodeVote(const Frame &frame, int mode, Role role);

// Turns the bytes of successive reads into whole 5-byte frames. A frame may be split across reads
// (bytes up to idleGapMs apart); several frames may come in one read. Bytes that do not complete a
// frame within idleGapMs are dropped and counted. A read of up to loneChunkMax bytes after a pause
// whose length is not a multiple of 5 gives its first five bytes as a frame and the rest is dropped,
// unless more bytes follow within the gap (then it was cut from a stream of frames and framing goes
// on through it).
class Framer
{
public:
    // Longer than a USB-serial adapter's 16 ms latency timer, which can split a frame into two reads.
    static constexpr int idleGapMs = 25;
    // The longest chunk a receiver sends in one piece; a longer read holds several.
    static constexpr int loneChunkMax = 30;

    std::vector<Frame> push(const unsigned char *bytes, int length, std::int64_t nowMs);
    // Drops a leftover that has waited longer than the gap.
    void expire(std::int64_t nowMs);
    // How long until the leftover expires (at least 1), or -1 when nothing is pending.
    int msUntilExpiry(std::int64_t nowMs) const;
    // Forgets everything pending (not counted) and the time of the last read.
    void reset();

    // A reader that was late cannot tell when the bytes it reads arrived. Bytes that ended a wait
    // arrived before the leftover's deadline (a wait that saw none would have timed out), so they
    // are stamped no later than it: only an idle line drops a leftover, never a busy reader.
    std::int64_t stampForWokenRead(std::int64_t nowMs) const;

    std::uint64_t droppedBytes() const { return dropped; }
    int pendingBytes() const { return int(pending.size()); }

private:
    std::vector<unsigned char> pending;
    bool holdTail = false; // pending is the tail of a lone odd read, not yet known to be a frame start
    bool seenBytes = false;
    std::int64_t lastReadMs = 0;
    std::uint64_t dropped = 0;
};

} // namespace wire

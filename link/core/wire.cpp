#include "wire.h"

#include <algorithm>

namespace wire {

namespace {

unsigned char valueByte(int x)
{
    return static_cast<unsigned char>((x + 0x80) & 0xFF);
}

unsigned char checkByte(unsigned char tag, unsigned char value)
{
    return static_cast<unsigned char>(((value & 0xF0) ^ 0x50) | ((value ^ tag) & 0x0F));
}

} // namespace

Bytes probe(Role role)
{
    switch (role) {
    case Role::Main: return {0x70, 0x99, 0xE9};
    case Role::Extensive: return {0x40, 0x99, 0xD9};
    case Role::Unknown: break;
    }
    return {};
}

Bytes openVoting(int mode, int choiceCount, int minVal, int maxVal)
{
    const unsigned char count = valueByte(choiceCount);
    switch (mode) {
    case 0:
    case 1:
        // The receiver expects D in the high nibble of the third byte whatever the count.
        return {0x52, count, static_cast<unsigned char>(0xD0 + ((count ^ 0x52) & 0x0F)),
                0x5A, static_cast<unsigned char>(0x80 + mode), static_cast<unsigned char>(mode == 0 ? 0xDA : 0xDB)};
    case 2:
    case 3: {
        const unsigned char low = mode == 2 ? valueByte(0) : valueByte(minVal);
        const unsigned char high = mode == 2 ? count : valueByte(maxVal);
        return {0x53, low, checkByte(0x53, low), 0x54, high, checkByte(0x54, high), 0x5A, 0x82, 0xD8};
    }
    default:
        return {};
    }
}

Bytes stopVoting()
{
    return {0x5B, 0x80, 0xDB};
}

Bytes handsetId(int number)
{
    const int n = number >= 1 ? (number - 1) % 400 + 1 : number % 400;
    const unsigned char b0 = static_cast<unsigned char>(0x60 + (n & 0x0F));
    const unsigned char b1 = static_cast<unsigned char>((0x80 + (n >> 4)) & 0xFF);
    const unsigned char b2 = static_cast<unsigned char>((((0x0E + (n >> 8)) << 4) + ((b0 ^ b1) & 0x0F)) & 0xFF);
    return {b0, b1, b2};
}

std::optional<Vote> decodeVote(const Frame &frame, int mode, Role role, Refusal *why)
{
    if (why)
        *why = Refusal::OutOfRange;
    const int number = (frame[0] << 4) + (frame[1] & 0x0F);
    int handset = 0;
    if (role == Role::Main && number <= 400)
        handset = number;
    else if (role == Role::Extensive && number >= 1 && number <= 400)
        handset = number + 400;
    else
        return std::nullopt;
    if (handset == 0 && !frame.certain) {
        if (why)
            *why = Refusal::DoubtfulMaster;
        return std::nullopt;
    }
    int value = 0;
    if (mode == 0)
        value = frame[4] & 0x0F;
    else if (mode >= 1 && mode <= 3)
        value = frame[4] & 0x7F;
    if (why)
        *why = Refusal::None;
    return Vote {handset, value};
}

namespace {

// A handset number the receivers can send at all (0-400); anything else is not a frame start.
bool numberFits(const unsigned char *record)
{
    return (record[0] << 4) + (record[1] & 0x0F) <= 400;
}

} // namespace

int Framer::slotValue(const unsigned char *r, int slot)
{
    switch (slot) {
    case 0: return r[1] >> 4;
    case 1: return r[2];
    case 2: return r[3];
    default: return r[5];
    }
}

int Framer::learntChecks() const
{
    int count = 0;
    for (int s = 0; s < slotCount; ++s)
        count += (s < 3 || record == 6) && known[s].run >= learnRun;
    return count;
}

// The record at `at` breaks none of the learnt constants (and, strict, names a possible handset).
bool Framer::fits(size_t at, bool strict) const
{
    const unsigned char *r = pending.data() + at;
    for (int s = 0; s < slotCount; ++s)
        if ((s < 3 || record == 6) && known[s].run >= learnRun && slotValue(r, s) != known[s].value)
            return false;
    return !strict || numberFits(r);
}

// The same for the first bytes of a record whose rest has not come yet.
bool Framer::partialFits(size_t at) const
{
    const size_t have = pending.size() - at;
    const unsigned char *r = pending.data() + at;
    static const size_t lastByte[slotCount] = {1, 2, 3, 5};
    for (int s = 0; s < slotCount; ++s)
        if ((s < 3 || record == 6) && lastByte[s] < have && known[s].run >= learnRun && slotValue(r, s) != known[s].value)
            return false;
    return have < 2 || numberFits(r);
}

// Where framing goes on while it is lost: among the starts that fit, from the first one on for a
// record's length, the one that best agrees with how the bytes came (it begins a read, it ends one
// or the data, the next record fits too); a start whose record is still incomplete when nothing
// complete fits; pending.size() when no byte can start a record.
size_t Framer::nextStart(size_t from) const
{
    const size_t size = pending.size();
    const size_t rec = size_t(record);
    size_t best = size;
    int bestScore = -1;
    int fitting = 0;
    bool bestSeesNext = false;
    for (size_t k = from; k + rec <= size && (best == size || k < best + rec); ++k) {
        if (!fits(k, true))
            continue;
        ++fitting;
        const size_t end = k + rec;
        int score = readStart[k] ? 2 : 0;
        if (end == size || readStart[end])
            score += 2;
        if (end < size && (end + rec <= size ? fits(end, true) : partialFits(end)))
            score += end + rec <= size ? 3 : 1;
        if (score > bestScore) {
            best = k;
            bestScore = score;
            bestSeesNext = end + rec <= size;
        }
    }
    // Two starts fit and the bytes that would tell them apart have not all come: wait for them.
    if (fitting > 1 && !bestSeesNext)
        return waitForMore;
    if (best != size)
        return best;
    for (size_t k = size >= rec ? size - rec + 1 : 0; k < size; ++k)
        if (k >= from && partialFits(k))
            return k;
    return size;
}

void Framer::learn(const unsigned char *r)
{
    for (int s = 0; s < slotCount; ++s) {
        if (s == 3 && record != 6)
            continue;
        const int v = slotValue(r, s);
        if (v == known[s].value)
            known[s].run = known[s].run < 1000 ? known[s].run + 1 : 1000;
        else
            known[s] = Slot {v, 1};
    }
}

// A receiver that sends a trailer byte after each frame shows it in read after read: lengths that
// are multiples of 6 but not of 5, with the same last byte in every record.
void Framer::learnLength(const unsigned char *bytes, int length)
{
    int kind = 0; // 5, 6 or 0 (tells nothing)
    if (length <= loneChunkMax && length % 5 == 0 && length % 6 != 0)
        kind = 5;
    if (length <= loneChunkMax && length % 6 == 0 && length % 5 != 0) {
        kind = 6;
        for (int k = 11; k < length; k += 6)
            if (bytes[k] != bytes[5])
                kind = 0;
        if (kind == 6)
            kind = 0x100 | bytes[5]; // the trailer must also agree across reads
    }
    recentLengths.push_back(kind);
    if (recentLengths.size() > 3)
        recentLengths.erase(recentLengths.begin());
    recentChunks.push_back(std::vector<unsigned char>(bytes, bytes + (length < 6 ? length : 6)));
    if (recentChunks.size() > 3)
        recentChunks.erase(recentChunks.begin());
    if (recentLengths.size() < 3 || kind == 0)
        return;
    for (int k : recentLengths)
        if (k != kind)
            return;
    const int learnt = kind == 5 ? 5 : 6;
    // Lengths only help before the bytes themselves have shown where records are.
    if (learnt != record && learntChecks() < 2) {
        // What is pending was framed by the old length; this read starts a record of the new one.
        record = learnt;
        for (Slot &slot : known)
            slot = Slot {};
        // The chunks that showed the length also show the constants.
        for (const std::vector<unsigned char> &chunk : recentChunks)
            if (chunk.size() >= size_t(record))
                learn(chunk.data());
        dropped += pending.size();
        dropFront(pending.size());
        holdTail = false;
    }
}

// Over the last eight records' worth of bytes, for records of 5 and 6 bytes ending at each possible
// place, counts the checked bytes that held one value in every record (and every record must name a
// possible handset). The best explanation, if it explains more than the checks in use, is taken.
void Framer::findPhase()
{
    const int records = 8;
    int bestScore = learntChecks();
    int bestRecord = 0;
    size_t bestTail = 0;
    for (int rec = 5; rec <= 6; ++rec) {
        for (int tail = 0; tail < rec; ++tail) {
            const size_t span = size_t(records * rec + tail);
            if (history.size() < span)
                continue;
            const unsigned char *first = history.data() + (history.size() - span);
            bool possible = true;
            for (int j = 0; j < records && possible; ++j)
                possible = numberFits(first + j * rec);
            if (!possible)
                continue;
            int score = 0;
            for (int s = 0; s < slotCount; ++s) {
                if (s == 3 && rec != 6)
                    continue;
                bool constant = true;
                for (int j = 1; j < records && constant; ++j)
                    constant = slotValue(first + j * rec, s) == slotValue(first, s);
                score += constant;
            }
            // A trailer is only believed together with both constant middle bytes.
            if (rec == 6 && score < 3)
                continue;
            if (score > bestScore) {
                bestScore = score;
                bestRecord = rec;
                bestTail = size_t(tail);
            }
        }
    }
    if (!bestRecord)
        return;
    const unsigned char *first = history.data() + (history.size() - size_t(records * bestRecord) - bestTail);
    record = bestRecord;
    for (int s = 0; s < slotCount; ++s) {
        known[s] = Slot {};
        if (s == 3 && record != 6)
            continue;
        bool constant = true;
        for (int j = 1; j < records && constant; ++j)
            constant = slotValue(first + j * record, s) == slotValue(first, s);
        if (constant)
            known[s] = Slot {slotValue(first, s), learnRun};
    }
    // Pending bytes before the first record start that fits the found place go.
    if (pending.size() > bestTail) {
        const size_t drop = (pending.size() - bestTail) % size_t(record);
        dropped += drop;
        dropFront(drop);
    }
    holdTail = false;
}

Frame Framer::makeFrame(const unsigned char *from, bool certain) const
{
    Frame f;
    for (int i = 0; i < 5; ++i)
        f[i] = from[i];
    f.certain = certain;
    return f;
}

void Framer::dropFront(size_t count)
{
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(count));
    readStart.erase(readStart.begin(), readStart.begin() + std::ptrdiff_t(count));
    aligned.erase(aligned.begin(), aligned.begin() + std::ptrdiff_t(count));
}

bool Framer::masterWaits() const
{
    return learntChecks() >= 2 && pending[0] == 0 && (pending[1] & 0x0F) == 0
           && pending.size() < size_t(record) + 4;
}

// The record at the front fits but the bytes after it break the constants: it may be noise and the
// start of a frame as well as a frame and noise, so the starts nearby are weighed against it.
bool Framer::frontBelied() const
{
    const size_t rec = size_t(record);
    if (learntChecks() < 2 || pending.size() < rec + 4)
        return false;
    return !(pending.size() >= 2 * rec ? fits(rec, true) : partialFits(rec));
}

void Framer::takeRecord(std::vector<Frame> &frames)
{
    const unsigned char *r = pending.data();
    // Once the stream has shown its constants they are the test; before, only a record that starts
    // where a read began on an empty line (or a whole record later) counts. A master-remote frame
    // must also be followed by bytes that fit, or by silence: zero bytes of noise before a low
    // handset's frame would otherwise read as one.
    bool certain = learntChecks() >= 2 ? fits(0, true) : aligned[0] && numberFits(r);
    // Nor is one found by skipping bytes: where framing was lost, the next start is only a guess.
    if (certain && r[0] == 0 && (r[1] & 0x0F) == 0) {
        if (skipping)
            certain = false;
        else if (learntChecks() >= 2 && pending.size() > size_t(record))
            certain = pending.size() >= size_t(2 * record) ? fits(size_t(record), true) : partialFits(size_t(record));
    }
    frames.push_back(makeFrame(r, certain));
    learn(r);
    skipping = false;
    missedBytes = 0;
    framed += std::uint64_t(record);
    dropFront(size_t(record));
}

std::vector<Frame> Framer::push(const unsigned char *bytes, int length, std::int64_t nowMs)
{
    std::vector<Frame> frames;
    if (length <= 0)
        return frames;
    expire(nowMs);
    const bool afterPause = !seenBytes || nowMs - lastReadMs > idleGapMs;
    seenBytes = true;
    lastReadMs = nowMs;
    learnLength(bytes, length);
    history.insert(history.end(), bytes, bytes + length);
    if (history.size() > 96)
        history.erase(history.begin(), history.end() - 96);

    bool loneAllowed = pending.empty() && afterPause;
    // The next read starts with a chunk of the same length ending in the same bytes: what was held
    // was that receiver's trailer, not the start of a frame. A one-byte trailer makes 6-byte records.
    const int held = int(pending.size());
    if (holdTail && length >= loneLength && std::equal(pending.begin(), pending.end(), bytes + (loneLength - held))) {
        dropped += pending.size();
        dropFront(pending.size());
        loneAllowed = true;
        if (loneLength == 6 && record != 6 && learntChecks() < 2) {
            record = 6;
            for (Slot &slot : known)
                slot = Slot {};
            // The earlier chunks (not this read, framed below) also show the constants.
            for (size_t c = 0; c + 1 < recentChunks.size(); ++c)
                if (recentChunks[c].size() == 6)
                    learn(recentChunks[c].data());
        }
    }
    holdTail = false;
    // Several chunks in one read that agree on bytes 2, 3 and a sixth byte: a trailer receiver.
    if (loneAllowed && record == 5 && learntChecks() < 2 && length >= 12 && length <= loneChunkMax
        && length % 6 == 0) {
        bool same = true;
        for (int k = 6; k < length && same; k += 6)
            for (int slot = 1; slot <= 3; ++slot)
                same = same && slotValue(bytes + k, slot) == slotValue(bytes, slot);
        // 30 bytes may be six frames as well: only if bytes 2 and 3 disagree as frames of five.
        bool asFives = length % 5 == 0;
        for (int k = 5; k < length && asFives; k += 5)
            asFives = bytes[k + 2] == bytes[2] && bytes[k + 3] == bytes[3];
        if (same && !asFives) {
            record = 6;
            for (Slot &slot : known)
                slot = Slot {};
        }
    }
    if (loneAllowed && length > record && length <= loneChunkMax && length % record != 0) {
        pending.assign(bytes, bytes + length);
        readStart.assign(size_t(length), 0);
        aligned.assign(size_t(length), 0);
        aligned[0] = readStart[0] = 1;
        if (fits(0, false)) {
            takeRecord(frames);
            holdTail = !pending.empty();
            loneLength = length;
            return frames;
        }
        dropFront(pending.size());
    }

    // A read that holds whole records, or a long one the reader cut, on an empty line.
    const bool clean = pending.empty() && (length % record == 0 || length > loneChunkMax);
    const size_t from = pending.size();
    pending.insert(pending.end(), bytes, bytes + length);
    readStart.resize(pending.size(), 0);
    aligned.resize(pending.size(), 0);
    readStart[from] = 1;
    if (clean)
        for (size_t k = from; k < pending.size(); k += size_t(record))
            aligned[k] = 1;

    if (learntChecks() < 3)
        findPhase();

    while (pending.size() >= size_t(record)) {
        // Once constants are learnt, a record naming no possible handset is misaligned too.
        const bool inStep = !skipping && fits(0, learntChecks() >= 2);
        if (inStep && !frontBelied()) {
            if (masterWaits())
                break; // until what follows it, or silence, shows whether it is one
            takeRecord(frames);
            continue;
        }
        const size_t skip = nextStart(inStep || skipping ? 0 : 1);
        if (skip == waitForMore) {
            if (!skipping)
                ++resyncCount;
            skipping = true;
            break;
        }
        if (skip == 0) {
            if (masterWaits())
                break;
            takeRecord(frames);
            continue;
        }
        dropped += skip;
        missedBytes += int(skip);
        if (!skipping)
            ++resyncCount;
        skipping = true;
        dropFront(skip);
        // Constants that no longer hold for many records in a row were not the receiver's.
        if (missedBytes >= 8 * record) {
            for (Slot &slot : known)
                slot = Slot {};
            missedBytes = 0;
        }
    }
    return frames;
}

std::vector<Frame> Framer::expire(std::int64_t nowMs)
{
    std::vector<Frame> frames;
    if (!pending.empty() && nowMs - lastReadMs > idleGapMs) {
        // A master-remote frame that waited for what follows it; a record that ends the data
        // explains more of it than one followed by a stub.
        // (Whole records wait only while the checks are in use.)
        const size_t last = pending.size() >= size_t(record) ? pending.size() - size_t(record) : 0;
        if (learntChecks() >= 2 && pending.size() >= size_t(record)) {
            if (last > 0 && fits(last, true)) {
                dropped += last;
                dropFront(last);
            }
            if (fits(0, true))
                takeRecord(frames);
        }
        dropped += pending.size();
        dropFront(pending.size());
        holdTail = false;
        skipping = false;
    }
    return frames;
}

int Framer::msUntilExpiry(std::int64_t nowMs) const
{
    if (pending.empty())
        return -1;
    const std::int64_t left = lastReadMs + idleGapMs + 1 - nowMs;
    return left < 1 ? 1 : int(left);
}

std::int64_t Framer::stampForWokenRead(std::int64_t nowMs) const
{
    if (pending.empty() || nowMs <= lastReadMs + idleGapMs)
        return nowMs;
    return lastReadMs + idleGapMs;
}

void Framer::reset()
{
    dropFront(pending.size());
    holdTail = false;
    seenBytes = false;
    lastReadMs = 0;
    record = 5;
    for (Slot &slot : known)
        slot = Slot {};
    recentLengths.clear();
    recentChunks.clear();
    history.clear();
    skipping = false;
    missedBytes = 0;
}

} // namespace wire

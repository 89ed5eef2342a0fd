#include "wire.h"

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

std::optional<Vote> decodeVote(const Frame &frame, int mode, Role role)
{
    const int number = (frame[0] << 4) + (frame[1] & 0x0F);
    int handset = 0;
    if (role == Role::Main && number <= 400)
        handset = number;
    else if (role == Role::Extensive && number >= 1 && number <= 400)
        handset = number + 400;
    else
        return std::nullopt;
    int value = 0;
    if (mode == 0)
        value = frame[4] & 0x0F;
    else if (mode >= 1 && mode <= 3)
        value = frame[4] & 0x7F;
    return Vote {handset, value};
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
    auto take = [&frames](const unsigned char *from) {
        Frame f;
        for (int i = 0; i < 5; ++i)
            f[i] = from[i];
        frames.push_back(f);
    };

    if (pending.empty() && afterPause && length > 5 && length <= loneChunkMax && length % 5 != 0) {
        take(bytes);
        pending.assign(bytes + 5, bytes + length);
        holdTail = true;
        return frames;
    }
    holdTail = false;
    pending.insert(pending.end(), bytes, bytes + length);
    size_t used = 0;
    while (pending.size() - used >= 5) {
        take(pending.data() + used);
        used += 5;
    }
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
    return frames;
}

void Framer::expire(std::int64_t nowMs)
{
    if (!pending.empty() && nowMs - lastReadMs > idleGapMs) {
        dropped += pending.size();
        pending.clear();
        holdTail = false;
    }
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
    pending.clear();
    holdTail = false;
    seenBytes = false;
    lastReadMs = 0;
}

} // namespace wire

// Feeds arbitrary reads to the receiver framer and decoder, and arbitrary numbers to the frame
// builders, checking what must hold whatever arrives: every byte is framed, pending or counted as
// dropped; no vote lies outside its receiver's range; a handset-ID frame carries its number.
// Input: byte 0 picks mode and role; then records of [length 0-63, pause 0-63 ms, bytes...].

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "link/core/wire.h"

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "linkfuzz: %s\n", what);
        std::abort();
    }
}

void checkBuilders(int a, int b, int c, int d)
{
    const wire::Bytes open = wire::openVoting(a & 7, b, c, d);
    require(open.size() == ((a & 7) < 2 ? 6u : (a & 7) < 4 ? 9u : 0u), "open-voting frame length");
    const int number = 1 + (b & 0x7FFF) % 800;
    const wire::Bytes id = wire::handsetId(number);
    require(id.size() == 3, "handset-ID frame length");
    const int carried = ((id[1] - 0x80) << 4) | (id[0] & 0x0F);
    require(carried == (number - 1) % 400 + 1, "handset-ID frame carries its number");
}

void fuzzOne(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const int mode = data[0] & 7;
    const wire::Role role = wire::Role((data[0] >> 3) % 3);
    wire::Framer framer;
    std::int64_t now = 0;
    std::uint64_t pushed = 0, framed = 0;
    size_t at = 1;
    while (at + 2 <= size) {
        const int length = data[at] & 63;
        now += data[at + 1] & 63;
        at += 2;
        const int available = int(size - at) < length ? int(size - at) : length;
        const int before = framer.pendingBytes();
        const auto frames = framer.push(data + at, available, now);
        require(int(frames.size()) <= (before + available) / 5, "more frames than bytes");
        for (const wire::Frame &frame : frames) {
            const auto vote = wire::decodeVote(frame, mode, role);
            if (!vote)
                continue;
            require(role != wire::Role::Unknown, "vote from a port of unknown role");
            const bool main = role == wire::Role::Main;
            require(vote->handset >= (main ? 0 : 401) && vote->handset <= (main ? 400 : 800),
                    "handset outside the receiver's range");
            require(vote->value >= 0 && vote->value <= 127, "value outside 0-127");
        }
        pushed += std::uint64_t(available);
        require(framer.framedBytes() >= framed + 5 * frames.size(), "a frame without its bytes");
        framed = framer.framedBytes();
        require(framed + framer.droppedBytes() + std::uint64_t(framer.pendingBytes()) == pushed,
                "bytes neither framed, pending nor counted");
        require((framer.msUntilExpiry(now) < 0) == (framer.pendingBytes() == 0), "expiry without pending bytes");
        at += size_t(available);
    }
    framer.expire(now + wire::Framer::idleGapMs + 1);
    require(framer.pendingBytes() == 0 && framed + framer.droppedBytes() == pushed, "leftover not dropped");
    if (size >= 5)
        checkBuilders(data[1] - 128, data[2] << 8 | data[3], int8_t(data[4]), data[size - 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOne(data, size);
    return 0;
}

#ifndef VANTIRO_LIBFUZZER
// Without libFuzzer: random inputs, a quarter of them made of well-formed frames.
int main(int argc, char *argv[])
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 200000;
    std::mt19937 random(argc > 2 ? unsigned(std::atol(argv[2])) : 1u);
    std::vector<uint8_t> input;
    for (long i = 0; i < runs; ++i) {
        input.resize(1 + random() % 400);
        for (uint8_t &b : input)
            b = uint8_t(random());
        if (i % 4 == 0)
            for (size_t k = 3; k + 4 < input.size(); k += 5)
                input[k] = uint8_t(random() % 26);
        fuzzOne(input.data(), input.size());
    }
    std::printf("%ld inputs handled\n", runs);
    return 0;
}
#endif

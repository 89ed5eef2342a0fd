// Feeds arbitrary reads to the receiver framer and decoder, and arbitrary numbers to the frame
// builders, checking what must hold whatever arrives: every byte is framed, pending or counted as
// dropped; no vote lies outside its receiver's range; a handset-ID frame carries its number.
// Input: byte 0 picks mode and role; then records of [length 0-63, pause 0-63 ms, bytes...].
// When byte 0 has its top bit set the input instead drives a stream of whole frames (after eight
// clean ones, one per read) with 0-4 noise bytes before each, in reads of any size at burst pace, and checks that
// the frames keep their handsets: no master-remote command appears, each noise run costs at most one
// frame, and a wrong vote comes only with a lost frame.

#include <algorithm>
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

void fuzzNoise(const uint8_t *data, size_t size);

void fuzzOne(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    if (data[0] & 0x80) {
        fuzzNoise(data, size);
        return;
    }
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
    framed = framer.framedBytes();
    require(framer.pendingBytes() == 0 && framed + framer.droppedBytes() == pushed, "leftover not dropped");
    if (size >= 5)
        checkBuilders(data[1] - 128, data[2] << 8 | data[3], int8_t(data[4]), data[size - 1]);
}

// Reads the input as a little random source; 0 once it is used up.
struct Source
{
    const uint8_t *data;
    size_t size;
    size_t at = 1;
    unsigned next(unsigned below)
    {
        const unsigned v = at < size ? data[at] : 0;
        ++at;
        return below ? v % below : v;
    }
};

void fuzzNoise(const uint8_t *data, size_t size)
{
    Source in {data, size};
    const bool trailer = data[0] & 0x40;
    // Frames while the input lasts (an exhausted input would only repeat zeros).
    const int most = 9 + int(in.next(40));
    std::vector<int> handsets;
    std::vector<uint8_t> stream;
    int noiseRuns = 0;
    for (int i = 0; i < most && in.at + 10 < size; ++i) {
        if (i >= 8) {
            const unsigned noise = in.next(5);
            noiseRuns += noise > 0;
            for (unsigned n = 0; n < noise; ++n)
                stream.push_back(uint8_t(in.next(0)));
        }
        const int h = 1 + int(in.next(0) << 1 | in.next(2)) % 400;
        handsets.push_back(h);
        const uint8_t frame[6] = {uint8_t(h >> 4), uint8_t(h & 0x0F), 0, 0, uint8_t(in.next(100)), 0x0D};
        stream.insert(stream.end(), frame, frame + (trailer ? 6 : 5));
    }
    wire::Framer framer;
    std::int64_t now = 0;
    std::vector<int> votes;
    const size_t warm = 8 * (trailer ? 6 : 5);
    for (size_t at = 0; at < stream.size();) {
        // The first frames come one chunk per read, as from a receiver heard at an easy pace; then
        // reads of any size.
        const size_t length = at < warm ? (trailer ? 6 : 5) : 1 + in.next(12);
        const size_t take = length < stream.size() - at ? length : stream.size() - at;
        now += in.next(8); // well under the 25 ms gap: a burst
        for (const wire::Frame &frame : framer.push(stream.data() + at, int(take), now))
            if (const auto vote = wire::decodeVote(frame, 1, wire::Role::Main))
                votes.push_back(vote->handset);
        at += take;
    }
    for (const wire::Frame &frame : framer.expire(now + wire::Framer::idleGapMs + 1))
        if (const auto vote = wire::decodeVote(frame, 1, wire::Role::Main))
            votes.push_back(vote->handset);
    require(std::find(votes.begin(), votes.end(), 0) == votes.end(), "a master-remote command from noise");
    // Votes matched in order against the frames sent; a vote that matches none is wrong.
    size_t next = 0;
    int wrong = 0;
    for (int v : votes) {
        // A few frames ahead at most: a wrong vote must not match a press far later.
        size_t k = next;
        while (k < handsets.size() && k < next + 4 && handsets[k] != v)
            ++k;
        if (k == handsets.size() || handsets[k] != v) {
            ++wrong;
            continue;
        }
        next = k + 1;
    }
    const int count = int(handsets.size());
    const int kept = int(votes.size()) - wrong;
    const int lost = count - kept;
    require(lost <= noiseRuns, "a noise run cost more than one frame");
    require(wrong <= lost, "a wrong vote without a lost frame");
    require(lost == 0 || noiseRuns > 0, "a frame lost without noise");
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
        // Half the inputs are streams of frames and noise.
        if (i % 2 == 1)
            input[0] |= 0x80;
        fuzzOne(input.data(), input.size());
    }
    std::printf("%ld inputs handled\n", runs);
    return 0;
}
#endif

#pragma once
// One step of a receiver's reading loop, shared by the console and the field tool so that both stamp,
// frame and expire bytes by the same rule: wait no longer than the leftover may wait (or maxWaitMs),
// read everything queued, stamp it as the framer says for a woken read, and on a quiet line drop the
// leftover.

#include <cstdint>
#include <vector>

#include "link/core/serialport.h"
#include "link/core/wire.h"

namespace wire {

// onFrames(const std::vector<Frame> &) is called once per read that gave frames. maxWaitMs < 0: no
// limit but the leftover's.
template <typename Clock, typename OnFrames>
SerialPort::Wait readStep(SerialPort &port, Framer &framer, int maxWaitMs, Clock clock, OnFrames onFrames)
{
    const int expiry = framer.msUntilExpiry(clock());
    int waitMs = maxWaitMs;
    if (expiry >= 0 && (waitMs < 0 || expiry < waitMs))
        waitMs = expiry;
    const SerialPort::Wait result = port.waitForBytes(waitMs);
    if (result == SerialPort::Wait::Bytes) {
        unsigned char buffer[256];
        int got;
        while ((got = port.read(buffer, int(sizeof buffer))) > 0) {
            const std::vector<Frame> frames = framer.push(buffer, got, framer.stampForWokenRead(clock()));
            if (!frames.empty())
                onFrames(frames);
        }
    } else if (result == SerialPort::Wait::Timeout) {
        const std::vector<Frame> frames = framer.expire(clock());
        if (!frames.empty())
            onFrames(frames);
    }
    return result;
}

} // namespace wire

// Field tool: checks a receiver before a lecture. Opens the port, sends the main probe, tells
// whether the receiver answered, then prints every vote it hears for a few seconds.
//
//   receiverprobe PORT [SECONDS]
//
// PORT is a port number (as the console scans them) or a device name (COM7, /dev/ttyUSB0, ...).
// Output: "reply N bytes" or "no answer", then one "HANDSET VALUE" line per vote (main receiver,
// single-choice mode). Exit status 0; 3 when nothing answered the probe; 1 when the port cannot be
// opened or the device goes away. receiverprobe --list prints the serial ports the system knows of.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/core/linkread.h"
#include "link/core/serialport.h"
#include "link/core/wire.h"

namespace {

SerialPort *activePort = nullptr;
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int)
{
    // wake() only sets an event or writes to a pipe, which is safe here.
    interrupted = 1;
    if (activePort)
        activePort->wake();
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool allDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

int usage()
{
    std::fprintf(stderr, "usage: receiverprobe PORT [SECONDS]\n"
                         "       receiverprobe --list\n"
                         "  PORT: a port number (as the console scans them) or a device name\n"
                         "  SECONDS: how long to print the votes heard (default 5)\n");
    return 2;
}

// Sends the stop frame; the tool has no further use for the line.
void stop(SerialPort &port)
{
    const wire::Bytes frame = wire::stopVoting();
    port.write(frame.data(), int(frame.size()));
}

int lost(SerialPort &port, const std::string &name)
{
    std::fprintf(stderr, "receiverprobe: %s: the device went away\n", name.c_str());
    port.close();
    return 1;
}

// One line per serial port the system knows of: name, device, identity (when there is one).
int listPorts()
{
    const std::vector<SerialPort::Found> ports = SerialPort::list();
    for (const SerialPort::Found &port : ports)
        std::printf("%s\t%s%s%s\n", port.name.c_str(), port.device.c_str(), port.identity.empty() ? "" : "\t",
                    port.identity.c_str());
    if (ports.empty())
        std::fprintf(stderr, "receiverprobe: no serial ports found\n");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::string(argv[1]) == "--list")
        return listPorts();
    if (argc < 2 || argc > 3)
        return usage();
    const std::string portArg = argv[1];
    int seconds = 5;
    if (argc == 3) {
        if (!allDigits(argv[2]) || std::string(argv[2]).size() > 6)
            return usage();
        seconds = std::atoi(argv[2]);
    }

    SerialPort port;
    const bool byNumber = allDigits(portArg) && portArg.size() < 6;
    const std::string name = byNumber ? SerialPort::deviceName(std::atoi(portArg.c_str())) : portArg;
    if (!(byNumber ? port.open(std::atoi(portArg.c_str()), 115200) : port.openPath(portArg, 115200))) {
        // Most reasons already name the device.
        const std::string &why = port.lastError();
        if (why.compare(0, 6, "busy: ") == 0) {
            // "COM3 is held by another program": the port is there, someone else has it.
            std::fprintf(stderr, "receiverprobe: port busy: %s\n", why.c_str() + 6);
            return 1;
        }
        const bool named = why.find(name) != std::string::npos;
        std::fprintf(stderr, "receiverprobe: cannot open %s%s\n", named ? "" : (name + ": ").c_str(), why.c_str());
        return 1;
    }
    activePort = &port;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    // The reply: whatever arrives within 500 ms of the probe, ending at the first pause that is
    // longer than a USB adapter holds bytes back.
    const wire::Bytes probe = wire::probe(wire::Role::Main);
    port.write(probe.data(), int(probe.size()));
    const std::int64_t replyDeadline = nowMs() + 500;
    int replied = 0;
    unsigned char buffer[256];
    while (!interrupted) {
        const std::int64_t left = replyDeadline - nowMs();
        if (left <= 0)
            break;
        const int limit = replied && left > wire::Framer::idleGapMs ? wire::Framer::idleGapMs : int(left);
        const SerialPort::Wait result = port.waitForBytes(limit);
        if (result == SerialPort::Wait::Lost)
            return lost(port, name);
        if (result != SerialPort::Wait::Bytes)
            break;
        replied += port.read(buffer, int(sizeof buffer));
    }
    if (replied)
        std::printf("reply %d bytes\n", replied);
    else
        std::printf("no answer\n");
    std::fflush(stdout);

    wire::Framer framer;
    std::uint64_t doubtful = 0;
    const std::int64_t end = nowMs() + std::int64_t(seconds) * 1000;
    while (!interrupted) {
        const std::int64_t now = nowMs();
        if (now >= end)
            break;
        const SerialPort::Wait result
            = wire::readStep(port, framer, int(end - now), nowMs, [&doubtful](const std::vector<wire::Frame> &frames) {
                  for (const wire::Frame &frame : frames) {
                      wire::Refusal why = wire::Refusal::None;
                      if (const auto vote = wire::decodeVote(frame, 0, wire::Role::Main, &why))
                          std::printf("%d %d\n", vote->handset, vote->value);
                      else if (why == wire::Refusal::DoubtfulMaster)
                          ++doubtful;
                  }
                  std::fflush(stdout);
              });
        if (result == SerialPort::Wait::Lost || (result == SerialPort::Wait::Bytes && port.isLost()))
            return lost(port, name);
    }
    for (const wire::Frame &frame : framer.expire(nowMs() + wire::Framer::idleGapMs + 1))
        if (const auto vote = wire::decodeVote(frame, 0, wire::Role::Main))
            std::printf("%d %d\n", vote->handset, vote->value);
    if (framer.droppedBytes())
        std::fprintf(stderr, "receiverprobe: %llu stray bytes dropped, %llu resyncs\n",
                     static_cast<unsigned long long>(framer.droppedBytes()),
                     static_cast<unsigned long long>(framer.resyncs()));
    if (doubtful)
        std::fprintf(stderr, "receiverprobe: %llu master-remote frames refused as doubtful\n",
                     static_cast<unsigned long long>(doubtful));
    stop(port);
    activePort = nullptr;
    return replied ? 0 : 3;
}

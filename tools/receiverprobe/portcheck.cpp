// Checks SerialPort against a receiver that answers (receiverplay ... answer): the same checks on
// Linux and, as a Windows program, under Wine. Prints one line per failed check; exits 1 on any.
//
//   portcheck PORT

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "link/core/serialport.h"
#include "link/core/wire.h"

namespace {

// Counted by expect; a nonzero count makes the program print the total and exit 1.
int failures = 0;

// Turns a wait result into the word used in FAIL lines; "?" covers any value outside the five
// listed.
const char *name(SerialPort::Wait w)
{
    switch (w) {
    case SerialPort::Wait::Bytes: return "bytes";
    case SerialPort::Wait::Timeout: return "timeout";
    case SerialPort::Wait::Woken: return "woken";
    case SerialPort::Wait::Lost: return "lost";
    case SerialPort::Wait::Closed: return "closed";
    }
    return "?";
}

// Silent on success; on failure it prints what was expected and what happened instead, so one run
// reports every failed check rather than stopping at the first.
void expect(bool ok, const std::string &what, const std::string &got)
{
    if (ok)
        return;
    ++failures;
    std::printf("FAIL %s (got %s)\n", what.c_str(), got.c_str());
}

void expectWait(SerialPort::Wait got, SerialPort::Wait wanted, const std::string &what)
{
    expect(got == wanted, what + ": " + name(wanted), name(got));
}

// Whole milliseconds on the steady clock, so changes to the wall clock cannot skew the timing
// checks.
long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: portcheck PORT\n");
        return 2;
    }
    // A PORT that is not a number gives 0, which is passed to open as it stands.
    const int number = std::atoi(argv[1]);
    SerialPort port;
    unsigned char none = 0;
    // The first checks run before open: a closed port must send nothing and report Closed rather
    // than block, even with a zero time limit.
    expect(port.write(&none, 1) == 0, "write on a closed port sends nothing", "bytes sent");
    expectWait(port.waitForBytes(0), SerialPort::Wait::Closed, "wait on a closed port");
    if (!port.open(number, 115200)) {
        std::printf("FAIL open: %s\n", port.lastError().c_str());
        return 1;
    }
    // Opening again must neither fail nor close the port already open, or the checks below would
    // run on nothing.
    expect(port.open(number, 115200), "a second open of an open port is true", "false");
    expect(port.write(&none, 0) == 0, "write of length 0 sends nothing", "bytes sent");

    auto start = std::chrono::steady_clock::now();
    // The receiver speaks only after the probe, so this wait must run out; 140 rather than 150
    // leaves room for a coarse timer.
    expectWait(port.waitForBytes(150), SerialPort::Wait::Timeout, "nothing sent, nothing comes");
    expect(msSince(start) >= 140, "a wait lasts its time-out", std::to_string(msSince(start)) + " ms");

    // A wake made before any wait is kept, and it ends the next wait at once, well inside its 5000
    // ms limit.
    port.wake();
    start = std::chrono::steady_clock::now();
    expectWait(port.waitForBytes(5000), SerialPort::Wait::Woken, "a wake before the wait ends it");
    expect(msSince(start) < 1000, "at once", std::to_string(msSince(start)) + " ms");
    // The wake comes 100 ms into a wait with no limit (-1); the join follows the wait, which the
    // wake has ended.
    std::thread waker([&port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        port.wake();
    });
    start = std::chrono::steady_clock::now();
    expectWait(port.waitForBytes(-1), SerialPort::Wait::Woken, "a wake from another thread ends an endless wait");
    waker.join();

    // The receiver answers the probe with four bytes.
    const wire::Bytes probe = wire::probe(wire::Role::Main);
    // write must report all three probe bytes sent.
    expect(port.write(probe.data(), int(probe.size())) == 3, "the probe goes out whole", "fewer bytes");
    expectWait(port.waitForBytes(5000), SerialPort::Wait::Bytes, "the reply comes");
    start = std::chrono::steady_clock::now();
    // Waits in 50 ms steps until all four reply bytes are queued, giving up after 2 s.
    while (port.bytesWaiting() < 4 && msSince(start) < 2000)
        port.waitForBytes(50); // a reply may come in pieces
    unsigned char buffer[8] = {};
    expect(port.bytesWaiting() == 4, "four bytes queued", std::to_string(port.bytesWaiting()));
    // Three of the four queued bytes are read, then the last lands at buffer+3, so buffer holds
    // the reply in order; its first byte 0xA5 and last 0xE9 are what receiverplay answer writes.
    expect(port.read(buffer, 3) == 3, "a read takes no more than its capacity", "another count");
    expect(port.bytesWaiting() == 1, "and leaves the rest queued", std::to_string(port.bytesWaiting()));
    expect(port.read(buffer + 3, 8) == 1 && buffer[0] == 0xA5 && buffer[3] == 0xE9, "the rest, in order",
           "other bytes");
    start = std::chrono::steady_clock::now();
    // With nothing queued, read must return 0 at once instead of blocking.
    expect(port.read(buffer, 8) == 0, "a read of an empty queue returns 0", "bytes");
    expect(msSince(start) < 100, "at once", std::to_string(msSince(start)) + " ms");

    // The votes that follow the reply wake a wait without a time limit.
    expectWait(port.waitForBytes(-1), SerialPort::Wait::Bytes, "a vote ends an endless wait");
    expect(!port.isLost(), "the port is not lost", "lost");

    // The stop frame lets receiverplay end its session with exit 0; after close, read must return
    // 0.
    const wire::Bytes stop = wire::stopVoting();
    port.write(stop.data(), int(stop.size()));
    port.close();
    expect(port.read(buffer, 8) == 0, "read on a closed port", "bytes");
    std::printf(failures ? "%d check(s) failed\n" : "all port checks passed\n", failures);
    return failures ? 1 : 0;
}

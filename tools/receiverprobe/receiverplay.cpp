// Plays a main receiver on a pseudo-terminal for receiverprobe's tests, on Linux and behind Wine's
// COM ports alike. Makes LINK a symlink to the terminal, prints "ready DEVICE", waits for the main
// probe and then, depending on the behaviour:
//   answer  replies, then sends a fixed set of votes in awkward pieces (split across writes,
//           several in one write, byte by byte) and waits for the stop frame;
//   silent  never replies and waits for the stop frame;
//   vanish  replies, sends one vote, then closes the terminal and removes LINK;
//   trickle replies, then sends 30 votes (handsets 11-40, values 1-6) one byte at a time, 3 ms
//           apart (or the ms given after it), 20 ms between votes, and waits for the stop frame.
// Prints "probe", "stop" as those frames come; exits 0 when the session went as the behaviour
// expects, 1 otherwise (nothing within the time limit).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A vote frame: byte 0 holds the handset number's high bits, byte 1 its low four, byte 4 the value.
Bytes vote(int handset, int valueByte)
{
    return {static_cast<unsigned char>(handset >> 4), static_cast<unsigned char>(handset & 0x0F), 0, 0,
            static_cast<unsigned char>(valueByte)};
}

bool writeAll(int fd, const Bytes &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until the pattern has come from the console side; false after timeoutMs.
bool awaitFrame(int master, const Bytes &pattern, int timeoutMs, Bytes &seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::search(seen.begin(), seen.end(), pattern.begin(), pattern.end()) != seen.end())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                 - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p {master, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            continue;
        unsigned char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            seen.insert(seen.end(), buffer, buffer + n);
        else
            pause(5); // nobody has the far side open yet
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string behaviour = argc == 3 || argc == 4 ? argv[2] : "";
    // trickle's pause between bytes, in ms.
    const int byteGapMs = argc == 4 ? std::atoi(argv[3]) : 3;
    if (behaviour != "answer" && behaviour != "silent" && behaviour != "vanish" && behaviour != "trickle") {
        std::fprintf(stderr, "usage: receiverplay LINK answer|silent|vanish|trickle [BYTE_GAP_MS]\n");
        return 2;
    }
    const std::string link = argv[1];
    const int timeoutMs = std::getenv("RECEIVERPLAY_TIMEOUT_MS") ? std::atoi(std::getenv("RECEIVERPLAY_TIMEOUT_MS"))
                                                                  : 30000;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("receiverplay: pseudo-terminal");
        return 1;
    }
    const std::string device = ::ptsname(master);
    // Raw from the start, so nothing is echoed or translated before the program under test sets the
    // line up; holding the device open also keeps the master readable until then.
    const int keeper = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    termios tio {};
    if (keeper < 0 || ::tcgetattr(keeper, &tio) != 0) {
        std::perror("receiverplay: terminal");
        return 1;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(keeper, TCSANOW, &tio);
    ::unlink(link.c_str());
    if (::symlink(device.c_str(), link.c_str()) != 0) {
        std::perror("receiverplay: symlink");
        return 1;
    }
    std::printf("ready %s\n", device.c_str());
    std::fflush(stdout);

    Bytes seen;
    if (!awaitFrame(master, {0x70, 0x99, 0xE9}, timeoutMs, seen)) {
        std::printf("no probe\n");
        ::unlink(link.c_str());
        return 1;
    }
    std::printf("probe\n");
    std::fflush(stdout);
    seen.clear();

    if (behaviour != "silent") {
        // Four bytes, not a multiple of a vote frame, as an unknown reply may be.
        writeAll(master, {0xA5, 0x70, 0x99, 0xE9});
        pause(700); // past the probe's reply window
    }
    if (behaviour == "vanish") {
        writeAll(master, vote(18, 3));
        pause(300);
        ::close(keeper);
        ::close(master);
        ::unlink(link.c_str());
        std::printf("vanished\n");
        return 0;
    }
    if (behaviour == "trickle") {
        for (int i = 0; i < 30; ++i) {
            for (unsigned char byte : vote(11 + i, 1 + i % 6)) {
                writeAll(master, {byte});
                pause(byteGapMs);
            }
            pause(20);
        }
    }
    if (behaviour == "answer") {
        writeAll(master, vote(18, 3)); // 18 3
        pause(50);
        const Bytes split = vote(291, 5); // 291 5, split 3+2
        writeAll(master, Bytes(split.begin(), split.begin() + 3));
        pause(4);
        writeAll(master, Bytes(split.begin() + 3, split.end()));
        pause(50);
        Bytes three = vote(1, 1); // 1 1, 400 2, 0 3 (the master remote) in one write
        for (const Bytes &more : {vote(400, 2), vote(0, 3)})
            three.insert(three.end(), more.begin(), more.end());
        writeAll(master, three);
        pause(50);
        for (unsigned char byte : vote(7, 0x94)) { // 7 4: one byte at a time; mode 0 keeps the low 4 bits
            writeAll(master, {byte});
            pause(1);
        }
        pause(50);
        const Bytes tail = vote(255, 6); // 255 6, split 2+3 behind a whole frame in the same write
        Bytes first = vote(256, 7);      // 256 7
        first.insert(first.end(), tail.begin(), tail.begin() + 2);
        writeAll(master, first);
        pause(4);
        writeAll(master, Bytes(tail.begin() + 2, tail.end()));
    }
    const bool stopped = awaitFrame(master, {0x5B, 0x80, 0xDB}, timeoutMs, seen);
    std::printf(stopped ? "stop\n" : "no stop\n");
    ::unlink(link.c_str());
    return stopped ? 0 : 1;
}

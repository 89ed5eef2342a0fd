// How fast one receiver link turns evenly spaced 5-byte chunks into votes without losing any
// (a read that catches two chunks yields one vote), and what an idle polling thread costs.
// Usage: linkbench [seconds-per-rate]   (default 2; each rate sends at most 20000 chunks)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "link/connectionmanager.h"
#include "ptypair.h"

namespace {

double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Result
{
    int sent = 0;
    int votes = 0;
    int intact = 0; // votes whose handset is the next expected sequence number
};

// Sends count chunks at the given rate from a thread of its own (absolute deadlines, so the
// spacing does not drift), while this thread's event loop takes the votes as the console does.
Result runRate(const QString &folder, int rate, int count)
{
    PtyPair pty(folder, 1);
    connectionManager link;
    Result result;
    if (!pty.isValid() || !link.port.open(1, 115200)) {
        std::fprintf(stderr, "cannot set up the pseudo-terminal: %s\n", qPrintable(pty.error()));
        return result;
    }
    // Chunk i names handset i mod 4096; a vote is intact when it names a chunk shortly after the
    // last intact one (chunks lost in between are counted by the difference).
    int lastIntact = -1;
    QObject sink;
    QObject::connect(&link, &connectionManager::sendRemoteCommand, &sink, [&](int handset, int, int) {
        ++result.votes;
        const int step = (handset - lastIntact + 4096) % 4096;
        if (step >= 1 && step <= 64) {
            ++result.intact;
            lastIntact = handset;
        }
    });
    link.startPolling(wire::Role::Main);

    std::atomic<bool> done {false};
    std::thread writer([&] {
        timespec next {};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long stepNs = 1000000000L / rate;
        for (int i = 0; i < count; ++i) {
            const int h = i % 4096;
            const char bytes[5] = {char(h >> 4), char(h & 0x0F), 0, 0, 1};
            pty.write(QByteArray(bytes, 5), 1000);
            next.tv_nsec += stepNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        done = true;
    });
    result.sent = count;
    const double limit = wallSeconds() + count / double(rate) + 10;
    // Wait for events (the votes, or this tick) rather than spin: a busy main thread would
    // starve the polling thread on a small machine and distort the figure.
    QTimer tick;
    tick.start(20);
    while ((!done || pty.queuedAtConsole() > 0) && wallSeconds() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    writer.join();
    link.stopPolling();
    QCoreApplication::sendPostedEvents();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? qBound(0.5, QByteArray(argv[1]).toDouble(), 10.0) : 2.0;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("QUORIX_SERIAL_DIR", folder.path().toLocal8Bit());

    QFile loadFile("/proc/loadavg");
    if (loadFile.open(QIODevice::ReadOnly))
        std::printf("load average at start: %s", loadFile.readLine().constData());
    // intact: votes that are exactly the next chunk; garbled: votes made from a chunk split
    // across two reads; lost: chunks that became no intact vote (split, or read with another).
    std::printf("rate (chunks/s)  sent  votes  intact  garbled  lost\n");
    int best = 0;
    bool lossSeen = false;
    for (int rate : {100, 250, 400, 500, 600, 700, 800, 900, 1000, 1500, 2000, 5000}) {
        const int count = qMin(20000, int(rate * seconds));
        const Result r = runRate(folder.path(), rate, count);
        if (r.sent == 0)
            return 1;
        const int lost = r.sent - r.intact;
        std::printf("%15d %5d %6d %7d %8d %5d\n", rate, r.sent, r.votes, r.intact, r.votes - r.intact, lost);
        std::fflush(stdout);
        if (lost == 0 && !lossSeen)
            best = rate;
        lossSeen = lossSeen || lost != 0;
    }
    std::printf("highest rate with no loss (below the first lossy one): %d chunks/s\n", best);

    // Idle: one polling thread on a quiet line, nothing else running in this process.
    {
        PtyPair pty(folder.path(), 2);
        connectionManager link;
        if (pty.isValid() && link.port.open(2, 115200)) {
            link.startPolling(wire::Role::Main);
            QThread::msleep(200);
            const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
            QThread::msleep(5000);
            const double cpu = cpuSeconds() - cpu0, wall = wallSeconds() - wall0;
            link.stopPolling();
            std::printf("idle polling thread: %.2f%% of one core (%.3f s CPU in %.1f s)\n", 100 * cpu / wall, cpu,
                        wall);
        }
    }
    return 0;
}

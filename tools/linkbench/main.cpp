// How fast one receiver link turns back-to-back 5-byte frames into votes with none lost, as a
// fraction of what a 115200-baud line can carry (2304 frames/s), for writes of one frame and of
// six frames (30 bytes); and what idle polling threads cost. With --noise: presses stored correctly
// per 1,000 in Poisson traffic with a stray byte now and then, for 5-byte frames and for 6-byte chunks.
// Usage: linkbench [seconds-per-rate]   (default 2)
//        linkbench --noise [frames [frames-per-second [frames-per-stray-byte]]]   (default 5000 300 100)

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "link/connectionmanager.h"
#include "ptypair.h"

namespace {

// 10 bits a byte on the line, 5 bytes a frame.
const double lineFramesPerSecond = 115200.0 / 10 / 5;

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
    int intact = 0;  // votes that are the next frame sent (or a later one: those between were lost)
    int garbled = 0; // votes that match no frame sent
};

// Frame i names handset i mod 400 + 1 with value i mod 100.
int handsetOf(int i)
{
    return i % 400 + 1;
}

// Sends count frames at the given rate, framesPerWrite at a time, from a thread of its own
// (absolute deadlines, so the spacing does not drift), while this thread's event loop takes the
// votes as the console does.
Result runRate(const QString &folder, double framesPerSecond, int count, int framesPerWrite)
{
    PtyPair pty(folder, 1);
    connectionManager link;
    Result result;
    if (!pty.isValid() || !link.port.open(1, 115200)) {
        std::fprintf(stderr, "cannot set up the pseudo-terminal: %s\n", qPrintable(pty.error()));
        return result;
    }
    int next = 0;
    QObject sink;
    QObject::connect(&link, &connectionManager::sendRemoteCommand, &sink, [&](int handset, int value, int) {
        ++result.votes;
        for (int ahead = 0; ahead < 64 && next + ahead < count; ++ahead) {
            const int i = next + ahead;
            if (handsetOf(i) == handset && (i % 100) % 16 == value) {
                ++result.intact;
                next = i + 1;
                return;
            }
        }
        ++result.garbled;
    });
    link.startPolling(wire::Role::Main);

    std::atomic<bool> done {false};
    std::thread writer([&] {
        timespec due {};
        clock_gettime(CLOCK_MONOTONIC, &due);
        const long stepNs = long(1e9 * framesPerWrite / framesPerSecond);
        for (int i = 0; i < count; i += framesPerWrite) {
            QByteArray bytes;
            for (int k = i; k < i + framesPerWrite && k < count; ++k) {
                const int h = handsetOf(k);
                const char frame[5] = {char(h >> 4), char(h & 0x0F), 0, 0, char(k % 100)};
                bytes.append(frame, 5);
            }
            pty.write(bytes, 1000);
            due.tv_nsec += stepNs;
            while (due.tv_nsec >= 1000000000L) {
                due.tv_nsec -= 1000000000L;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        done = true;
    });
    result.sent = count;
    const double limit = wallSeconds() + count / framesPerSecond + 10;
    // Wait for events (the votes, or this tick) rather than spin: a busy main thread would
    // starve the polling thread on a small machine and distort the figure.
    QTimer tick;
    tick.start(20);
    while ((!done || pty.queuedAtConsole() > 0 || result.votes + result.garbled < count) && wallSeconds() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    writer.join();
    link.stopPolling();
    QCoreApplication::sendPostedEvents();
    return result;
}

struct NoisyResult
{
    int sent = 0;
    int strays = 0;
    int correct = 0;  // votes that are the next press sent (or a later one), handset and value exact
    int wrong = 0;    // votes that match no press sent
    int phantomMasters = 0;
    quint64 resyncs = 0;
    quint64 dropped = 0;
    quint64 refusedMasters = 0;
};

// Presses from random handsets 1-400 at Poisson times; after about one frame in strayEvery, one
// byte 0x07 1 ms later (or at once when the next press comes sooner). trailer: each frame is sent
// as a 6-byte chunk ending in 0x0D.
NoisyResult runNoisy(const QString &folder, double framesPerSecond, int count, int strayEvery, bool trailer,
                     unsigned seed)
{
    PtyPair pty(folder, 1);
    connectionManager link;
    NoisyResult result;
    if (!pty.isValid() || !link.port.open(1, 115200)) {
        std::fprintf(stderr, "cannot set up the pseudo-terminal: %s\n", qPrintable(pty.error()));
        return result;
    }
    std::mt19937 random(seed);
    std::vector<std::pair<int, int>> presses;
    std::vector<long> gapsNs;
    std::vector<bool> strayAfter;
    std::exponential_distribution<double> gap(framesPerSecond);
    for (int i = 0; i < count; ++i) {
        presses.emplace_back(int(random() % 400) + 1, int(random() % 100));
        gapsNs.push_back(long(gap(random) * 1e9));
        strayAfter.push_back(random() % unsigned(strayEvery) == 0);
    }
    int next = 0;
    QObject sink;
    QObject::connect(&link, &connectionManager::sendRemoteCommand, &sink, [&](int handset, int value, int) {
        if (handset == 0)
            ++result.phantomMasters;
        for (int ahead = 0; ahead < 64 && next + ahead < count; ++ahead) {
            const int i = next + ahead;
            if (presses[size_t(i)].first == handset && presses[size_t(i)].second == value) {
                ++result.correct;
                next = i + 1;
                return;
            }
        }
        ++result.wrong;
    });
    link.openMode = 1;
    link.startPolling(wire::Role::Main);

    std::atomic<bool> done {false};
    std::thread writer([&] {
        timespec due {};
        clock_gettime(CLOCK_MONOTONIC, &due);
        auto advance = [](timespec &t, long ns) {
            t.tv_nsec += ns;
            while (t.tv_nsec >= 1000000000L) {
                t.tv_nsec -= 1000000000L;
                ++t.tv_sec;
            }
        };
        for (int i = 0; i < count; ++i) {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            const int h = presses[size_t(i)].first;
            QByteArray bytes;
            bytes.append(char(h >> 4)).append(char(h & 0x0F)).append(char(0)).append(char(0));
            bytes.append(char(presses[size_t(i)].second));
            if (trailer)
                bytes.append(char(0x0D));
            pty.write(bytes, 1000);
            const long gapNs = i + 1 < count ? gapsNs[size_t(i) + 1] : 0;
            if (strayAfter[size_t(i)]) {
                timespec strayAt = due;
                advance(strayAt, gapNs > 1000000L ? 1000000L : 0);
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &strayAt, nullptr);
                pty.write(QByteArray(1, char(0x07)), 1000);
                ++result.strays;
            }
            advance(due, gapNs);
        }
        done = true;
    });
    result.sent = count;
    const double limit = wallSeconds() + count / framesPerSecond + 10;
    QTimer tick;
    tick.start(20);
    while ((!done || pty.queuedAtConsole() > 0) && wallSeconds() < limit)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    writer.join();
    const double settle = wallSeconds() + 0.2;
    while (wallSeconds() < settle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    link.stopPolling();
    QCoreApplication::sendPostedEvents();
    result.resyncs = link.resyncs;
    result.dropped = link.strayBytes;
    result.refusedMasters = link.doubtfulMasters;
    return result;
}

int noiseFigures(const QString &folder, int count, double rate, int strayEvery)
{
    std::printf("Poisson %.0f presses/s, %d presses, one stray byte 0x07 1 ms after about one frame in %d\n", rate,
                count, strayEvery);
    std::printf("chunks          sent  strays  correct  per-1000  wrong  phantom-master  resyncs  dropped-bytes  "
                "refused-master\n");
    for (const bool trailer : {false, true}) {
        const NoisyResult r = runNoisy(folder, rate, count, strayEvery, trailer, 20261216u);
        if (r.sent == 0)
            return 1;
        std::printf("%-14s %5d %7d %8d %9.1f %6d %15d %8llu %14llu %15llu\n", trailer ? "6-byte (+0D)" : "5-byte frames",
                    r.sent, r.strays, r.correct, 1000.0 * r.correct / r.sent, r.wrong, r.phantomMasters,
                    static_cast<unsigned long long>(r.resyncs), static_cast<unsigned long long>(r.dropped),
                    static_cast<unsigned long long>(r.refusedMasters));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--noise") {
        QTemporaryDir noiseFolder;
        if (!noiseFolder.isValid())
            return 1;
        qputenv("QUORIX_SERIAL_DIR", noiseFolder.path().toLocal8Bit());
        const int count = argc > 2 ? qBound(100, QByteArray(argv[2]).toInt(), 100000) : 5000;
        const double rate = argc > 3 ? qBound(1.0, QByteArray(argv[3]).toDouble(), 2000.0) : 300.0;
        const int strayEvery = argc > 4 ? qBound(1, QByteArray(argv[4]).toInt(), 100000) : 100;
        return noiseFigures(noiseFolder.path(), count, rate, strayEvery);
    }
    const double seconds = argc > 1 ? qBound(0.5, QByteArray(argv[1]).toDouble(), 10.0) : 2.0;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    qputenv("QUORIX_SERIAL_DIR", folder.path().toLocal8Bit());

    QFile loadFile("/proc/loadavg");
    if (loadFile.open(QIODevice::ReadOnly))
        std::printf("load average at start: %s", loadFile.readLine().constData());
    std::printf("line rate: %.0f frames/s\n", lineFramesPerSecond);
    for (int framesPerWrite : {1, 6}) {
        std::printf("\n%d-byte writes\nfraction  frames/s   sent  votes  intact  garbled  lost\n", 5 * framesPerWrite);
        double best = 0;
        bool lossSeen = false;
        for (double fraction : {0.25, 0.5, 0.75, 0.9, 1.0, 1.5, 2.0, 4.0}) {
            const double rate = fraction * lineFramesPerSecond;
            const int count = qMin(40000, int(rate * seconds)) / 6 * 6;
            const Result r = runRate(folder.path(), rate, count, framesPerWrite);
            if (r.sent == 0)
                return 1;
            const int lost = r.sent - r.intact;
            std::printf("%8.2f %9.0f %6d %6d %7d %8d %5d\n", fraction, rate, r.sent, r.votes, r.intact, r.garbled,
                        lost);
            std::fflush(stdout);
            if (lost == 0 && r.garbled == 0 && !lossSeen)
                best = fraction;
            lossSeen = lossSeen || lost != 0 || r.garbled != 0;
        }
        std::printf("highest rate with none lost (below the first lossy one): %.2f of the line rate\n", best);
    }

    // Idle: three polling threads on quiet lines, nothing else running in this process.
    {
        std::vector<std::unique_ptr<PtyPair>> ptys;
        std::vector<std::unique_ptr<connectionManager>> links;
        for (int n = 2; n < 5; ++n) {
            ptys.emplace_back(new PtyPair(folder.path(), n));
            links.emplace_back(new connectionManager);
            if (!ptys.back()->isValid() || !links.back()->port.open(n, 115200))
                return 1;
            links.back()->startPolling(wire::Role::Main);
        }
        QThread::msleep(200);
        const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
        QThread::msleep(10000);
        const double cpu = cpuSeconds() - cpu0, wall = wallSeconds() - wall0;
        for (auto &link : links)
            link->stopPolling();
        std::printf("\nthree idle polling threads: %.4f%% of one core (%.4f s CPU in %.1f s)\n", 100 * cpu / wall, cpu,
                    wall);
    }
    return 0;
}

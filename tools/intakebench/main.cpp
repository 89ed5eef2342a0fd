// The intake under a lecture hall's burst, through the real window: NET vote datagrams sent back
// to back by a handset thread while RADIO presses arrive on two pseudo-terminal receivers
// (main and extensive, each press a 5-byte chunk, as fast as the line allows). Prints the time
// from the first to the last acknowledgement, what was stored and lost, the number of commits,
// and the longest stall of the window's event loop (a 1 ms timer's largest gap), split into the time
// the window's thread ran, waited for a processor (the machine's other work) and was blocked (disk,
// a lock, a sleep), and the gap in which it ran longest.
// Usage (inside scripts/netns): intakebench [NET [RADIO [RCVBUF]]]   defaults 800 800
// RCVBUF shrinks the console's socket after start to what a limit of that many bytes gives (a
// stock desktop's net.core.rmem_max is 212992), since the machine's own limit is not changed here.
// Datagrams the socket dropped are read from the namespace's UDP statistics.
// For fsyncs per commit: strace -f -c -e trace=fsync,fdatasync intakebench ...

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "link/connectionmanager.h"
#include "receiverstub.h"
#include "store/database.h"

namespace {

struct Handsets {
    std::atomic<int> acknowledged {0};
    qint64 firstAckNs = -1;
    qint64 lastAckNs = -1;
    std::atomic<bool> stop {false};
};

void runHandsets(int votes, Handsets &result, const QElapsedTimer &clock)
{
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // 800 acknowledgements arrive within a few milliseconds: room for all of them.
    const int room = 8 * 1024 * 1024;
    if (setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(8887);
    bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in console {};
    console.sin_family = AF_INET;
    console.sin_port = htons(8888);
    console.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < votes; ++i) {
        const QByteArray vote = QByteArray::number(1001 + i) + "~z~" + QByteArray::number(i % 4);
        sendto(sender, vote.constData(), size_t(vote.size()), 0, reinterpret_cast<sockaddr *>(&console),
               sizeof console);
    }
    while (result.acknowledged < votes && !result.stop) {
        pollfd fd {listener, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0)
            continue;
        char frame[64];
        const ssize_t got = recv(listener, frame, sizeof frame, 0);
        if (got > 7 && QByteArray(frame, 7) == "0000~{~") {
            const qint64 now = clock.nsecsElapsed();
            if (result.firstAckNs < 0)
                result.firstAckNs = now;
            result.lastAckNs = now;
            ++result.acknowledged;
        }
    }
    close(listener);
    close(sender);
}

// Datagrams dropped for want of receive buffer so far, in this network namespace.
qint64 socketDrops()
{
    QFile snmp("/proc/net/snmp");
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> names;
    for (const QByteArray &line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Udp: "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const int column = names.indexOf("RcvbufErrors");
        return column > 0 && column < fields.size() ? fields.at(column).toLongLong() : -1;
    }
    return -1;
}

// The console's socket on port 8888 (Qt binds it dual-stack where it can); -1 when not found.
int consoleSocket()
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in6 address {};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            (address.sin6_family == AF_INET || address.sin6_family == AF_INET6) && ntohs(address.sin6_port) == 8888 &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

// The window's thread's time on a processor and time waiting for one, in ns (schedstat).
struct ThreadTimes {
    qint64 ran = 0;
    qint64 waited = 0;
};

ThreadTimes threadTimes(int fd)
{
    char text[128] = {};
    ThreadTimes times;
    const ssize_t got = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
    if (got > 0)
        sscanf(text, "%lld %lld", reinterpret_cast<long long *>(&times.ran), reinterpret_cast<long long *>(&times.waited));
    return times;
}

// Times every event the window's thread delivers, to name the longest deliveries of the burst.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    struct Delivery {
        qint64 ns;
        QString what;
    };
    bool measuring = false;
    QVector<Delivery> longest; // up to five, longest first

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!measuring || depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer timer;
        timer.start();
        const QEvent::Type type = event->type();
        const bool result = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        --depth;
        if (longest.size() < 5 || ns > longest.last().ns) {
            const QString what = QString("%1 \"%2\" event %3")
                                     .arg(receiver->metaObject()->className(), receiver->objectName())
                                     .arg(int(type));
            longest.append({ns, what});
            std::sort(longest.begin(), longest.end(), [](const Delivery &a, const Delivery &b) { return a.ns > b.ns; });
            if (longest.size() > 5)
                longest.removeLast();
        }
        return result;
    }

private:
    int depth = 0;
};

int count(const QString &sql)
{
    QSqlQuery query(sql, storeConnection);
    return query.next() ? query.value(0).toInt() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QTextStream out(stdout);
    if (qgetenv("VANTIRO_NETNS") != "inside") {
        out << "intakebench: run inside scripts/netns" << Qt::endl;
        return 2;
    }
    const int net = argc > 1 ? qBound(0, atoi(argv[1]), 8999) : 800;
    const int radio = argc > 2 ? qBound(0, atoi(argv[2]), 800) : 800;
    const int shrinkTo = argc > 3 ? qMax(0, atoi(argv[3])) : 0;
    QTemporaryDir profile;
    QTemporaryDir serial;
    qputenv("USERPROFILE", profile.path().toUtf8());
    qputenv("QUORIX_SERIAL_DIR", serial.path().toUtf8());
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    ReceiverStub mainReceiver(serial.path(), 1);
    ReceiverStub extensiveReceiver(serial.path(), 2);
    createConsoleObjects();
    int status = 0;
    {
        TimedApplication app(argc, argv);
        home console;
        console.show();
        (void)database::saveQuestionRow(currentSessionID, "Burst", 0, 0, 0, 0,
                                        -1); // a tool's fixture; its output shows what is missing
        for (const char *choice : {"A", "B", "C", "D"})
            (void)database::saveQuestionRow(currentSessionID, choice, 0, -1, 1, 0,
                                            -1); // a tool's fixture; its output shows what is missing
        activateStoredQuestion(0);
        if (shrinkTo > 0) {
            const int fd = consoleSocket();
            if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &shrinkTo, sizeof shrinkTo) != 0) {
                out << "intakebench: the console's socket cannot be shrunk" << Qt::endl;
                return 2;
            }
            int now = 0;
            socklen_t length = sizeof now;
            getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &now, &length);
            out << QString("console's receive buffer shrunk to %1 bytes (as the kernel reports it)\n").arg(now);
        }
        const qint64 dropsBefore = socketDrops();

        int commits = 0;
        QObject::connect(voteStore, &database::updateDemonstrativePanels, [&commits] { ++commits; });
        QElapsedTimer clock;
        clock.start();
        const int schedstat = open(QString("/proc/self/task/%1/schedstat").arg(gettid()).toLatin1().constData(), O_RDONLY);
        qint64 lastTick = -1;
        ThreadTimes last;
        qint64 longestStall = 0;
        ThreadTimes longestStallTimes;
        qint64 busiestGapCpu = 0;
        qint64 busiestGap = 0;
        bool measuring = false;
        QTimer ticker;
        ticker.setObjectName("intakebench: 1 ms tick");
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const ThreadTimes times = threadTimes(schedstat);
            if (measuring && lastTick >= 0) {
                if (now - lastTick > longestStall) {
                    longestStall = now - lastTick;
                    longestStallTimes = {times.ran - last.ran, times.waited - last.waited};
                }
                if (times.ran - last.ran > busiestGapCpu) {
                    busiestGapCpu = times.ran - last.ran;
                    busiestGap = now - lastTick;
                }
            }
            lastTick = now;
            last = times;
        });
        ticker.start(1);

        Handsets handsets;
        std::thread netThread, mainThread, extensiveThread;
        qint64 startNs = 0;
        // Once both receivers are in service, open voting, then let everything go at once.
        QTimer ready;
        QObject::connect(&ready, &QTimer::timeout, [&] {
            if (!(receiverLinks[0]->connected && receiverLinks[1]->connected))
                return;
            ready.stop();
            QMetaObject::invokeMethod(&console, "on_pushButton_clicked");
            QTimer::singleShot(1500, [&] {
                commits = 0;
                measuring = true;
                app.measuring = true;
                startNs = clock.nsecsElapsed();
                auto presses = [](ReceiverStub &receiver, int count) {
                    for (int number = 1; number <= count; ++number) {
                        const char chunk[] = {char(number >> 4), char(number & 0x0F), 0, 0, char(number % 4)};
                        receiver.pty().write(QByteArray(chunk, 5));
                    }
                };
                mainThread = std::thread(presses, std::ref(mainReceiver), radio / 2);
                extensiveThread = std::thread(presses, std::ref(extensiveReceiver), radio - radio / 2);
                netThread = std::thread(runHandsets, net, std::ref(handsets), std::cref(clock));
            });
        });
        ready.start(20);

        // Done when everything is stored and acknowledged, or after 30 s.
        QTimer done;
        done.setObjectName("intakebench: stored check");
        qint64 storedNs = -1;
        QObject::connect(&done, &QTimer::timeout, [&] {
            // The bench's own read waits for no commit: it looks only while the store has none in hand.
            if (!measuring || voteStore->waitingPresses() > 0)
                return;
            const bool stored = count("select count(*) from sessionvotes") >= net + radio;
            if (stored && storedNs < 0)
                storedNs = clock.nsecsElapsed();
            if ((stored && handsets.acknowledged >= net) || clock.nsecsElapsed() - startNs > 30e9)
                app.quit();
        });
        done.start(50);
        app.exec();
        app.measuring = false;
        handsets.stop = true;
        for (std::thread *t : {&netThread, &mainThread, &extensiveThread})
            if (t->joinable())
                t->join();

        const int stored = count("select count(*) from sessionvotes");
        const int storedNet = count("select count(*) from sessionvotes where voterID > 1000");
        out << QString("sent: %1 network votes back to back, %2 radio presses on two receivers\n").arg(net).arg(radio);
        out << QString("stored: %1 (%2 network, %3 radio); acknowledged: %4; lost: %5\n")
                   .arg(stored)
                   .arg(storedNet)
                   .arg(stored - storedNet)
                   .arg(handsets.acknowledged.load())
                   .arg(net + radio - stored);
        if (handsets.firstAckNs >= 0)
            out << QString("first to last acknowledgement: %1 ms (first %2 ms after the burst began)\n")
                       .arg((handsets.lastAckNs - handsets.firstAckNs) / 1e6, 0, 'f', 1)
                       .arg((handsets.firstAckNs - startNs) / 1e6, 0, 'f', 1);
        if (storedNs >= 0)
            out << QString("all stored within %1 ms of the burst's start (checked every 50 ms)\n")
                       .arg((storedNs - startNs) / 1e6, 0, 'f', 0);
        out << QString("dropped by the sockets for want of buffer: %1\n").arg(socketDrops() - dropsBefore);
        out << QString("commits: %1; longest event-loop stall: %2 ms\n").arg(commits).arg(longestStall / 1e6, 0, 'f', 1);
        out << QString("in that stall the window's thread ran %1 ms, waited for a processor %2 ms, was blocked %3 ms; "
                       "it ran at most %4 ms in one gap (of %5 ms)\n")
                   .arg(longestStallTimes.ran / 1e6, 0, 'f', 1)
                   .arg(longestStallTimes.waited / 1e6, 0, 'f', 1)
                   .arg((longestStall - longestStallTimes.ran - longestStallTimes.waited) / 1e6, 0, 'f', 1)
                   .arg(busiestGapCpu / 1e6, 0, 'f', 1)
                   .arg(busiestGap / 1e6, 0, 'f', 1);
        for (const TimedApplication::Delivery &delivery : app.longest)
            out << QString("  event delivery %1 ms: %2\n").arg(delivery.ns / 1e6, 0, 'f', 1).arg(delivery.what);
        if (schedstat >= 0)
            ::close(schedstat);
        status = stored == net + radio && handsets.acknowledged == net ? 0 : 1;
    }
    destroyConsoleObjects();
    return status;
}

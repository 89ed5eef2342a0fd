// Acknowledged votes per second through the network handset service, end to end: a vote
// datagram in, its row stored by the vote store, its acknowledgement out and received.
// A handset thread keeps a window of votes in flight; the service and the store run on the main
// thread as in the console. Every handset votes once, so the stored rows must equal the
// acknowledgements: any loss is reported. Run it inside scripts/netns.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/state.h"
#include "app/wiring.h"
#include "net/server.h"
#include "store/database.h"

namespace {

struct Result {
    int sent = 0;
    int acknowledged = 0;
    qint64 elapsedNs = 0;
    QString problem;
};

// The handset side, on its own thread with plain sockets so that it never waits for the main loop.
Result runHandsets(int votes, int window, int deadlineMs)
{
    Result result;
    const int listener = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(server::handsetPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        result.problem = "cannot listen on 8887";
        return result;
    }
    sockaddr_in console{};
    console.sin_family = AF_INET;
    console.sin_port = htons(server::receivePort);
    console.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    QElapsedTimer clock;
    clock.start();
    int inFlight = 0;
    while (result.acknowledged < votes) {
        while (inFlight < window && result.sent < votes) {
            const QByteArray vote = QByteArray::number(result.sent + 1).rightJustified(4, '0') + "~z~" +
                                    QByteArray::number(result.sent % 4);
            sendto(sender, vote.constData(), size_t(vote.size()), 0, reinterpret_cast<sockaddr *>(&console),
                   sizeof console);
            ++result.sent;
            ++inFlight;
        }
        pollfd fd{listener, POLLIN, 0};
        const int left = int(deadlineMs - clock.elapsed());
        if (left <= 0 || poll(&fd, 1, qMin(left, 2000)) <= 0) {
            result.problem = QString("no acknowledgement within 2 s or the time limit; %1 in flight").arg(inFlight);
            break;
        }
        char frame[64];
        const ssize_t got = recv(listener, frame, sizeof frame, 0);
        if (got > 7 && QByteArray(frame, 7) == "0000~{~") {
            ++result.acknowledged;
            --inFlight;
        }
    }
    result.elapsedNs = clock.nsecsElapsed();
    close(listener);
    close(sender);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QTextStream out(stdout);
    if (qgetenv("VANTIRO_NETNS") != "inside") {
        out << "handsetbench: run inside scripts/netns" << Qt::endl;
        return 2;
    }
    const int votes = qBound(1, argc > 1 ? atoi(argv[1]) : 1000, 9999); // one per handset number
    const int window = qBound(1, argc > 2 ? atoi(argv[2]) : 16, 256);

    QTemporaryDir profile;
    qputenv("USERPROFILE", profile.path().toUtf8());
    createConsoleObjects();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        voteStore->startTemporarySession();
        currentQuestionID = 1;
        currentChoiceCount = 4;
        votingIsOpen = true;
        server service;
        wireConsole({&service, nullptr});

        Result result;
        QThread *handsets = QThread::create([&] { result = runHandsets(votes, window, 120000); });
        QObject::connect(handsets, &QThread::finished, &app, &QCoreApplication::quit);
        handsets->start();
        app.exec();
        handsets->wait();
        delete handsets;

        QSqlQuery query("select count(*) from sessionvotes", storeConnection);
        const int stored = query.next() ? query.value(0).toInt() : -1;
        const double seconds = result.elapsedNs / 1e9;
        out << "votes sent " << result.sent << ", acknowledged " << result.acknowledged << ", rows stored " << stored
            << ", window " << window << Qt::endl;
        out << "acknowledged votes per second: " << QString::number(result.acknowledged / seconds, 'f', 0) << " ("
            << QString::number(seconds * 1e6 / qMax(1, result.acknowledged), 'f', 1) << " us per vote)" << Qt::endl;
        if (!result.problem.isEmpty() || stored != result.acknowledged || result.acknowledged != result.sent) {
            out << "LOSS: " << (result.problem.isEmpty() ? QString("rows and acknowledgements differ") : result.problem)
                << Qt::endl;
            status = 1;
        }
    }
    destroyConsoleObjects();
    return status;
}

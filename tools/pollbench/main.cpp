// How long the console's main loop stalls while a poll opens and stops with two receivers, and
// while 200,000 votes go up to a web server; and how soon network handsets hear "close" after
// Stop. Receivers are pseudo-terminals answering like real ones, the web server runs on a
// thread of its own (so its parsing is not counted), the window is the real one, offscreen.
// It broadcasts: run it inside scripts/netns.
//
//   scripts/netns build/tools/pollbench/pollbench [votes]

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "handsetsocket.h"
#include "localhttpserver.h"
#include "net/syncdata.h"
#include "receiverstub.h"
#include "store/database.h"
#include "testprofile.h"

namespace {

void print(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

// The longest gap between ticks of a 1 ms timer: how long the loop was held at a time.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            longest = qMax(longest, clock.nsecsElapsed() - last);
            last = clock.nsecsElapsed();
        });
    }
    void start()
    {
        longest = 0;
        clock.start();
        last = 0;
        timer.start(1);
    }
    double stopMs()
    {
        timer.stop();
        longest = qMax(longest, clock.nsecsElapsed() - last);
        return longest / 1e6;
    }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

// The web server on its own thread and event loop.
class ServerThread : public QThread
{
public:
    std::atomic<int> port {0};
    std::atomic<int> requests {0};

protected:
    void run() override
    {
        LocalHttpServer server;
        connect(&server, &LocalHttpServer::requestReceived, &server, [this, &server] {
            requests += server.requests.size();
            server.requests.clear(); // 10 MB bodies need not stay
        });
        port = server.port();
        exec();
    }
};

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
    QApplication app(argc, argv);
    const int votes = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    if (!HandsetSocket::insidePrivateNetwork()) {
        print("run inside scripts/netns: the console broadcasts");
        return 2;
    }

    QTemporaryDir serialDir;
    qputenv("QUORIX_SERIAL_DIR", serialDir.path().toUtf8());
    ReceiverStub mainReceiver(serialDir.path(), 1);
    ReceiverStub extensiveReceiver(serialDir.path(), 2);
    TestProfile profile;
    ServerThread web;
    web.start();
    while (web.port == 0)
        QThread::msleep(1);
    syncData::setStallLimit(120000);

    auto window = std::make_unique<home>();
    window->show();
    syncAgent->setAddress("http://127.0.0.1:" + QString::number(web.port)); // the window reads its own at start
    HandsetSocket handsets;
    (void)database::saveQuestionRow(currentSessionID, "Lunch?", 0, 0, 0, 0,
                                    -1); // a tool's fixture; its output shows what is missing
    (void)database::saveQuestionRow(currentSessionID, "Yes", 0, -1, 1, 0,
                                    -1); // a tool's fixture; its output shows what is missing
    (void)database::saveQuestionRow(currentSessionID, "No", 0, -1, 1, 0,
                                    -1); // a tool's fixture; its output shows what is missing
    if (!activateStoredQuestion(0)) {
        print("cannot activate the question");
        return 1;
    }
    auto *open = window->findChild<QPushButton *>("pushButton");
    auto *stop = window->findChild<QPushButton *>("pushButton_2");
    StallMeter meter;
    QElapsedTimer clock;
    // As in use: the window has been up a while and has painted its status panel (the first
    // text painted in a process loads the fonts, some 40 ms, which is not the poll's doing).
    waitFor([] { return false; }, 1500);

    // Open and stop with two receivers, the upload (of a near-empty session) answered at once.
    for (int round = 1; round <= 3; ++round) {
        meter.start();
        clock.start();
        open->click();
        waitFor([&] { return window->pollState() == home::PollState::Open; }, 5000);
        const qint64 openMs = clock.elapsed();
        const double openStall = meter.stopMs();

        handsets.frames.clear();
        meter.start();
        clock.start();
        stop->click();
        qint64 closeMs = -1;
        waitFor([&] {
            if (closeMs < 0 && handsets.frames.contains("0000~y~close"))
                closeMs = clock.elapsed();
            return closeMs >= 0 && window->pollState() == home::PollState::Idle && !syncAgent->isUploading();
        }, 10000);
        const qint64 stopMs = clock.elapsed();
        const double stopStall = meter.stopMs();
        print(QString("round %1: open %2 ms (longest stall %3 ms); stop to \"close\" at handsets %4 ms, "
                      "stop and upload %5 ms (longest stall %6 ms)")
                  .arg(round)
                  .arg(openMs)
                  .arg(openStall, 0, 'f', 1)
                  .arg(closeMs)
                  .arg(stopMs)
                  .arg(stopStall, 0, 'f', 1));
    }

    // A large session's upload.
    TestProfile::runOnFile(profile.storeFile(),
                           {QString("with recursive n(i) as (select 1 union all select i+1 from n where i<%1) "
                                    "insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote) "
                                    "select i, 0, %2, 0, 1 from n")
                                .arg(votes)
                                .arg(currentSessionID)});
    QSignalSpy finished(syncAgent, &syncData::syncFinished);
    meter.start();
    clock.start();
    syncAgent->requestUpload(syncData::Everything, currentSessionID);
    waitFor([&] { return !finished.isEmpty(); }, 120000);
    const double uploadStall = meter.stopMs();
    print(QString("upload of %1 votes: %2 ms, %3 (server saw %5 requests in all), longest stall %4 ms")
              .arg(votes)
              .arg(clock.elapsed())
              .arg(finished.isEmpty() ? "did not end" : finished.at(0).at(1).toBool() ? "synced" : "failed")
              .arg(uploadStall, 0, 'f', 1)
              .arg(web.requests.load()));

    window.reset();
    web.quit();
    web.wait();
    return 0;
}

// The poll controller without a window: receivers on pseudo-terminals found by the real scan, the
// handset service on real UDP sockets (inside the private namespace), the store on a temporary
// profile and a web server on 127.0.0.1. Every input in every state, with what the receivers and
// handsets were sent and what the controller reported.

#include <QtTest>
#include <memory>

#include "app/activation.h"
#include "app/pollcontroller.h"
#include "app/state.h"
#include "consolefixture.h"
#include "handsetsocket.h"
#include "link/connectionmanager.h"
#include "link/core/wire.h"
#include "localhttpserver.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "receiverstub.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

using State = pollController::State;

namespace {

// Copies of one broadcast a handset hears: one per IPv4 broadcast address of the namespace.
int broadcastCopies = 0;

QByteArray bytes(const wire::Bytes &frame)
{
    return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()));
}

// Question 1: A-F single, two choices, a 30 s count-down. Question 2: A-F multi, three choices,
// untimed. Question 3: 1-100 with limits 10 and 60, a 20 s count-down.
struct Question
{
    int number;
    int mode;
    int choices;
    int validity;
    int minVal;
    int maxVal;
};
const Question questions[] = {{1, 0, 2, 30, 0, 0}, {2, 1, 3, -1, 0, 0}, {3, 2, 4, 20, 10, 60}};

QString stateName(State state)
{
    return QMetaEnum::fromType<State>().valueToKey(int(state));
}

// The controller's reports, and what its parts sent, as short names.
struct Rig
{
    explicit Rig(bool withReceivers = true)
        : console((withReceivers ? ConsoleFixture::Receivers : ConsoleFixture::ServiceOnly) | ConsoleFixture::Poll)
        , poll(console.poll())
    {
        voteStore->startTemporarySession();
        for (const Question &q : questions) {
            STORE_OK(database::saveQuestionRow(currentSessionID, QString("Question %1").arg(q.number), q.number, 0, 0,
                                               q.mode, q.validity, q.minVal, q.maxVal));
            for (int choice = 1; choice <= q.choices; ++choice)
                STORE_OK(database::saveQuestionRow(currentSessionID, QString("choice %1").arg(choice), q.number, -1, 1,
                                                   q.mode, q.validity, q.minVal, q.maxVal));
        }
        if (!activateStoredQuestion(1))
            qFatal("question 1 cannot be activated");
        syncAgent->setAddress(web.baseUrl());
        QObject::connect(poll, &pollController::stateChanged, [this](State s) { reports << stateName(s); });
        QObject::connect(poll, &pollController::notice, [this](const QString &t) { reports << "notice: " + t; });
        QObject::connect(poll, &pollController::refused,
                         [this](const QString &t) { reports << "refused: " + QString(t).replace('\n', ' '); });
        QObject::connect(poll, &pollController::countdownShown,
                         [this](int remaining) { reports << QString("count-down %1").arg(remaining); });
        QObject::connect(poll, &pollController::countdownCleared, [this](const QString &t) {
            reports << (t.isEmpty() ? QString("count-down cleared") : "count-down: " + t);
        });
        QObject::connect(poll, &pollController::uploadStarted, [this] { uploads << "upload"; });
        QObject::connect(poll, &pollController::uploadFinished,
                         [this](bool ok) { uploads << (ok ? "uploaded" : "upload failed"); });
    }

    // A transition has ended and every upload asked for has its result.
    bool settled() const
    {
        return (poll->state() == State::Idle || poll->state() == State::Open) &&
               uploads.count("upload") == uploads.size() - uploads.count("upload");
    }
    void waitUntilSettled()
    {
        QDeadlineTimer deadline(20000);
        while (!settled() && !deadline.hasExpired())
            QTest::qWait(10);
        // Anything still due (a frame after a pause, a late broadcast) shows up meanwhile.
        QTest::qWait(400);
    }

    // The receiver's bytes as frames: "open N" (question N's open frame), "stop", or hex.
    static QStringList frames(QByteArray received)
    {
        QList<QPair<QByteArray, QString>> known{{bytes(wire::stopVoting()), "stop"}};
        for (const Question &q : questions)
            known.append({bytes(wire::openVoting(q.mode, q.choices, q.minVal, q.maxVal)),
                          QString("open %1").arg(q.number)});
        QStringList names;
        while (!received.isEmpty()) {
            bool found = false;
            for (const auto &frame : known) {
                if (received.startsWith(frame.first)) {
                    names << frame.second;
                    received.remove(0, frame.first.size());
                    found = true;
                    break;
                }
            }
            if (!found) {
                names << received.toHex();
                break;
            }
        }
        return names;
    }
    QStringList mainFrames() const { return frames(mainReceiver->received()); }
    QStringList extensiveFrames() const { return frames(extensiveReceiver->received()); }

    // What the handsets heard, one entry per broadcast: "question N", "close", or the frame.
    QStringList broadcasts()
    {
        handsets.readPending();
        QStringList names;
        const QList<QByteArray> &all = handsets.frames;
        for (int i = 0; i < all.size();) {
            int copies = 1;
            while (i + copies < all.size() && all.at(i + copies) == all.at(i))
                ++copies;
            QString name = QString::fromUtf8(all.at(i));
            if (all.at(i).startsWith("0000~z~"))
                name = "question " + QString::fromUtf8(all.at(i).mid(7)).section('@', 0, 0);
            else if (all.at(i) == "0000~y~close")
                name = "close";
            for (int n = 0; n < copies; n += broadcastCopies)
                names << name;
            i += copies;
        }
        return names;
    }

    LocalHttpServer web;
    ConsoleFixture console;
    pollController *poll;
    std::unique_ptr<ReceiverStub> &mainReceiver = console.mainReceiver;
    std::unique_ptr<ReceiverStub> &extensiveReceiver = console.extensiveReceiver;
    HandsetSocket &handsets = console.handsets;
    QStringList reports;
    QStringList uploads;
};

// Report sequences that recur in the table.
const QStringList opening{"Opening", "count-down cleared", "notice: Voting is started!"};
const QStringList opened{"notice: Voting started!", "Open"};
const QStringList stopping{"Stopping", "notice: Voting stopped!"};
const QStringList uploaded{"upload", "uploaded"};

} // namespace

class tst_pollcontroller : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void everyInputInEveryState_data();
    void everyInputInEveryState();
    void countDownRunsOnItsTimer();
    void opensInTheActiveQuestionsMode_data();
    void opensInTheActiveQuestionsMode();
    void onlyTheLatestUploadIsReported();
};

void tst_pollcontroller::initTestCase()
{
    QVERIFY2(HandsetSocket::insidePrivateNetwork(), "the controller broadcasts: run inside scripts/netns");
    syncData::setStallLimit(3000);
    // How many copies of one broadcast arrive here.
    TestProfile profile;
    server service;
    HandsetSocket handsets;
    broadcastCopies = HandsetSocket::broadcastCopies();
    QVERIFY(broadcastCopies >= 1);
    service.sendToHandsets("close", server::CloseVoting);
    QTRY_COMPARE_WITH_TIMEOUT(handsets.frames.size(), broadcastCopies, 10000);
    QTest::qWait(200); // a copy beyond them would be here by now
    handsets.readPending();
    QCOMPARE(handsets.frames.size(), broadcastCopies);
}

void tst_pollcontroller::cleanup()
{
    releasePollSnapshot();
}

void tst_pollcontroller::everyInputInEveryState_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("input");
    QTest::addColumn<State>("endState");
    QTest::addColumn<bool>("countingDown");
    QTest::addColumn<QStringList>("reports");   // from the start state on
    QTest::addColumn<QStringList>("uploads");   // from the start state on
    QTest::addColumn<QStringList>("toMain");    // everything since the receivers were found
    QTest::addColumn<QStringList>("toExtensive");
    QTest::addColumn<QStringList>("broadcasts"); // everything since the start of the case

    struct Expect
    {
        State end;
        bool counting;
        QStringList reports;
        QStringList uploads;
        QStringList toMain;
        QStringList toExtensive;
        QStringList broadcasts;
    };
    const QStringList countdown30 = [] {
        QStringList ticks;
        for (int remaining = 30; remaining >= 1; --remaining)
            ticks << QString("count-down %1").arg(remaining);
        return ticks;
    }();
    const QString alreadyOpen = "refused: Voting is already open.";
    const QString alreadyStopping = "refused: Voting is already stopping.";
    const QStringList none;

    // Start states: "idle" (question 1 active); "opening" (Open pressed: the main receiver has its
    // frame, the extensive one waits for the pause); "open, timed" (question 1's 30 s count-down
    // runs); "stopping" (Stop pressed after an Open by hand: the main receiver has its stop frame);
    // "stopping, Open waiting" (Open pressed again meanwhile).
    // Inputs: "open" (button), "open with count-down" (the editor activates timed question 3),
    // "stop" (button), "master 5"/"master 6" (as the buttons), "master other keys" (every other
    // key: not the poll's), "count-down end" (30 ticks), "question activated" (the editor activates
    // untimed question 2), "close" (the console closes), "receiver lost" (the extensive receiver
    // goes away).
    QMap<QString, QMap<QString, Expect>> table;
    table["idle"] = {
        {"open", {State::Open, false, opening + opened, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"open with count-down", {State::Open, true, opening + opened, none, {"open 3"}, {"open 3"}, {"question 3"}}},
        {"stop", {State::Idle, false, stopping + QStringList{"Idle"}, uploaded, {"stop"}, {"stop"}, {"close"}}},
        {"master other keys", {State::Idle, false, none, none, none, none, none}},
        {"count-down end", {State::Idle, false, none, none, none, none, none}},
        {"question activated", {State::Idle, false, none, none, none, none, none}},
        {"close", {State::Idle, false, none, none, none, none, none}},
        {"receiver lost", {State::Idle, false, none, none, none, none, none}},
    };
    table["opening"] = {
        {"open", {State::Open, false, QStringList{alreadyOpen} + opened, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"open with count-down",
         {State::Open, true, stopping + QStringList{"Idle"} + opening + opened, uploaded, {"open 1", "stop", "open 3"},
          {"stop", "open 3"}, {"close", "question 3"}}},
        {"stop", {State::Idle, false, stopping + QStringList{"Idle"}, uploaded, {"open 1", "stop"}, {"stop"}, {"close"}}},
        {"master other keys", {State::Open, false, opened, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"count-down end", {State::Open, false, opened, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"question activated",
         {State::Idle, false, stopping + QStringList{"Idle"}, uploaded, {"open 1", "stop"}, {"stop"}, {"close"}}},
        {"close", {State::Idle, false, {"Idle"}, none, {"open 1"}, none, {"close"}}},
        {"receiver lost", {State::Open, false, opened, none, {"open 1"}, none, {"question 1"}}},
    };
    table["open, timed"] = {
        {"open", {State::Open, true, {alreadyOpen}, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"open with count-down",
         {State::Open, true, QStringList{"count-down cleared"} + stopping + QStringList{"Idle"} + opening + opened,
          uploaded, {"open 1", "stop", "open 3"}, {"open 1", "stop", "open 3"}, {"question 1", "close", "question 3"}}},
        {"stop",
         {State::Idle, false, QStringList{"count-down cleared"} + stopping + QStringList{"Idle"}, uploaded,
          {"open 1", "stop"}, {"open 1", "stop"}, {"question 1", "close"}}},
        {"master other keys", {State::Open, true, none, none, {"open 1"}, {"open 1"}, {"question 1"}}},
        {"count-down end",
         {State::Idle, false, countdown30 + QStringList{"count-down: Voting closed"} + stopping + QStringList{"Idle"},
          uploaded, {"open 1", "stop"}, {"open 1", "stop"}, {"question 1", "close"}}},
        {"question activated",
         {State::Idle, false, QStringList{"count-down cleared"} + stopping + QStringList{"Idle"}, uploaded,
          {"open 1", "stop"}, {"open 1", "stop"}, {"question 1", "close"}}},
        {"close", {State::Idle, false, {"Idle"}, none, {"open 1"}, {"open 1"}, {"question 1", "close"}}},
        {"receiver lost", {State::Open, true, none, none, {"open 1"}, {"open 1"}, {"question 1"}}},
    };
    table["stopping"] = {
        {"open",
         {State::Open, false, QStringList{"Idle"} + opening + opened, uploaded, {"open 1", "stop", "open 1"},
          {"open 1", "stop", "open 1"}, {"question 1", "close", "question 1"}}},
        {"open with count-down",
         {State::Open, true, QStringList{"Idle"} + opening + opened, uploaded, {"open 1", "stop", "open 3"},
          {"open 1", "stop", "open 3"}, {"question 1", "close", "question 3"}}},
        {"stop", {State::Idle, false, {alreadyStopping, "Idle"}, uploaded, {"open 1", "stop"}, {"open 1", "stop"},
                  {"question 1", "close"}}},
        {"master other keys", {State::Idle, false, {"Idle"}, uploaded, {"open 1", "stop"}, {"open 1", "stop"},
                               {"question 1", "close"}}},
        {"count-down end", {State::Idle, false, {"Idle"}, uploaded, {"open 1", "stop"}, {"open 1", "stop"},
                            {"question 1", "close"}}},
        {"question activated", {State::Idle, false, {"Idle"}, uploaded, {"open 1", "stop"}, {"open 1", "stop"},
                                {"question 1", "close"}}},
        // The window sends the closing stop frames; the controller sends none after the close.
        {"close", {State::Idle, false, {"Idle"}, none, {"open 1", "stop"}, {"open 1"}, {"question 1", "close", "close"}}},
        {"receiver lost", {State::Idle, false, {"Idle"}, uploaded, {"open 1", "stop"}, {"open 1"},
                           {"question 1", "close"}}},
    };
    // An Open waiting for the stop runs unless a Stop, an activation or the close drops it.
    table["stopping, Open waiting"] = table["stopping"];
    for (const char *input : {"master other keys", "count-down end"})
        table["stopping, Open waiting"][input] = table["stopping"]["open"];
    table["stopping, Open waiting"]["receiver lost"] = {
        State::Open, false, QStringList{"Idle"} + opening + opened, uploaded, {"open 1", "stop", "open 1"},
        {"open 1"}, {"question 1", "close", "question 1"}};

    const QStringList starts{"idle", "opening", "open, timed", "stopping", "stopping, Open waiting"};
    const QStringList inputs{"open", "open with count-down", "stop", "master 5", "master 6", "master other keys",
                             "count-down end", "question activated", "close", "receiver lost"};
    for (const QString &start : starts) {
        for (const QString &input : inputs) {
            const QString as = input == "master 5" ? "open" : input == "master 6" ? "stop" : input;
            QVERIFY2(table[start].contains(as), qPrintable(start + ", " + input));
            const Expect &e = table[start][as];
            // Every question that opens here has a count-down (1: 30 s; 3), and Open runs it.
            const bool counting = e.counting || e.end == State::Open;
            QTest::addRow("%s, %s", qPrintable(start), qPrintable(input))
                << start << input << e.end << counting << e.reports << e.uploads << e.toMain << e.toExtensive
                << e.broadcasts;
        }
    }
}

void tst_pollcontroller::everyInputInEveryState()
{
    QFETCH(QString, start);
    QFETCH(QString, input);
    QFETCH(State, endState);
    QFETCH(bool, countingDown);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, uploads);
    QFETCH(QStringList, toMain);
    QFETCH(QStringList, toExtensive);
    QFETCH(QStringList, broadcasts);

    Rig rig;
    QVERIFY(receiverLinks[0]->connected && receiverLinks[1]->connected);
    pollController &poll = *rig.poll;

    if (start == "opening") {
        poll.open();
        QCOMPARE(poll.state(), State::Opening);
    } else if (start == "open, timed") {
        poll.openWithCountdown();
        QTRY_COMPARE(poll.state(), State::Open);
        QVERIFY(poll.countingDown());
    } else if (start.startsWith("stopping")) {
        poll.open();
        QTRY_COMPARE(poll.state(), State::Open);
        poll.stop();
        QCOMPARE(poll.state(), State::Stopping);
        if (start == "stopping, Open waiting")
            poll.open();
    }
    rig.reports.clear();
    rig.uploads.clear();

    if (input == "open") {
        poll.open();
    } else if (input == "open with count-down") {
        // The editor's order: the activation, then the timed question's own poll.
        QVERIFY(activateStoredQuestion(3));
        poll.questionActivated();
        poll.openWithCountdown();
    } else if (input == "stop") {
        poll.stop();
    } else if (input == "master 5" || input == "master 6") {
        QVERIFY(poll.masterKey(input.mid(7).toInt()));
    } else if (input == "master other keys") {
        for (int key = -1; key <= 15; ++key)
            if (key != 5 && key != 6)
                QVERIFY2(!poll.masterKey(key), qPrintable(QString::number(key)));
    } else if (input == "count-down end") {
        for (int tick = 0; tick < 30; ++tick)
            poll.countdownStep();
    } else if (input == "question activated") {
        QVERIFY(activateStoredQuestion(2));
        poll.questionActivated();
    } else if (input == "close") {
        poll.stopForClosing();
    } else if (input == "receiver lost") {
        rig.extensiveReceiver->disappear();
    }
    rig.waitUntilSettled();

    // A loaded machine may deliver a frame, a broadcast or a lost receiver's news after the quiet
    // spell above: each waits for its own outcome (the spell still lets strays show).
    QTRY_COMPARE_WITH_TIMEOUT(poll.state(), endState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.reports, reports, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads, uploads, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.mainFrames(), toMain, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.extensiveFrames(), toExtensive, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.broadcasts(), broadcasts, 10000);
    QCOMPARE(poll.state(), endState);
    QCOMPARE(votingIsOpen, endState == State::Open);
    QCOMPARE(poll.countingDown(), countingDown);

    if (input == "close") {
        // After the close nothing moves the poll again.
        rig.reports.clear();
        poll.open();
        poll.stop();
        poll.openWithCountdown();
        poll.questionActivated();
        QTest::qWait(400);
        QCOMPARE(rig.reports, QStringList());
        QCOMPARE(poll.state(), State::Idle);
        QCOMPARE(rig.mainFrames(), toMain);
        QCOMPARE(rig.broadcasts(), broadcasts);
    }
}

void tst_pollcontroller::countDownRunsOnItsTimer()
{
    Rig rig(false);
    currentValidityTime = 2;
    QElapsedTimer clock;
    clock.start();
    rig.poll->openWithCountdown(); // no receivers: open at once
    QCOMPARE(rig.poll->state(), State::Open);
    QVERIFY(rig.poll->countingDown());
    QTRY_COMPARE_WITH_TIMEOUT(rig.poll->state(), State::Idle, 20000);
    // A tick a second from the opening: "2", then "1" with the end in the same tick.
    QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
    const QStringList ticks{"count-down 2", "count-down 1", "count-down: Voting closed"};
    QCOMPARE(rig.reports, opening + opened + ticks + stopping + QStringList{"Idle"});
    QVERIFY(!rig.poll->countingDown());
    QVERIFY(!votingIsOpen);
}

void tst_pollcontroller::opensInTheActiveQuestionsMode_data()
{
    QTest::addColumn<int>("mode");
    for (int mode = 0; mode < 4; ++mode)
        QTest::addRow("mode %d", mode) << mode;
}

void tst_pollcontroller::opensInTheActiveQuestionsMode()
{
    QFETCH(int, mode);
    const char *const names[] = {"A-F mode", "A-F multi-choice", "1-100 numerical mode", "average mode"};
    Rig rig;
    // A poll of another mode first, so that a mode left over from it would show.
    rig.poll->open();
    QTRY_COMPARE(rig.poll->state(), State::Open);
    rig.poll->stop();
    QTRY_COMPARE(rig.poll->state(), State::Idle);
    // The receiver's thread reads on its own time: its stop frame must be in before the slate is cleared.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mainFrames().value(rig.mainFrames().size() - 1), QString("stop"), 10000);
    STORE_OK(database::saveQuestionRow(currentSessionID, "Fourth", 4, 0, 0, mode, -1, 10, 60));
    for (const char *choice : {"one", "two", "three"})
        STORE_OK(database::saveQuestionRow(currentSessionID, choice, 4, -1, 1, mode, -1, 10, 60));
    QVERIFY(activateStoredQuestion(4));
    rig.mainReceiver->clearReceived();

    rig.poll->open();
    QCOMPARE(votingMode, mode);
    QCOMPARE(votingModeName, QString(names[mode]));
    QCOMPARE(pollQuestion().mode, mode);
    QTRY_COMPARE(rig.poll->state(), State::Open);
    QTRY_COMPARE_WITH_TIMEOUT(rig.mainReceiver->received(), bytes(wire::openVoting(mode, 3, 10, 60)), 10000);
    QVERIFY(rig.handsets.waitForFrame("0000~z~4@" + QByteArray::number(mode) + "@Fourth@1- one@2- two@3- three@"));
}

void tst_pollcontroller::onlyTheLatestUploadIsReported()
{
    Rig rig(false);
    rig.web.setDelay(1000);
    rig.poll->stop();
    QCOMPARE(rig.poll->state(), State::Idle); // no receivers: stopped at once
    QTRY_COMPARE(rig.web.requests.size(), 2);  // the first round's two posts wait for their answers
    rig.poll->stop();
    QCOMPARE(rig.uploads, QStringList({"upload", "upload"}));
    // The first round's result would only say the second is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploads, QStringList({"upload", "upload", "uploaded"}), 20000);
    QCOMPARE(rig.web.requests.size(), 4);
    QTest::qWait(300);
    QCOMPARE(rig.uploads, QStringList({"upload", "upload", "uploaded"}));
}

QTEST_MAIN(tst_pollcontroller)
#include "tst_pollcontroller.moc"

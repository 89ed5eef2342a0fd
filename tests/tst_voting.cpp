// Voting control, the master remote, the communication log, the status panel and the timed
// notices, driven through the real window with receivers on pseudo-terminals, the handset
// service on real UDP sockets (inside the private namespace) and a local web server.

#include <QApplication>
#include <QCommandLinkButton>
#include <QDialog>
#include <QDesktopWidget>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <thread>

#include "app/activation.h"
#include "app/home.h"
#include "app/showmessage.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "consolefixture.h"
#include "handsetsocket.h"
#include "link/connectionmanager.h"
#include "link/core/wire.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "net/syncdata.h"
#include "receiverstub.h"
#include "stdoutcapture.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

// Reaches the window's private parts that the drawing and count-down rules are about.
class HomeProbe
{
public:
    static QPixmap &canvas(home &w) { return *w.canvas; }
    static int &elapsedSeconds(home &w) { return w.elapsedSeconds; }
    static QLabel *syncLabel(home &w) { return w.syncLabel; }
    static QWidget *syncPopup(home &w) { return w.syncPopup; }
    static QTimer *countdownTimer(home &w) { return w.pollControl->countdownTimer(); }
};

namespace {

QDateTime fixedClock()
{
    return QDateTime(QDate(2015, 3, 5), QTime(9, 4, 7));
}

// The console with a main receiver on COM1 and an extensive one on COM2 (slots 0 and 1), or
// without receivers, and a handset listening for broadcasts.
struct Console : ConsoleFixture
{
    explicit Console(bool withReceivers = true)
        : ConsoleFixture(withReceivers ? Receivers | Window : Window)
    {
    }

    QWidget *widget(const char *name) { return window->findChild<QWidget *>(name); }
    void click(const char *name) { QTest::mouseClick(widget(name), Qt::LeftButton); }
    QString log() { return window->findChild<QTextEdit *>("communicationLog")->toPlainText(); }
    void invoke(const char *slot) { QVERIFY(QMetaObject::invokeMethod(window.get(), slot)); }

    // Question 0 ("Lunch?") with the given mode and choices, activated as the editor would.
    void activateQuestion(int mode, const QStringList &choices, int questionId = 0)
    {
        STORE_OK(database::saveQuestionRow(currentSessionID, QString("Question %1").arg(questionId), questionId, 0, 0,
                                           mode, -1));
        for (const QString &choice : choices)
            STORE_OK(database::saveQuestionRow(currentSessionID, choice, questionId, -1, 1, mode, -1));
        QVERIFY(activateStoredQuestion(questionId));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "changeModeStatus", Q_ARG(int, mode)));
    }
};

QList<QWidget *> noticeWindows()
{
    QList<QWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowFlags().testFlag(Qt::NoDropShadowWindowHint))
            found << w;
    return found;
}

// Waits until the receiver has at least count bytes from the console.
// Takes what reaches the handset socket without turning the event loop; true once the frame is there.
bool arrivesWithoutEvents(HandsetSocket &handsets, const QByteArray &frame)
{
    QDeadlineTimer deadline(10000);
    for (;;) {
        handsets.readPending();
        if (handsets.frames.contains(frame))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

QByteArray waitForBytes(ReceiverStub &receiver, int count)
{
    QDeadlineTimer deadline(20000);
    while (receiver.received().size() < count && !deadline.hasExpired())
        QTest::qWait(10);
    return receiver.received();
}

QRgb pixel(const QPixmap &pixmap, int x, int y)
{
    return pixmap.toImage().pixel(x, y) & 0xFFFFFF;
}

} // namespace

class tst_voting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void openWithoutQuestionIsRefused();
    void openSendsModeFramesAndQuestion_data();
    void openSendsModeFramesAndQuestion();
    void stopStopsReceiversSyncsAndClosesHandsets_data();
    void stopStopsReceiversSyncsAndClosesHandsets();
    void votesDuringPausesAreStoredInOrder();
    void countDownRunsAndStopsVoting();
    void countDownOfZeroEndsAtOnce();
    void handsetIdsReachTheRightReceiver_data();
    void handsetIdsReachTheRightReceiver();
    void masterKeys_data();
    void masterKeys();
    void logLinesAndIllegalVotes();
    void everyInputInEveryState_data();
    void everyInputInEveryState();
    void silentServerHoldsNothingUp();
    void questionUpAtTheEnds();
    void pollFollowsTheOpenedQuestion_data();
    void pollFollowsTheOpenedQuestion();
    void masterUpOpensTheQuestionsMode_data();
    void masterUpOpensTheQuestionsMode();

    void statusPanelTitleAndGraphPoint_data();
    void statusPanelTitleAndGraphPoint();
    void statusPanelBandWhileVoting();
    void statusPanelGraphResetsAfterSweep();

    void noticeGeometry();
    void noticeLivesThreeSecondsAfterRelease();
    void noticeCentresLines();
    void closingConsoleIsNotHeldByPopups();
};

void tst_voting::initTestCase()
{
    QVERIFY2(HandsetSocket::insidePrivateNetwork(), "the console broadcasts: run inside scripts/netns");
    home::logClock = &fixedClock;
    syncData::setStallLimit(3000);
}

void tst_voting::cleanup()
{
    syncData::setStallLimit(3000);
    // Notices close themselves; make sure none carries over into the next case.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<home *>(w))
            w->close();
}

void tst_voting::openWithoutQuestionIsRefused()
{
    Console console;
    BoxAnswerer boxes;
    LogCapture log;
    const int noticesBefore = noticeWindows().size();
    console.click("pushButton");
    // A timed notice, not a box that someone must dismiss.
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(noticeWindows().size(), noticesBefore + 1);
    QCOMPARE(log.linesStartingWith("Refused: No question is active.").size(), 1);
    QVERIFY(!votingIsOpen);
    QVERIFY(console.widget("pushButton_3")->isEnabled());
    QCOMPARE(votingModeName, QString());
    QTest::qWait(50);
    QCOMPARE(console.mainReceiver->received(), QByteArray());
    QCOMPARE(console.handsets.frames.size(), 0);
}

void tst_voting::openSendsModeFramesAndQuestion_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("modeName");
    const QStringList four = {"Yes", "No", "a@b", "Maybe"};
    QTest::newRow("A-F single, 4 choices") << 0 << four << QByteArray::fromHex("5284d65a80da") << "A-F mode";
    QTest::newRow("A-F multi, 4 choices") << 1 << four << QByteArray::fromHex("5284d65a81db") << "A-F multi-choice";
    QTest::newRow("1-100, 4 choices") << 2 << four << QByteArray::fromHex("5380d35484d05a82d8")
                                      << "1-100 numerical mode";
    QTest::newRow("average, limits 1 and 10") << 3 << QStringList() << QByteArray::fromHex("5381d2548ade5a82d8")
                                               << "average mode";
}

void tst_voting::openSendsModeFramesAndQuestion()
{
    QFETCH(int, mode);
    QFETCH(QStringList, choices);
    QFETCH(QByteArray, frame);
    QFETCH(QString, modeName);

    Console console;
    if (mode == 3) {
        STORE_OK(database::saveQuestionRow(currentSessionID, "Rate it", 0, 0, 0, 3, -1));
        STORE_OK(database::saveQuestionRow(currentSessionID, "", 0, -1, 1, 3, -1)); // activation needs one choice row
        QVERIFY(activateStoredQuestion(0));
        QVERIFY(QMetaObject::invokeMethod(console.window.get(), "changeModeStatus", Q_ARG(int, 3)));
        currentMinVal = 1;
        currentMaxVal = 10;
    } else {
        console.activateQuestion(mode, choices);
    }
    const int noticesBefore = noticeWindows().size();

    QElapsedTimer clock;
    clock.start();
    console.click("pushButton");

    // Handsets may vote once every receiver is open and they have the question.
    QVERIFY(!votingIsOpen);
    QCOMPARE(console.window->pollState(), home::PollState::Opening);
    QCOMPARE(votingMode, mode);
    QCOMPARE(votingModeName, modeName);
    QVERIFY(!console.widget("pushButton_3")->isEnabled());
    QCOMPARE(waitForBytes(*console.mainReceiver, frame.size()), frame);
    QCOMPARE(waitForBytes(*console.extensiveReceiver, frame.size()), frame);

    QByteArray question = "0000~z~0@" + QByteArray::number(mode) + "@" + currentQuestionText.toUtf8() + "@";
    if (mode != 3)
        question += "1- Yes@2- No@3- a[_AT]b@4- Maybe@";
    else
        question += "1- @";
    QVERIFY2(console.handsets.waitForFrame(question), qPrintable(console.handsets.frames.value(0)));
    // The question goes out after the pause that follows each receiver's frame.
    QVERIFY2(clock.elapsed() >= 2 * (200 + 10), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(console.window->pollState(), home::PollState::Open);
    QVERIFY(votingIsOpen);
    // "Voting is started!" and then "Voting started!" in the same popup.
    QCOMPARE(noticeWindows().size(), noticesBefore + 1);
}

void tst_voting::stopStopsReceiversSyncsAndClosesHandsets_data()
{
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<bool>("openFirst");
    QTest::newRow("no server, voting open") << false << true;
    QTest::newRow("no server, voting closed") << false << false;
    QTest::newRow("local server, voting open") << true << true;
}

void tst_voting::stopStopsReceiversSyncsAndClosesHandsets()
{
    QFETCH(bool, withServer);
    QFETCH(bool, openFirst);

    Console console;
    LocalHttpServer web;
    if (withServer)
        syncAgent->setAddress(web.baseUrl());
    console.activateQuestion(0, {"Yes", "No"});
    if (openFirst) {
        console.click("pushButton");
        QTRY_COMPARE(console.window->pollState(), home::PollState::Open);
        // The receivers' threads read on their own time: the open frames must be in before the slate is cleared.
        const QByteArray openFrame = QByteArray::fromHex("5282d05a80da");
        QTRY_VERIFY_WITH_TIMEOUT(console.mainReceiver->received().endsWith(openFrame), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(console.extensiveReceiver->received().endsWith(openFrame), 10000);
        console.mainReceiver->clearReceived();
        console.extensiveReceiver->clearReceived();
    }
    HomeProbe::elapsedSeconds(*console.window) = 42;

    console.click("pushButton_2");

    // The room is told at once; the receivers one after another; the uploads after that.
    QVERIFY(!votingIsOpen);
    QCOMPARE(HomeProbe::elapsedSeconds(*console.window), 0);
    QVERIFY(console.handsets.waitForFrame("0000~y~close"));
    QCOMPARE(waitForBytes(*console.mainReceiver, 3), QByteArray::fromHex("5b80db"));
    QCOMPARE(waitForBytes(*console.extensiveReceiver, 3), QByteArray::fromHex("5b80db"));
    QTRY_COMPARE(console.window->pollState(), home::PollState::Idle);
    QVERIFY(console.widget("pushButton_3")->isEnabled());

    QWidget *popup = HomeProbe::syncPopup(*console.window);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->geometry(), QRect(QApplication::desktop()->width() - 200,
                                      QApplication::desktop()->height() - 200, 200, 200));
    QTRY_COMPARE(HomeProbe::syncLabel(*console.window)->text(), QString(withServer ? "Data synced" : "Syncying failed!"));
    if (withServer) {
        // The two posts go out side by side: the server may take either first.
        QCOMPARE(web.requests.size(), 2);
        QStringList posts {web.requests[0].partNames().join(','), web.requests[1].partNames().join(',')};
        posts.sort();
        QCOMPARE(posts, QStringList({"rollcallData,voterData", "sendQuestions,sendSessionInfo"}));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 20000);
}

void tst_voting::votesDuringPausesAreStoredInOrder()
{
    Console console;
    console.activateQuestion(0, {"a", "b", "c", "d"});
    // While the window sleeps between receivers and waits for an unanswering web server, a
    // receiver keeps sending: every press must be stored and logged, in order.
    LocalHttpServer web;
    web.setBehaviour(LocalHttpServer::NeverAnswer);
    syncAgent->setAddress(web.baseUrl());
    syncData::setStallLimit(700);
    std::thread presser([&console] {
        for (int handset = 1; handset <= 30; ++handset) {
            const char chunk[] = {char(handset >> 4), char(handset & 0x0F), 0, 0, char(handset % 4)};
            console.mainReceiver->pty().write(QByteArray(chunk, 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    console.click("pushButton");
    console.click("pushButton_2");
    presser.join();
    syncData::setStallLimit(3000);

    // Presses that come once the receivers have stopped are kept apart from the poll's answers.
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select (select count(*) from sessionvotes)+(select count(*) from latepresses)"),
                              QStringList("30"), 20000);
    // The log takes a burst's lines a few dozen per turn: they may follow the store by a turn.
    QTRY_COMPARE(console.log().split('\n').size(), 30);
    const QStringList lines = console.log().split('\n');
    const int answered = storeRows("select count(*) from sessionvotes").value(0).toInt();
    for (int handset = 1; handset <= 30; ++handset)
        QCOMPARE(lines[handset - 1], QString("%1 -> %2 %3 at: 2015-3-5 9:4:7")
                                         .arg(handset)
                                         .arg(handset % 4)
                                         .arg(handset <= answered ? "in mode 0" : "after the poll"));
}

void tst_voting::countDownRunsAndStopsVoting()
{
    Console console(false);
    console.activateQuestion(0, {"Yes", "No"});
    currentValidityTime = 60;
    auto *label = qobject_cast<QLabel *>(console.widget("countDown"));

    console.invoke("activateVotingCounter");
    QVERIFY(votingIsOpen);
    QTimer *timer = HomeProbe::countdownTimer(*console.window);
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 1000);
    QSignalSpy tick(timer, &QTimer::timeout);
    QVERIFY(tick.wait(20000)); // the first tick, a second after activation
    QCOMPARE(label->text(), QString("60 seconds"));
    QCOMPARE(label->styleSheet(), QString("background-color:green;color:white"));

    // The rest of the ticks, without waiting a minute for them.
    for (int remaining = 59; remaining >= 2; --remaining) {
        console.invoke("setVotingCounter");
        QCOMPARE(label->text(), QString("%1 seconds").arg(remaining));
        QCOMPARE(label->styleSheet(), QString(remaining <= 30 ? "background-color:red;color:white"
                                                              : "background-color:green;color:white"));
    }
    QVERIFY(votingIsOpen);
    console.invoke("setVotingCounter"); // the 60th tick writes 1 and ends at once
    QCOMPARE(label->text(), QString("Voting closed"));
    QCOMPARE(label->styleSheet(), QString("background-color:#f0f0f0;"));
    QVERIFY(!votingIsOpen);
    QVERIFY(!timer->isActive());

    // A new timed question starts the count from the beginning again.
    console.invoke("activateVotingCounter");
    QTimer *again = HomeProbe::countdownTimer(*console.window);
    QVERIFY(again->isActive());
    console.invoke("setVotingCounter");
    QCOMPARE(label->text(), QString("60 seconds"));
}

void tst_voting::countDownOfZeroEndsAtOnce()
{
    Console console(false);
    console.activateQuestion(0, {"Yes", "No"});
    currentValidityTime = 0;
    auto *label = qobject_cast<QLabel *>(console.widget("countDown"));
    console.invoke("activateVotingCounter");
    QVERIFY(votingIsOpen);
    QSignalSpy styles(label, &QObject::objectNameChanged); // keep the label alive in the spy's eyes
    console.invoke("setVotingCounter");
    QVERIFY(!votingIsOpen);
    QCOMPARE(label->text(), QString("Voting closed"));
    QVERIFY(!HomeProbe::countdownTimer(*console.window)->isActive());
}

void tst_voting::handsetIdsReachTheRightReceiver_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("toMain");
    QTest::addColumn<QByteArray>("toExtensive");
    QTest::newRow("399") << 399 << QByteArray::fromHex("6f98f7") << QByteArray();
    QTest::newRow("400") << 400 << QByteArray::fromHex("6099f9") << QByteArray();
    QTest::newRow("401") << 401 << QByteArray() << QByteArray::fromHex("6180e1");
    QTest::newRow("799") << 799 << QByteArray() << QByteArray::fromHex("6f98f7");
    QTest::newRow("800") << 800 << QByteArray() << QByteArray::fromHex("6099f9");
    QTest::newRow("5") << 5 << QByteArray::fromHex("6580e5") << QByteArray();
}

void tst_voting::handsetIdsReachTheRightReceiver()
{
    QFETCH(int, number);
    QFETCH(QByteArray, toMain);
    QFETCH(QByteArray, toExtensive);
    Console console;
    console.window->findChild<QSpinBox *>("spinBox")->setValue(number);
    console.click("pushButton_3");
    // Whatever is expected arrives; then nothing else turns up on either receiver.
    if (!toMain.isEmpty())
        waitForBytes(*console.mainReceiver, toMain.size());
    if (!toExtensive.isEmpty())
        waitForBytes(*console.extensiveReceiver, toExtensive.size());
    QTest::qWait(100);
    QCOMPARE(console.mainReceiver->received(), toMain);
    QCOMPARE(console.extensiveReceiver->received(), toExtensive);
}

void tst_voting::masterKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("printed");
    QTest::newRow("0 Up") << 0 << QByteArray("Up\n");
    QTest::newRow("1 OK") << 1 << QByteArray("OK\n");
    QTest::newRow("2 power") << 2 << QByteArray("power\n");
    QTest::newRow("5 play/pause") << 5 << QByteArray("play/pause\n");
    QTest::newRow("6 Stop") << 6 << QByteArray("Stop\n");
    QTest::newRow("7 Down") << 7 << QByteArray("Down\n");
    QTest::newRow("8 send report") << 8 << QByteArray("send report\n");
    QTest::newRow("9 Question Mark") << 9 << QByteArray("Question Mark\n");
    QTest::newRow("10 F1") << 10 << QByteArray("F1\n");
    QTest::newRow("11 F2") << 11 << QByteArray("F2\n");
    QTest::newRow("12 unknown") << 12 << QByteArray();
    QTest::newRow("15 unknown") << 15 << QByteArray();
}

void tst_voting::masterKeys()
{
    QFETCH(int, key);
    QFETCH(QByteArray, printed);

    Console console;
    console.activateQuestion(0, {"Yes", "No"}, 1);
    STORE_OK(database::saveQuestionRow(currentSessionID, "Second", 2, 0, 0, 1, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, "x", 2, -1, 1, 1, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, "First", 0, 0, 0, 0, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, "y", 0, -1, 1, 0, -1));
    if (key == 6) {
        console.click("pushButton");
        QTRY_VERIFY(votingIsOpen);
    }
    QSignalSpy closeAll(console.window.get(), &home::closeAll);
    const bool wasOpen = votingIsOpen;

    // Standard output is captured only while the key is handled, so that failures still show.
    const QString line = QString("Master: -> %1 at: 2015-3-5 9:4:7").arg(key);
    auto out = std::make_unique<StdoutCapture>();
    const char chunk[] = {0, 0, 0, 0, char(key)};
    const bool written = console.mainReceiver->pty().write(QByteArray(chunk, 5));
    QDeadlineTimer deadline(20000);
    while (!console.log().contains(line) && !deadline.hasExpired())
        QTest::qWait(10);
    QCoreApplication::processEvents();
    QByteArray text;
    for (const QByteArray &printedLine : out->text().split('\n'))
        if (!printedLine.isEmpty() && !printedLine.startsWith("QWARN") && !printedLine.startsWith("QDEBUG"))
            text += printedLine + '\n'; // the test framework's own lines share standard output
    out.reset();
    QVERIFY(written);
    QVERIFY2(console.log().contains(line), qPrintable(console.log()));
    QCOMPARE(text, printed);
    QCOMPARE(storeRows("select count(*) from sessionvotes"), QStringList("0"));

    QCOMPARE(closeAll.count(), key == 2 ? 1 : 0);
    QCOMPARE(console.window->findChildren<QDialog *>("questionPanel").size(), key == 8 ? 1 : 0);
    QCOMPARE(currentQuestionID, key == 0 ? 2 : key == 7 ? 0 : 1);
    if (key == 5)
        QTRY_VERIFY(votingIsOpen);
    else if (key == 6)
        QVERIFY(wasOpen && !votingIsOpen);
    else
        QVERIFY(!votingIsOpen);
}

void tst_voting::logLinesAndIllegalVotes()
{
    Console console;
    console.activateQuestion(0, {"a", "b", "c"});
    console.click("pushButton");
    QTRY_VERIFY(votingIsOpen); // network votes count once the handsets have the question
    QTest::ignoreMessage(QtDebugMsg, "voter's 18 vote 4 is not acceptable: outside A-C");
    // One read is one vote, so each chunk waits for the one before it to be logged.
    const QList<QPair<ReceiverStub *, QByteArray>> chunks = {{console.mainReceiver.get(), "0102000000"},
                                                              {console.mainReceiver.get(), "0102000004"},
                                                              {console.extensiveReceiver.get(), "0102000002"}};
    for (int i = 0; i < chunks.size(); ++i) {
        QVERIFY(chunks[i].first->pty().write(QByteArray::fromHex(chunks[i].second)));
        QTRY_COMPARE_WITH_TIMEOUT(console.log().count(" at: "), i + 1, 20000);
    }
    const QStringList lines = console.log().split('\n');
    QCOMPARE(lines[0], QString("18 -> 0 in mode 0 at: 2015-3-5 9:4:7"));
    QCOMPARE(lines[1], QString("18 -> 4 refused: outside A-C at: 2015-3-5 9:4:7"));
    QCOMPARE(lines[2], QString("418 -> 2 in mode 0 at: 2015-3-5 9:4:7"));
    QCOMPARE(commandsThisTick, 3);
    // The log has the press before the store's writer has committed it.
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select voterID,vote from sessionvotes order by voterID"),
                              QStringList({"18|0", "418|2"}), 20000);

    // A network handset's vote takes the same road.
    console.handsets.send("0012~z~2");
    QVERIFY(console.handsets.waitForFrame("0000~{~0012", 20000));
    QTRY_VERIFY(console.log().endsWith("12 -> 2 in mode 0 at: 2015-3-5 9:4:7"));
}

void tst_voting::everyInputInEveryState_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("endsOpen");
    QTest::addColumn<bool>("countingDown");
    QTest::addColumn<int>("question");
    QTest::addColumn<int>("serverDelay"); // ms; -1 never answers

    const QStringList inputs = {"Open", "Stop", "master 5", "master 6", "master 0",
                                "master 7", "count-down end", "editor timed", "editor untimed"};
    // For each start state, per input: (ends open, count-down running, active question).
    struct Outcome {
        bool open;
        bool counting;
        int question;
    };
    const QList<QPair<QString, QVector<Outcome>>> table = {
        {"idle", {{1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, {0, 0, 2}, {0, 0, 0}, {0, 0, 1}, {1, 1, 2}, {0, 0, 2}}},
        {"opening", {{1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 1, 2}, {0, 0, 2}}},
        {"open, timed", {{1, 1, 1}, {0, 0, 1}, {1, 1, 1}, {0, 0, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 1, 2}, {0, 0, 2}}},
        {"stopping", {{1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 1, 2}, {0, 0, 2}}},
    };
    const int delays[] = {0, 3000, -1};
    int row = 0;
    for (const auto &state : table) {
        for (int i = 0; i < inputs.size(); ++i, ++row) {
            const Outcome &o = state.second.at(i);
            const int delay = delays[row % 3];
            QTest::addRow("%s, %s, server %s", qPrintable(state.first), qPrintable(inputs.at(i)),
                          delay < 0 ? "silent" : qPrintable(QString::number(delay) + " ms"))
                << state.first << inputs.at(i) << o.open << o.counting << o.question << delay;
        }
    }
}

void tst_voting::everyInputInEveryState()
{
    QFETCH(QString, start);
    QFETCH(QString, input);
    QFETCH(bool, endsOpen);
    QFETCH(bool, countingDown);
    QFETCH(int, question);
    QFETCH(int, serverDelay);

    Console console;
    LocalHttpServer web;
    if (serverDelay < 0)
        web.setBehaviour(LocalHttpServer::NeverAnswer);
    else
        web.setDelay(serverDelay);
    syncAgent->setAddress(web.baseUrl());
    for (int id : {0, 2})
        console.activateQuestion(0, {"Yes", "No"}, id);
    console.activateQuestion(0, {"Yes", "No"}, 1);
    home &window = *console.window;
    auto settled = [&window] {
        return window.pollState() == home::PollState::Idle || window.pollState() == home::PollState::Open;
    };

    // The start state; "idle" comes from a stop, so its upload is still on its way.
    if (start == "idle") {
        console.click("pushButton_2");
        QTRY_VERIFY(settled());
    } else if (start == "opening") {
        console.click("pushButton");
        QCOMPARE(window.pollState(), home::PollState::Opening);
    } else if (start == "open, timed") {
        currentValidityTime = 30;
        console.invoke("activateVotingCounter");
        QTRY_COMPARE(window.pollState(), home::PollState::Open);
        QVERIFY(HomeProbe::countdownTimer(window)->isActive());
    } else {
        console.click("pushButton");
        QTRY_COMPARE(window.pollState(), home::PollState::Open);
        console.click("pushButton_2");
        QCOMPARE(window.pollState(), home::PollState::Stopping);
    }

    // Presses keep coming in on the extensive receiver whatever happens.
    const int presses = 20;
    std::thread presser([&console] {
        for (int i = 1; i <= presses; ++i) {
            const char chunk[] = {char(i >> 4), char(i & 0x0F), 0, 0, 1};
            console.extensiveReceiver->pty().write(QByteArray(chunk, 5));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });

    if (input == "Open") {
        console.click("pushButton");
    } else if (input == "Stop") {
        console.click("pushButton_2");
    } else if (input.startsWith("master")) {
        const int key = input.mid(7).toInt();
        const char chunk[] = {0, 0, 0, 0, char(key)};
        const QString line = QString("Master: -> %1 at:").arg(key);
        QVERIFY(console.mainReceiver->pty().write(QByteArray(chunk, 5)));
        QTRY_VERIFY(console.log().contains(line));
    } else if (input == "count-down end") {
        // The 30 s count-down's ticks, without waiting for them.
        for (int tick = 0; tick < 30; ++tick)
            console.invoke("setVotingCounter");
    } else {
        // Activation brings the stored count-down (-1); the editor's timed question sets its own.
        QVERIFY(activateStoredQuestion(2));
        currentValidityTime = input == "editor timed" ? 20 : -1;
        console.invoke("editorActivatedQuestion");
        if (input == "editor timed")
            console.invoke("activateVotingCounter");
    }
    presser.join();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);

    // Receivers, handsets, the console's flag and the count-down tell the same story.
    QCOMPARE(window.pollState(), endsOpen ? home::PollState::Open : home::PollState::Idle);
    QCOMPARE(votingIsOpen, endsOpen);
    const QByteArray lastFrame = QByteArray::fromHex(endsOpen ? "5282d05a80da" : "5b80db");
    QTRY_VERIFY(console.mainReceiver->received().endsWith(lastFrame));
    QTRY_VERIFY(console.extensiveReceiver->received().endsWith(lastFrame));
    const QByteArray handsetFrame = endsOpen ? "0000~z~" : "0000~y~close";
    QTRY_VERIFY(!console.handsets.frames.isEmpty() && console.handsets.frames.last().startsWith(handsetFrame));
    QCOMPARE(HomeProbe::countdownTimer(window) && HomeProbe::countdownTimer(window)->isActive(), countingDown);
    if (start == "open, timed" && input == "count-down end")
        QCOMPARE(qobject_cast<QLabel *>(console.widget("countDown"))->text(), QString("Voting closed"));
    QCOMPARE(currentQuestionID, question);
    QVERIFY(console.widget("pushButton_3")->isEnabled() != endsOpen);
    // Every press is kept: as an answer of the poll it came in, or apart when no poll was in progress.
    QTRY_COMPARE(storeRows("select (select count(*) from sessionvotes)+(select count(*) from latepresses)"),
                 QStringList(QString::number(presses)));
    QCOMPARE(storeRows("select count(*) from sessionvotes left join pollvotes using (voterID,questionID,sessionID) "
                       "where pollID is null"),
             QStringList("0"));
    // Never two rounds at once: a silent server has seen one round's two posts at most.
    if (serverDelay < 0)
        QVERIFY2(web.requests.size() <= 2, qPrintable(QString::number(web.requests.size())));
}

void tst_voting::silentServerHoldsNothingUp()
{
    Console console;
    LocalHttpServer web;
    web.setBehaviour(LocalHttpServer::NeverAnswer);
    syncAgent->setAddress(web.baseUrl());
    syncData::setStallLimit(30000);
    console.activateQuestion(0, {"Yes", "No"}, 0);
    console.click("pushButton");
    QTRY_COMPARE(console.window->pollState(), home::PollState::Open);

    // "close" goes out before the receivers' pauses: it arrives while the event loop, which runs
    // the pauses, has not turned once. Nothing waits for the server, whose stall limit is 30 s.
    console.click("pushButton_2");
    QVERIFY(arrivesWithoutEvents(console.handsets, "0000~y~close"));
    QCOMPARE(console.window->pollState(), home::PollState::Stopping);
    QTRY_COMPARE_WITH_TIMEOUT(console.window->pollState(), home::PollState::Idle, 15000);
    QTRY_COMPARE(web.requests.size(), 2); // the round's two posts hang from here on

    // A timed question opens and closes on time meanwhile.
    currentValidityTime = 2;
    QElapsedTimer clock;
    clock.start();
    console.invoke("activateVotingCounter");
    QTRY_COMPARE_WITH_TIMEOUT(console.window->pollState(), home::PollState::Open, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!votingIsOpen, 15000);
    // On its own count-down, not held up to the server's 30 s stall limit.
    const qint64 closedAfter = clock.elapsed();
    QVERIFY2(closedAfter >= 2000 && closedAfter < 15000, qPrintable(QString::number(closedAfter)));
    QCOMPARE(qobject_cast<QLabel *>(console.widget("countDown"))->text(), QString("Voting closed"));
    QTRY_COMPARE(console.window->pollState(), home::PollState::Idle);
    QCOMPARE(web.requests.size(), 2); // the second stop's round waits behind the first
}

void tst_voting::questionUpAtTheEnds()
{
    Console console(false);
    console.activateQuestion(0, {"a"}, 0);
    STORE_OK(database::saveQuestionRow(currentSessionID, "Next one", 1, 0, 0, 2, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, "z", 1, -1, 1, 2, -1));
    currentQuestionModeName = "A-F single";
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, true)));
    QCOMPARE(currentQuestionID, 1);
    QCOMPARE(currentQuestionText, QString("Next one"));
    QCOMPARE(currentQuestionModeName, QString("1-100")); // the status panel names the question's own mode
    QVERIFY(!votingIsOpen);
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, true)));
    QCOMPARE(currentQuestionID, 1); // nothing above: "no questions available!"
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, false)));
    QCOMPARE(currentQuestionID, 0);
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, false)));
    QCOMPARE(currentQuestionID, 0);
}

void tst_voting::pollFollowsTheOpenedQuestion_data()
{
    // What the operator does in the editor while voting on question 0 (A-F, four choices) is open;
    // question 1 is an average question whose range would take a 50.
    QTest::addColumn<QString>("step");
    QTest::newRow("click on the average question") << "click";
    QTest::newRow("arrow down onto it") << "arrow";
    QTest::newRow("click, then Escape") << "escape";
    QTest::newRow("activate it: the poll stops, the next Open is about it") << "activate";
}

void tst_voting::pollFollowsTheOpenedQuestion()
{
    QFETCH(QString, step);
    Console console;
    STORE_OK(database::saveQuestionRow(currentSessionID, "Average", 1, 0, 0, 3, -1, 0, 100));
    STORE_OK(database::saveQuestionRow(currentSessionID, "value", 1, -1, 1, 3, -1, 0, 100));
    console.activateQuestion(0, {"a", "b", "c", "d"});
    console.click("pushButton");
    QTRY_VERIFY(votingIsOpen);

    console.invoke("questionManager");
    auto *editor = console.window->findChild<QDialog *>("questionPanel");
    QVERIFY(editor);
    auto *table = editor->findChild<QTableView *>("questionsTable");
    auto clickRow = [table](int row) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualRect(table->model()->index(row, 1)).center());
    };
    BoxAnswerer boxes(QMessageBox::Yes);
    if (step == "arrow") {
        clickRow(0);
        QTest::keyClick(table, Qt::Key_Down);
    } else {
        clickRow(1);
    }
    if (step == "escape")
        QTest::keyClick(editor, Qt::Key_Escape);
    int mode = 0;
    if (step == "activate") {
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                           table->visualRect(table->model()->index(1, 1)).center());
        QTRY_COMPARE(console.window->pollState(), home::PollState::Idle);
        QCOMPARE(currentQuestionID, 1);
        console.click("pushButton");
        QTRY_VERIFY(votingIsOpen);
        mode = 3;
    }

    // A 50 fits the opened question only if it is the average one; a 2 fits both.
    console.handsets.send("0072~z~50");
    console.handsets.send("0073~z~2");
    QVERIFY(console.handsets.waitForFrame("0000~{~0073"));
    const bool fifty = mode == 3;
    if (fifty)
        QVERIFY(console.handsets.waitForFrame("0000~{~0072"));
    else
        QVERIFY(!console.handsets.frames.contains("0000~{~0072"));
    QVERIFY(console.mainReceiver->pty().write(QByteArray::fromHex("0102000003")));
    const QString question = QString::number(mode == 3 ? 1 : 0);
    QStringList expected{"18|" + question + "|" + QString::number(mode) + "|3",
                         "73|" + question + "|" + QString::number(mode) + "|2"};
    if (fifty)
        expected.insert(1, "72|1|3|50");
    QTRY_COMPARE(storeRows("select voterID,questionID,questionMode,vote from sessionvotes order by voterID"), expected);

    // Until Stop: afterwards the same press counts for nothing more.
    console.click("pushButton_2");
    QTRY_COMPARE(console.window->pollState(), home::PollState::Idle);
    QCOMPARE(pollQuestion().number, currentQuestionID);
}

void tst_voting::masterUpOpensTheQuestionsMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("editorOpened");
    for (int mode = 0; mode < 4; ++mode)
        for (bool opened : {false, true})
            QTest::addRow("mode %d, editor %s", mode, opened ? "opened before" : "never opened") << mode << opened;
}

void tst_voting::masterUpOpensTheQuestionsMode()
{
    QFETCH(int, mode);
    QFETCH(bool, editorOpened);
    Console console;
    // Question 0 is of another mode, so a mode left over from it would show.
    const int otherMode = (mode + 1) % 4;
    STORE_OK(database::saveQuestionRow(currentSessionID, "First", 0, 0, 0, otherMode, -1, 0, 100));
    STORE_OK(database::saveQuestionRow(currentSessionID, "x", 0, -1, 1, otherMode, -1, 0, 100));
    STORE_OK(database::saveQuestionRow(currentSessionID, "Second", 1, 0, 0, mode, -1, 10, 60));
    for (const char *choice : {"one", "two", "three"})
        STORE_OK(database::saveQuestionRow(currentSessionID, choice, 1, -1, 1, mode, -1, 10, 60));
    if (editorOpened) {
        console.invoke("questionManager");
        QVERIFY(console.window->findChild<QDialog *>("questionPanel"));
    }
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, true)));
    QVERIFY(QMetaObject::invokeMethod(console.window.get(), "questionUp", Q_ARG(bool, true)));
    QCOMPARE(currentQuestionID, 1);
    console.click("pushButton");
    QTRY_VERIFY(votingIsOpen);

    QCOMPARE(votingMode, mode);
    const wire::Bytes frame = wire::openVoting(mode, 3, 10, 60);
    QTRY_VERIFY(console.mainReceiver->received().contains(
        QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size()))));
    QVERIFY(console.handsets.waitForFrame("0000~z~1@" + QByteArray::number(mode) + "@Second@1- one@2- two@3- three@"));
}

void tst_voting::statusPanelTitleAndGraphPoint_data()
{
    QTest::addColumn<int>("commands");
    QTest::addColumn<QString>("title");
    QTest::newRow("3 commands") << 3 << "Device resource usage: 3%";
    QTest::newRow("10 commands") << 10 << "Device resource usage: 10%";
    QTest::newRow("100 commands") << 100 << "Device resource usage: 0%";
}

void tst_voting::statusPanelTitleAndGraphPoint()
{
    QFETCH(int, commands);
    QFETCH(QString, title);
    Console console(false);
    console.window->statusTimer->stop();
    const int H = canvasHeight, B = statusBandHeight, M = graphMargin;
    QCOMPARE(QSize(canvasWidth, canvasHeight), QSize(801, 231));

    console.invoke("drawStatistics"); // the first tick resets the graph
    const QPixmap &canvas = HomeProbe::canvas(*console.window);
    QCOMPARE(pixel(canvas, 400, 20), qRgb(0, 0, 50) & 0xFFFFFF);
    QCOMPARE(pixel(canvas, 400, H - B - 50), qRgb(255, 255, 255) & 0xFFFFFF); // "10 votes" line, dashed
    QCOMPARE(pixel(canvas, 5, H - 10), qRgb(50, 0, 0) & 0xFFFFFF);             // band while closed

    commandsThisTick = commands;
    console.invoke("drawStatistics");
    QCOMPARE(console.window->findChild<QGroupBox *>("resourceMonitor")->title(), title);
    QCOMPARE(commandsThisTick, 0);
    // The segment runs from (M, H - B) to (M + 4, H - B - 5 per command), in the closed pen.
    const int y = H - B - 5 * commands;
    if (y >= 0)
        QCOMPARE(pixel(canvas, M + 4, y), qRgb(255, 0, 100) & 0xFFFFFF);
    else
        QCOMPARE(pixel(canvas, M + 4, 0), qRgb(0, 0, 50) & 0xFFFFFF); // far above: the line leaves the picture
    QCOMPARE(graphPrevPoint, QPointF(M + 4, y));
}

void tst_voting::statusPanelBandWhileVoting()
{
    Console console(false);
    console.window->statusTimer->stop();
    const int H = canvasHeight, W = canvasWidth, B = statusBandHeight, M = graphMargin;
    votingIsOpen = true;
    votingModeName = "A-F mode";
    currentSessionTitle = "Board";
    HomeProbe::elapsedSeconds(*console.window) = 3725;
    blinkPhase = 0;
    console.invoke("drawStatistics");
    QCOMPARE(HomeProbe::elapsedSeconds(*console.window), 3726);
    QCOMPARE(blinkPhase, 1);

    // The status line drawn by the rules: white (blink) text on the open band.
    QImage expected(W, H, QImage::Format_RGB32);
    {
        QPainter p(&expected);
        p.fillRect(0, H - B, W, B, QColor(0, 0, 100));
        p.setPen(QPen(Qt::white, 4));
        p.drawText(M, H - 3 * B / 4, "Voting is active in A-F mode     elapsed time: 1:2:5");
    }
    const QImage actual = HomeProbe::canvas(*console.window).toImage().convertToFormat(QImage::Format_RGB32);
    int inked = 0;
    for (int y = H - B; y < H - B / 2 - 14; ++y) {
        for (int x = 0; x < W / 2; ++x) {
            QCOMPARE(actual.pixel(x, y), expected.pixel(x, y));
            inked += expected.pixel(x, y) != qRgb(0, 0, 100);
        }
    }
    QVERIFY(inked > 100);

    // Next tick: the same line in the open pen's green, and no question lines without a question.
    console.invoke("drawStatistics");
    QCOMPARE(blinkPhase, 2);
    const QImage second = HomeProbe::canvas(*console.window).toImage();
    bool green = false;
    for (int y = H - B; y < H - B / 2 - 14 && !green; ++y)
        for (int x = 0; x < W / 2 && !green; ++x)
            green = (second.pixel(x, y) & 0xFFFFFF) == (qRgb(0, 255, 100) & 0xFFFFFF);
    QVERIFY(green);
    for (int x = 0; x < W; ++x)
        QCOMPARE(second.pixel(x, H - 3) & 0xFFFFFF, qRgb(0, 0, 100) & 0xFFFFFF);
}

void tst_voting::statusPanelGraphResetsAfterSweep()
{
    Console console(false);
    console.window->statusTimer->stop();
    const int H = canvasHeight, B = statusBandHeight;
    console.invoke("drawStatistics");
    for (int tick = 2; tick <= 196; ++tick) {
        commandsThisTick = 3;
        console.invoke("drawStatistics");
    }
    QCOMPARE(pixel(HomeProbe::canvas(*console.window), 400, H - B - 15), qRgb(255, 0, 100) & 0xFFFFFF);
    commandsThisTick = 3;
    console.invoke("drawStatistics"); // x passes W - M: the graph starts again
    QCOMPARE(pixel(HomeProbe::canvas(*console.window), 400, H - B - 15), qRgb(0, 0, 50) & 0xFFFFFF);
    QCOMPARE(graphPrevPoint.x(), double(graphMargin));
}

void tst_voting::noticeGeometry()
{
    QCOMPARE(showMessage::pictureSize(QSize(1920, 1080)), QSize(960, 150));
    QCOMPARE(showMessage::noticePosition(QSize(1920, 1080)), QPoint(480, 454));

    // On the desktop at hand, the window sits where the rule puts it.
    const QSize desktop = QApplication::desktop()->size();
    auto *notice = new showMessage();
    notice->showNotice("Voting stopped!");
    const QList<QWidget *> windows = noticeWindows();
    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows[0]->pos(), showMessage::noticePosition(desktop));
    const QLabel *label = windows[0]->findChild<QLabel *>();
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), showMessage::pictureSize(desktop));
    QVERIFY(windows[0]->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(windows[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete notice;
}

void tst_voting::noticeLivesThreeSecondsAfterRelease()
{
    auto *notice = new showMessage();
    notice->showNotice("Voting is started!");
    notice->showNotice("Voting started!"); // same window, new text
    QCOMPARE(noticeWindows().size(), 1);
    QPointer<QWidget> window = noticeWindows().first();
    delete notice;
    QTest::qWait(2500);
    QVERIFY(window && window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window, 2000);
}

void tst_voting::noticeCentresLines()
{
    auto *notice = new showMessage();
    notice->showNotice("Question #3,\n Lunch? \nhas been activated");
    const QImage picture = noticeWindows().first()->findChild<QLabel *>()->pixmap(Qt::ReturnByValue).toImage();
    delete notice;
    const QRgb ground = qRgb(200, 255, 255) & 0xFFFFFF;
    // Rows with ink come in three bands; each band's ink is centred on the picture.
    QList<QPair<int, int>> bands;
    bool inBand = false;
    for (int y = 0; y < picture.height(); ++y) {
        int left = picture.width(), right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if ((picture.pixel(x, y) & 0xFFFFFF) != ground) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
        if (right >= 0 && !inBand)
            bands.append({y, y});
        if (right >= 0)
            bands.last().second = y;
        inBand = right >= 0;
    }
    QCOMPARE(bands.size(), 3);
    const int middle = (bands.first().first + bands.last().second) / 2;
    QVERIFY2(qAbs(middle - picture.height() / 2) <= 3, qPrintable(QString::number(middle)));
    for (const auto &band : bands) {
        int left = picture.width(), right = -1;
        for (int y = band.first; y <= band.second; ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xFFFFFF) != ground) {
                    left = qMin(left, x);
                    right = qMax(right, x);
                }
        QVERIFY2(qAbs((left + right) / 2 - picture.width() / 2) <= 6, qPrintable(QString("%1 %2").arg(left).arg(right)));
    }
}

void tst_voting::closingConsoleIsNotHeldByPopups()
{
    Console console(false);
    console.activateQuestion(0, {"Yes"});
    console.click("pushButton_2"); // leaves the "Voting stopped!" notice and the sync popup up
    QVERIFY(HomeProbe::syncPopup(*console.window)->isVisible());
    QVERIFY(!noticeWindows().isEmpty());
    // The application's own loop must end when the console closes, not when the popups do.
    QTimer::singleShot(0, console.window.get(), [&console] { console.click("closeBtn"); });
    QTimer::singleShot(2500, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(tst_voting)
#include "tst_voting.moc"

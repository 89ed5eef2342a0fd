// Vote intake through the real window: presses from receivers on pseudo-terminals and from
// handsets on real UDP sockets (inside the private namespace) are stored many per transaction,
// a network vote is acknowledged once and only after its row is committed, a store that refuses
// writes raises the alarm and loses nothing, and closing stores every press sent before it.

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/home.h"
#include "app/state.h"
#include "handsetsocket.h"
#include "receiverstub.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// A press as a receiver sends it: the handset's number on that receiver and the key.
QByteArray chunk(int number, int value)
{
    const char bytes[] = {char(number >> 4), char(number & 0x0F), 0, 0, char(value)};
    return QByteArray(bytes, 5);
}

QByteArray networkVote(int handset, int value)
{
    return QByteArray::number(handset).rightJustified(4, '0') + "~z~" + QByteArray::number(value);
}

// Handset numbers that were acknowledged, each with how often.
QMap<int, int> acknowledgements(const HandsetSocket &handsets)
{
    QMap<int, int> seen;
    for (const QByteArray &frame : handsets.frames)
        if (frame.startsWith("0000~{~"))
            ++seen[frame.mid(7).toInt()];
    return seen;
}

// handset|vote of every stored row, for handsets in [first, last].
QMap<int, int> storedVotes(int first, int last)
{
    QMap<int, int> votes;
    for (const QString &row : storeRows(QString("select voterID, vote from sessionvotes where voterID between %1 and %2")
                                            .arg(first)
                                            .arg(last)))
        votes.insert(row.section('|', 0, 0).toInt(), row.section('|', 1, 1).toInt());
    return votes;
}

// Receivers on COM1 (main) and COM2 (extensive), the window on a throw-away profile, a question
// with four choices, voting open.
struct Console
{
    Console()
    {
        qputenv("QUORIX_SERIAL_DIR", serialDir.path().toUtf8());
        mainReceiver.reset(new ReceiverStub(serialDir.path(), 1));
        extensiveReceiver.reset(new ReceiverStub(serialDir.path(), 2));
        profile.reset(new TestProfile());
        window.reset(new home());
        window->show();
        database::saveQuestionRow("Lunch?", 0, 0, 0, 0, -1);
        for (const char *choice : {"Soup", "Salad", "Pasta", "Fish"})
            database::saveQuestionRow(choice, 0, -1, 1, 0, -1);
        if (!voteStore->activateQuestion(0))
            qFatal("no question to activate");
        QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    }
    ~Console()
    {
        window.reset();
        profile.reset();
    }

    QLabel *alarm() { return window->findChild<QLabel *>("storeAlarm"); }

    QTemporaryDir serialDir;
    std::unique_ptr<ReceiverStub> mainReceiver;
    std::unique_ptr<ReceiverStub> extensiveReceiver;
    std::unique_ptr<TestProfile> profile;
    std::unique_ptr<home> window;
    HandsetSocket handsets;
};

// Writes presses for handsets 1..count on one receiver from a thread of its own, spaced so that
// the line carries them as separate chunks.
std::thread pressesOn(ReceiverStub &receiver, int count, std::atomic<int> *written = nullptr,
                      const std::atomic<bool> *stop = nullptr)
{
    return std::thread([&receiver, count, written, stop] {
        for (int number = 1; number <= count && !(stop && *stop); ++number) {
            receiver.pty().write(chunk(number, 1 + number % 4));
            if (written)
                *written = number;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

} // namespace

class tst_intake : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void burstIsStoredAndAcknowledgedOnce();
    void noAcknowledgementBeforeCommit();
    void closingStoresWhatCameBefore();
};

void tst_intake::initTestCase()
{
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("the console broadcasts to network handsets: run these tests under scripts/netns");
}

void tst_intake::burstIsStoredAndAcknowledgedOnce()
{
    Console console;
    QTRY_VERIFY(votingIsOpen);
    std::thread radioMain = pressesOn(*console.mainReceiver, 400);
    std::thread radioExtensive = pressesOn(*console.extensiveReceiver, 400);
    // 1,000 datagrams back to back, before the window reads any: the socket must hold them all.
    for (int handset = 1001; handset <= 2000; ++handset)
        console.handsets.send(networkVote(handset, 1 + handset % 4));
    radioMain.join();
    radioExtensive.join();

    QTRY_COMPARE_WITH_TIMEOUT(storedVotes(1, 2000).size(), 1800, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgements(console.handsets).size(), 1000, 10000);
    QTest::qWait(300); // a second acknowledgement would be here by now
    const QMap<int, int> acks = acknowledgements(console.handsets);
    const QMap<int, int> stored = storedVotes(1, 2000);
    for (int handset = 1001; handset <= 2000; ++handset) {
        QVERIFY2(acks.value(handset) == 1, qPrintable(QString("handset %1: %2 acknowledgements")
                                                          .arg(handset)
                                                          .arg(acks.value(handset))));
        QCOMPARE(stored.value(handset), 1 + handset % 4);
    }
    for (int number = 1; number <= 400; ++number) {
        QCOMPARE(stored.value(number), 1 + number % 4);
        QCOMPARE(stored.value(400 + number), 1 + number % 4);
    }
    QCOMPARE(voteStore->waitingPresses(), 0);
    QVERIFY(!console.alarm()->isVisible());
}

void tst_intake::noAcknowledgementBeforeCommit()
{
    Console console;
    QTRY_VERIFY(votingIsOpen);
    // Out of range for four choices: refused, never acknowledged, never stored.
    console.handsets.send(networkVote(1500, 9));
    console.handsets.send(networkVote(1501, 2));
    QTRY_COMPARE(acknowledgements(console.handsets).value(1501), 1);

    // Another program locks the file in the middle of the voting.
    auto lock = std::make_unique<StoreLock>(console.profile->storeFile());
    QVERIFY(lock->isHeld());
    for (int handset = 1001; handset <= 1100; ++handset)
        console.handsets.send(networkVote(handset, 1 + handset % 4));
    std::thread radio = pressesOn(*console.mainReceiver, 50);
    radio.join();
    QTRY_COMPARE(voteStore->waitingPresses(), 150);
    QTest::qWait(1000); // several retries while the lock is held
    QCOMPARE(acknowledgements(console.handsets).size(), 1);
    QVERIFY(console.alarm()->isVisible());
    QVERIFY2(console.alarm()->toolTip().contains("locked by another program") &&
                 console.alarm()->toolTip().contains("150 presses waiting"),
             qPrintable(console.alarm()->toolTip()));
    lock.reset();
    QCOMPARE(TestProfile::dumpTable(console.profile->storeFile(), "sessionvotes").size(), 1);

    // Writes resume: everything lands and is acknowledged once, the alarm goes.
    QTRY_COMPARE(voteStore->waitingPresses(), 0);
    QTRY_COMPARE(acknowledgements(console.handsets).size(), 101);
    QVERIFY(!console.alarm()->isVisible());
    QCOMPARE(storedVotes(1001, 1100).size(), 100);
    QCOMPARE(storedVotes(1, 50).size(), 50);
    QVERIFY(!acknowledgements(console.handsets).contains(1500));
    QVERIFY(!storedVotes(1500, 1500).contains(1500));
}

void tst_intake::closingStoresWhatCameBefore()
{
    Console console;
    QTRY_VERIFY(votingIsOpen);
    const QString file = console.profile->storeFile();
    std::atomic<int> beforeStop {0};
    std::atomic<bool> stop {false};
    // Radio presses keep coming until the receiver has seen the stop frame.
    std::thread radio([&] {
        for (int number = 1; number <= 400 && !stop; ++number) {
            if (console.mainReceiver->received().contains(QByteArray::fromHex("5b80db")))
                break;
            console.mainReceiver->pty().write(chunk(number, 1 + number % 4));
            beforeStop = number;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QTest::qWait(100);
    for (int handset = 1001; handset <= 1500; ++handset)
        console.handsets.send(networkVote(handset, 1 + handset % 4));
    QSignalSpy finished(console.window.get(), &home::finishedClosing);
    QTest::mouseClick(console.window->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(5000));
    stop = true;
    radio.join();

    QVERIFY(beforeStop > 0);
    const QMap<int, int> stored = storedVotes(1, 2000);
    for (int number = 1; number <= beforeStop; ++number)
        QVERIFY2(stored.value(number) == 1 + number % 4, qPrintable(QString("press of handset %1 lost").arg(number)));
    for (int handset = 1001; handset <= 1500; ++handset)
        QVERIFY2(stored.value(handset) == 1 + handset % 4, qPrintable(QString("vote of %1 lost").arg(handset)));
    QTRY_COMPARE(acknowledgements(console.handsets).size(), 500);
    QCOMPARE(TestProfile::dumpTable(file, "sessioninfo").size(), 2); // start-up and closing rows
}

QTEST_MAIN(tst_intake)
#include "tst_intake.moc"

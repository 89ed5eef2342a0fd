// Vote intake through the real window: presses from receivers on pseudo-terminals and from
// handsets on real UDP sockets (inside the private namespace) are stored many per transaction,
// a network vote is acknowledged once and only after its row is committed, a store that refuses
// writes raises the alarm and loses nothing, and closing stores every press sent before it.

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "consolefixture.h"
#include "consoleprocess.h"
#include "handsetsocket.h"
#include "link/connectionmanager.h"
#include "logcapture.h"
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

// A handset's attendant registration: identifier A<n>, first and last name.
QByteArray registration(int n)
{
    return QByteArray::number(n).rightJustified(4, '0') + "~u~A" + QByteArray::number(n) + "@First" +
           QByteArray::number(n) + "@Last" + QByteArray::number(n);
}

// Lines of the recovery files beside the store (or in its profile folder), by kind.
QMap<QString, QStringList> recoveryLines(const QString &profileFolder)
{
    QMap<QString, QStringList> lines;
    for (const QString &folder : QStringList{profileFolder + "/quorix", profileFolder}) {
        QDir dir(folder);
        for (const QString &name : dir.entryList({"quorix-not-stored-*.tsv"}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
                lines[line.section('\t', 0, 0)] << line;
        }
    }
    return lines;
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

// The console with receivers on COM1 (main) and COM2 (extensive), a question with four choices,
// voting open.
struct Console : ConsoleFixture
{
    Console()
    {
        QVERIFY(receiversReady());
        STORE_OK(database::saveQuestionRow(currentSessionID, "Lunch?", 0, 0, 0, 0, -1));
        for (const char *choice : {"Soup", "Salad", "Pasta", "Fish"})
            STORE_OK(database::saveQuestionRow(currentSessionID, choice, 0, -1, 1, 0, -1));
        if (!activateStoredQuestion(0))
            qFatal("no question to activate");
        QTest::mouseClick(window->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    }

    QLabel *alarm() { return window->findChild<QLabel *>("storeAlarm"); }
};

// Writes presses for handsets 1..count on one receiver from a thread of its own, spaced so that
// the line carries them as separate chunks.
std::thread pressesOn(ReceiverStub &receiver, int count, std::atomic<int> *written = nullptr,
                      const std::atomic<bool> *stop = nullptr)
{
    return std::thread([&receiver, count, written, stop] {
        for (int number = 1; number <= count && !(stop && *stop); ++number) {
            receiver.pty().write(chunk(number, number % 4));
            if (written)
                *written = number;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

const QStringList tableNames = {"sessionvotes", "sessioninfo", "sessionquestions", "attendantsInfo"};

// Every table of a file as text, to show that nothing in it changed.
QStringList everything(const QString &file)
{
    QStringList rows;
    for (const QString &table : tableNames)
        rows << table << TestProfile::dumpTable(file, table);
    return rows;
}

// A file of earlier meetings: sessions 1-3, a vote in session 3, and two questions with four
// choices each prepared under session 4 (the highest session row plus one, which earlier
// versions gave the next run). Number 4 is thereby used: the run is session 5, and the prepared
// questions move into it.
QStringList earlierMeetings()
{
    QStringList seed = {
        "create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
        "submissionTime datetime, primary key(voterID,questionID,sessionID))",
        "create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
        "primary key(sessionID,sessionTitle,time))",
        "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  "
        "parent int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
        "insert into sessionvotes values (7, 0, 3, 0, 2, '2026-01-03 10:00:00')",
        "create table attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), lastname varchar(30) , "
        "sessionID int, time datetime , primary key(uniqueID,sessionID))",
        // An earlier meeting's attendant with an identifier a handset registers again.
        "insert into attendantsInfo values ('A1', 'Old', 'Name', 1, '2026-01-01 09:00:00')"};
    for (int n = 1; n <= 3; ++n)
        seed << QString("insert into sessioninfo values (%1, 'meeting %1', '2026-01-0%1 09:00:00')").arg(n);
    for (int q = 0; q <= 1; ++q) {
        seed << QString("insert into sessionquestions values (%1, %2, 4, 0, 'Question %2', 0, 0, -1, 0, 100)").arg(10 * q).arg(q);
        for (int c = 1; c <= 4; ++c)
            seed << QString("insert into sessionquestions values (%1, %2, 4, %3, 'choice %3', 1, 0, -1, 0, 100)")
                        .arg(10 * q + c)
                        .arg(q)
                        .arg(c);
    }
    return seed;
}

// Plain sockets on a thread of their own: votes out at a window of `window` in flight, every
// acknowledgement recorded, so the console's main thread is never helped by the test's.
struct HandsetCrowd
{
    HandsetCrowd(int first, int count, int window)
    {
        worker = std::thread([=] { run(first, count, window); });
    }
    ~HandsetCrowd()
    {
        stop = true;
        worker.join();
    }
    void run(int first, int count, int window)
    {
        const int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_port = htons(8887);
        ::bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof local);
        sockaddr_in console {};
        console.sin_family = AF_INET;
        console.sin_port = htons(8888);
        console.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int next = first;
        while (!stop) {
            while (next < first + count && next - first - acknowledged.load() < window) {
                const QByteArray vote = networkVote(next, next % 4);
                ::sendto(sender, vote.constData(), size_t(vote.size()), 0, reinterpret_cast<sockaddr *>(&console),
                         sizeof console);
                ++next;
            }
            pollfd fd {listener, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char frame[64];
            const ssize_t got = ::recv(listener, frame, sizeof frame, 0);
            if (got > 7 && QByteArray(frame, 7) == "0000~{~") {
                std::lock_guard<std::mutex> guard(lock);
                acknowledgedIds << QByteArray(frame + 7, int(got) - 7).toInt();
                acknowledged = acknowledgedIds.size();
            }
        }
        ::close(listener);
        ::close(sender);
    }
    QList<int> acks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return acknowledgedIds;
    }

    std::atomic<bool> stop {false};
    std::atomic<int> acknowledged {0};
    std::mutex lock;
    QList<int> acknowledgedIds;
    std::thread worker;
};

// A profile with the file of earlier meetings, a receiver on COM1, and the console as a process.
struct ConsoleRun
{
    explicit ConsoleRun(bool unprivileged = false, const QString &folder = QString())
        : profileFolder(folder.isEmpty() ? scratch.path() : folder)
        , file(profileFolder + "/quorix/quorix.db")
    {
        QDir().mkpath(profileFolder + "/quorix");
        QDir().mkpath(serial.path());
        TestProfile::runOnFile(file, earlierMeetings());
        receiver.reset(new ReceiverStub(serial.path(), 1));
        ::chmod(QFile::encodeName(receiver->pty().devicePath()).constData(), 0666);
        console.reset(new ConsoleProcess(profileFolder, serial.path(), unprivileged));
    }
    // Master remote keys through the receiver; "Up" is printed once the receiver is in service.
    bool master(int key, const QString &printed)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            receiver->pty().write(chunk(0, key));
            if (console->waitForOutput(printed, 300))
                return true;
        }
        return false;
    }
    static bool waitForQuestion(HandsetSocket &handsets)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            for (const QByteArray &frame : handsets.frames)
                if (frame.startsWith("0000~z~"))
                    return true;
            QTest::qWait(20);
        }
        return false;
    }

    QTemporaryDir scratch;
    QTemporaryDir serial;
    QString profileFolder;
    QString file;
    std::unique_ptr<ReceiverStub> receiver;
    std::unique_ptr<ConsoleProcess> console;
};

} // namespace

class tst_intake : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void burstIsStoredAndAcknowledgedOnce();
    void noAcknowledgementBeforeCommit();
    void closingStoresWhatCameBefore();
    void signalStoresWhatCameBefore_data();
    void signalStoresWhatCameBefore();
    void killedConsoleKeepsAcknowledgedVotes();
    void unusableStore_data();
    void unusableStore();
    void closeAsksWithPressesWaiting_data();
    void closeAsksWithPressesWaiting();
    void closingDuringAPollTellsHandsets();
    void masterRemoteOpensNoBox();
    void eachInputIsTakenOnce_data();
    void eachInputIsTakenOnce();
};

void tst_intake::initTestCase()
{
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("the console broadcasts to network handsets: run these tests under scripts/netns");
}

void tst_intake::burstIsStoredAndAcknowledgedOnce()
{
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    std::thread radioMain = pressesOn(*console.mainReceiver, 400);
    std::thread radioExtensive = pressesOn(*console.extensiveReceiver, 400);
    // 1,000 datagrams back to back, before the window reads any: the socket must hold them all.
    for (int handset = 1001; handset <= 2000; ++handset)
        console.handsets.send(networkVote(handset, handset % 4));
    radioMain.join();
    radioExtensive.join();

    QTRY_COMPARE_WITH_TIMEOUT(storedVotes(1, 2000).size(), 1800, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgements(console.handsets).size(), 1000, 20000);
    QTest::qWait(300); // a second acknowledgement would be here by now
    const QMap<int, int> acks = acknowledgements(console.handsets);
    const QMap<int, int> stored = storedVotes(1, 2000);
    for (int handset = 1001; handset <= 2000; ++handset) {
        QVERIFY2(acks.value(handset) == 1, qPrintable(QString("handset %1: %2 acknowledgements")
                                                          .arg(handset)
                                                          .arg(acks.value(handset))));
        QCOMPARE(stored.value(handset), handset % 4);
    }
    for (int number = 1; number <= 400; ++number) {
        QCOMPARE(stored.value(number), number % 4);
        QCOMPARE(stored.value(400 + number), number % 4);
    }
    QCOMPARE(voteStore->waitingPresses(), 0);
    QVERIFY(!console.alarm()->isVisible());
}

void tst_intake::noAcknowledgementBeforeCommit()
{
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    // Out of range for four choices: refused, never acknowledged, never stored.
    console.handsets.send(networkVote(1500, 9));
    console.handsets.send(networkVote(1501, 2));
    QTRY_COMPARE(acknowledgements(console.handsets).value(1501), 1);

    // Another program locks the file in the middle of the voting.
    auto lock = std::make_unique<StoreLock>(console.profile->storeFile());
    QVERIFY(lock->isHeld());
    for (int handset = 1001; handset <= 1100; ++handset)
        console.handsets.send(networkVote(handset, handset % 4));
    std::thread radio = pressesOn(*console.mainReceiver, 50);
    radio.join();
    QTRY_COMPARE_WITH_TIMEOUT(voteStore->waitingPresses(), 150, 20000);
    QTest::qWait(1000); // several retries while the lock is held
    // The alarm follows a retry that met the lock, which a busy machine may not have made yet.
    QTRY_VERIFY2_WITH_TIMEOUT(console.alarm()->isVisible() &&
                                  console.alarm()->toolTip().contains("locked by another program") &&
                                  console.alarm()->toolTip().contains("150 presses waiting"),
                              qPrintable(console.alarm()->toolTip()), 20000);
    QCOMPARE(acknowledgements(console.handsets).size(), 1);
    // Read while the lock holds: once it goes, the writer may commit before any other reader looks.
    QCOMPARE(lock->rows("sessionvotes").size(), 1);
    lock.reset();

    // Writes resume: everything lands and is acknowledged once, the alarm goes.
    QTRY_COMPARE_WITH_TIMEOUT(voteStore->waitingPresses(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgements(console.handsets).size(), 101, 20000);
    QTRY_VERIFY(!console.alarm()->isVisible());
    QCOMPARE(storedVotes(1001, 1100).size(), 100);
    QCOMPARE(storedVotes(1, 50).size(), 50);
    QVERIFY(!acknowledgements(console.handsets).contains(1500));
    QVERIFY(!storedVotes(1500, 1500).contains(1500));
}

void tst_intake::closingStoresWhatCameBefore()
{
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    const QString file = console.profile->storeFile();
    // The closing row carries the start-up row's title: an hour apart, both stay rows of their own.
    TestProfile::runOnFile(file, {"update sessioninfo set time=datetime(time,'-1 hour')"});
    std::atomic<int> beforeStop {0};
    std::atomic<bool> stop {false};
    // Radio presses keep coming until the receiver has seen the stop frame.
    std::thread radio([&] {
        for (int number = 1; number <= 400 && !stop; ++number) {
            if (console.mainReceiver->received().contains(QByteArray::fromHex("5b80db")))
                break;
            console.mainReceiver->pty().write(chunk(number, number % 4));
            beforeStop = number;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Presses are on their way before the close (a loaded machine may start the thread late).
    QTRY_VERIFY_WITH_TIMEOUT(beforeStop > 0, 20000);
    for (int handset = 1001; handset <= 1500; ++handset)
        console.handsets.send(networkVote(handset, handset % 4));
    QSignalSpy finished(console.window.get(), &home::finishedClosing);
    QTest::mouseClick(console.window->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    stop = true;
    radio.join();

    QVERIFY(beforeStop > 0);
    const QMap<int, int> stored = storedVotes(1, 2000);
    for (int number = 1; number <= beforeStop; ++number)
        QVERIFY2(stored.value(number) == number % 4, qPrintable(QString("press of handset %1 lost").arg(number)));
    for (int handset = 1001; handset <= 1500; ++handset)
        QVERIFY2(stored.value(handset) == handset % 4, qPrintable(QString("vote of %1 lost").arg(handset)));
    QTRY_COMPARE_WITH_TIMEOUT(acknowledgements(console.handsets).size(), 500, 20000);
    QCOMPARE(TestProfile::dumpTable(file, "sessioninfo").size(), 2); // start-up and closing rows
}

void tst_intake::signalStoresWhatCameBefore_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP, a closed terminal") << int(SIGHUP);
}

void tst_intake::signalStoresWhatCameBefore()
{
    QFETCH(int, signalNumber);
    HandsetSocket handsets;
    ConsoleRun run;
    QVERIFY(run.console->start());
    QVERIFY2(run.master(0, "Up\n") && run.master(5, "play/pause"), qPrintable(run.console->output()));
    QVERIFY2(ConsoleRun::waitForQuestion(handsets), qPrintable(run.console->output()));
    // The closing row carries the start-up row's title: an hour apart, both stay rows of their own.
    TestProfile::runOnFile(run.file, {"update sessioninfo set time=datetime(time,'-1 hour') where sessionID=5"});

    std::atomic<int> beforeStop {0};
    std::thread radio([&] {
        for (int number = 1; number <= 400; ++number) {
            if (run.receiver->received().contains(QByteArray::fromHex("5b80db")))
                break;
            run.receiver->pty().write(chunk(number, number % 4));
            beforeStop = number;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int handset = 1001; handset <= 1400; ++handset)
        handsets.send(networkVote(handset, handset % 4));
    QTRY_VERIFY(beforeStop >= 50);
    run.console->sendSignal(signalNumber);
    const bool clean = run.console->finishedCleanly();
    radio.join();
    QVERIFY2(clean, qPrintable(run.console->output()));

    QMap<int, int> stored;
    for (const QString &row : TestProfile::dumpTable(run.file, "sessionvotes"))
        if (row.section('|', 2, 2) == "5")
            stored.insert(row.section('|', 0, 0).toInt(), row.section('|', 4, 4).toInt());
    for (int number = 1; number <= beforeStop; ++number)
        QVERIFY2(stored.value(number) == number % 4, qPrintable(QString("press of handset %1 lost").arg(number)));
    for (int handset = 1001; handset <= 1400; ++handset)
        QVERIFY2(stored.value(handset) == handset % 4, qPrintable(QString("vote of %1 lost").arg(handset)));
    // Voting was open: the handsets heard "close" last, after the acknowledgements. The console
    // has exited, so every copy of it is on its way.
    QTRY_COMPARE_WITH_TIMEOUT(handsets.frames.count("0000~y~close"), HandsetSocket::broadcastCopies(), 10000);
    QCOMPARE(handsets.frames.last(), QByteArray("0000~y~close"));
    // The run's start-up row and its closing row; the earlier meetings untouched.
    QCOMPARE(TestProfile::dumpTable(run.file, "sessioninfo").filter(QRegularExpression("^5\\|")).size(), 2);
    QCOMPARE(TestProfile::dumpTable(run.file, "sessioninfo").size(), 5);
}

void tst_intake::killedConsoleKeepsAcknowledgedVotes()
{
    HandsetSocket handsets;
    ConsoleRun run;
    QVERIFY(run.console->start());
    QVERIFY2(run.master(0, "Up\n") && run.master(5, "play/pause"), qPrintable(run.console->output()));
    QVERIFY2(ConsoleRun::waitForQuestion(handsets), qPrintable(run.console->output()));
    QList<int> acknowledged;
    {
        HandsetCrowd crowd(1001, 5000, 100);
        QTRY_VERIFY_WITH_TIMEOUT(crowd.acknowledged >= 500, 60000);
        run.console->sendSignal(SIGKILL);
        QVERIFY(!run.console->finishedCleanly());
        acknowledged = crowd.acks();
    }
    // Opened for writing first: a transaction cut short by the kill leaves a journal that only a
    // writer rolls back (a read-only reader would see an error, not the votes).
    const QString name = "integrity";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(run.file);
        QVERIFY(db.open());
        QSqlQuery check(db);
        QVERIFY(check.exec("pragma integrity_check") && check.next());
        QCOMPARE(check.value(0).toString(), QString("ok"));
    }
    QSqlDatabase::removeDatabase(name);
    QSet<int> stored;
    for (const QString &row : TestProfile::dumpTable(run.file, "sessionvotes"))
        stored.insert(row.section('|', 0, 0).toInt());
    for (int handset : acknowledged)
        QVERIFY2(stored.contains(handset), qPrintable(QString("acknowledged vote of %1 is not in the file").arg(handset)));
}

void tst_intake::unusableStore_data()
{
    // recovers: the fault is cleared while the console runs, and everything lands in the run's
    // session 5; otherwise SIGTERM reports what it could not store and keeps it in a recovery file.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("recovers");
    QTest::newRow("read-only file") << "readonly-file" << "the file is read-only" << "Make the file writable" << true;
    QTest::newRow("read-only folder") << "readonly-folder" << "its folder cannot be written"
                                      << "Make its folder writable" << true;
    QTest::newRow("corrupt page") << "corrupt" << "the file is corrupt" << "Set the damaged file aside" << false;
    QTest::newRow("locked during start-up") << "locked-start" << "locked by another program"
                                            << "Close the program that holds the file" << true;
    QTest::newRow("locked during voting") << "locked-voting" << "locked by another program"
                                          << "Close the program that holds the file" << true;
    QTest::newRow("locked until the end") << "locked-end" << "locked by another program"
                                          << "Close the program that holds the file" << false;
    QTest::newRow("full disk") << "full" << "the disk is full" << "Free disk space" << true;
}

void tst_intake::unusableStore()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(QString, action);
    QFETCH(bool, recovers);

    HandsetSocket handsets;
    QTemporaryDir mountPoint;
    struct Unmount {
        QString path;
        bool mounted = false;
        ~Unmount()
        {
            if (mounted)
                ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    } unmount {mountPoint.path()};
    if (fault == "full") {
        // A small disk of the test's own, in a mount namespace so nothing else sees it.
        static bool unshared = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!unshared || ::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0,
                                 "size=1m") != 0)
            QSKIP("cannot mount a small file system here (needs root)");
        unmount.mounted = true;
    }
    const bool unprivileged = fault.startsWith("readonly");
    ConsoleRun run(unprivileged, fault == "full" ? mountPoint.path() : QString());
    const QString folder = run.profileFolder + "/quorix";
    QByteArray filler;
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                        QFile::WriteOther | QFile::ExeOther;
    if (fault == "readonly-file") {
        QFile::setPermissions(folder, everyone);
        QFile::setPermissions(run.file, QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup);
    }
    if (fault == "readonly-folder") {
        QFile::setPermissions(run.file, QFile::permissions(run.file) | QFile::WriteOther | QFile::ReadOther);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    }
    if (fault == "corrupt") {
        // Enough votes for several pages, then the last page overwritten with noise.
        QStringList more;
        for (int handset = 100; handset < 700; ++handset)
            more << QString("insert into sessionvotes values (%1, 1, 3, 0, 1, '2026-01-03 10:00:00')").arg(handset);
        TestProfile::runOnFile(run.file, more);
        QFile f(run.file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(f.size() - 4096));
        QByteArray noise(4096, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        f.write(noise);
    }
    const QStringList before = everything(run.file);
    const QByteArray bytesBefore = TestProfile::fileBytes(run.file);
    std::unique_ptr<StoreLock> lock;
    if (fault == "locked-start") {
        lock.reset(new StoreLock(run.file));
        QVERIFY(lock->isHeld());
    }

    QVERIFY2(run.console->start(), qPrintable(run.console->output()));
    // Once the master remote's "Up" is printed, the receiver is in service.
    QVERIFY2(run.master(0, "Up\n"), qPrintable(run.console->output()));
    if (fault == "locked-voting" || fault == "locked-end") {
        lock.reset(new StoreLock(run.file));
        QVERIFY(lock->isHeld());
    }
    if (fault == "full") {
        // Fill the disk once the console runs: its next writes find no room.
        QFile fill(mountPoint.path() + "/filler");
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    // No poll is open: the presses are kept apart as after the poll, whether or not a question could
    // be activated from the file. (The file is not read while the test holds its lock: see
    // TestProfile::fileBytes.)
    const QByteArray untouched = lock ? QByteArray() : TestProfile::fileBytes(run.file);
    for (int number = 1; number <= 5; ++number)
        run.receiver->pty().write(chunk(number, 0));
    // Registrations arrive at about 100 a second meanwhile; they wait with the presses.
    for (int n = 1; n <= 20; ++n) {
        handsets.send(registration(n));
        QTest::qWait(10);
    }
    QVERIFY2(run.console->waitForOutput("store alarm: "), qPrintable(run.console->output()));
    QVERIFY2(run.console->waitForOutput(reason), qPrintable(run.console->output()));
    QVERIFY2(run.console->waitForOutput("5 presses waiting, 20 registrations waiting"), qPrintable(run.console->output()));
    QVERIFY2(run.console->waitForOutput(action), qPrintable(run.console->output()));
    QVERIFY(run.console->isRunning());
    if (!lock)
        QVERIFY(TestProfile::fileBytes(run.file) == untouched);

    if (recovers) {
        lock.reset();
        QFile::remove(mountPoint.path() + "/filler");
        if (fault == "readonly-file")
            QFile::setPermissions(run.file, QFile::permissions(run.file) | QFile::WriteOwner | QFile::WriteOther);
        if (fault == "readonly-folder")
            QFile::setPermissions(folder, everyone);
        QVERIFY2(run.console->waitForOutput("store alarm cleared"), qPrintable(run.console->output()));
        // The closing row carries the start-up row's title: an hour apart, both stay rows of their own.
        TestProfile::runOnFile(run.file, {"update sessioninfo set time=datetime(time,'-1 hour') where sessionID=5"});
        // The retries met the same finding again and again: it is logged once.
        if (fault == "locked-start")
            QCOMPARE(run.console->output().split('\n').filter(QRegularExpression("^integrity check: ")).size(), 1);
    }
    QElapsedTimer ending;
    ending.start();
    run.console->sendSignal(SIGTERM);
    QVERIFY2(run.console->finishedCleanly(), qPrintable(run.console->output()));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    lock.reset();

    const QStringList sessions = TestProfile::dumpTable(run.file, "sessioninfo");
    if (!recovers) {
        // The signal waited a few seconds for a store that may come back (a damaged one will not),
        // then kept everything, in order, beside it.
        if (fault != "corrupt")
            QVERIFY2(ending.elapsed() >= 2500, qPrintable(QString::number(ending.elapsed())));
        QVERIFY2(run.console->output().contains("5 presses and 20 registrations could not be stored; kept in "),
                 qPrintable(run.console->output()));
        const QMap<QString, QStringList> kept = recoveryLines(run.profileFolder);
        QCOMPARE(kept.value("late").size(), 5);
        QCOMPARE(kept.value("attendant").size(), 20);
        QCOMPARE(kept.value("session").size(), 1);
        for (int number = 1; number <= 5; ++number)
            QVERIFY2(kept.value("late").at(number - 1).contains(QString("\t%1\t").arg(number)),
                     qPrintable(kept.value("late").join('\n')));
        QVERIFY2(kept.value("attendant").at(0).endsWith("\tA1\tFirst1\tLast1\t1\t0001"), qPrintable(kept.value("attendant").at(0)));
        if (fault == "corrupt") {
            QCOMPARE(TestProfile::fileBytes(run.file), bytesBefore);
        } else {
            QCOMPARE(TestProfile::dumpTable(run.file, "attendantsInfo"),
                     QStringList{"A1|Old|Name|1|2026-01-01 09:00:00"});
            QCOMPARE(TestProfile::dumpTable(run.file, "sessionvotes").size(), 1);
        }
        return;
    }
    // Never under a number the file already held: the run is session 5, and every press is there.
    QCOMPARE(sessions.mid(0, 3), before.mid(before.indexOf("sessioninfo") + 1, 3));
    QCOMPARE(sessions.filter(QRegularExpression("^5\\|")).size(), 2);
    const QStringList votes = TestProfile::dumpTable(run.file, "sessionvotes");
    QCOMPARE(votes.filter(QRegularExpression("^7\\|0\\|3\\|")).size(), 1);
    const QStringList late = TestProfile::dumpTable(run.file, "latepresses");
    for (int number = 1; number <= 5; ++number)
        QVERIFY2(late.filter(QRegularExpression(QString("^%1\\|\\d+\\|5\\|").arg(number))).size() == 1,
                 qPrintable(late.join('\n')));
    // Every attendant in the run's session; the earlier meeting's A1 untouched.
    const QStringList attendants = TestProfile::dumpTable(run.file, "attendantsInfo");
    QCOMPARE(attendants.filter(QRegularExpression("\\|5\\|")).size(), 20);
    QCOMPARE(attendants.filter(QRegularExpression("\\|[123]\\|")), QStringList{"A1|Old|Name|1|2026-01-01 09:00:00"});
    QVERIFY(recoveryLines(run.profileFolder).isEmpty());
}

void tst_intake::closeAsksWithPressesWaiting_data()
{
    QTest::addColumn<bool>("closeAnyway");
    QTest::newRow("wait for the store") << false;
    QTest::newRow("close anyway, then import at the next start") << true;
}

void tst_intake::closeAsksWithPressesWaiting()
{
    QFETCH(bool, closeAnyway);
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    const QString file = console.profile->storeFile();
    const QString profileFolder = console.profile->profileFolder();
    auto lock = std::make_unique<StoreLock>(file);
    QVERIFY(lock->isHeld());
    std::thread radio = pressesOn(*console.mainReceiver, 5);
    radio.join();
    QTRY_COMPARE_WITH_TIMEOUT(voteStore->waitingPresses(), 5, 20000);
    // A lock shows once the retry meets it too; the line is shown whole, not cut.
    QTRY_VERIFY_WITH_TIMEOUT(!voteStore->alarmText().isEmpty(), 20000);
    QTRY_COMPARE(console.alarm()->text(), voteStore->alarmText());

    BoxAnswerer boxes(closeAnyway ? QMessageBox::Discard : QMessageBox::Retry);
    QSignalSpy finished(console.window.get(), &home::finishedClosing);
    QTest::mouseClick(console.window->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.at(0).contains("5 presses are waiting"), qPrintable(boxes.texts.at(0)));

    if (!closeAnyway) {
        QTest::qWait(500);
        QVERIFY(console.window->isVisible());
        QCOMPARE(finished.count(), 0);
        lock.reset();
        QTRY_COMPARE_WITH_TIMEOUT(voteStore->waitingPresses(), 0, 20000);
        // Nothing waits any more: Close no longer asks.
        QTest::mouseClick(console.window->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
        QVERIFY(finished.wait(30000));
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(storedVotes(1, 5).size(), 5);
        QVERIFY(recoveryLines(profileFolder).isEmpty());
        return;
    }
    QVERIFY(finished.wait(30000));
    QCOMPARE(recoveryLines(profileFolder).value("vote").size(), 5);
    const int session = currentSessionID;

    // The next start, on the same profile with the file free again, offers the import.
    console.window.reset();
    lock.reset();
    destroyConsoleObjects();
    createConsoleObjects();
    boxes.setAnswer(QMessageBox::Yes);
    {
        home next;
        next.show();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 2, 20000);
        QVERIFY2(boxes.texts.at(1).contains("quorix-not-stored-"), qPrintable(boxes.texts.at(1)));
        QTRY_COMPARE_WITH_TIMEOUT(voteStore->waitingPresses(), 0, 20000);
    }
    QVERIFY(recoveryLines(profileFolder).isEmpty());
    const QStringList votes = TestProfile::dumpTable(file, "sessionvotes");
    for (int number = 1; number <= 5; ++number)
        QVERIFY2(votes.filter(QRegularExpression(QString("^%1\\|0\\|%2\\|0\\|%3\\|").arg(number).arg(session).arg(number % 4))).size() == 1,
                 qPrintable(votes.join('\n')));
    // The first run's closing row came with them.
    QCOMPARE(TestProfile::dumpTable(file, "sessioninfo").filter(QRegularExpression(QString("^%1\\|").arg(session))).size(), 2);
}

void tst_intake::closingDuringAPollTellsHandsets()
{
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    QVERIFY(!console.handsets.frames.contains("0000~y~close"));
    for (int handset = 1001; handset <= 1050; ++handset)
        console.handsets.send(networkVote(handset, handset % 4));
    QSignalSpy finished(console.window.get(), &home::finishedClosing);
    QTest::mouseClick(console.window->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    // A later vote is answered "closed" and not stored; once that answer is here, everything the
    // console sent before it is here too.
    console.handsets.send(networkVote(1060, 2));
    QVERIFY(console.handsets.waitForFrame("0000~}~1060", 20000));
    QCOMPARE(storedVotes(1060, 1060).size(), 0);
    // Every vote sent before Close is acknowledged before "close", which is the last they hear.
    const QList<QByteArray> frames = console.handsets.frames.mid(0, console.handsets.frames.indexOf("0000~}~1060"));
    QCOMPARE(frames.count("0000~y~close"), HandsetSocket::broadcastCopies());
    QCOMPARE(frames.last(), QByteArray("0000~y~close"));
    const int firstClose = frames.indexOf("0000~y~close");
    int acks = 0;
    for (int i = 0; i < frames.size(); ++i)
        if (frames.at(i).startsWith("0000~{~")) {
            ++acks;
            QVERIFY2(i < firstClose, qPrintable(QString("acknowledgement after close: %1").arg(QString(frames.at(i)))));
        }
    QCOMPARE(acks, 50);
}

void tst_intake::masterRemoteOpensNoBox()
{
    Console console;
    QTRY_VERIFY_WITH_TIMEOUT(votingIsOpen, 20000);
    BoxAnswerer boxes;
    LogCapture log;
    // The chart before anyone voted, twice: a notice each time, never a box.
    console.mainReceiver->pty().write(chunk(0, 3));
    QTRY_COMPARE(log.linesStartingWith("Refused: No votes to show yet.").size(), 1);
    console.mainReceiver->pty().write(chunk(0, 3));
    QTRY_COMPARE(log.linesStartingWith("Refused: No votes to show yet.").size(), 2);

    // Up and Down while the file cannot be read: refused with a notice, the question stays.
    QTest::mouseClick(console.window->findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QTRY_COMPARE(console.window->pollState(), home::PollState::Idle);
    const int question = currentQuestionID;
    {
        StoreLock lock(console.profile->storeFile());
        QVERIFY(lock.isHeld());
        for (int key : {0, 7})
            console.mainReceiver->pty().write(chunk(0, key));
        QTRY_COMPARE(log.linesStartingWith("Refused: The question cannot be read: the file is locked").size(), 2);
    }
    QCOMPARE(currentQuestionID, question);
    QTest::qWait(200);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join('\n')));
}

void tst_intake::eachInputIsTakenOnce_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("earlierWindow");
    const int withWindow = ConsoleFixture::Receivers | ConsoleFixture::Window;
    QTest::newRow("the console") << withWindow << false;
    QTest::newRow("without a window") << int(ConsoleFixture::Receivers) << false;
    // As a test or a benchmark does that builds one window after another in one run.
    QTest::newRow("a window after an earlier one") << withWindow << true;
}

// The console's own connections hand each network vote, radio press and master key to the store
// once, acknowledge the vote once, and give the master key to the window once.
void tst_intake::eachInputIsTakenOnce()
{
    QFETCH(int, parts);
    QFETCH(bool, earlierWindow);
    ConsoleFixture console(parts);
    QVERIFY(console.receiversReady());
    if (earlierWindow) {
        console.window.reset();
        console.window.reset(new home());
        console.window->show();
    }
    // The earlier window's end stopped the receivers for good: there the presses come as the main
    // receiver's thread hands them on.
    auto press = [&](int handset, int value) {
        if (!earlierWindow)
            return console.mainReceiver->pty().write(chunk(handset, value));
        emit receiverLinks[0]->sendRemoteCommand(handset, value, 0);
        return true;
    };
    for (int question = 0; question <= 2; ++question) {
        STORE_OK(
            database::saveQuestionRow(currentSessionID, QString("Question %1").arg(question), question, 0, 0, 0, -1));
        for (const char *choice : {"A", "B", "C", "D"})
            STORE_OK(database::saveQuestionRow(currentSessionID, choice, question, -1, 1, 0, -1));
    }
    QVERIFY(activateStoredQuestion(0));
    votingIsOpen = true; // handsets are answered as during a poll; receivers pass on whatever comes
    takePollSnapshot(0, 1);
    QSignalSpy refused(voteStore, &database::illegalVote);
    QSignalSpy master(voteStore, &database::masterCommand);
    if (console.window) {
        QTest::ignoreMessage(QtDebugMsg, "voter's 32 vote 8 is not acceptable: outside A-D");
        QTest::ignoreMessage(QtDebugMsg, "voter's 6 vote 7 is not acceptable: outside A-D");
    }

    console.handsets.send(networkVote(31, 2));
    console.handsets.send(networkVote(32, 8)); // beyond four choices: refused, never acknowledged
    // One read is one press: each waits for the one before it to arrive.
    QVERIFY(press(5, 3));
    QTRY_COMPARE_WITH_TIMEOUT(storedVotes(5, 5).value(5), 3, 20000);
    QVERIFY(press(6, 7)); // beyond four choices: refused
    // The network vote 32 may have been refused first: wait for this press's own refusal.
    QTRY_VERIFY_WITH_TIMEOUT(refused.contains(QVariantList{6, 7, "outside A-D"}), 20000);
    QVERIFY(press(0, 0)); // the master remote's Up
    QTRY_VERIFY_WITH_TIMEOUT(master.count() >= 1, 20000);
    // Everything sent before the marker has been answered once its answer is here.
    console.handsets.send(networkVote(99, 1));
    QVERIFY(console.handsets.waitForFrame("0000~{~0099", 20000));
    QTest::qWait(300); // a second copy of anything would be here by now

    QCOMPARE(acknowledgements(console.handsets), (QMap<int, int>{{31, 1}, {99, 1}}));
    QCOMPARE(storedVotes(1, 99), (QMap<int, int>{{5, 3}, {31, 2}, {99, 1}}));
    QCOMPARE(refused, (QList<QVariantList>{{32, 8, "outside A-D"}, {6, 7, "outside A-D"}}));
    QCOMPARE(master.count(), 1);
    if (!console.window) {
        QCOMPARE(currentQuestionID, 0);
        return;
    }
    QCOMPARE(currentQuestionID, 1);
    const QStringList lines = {"31 -> 2 in mode 0", "32 -> 8 refused: outside A-D", "5 -> 3 in mode 0",
                               "6 -> 7 refused: outside A-D",
                               "Master: -> 0"};
    auto *communicationLog = console.window->findChild<QTextEdit *>("communicationLog");
    // The log takes its lines a few dozen per turn: it may follow the store by a turn.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(lines.begin(), lines.end(),
                                         [&](const QString &line) { return communicationLog->toPlainText().contains(line); }),
                             10000);
    const QString log = communicationLog->toPlainText();
    for (const QString &line : lines)
        QVERIFY2(log.count(line) == 1, qPrintable(line + " in:\n" + log));
}

QTEST_MAIN(tst_intake)
#include "tst_intake.moc"

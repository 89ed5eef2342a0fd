// Vote recording and the people side of a session: saveVote's range check, master remote and
// storage on both layouts of the votes table; voter counts and lists; attendant registration.

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <QSignalSpy>
#include <QtTest>

#include "app/activation.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "logcapture.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Rows read voter|question|session|mode|vote, ordered by session, question and voter.
const QString allVotes = "select voterID,questionID,sessionID,questionMode,vote from sessionvotes order by 3,2,1";
// Attendants are ordered by session, then uniqueID; the time column reads NULL in the expected
// rows.
const QString allAttendants = "select uniqueID,firstname,lastname,sessionID,time from attendantsInfo order by 4,1";

// Adds two rows under the given name, one for each layout. The caller must have added the
// keyedBySession column first.
void addLayoutRows(const char *name)
{
    QTest::newRow(qPrintable(QString("%1, keyed by session").arg(name))) << true;
    QTest::newRow(qPrintable(QString("%1, earlier runs' key").arg(name))) << false;
}

} // namespace

class tst_store_votes : public QObject
{
    Q_OBJECT
private slots:
    void pressIsCheckedStoredOrCommand_data();
    void pressIsCheckedStoredOrCommand();
    void latestPressReplaces_data();
    void latestPressReplaces();
    void votesFollowTheConsoleState();
    void sameQuestionInAnotherSession_data();
    void sameQuestionInAnotherSession();
    void failedStatementIsLoggedAndKeepsRows_data();
    void failedStatementIsLoggedAndKeepsRows();
    void streamIsAcknowledgedOnlyWhenStored_data();
    void streamIsAcknowledgedOnlyWhenStored();
    void closingWaitsForTheBatchInHand_data();
    void closingWaitsForTheBatchInHand();

    void votersAreCountedAndListed_data();
    void votersAreCountedAndListed();
    void registrationStoresThreeFields_data();
    void registrationStoresThreeFields();
    void registrationReplacesWithinSession();
    void registrationTextsRoundTrip_data();
    void registrationTextsRoundTrip();
};

void tst_store_votes::pressIsCheckedStoredOrCommand_data()
{
    QTest::addColumn<int>("choiceCount");
    QTest::addColumn<int>("voter");
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("outcome"); // stored, master, or the reason it is refused

    // Every mode has its range: A-F the choices' letters (value 0 is A), 1-100 the choice numbers,
    // Average its limits (1-10 here).
    QTest::newRow("A-F, the last choice") << 4 << 17 << 3 << 0 << "stored";
    // With 4 choices the letters run from A to D, values 0 to 3, so 4 is refused and the reason
    // names A-D.
    QTest::newRow("A-F, one past the last choice") << 4 << 17 << 4 << 0 << "outside A-D";
    QTest::newRow("A-F multiple, above the count") << 4 << 17 << 5 << 1 << "outside A-D";
    // Mode 2 counts from 1, so 4 is its last choice and 0 is refused.
    QTest::newRow("1-100, the last choice") << 4 << 17 << 4 << 2 << "stored";
    QTest::newRow("1-100, above the count") << 4 << 17 << 5 << 2 << "outside 1-4";
    QTest::newRow("1-100, zero") << 4 << 17 << 0 << 2 << "outside 1-4";
    // Mode 3 checks against currentMinVal and currentMaxVal, set to 1 and 10 below, not against
    // the choice count, so 5 is stored even with 4 choices.
    QTest::newRow("Average, within its limits") << 4 << 17 << 5 << 3 << "stored";
    QTest::newRow("Average, above its limits") << 4 << 17 << 11 << 3 << "outside 1-10";
    QTest::newRow("Average, below its limits") << 4 << 17 << 0 << 3 << "outside 1-10";
    // With a choice count of 0, a handset's press is refused with this reason.
    QTest::newRow("no question yet") << 0 << 17 << 0 << 0 << "the question has no choices";
    QTest::newRow("below A") << 4 << 17 << -3 << 0 << "outside A-D";
    // Voter 777 shows that a high handset number is stored like any other.
    QTest::newRow("extensive handset") << 4 << 777 << 2 << 1 << "stored";
    // Voter 0 is the master remote. Its press becomes a command in both of these rows, even with a
    // value above the count or with no question.
    QTest::newRow("master remote above the count") << 4 << 0 << 9 << 0 << "master";
    QTest::newRow("master remote, no question") << 0 << 0 << 9 << 2 << "master";
}

void tst_store_votes::pressIsCheckedStoredOrCommand()
{
    QFETCH(int, choiceCount);
    QFETCH(int, voter);
    QFETCH(int, choice);
    QFETCH(int, mode);
    QFETCH(QString, outcome);

    TestProfile profile;
    currentChoiceCount = choiceCount;
    currentQuestionMode = mode;
    currentMinVal = 1;
    currentMaxVal = 10;
    currentSessionID = 8;
    currentQuestionID = 2;
    QStringList order;
    // These two connections record the order in which the master and update signals fire.
    connect(voteStore, &database::masterCommand, voteStore, [&] { order << "master"; });
    connect(voteStore, &database::updateDemonstrativePanels, voteStore, [&] { order << "update"; });
    QSignalSpy illegal(voteStore, &database::illegalVote);
    QSignalSpy master(voteStore, &database::masterCommand);
    QVERIFY(illegal.isValid() && master.isValid());

    // The press is only read from the file after flushVotes has written it.
    voteStore->saveVote(voter, choice, mode, inPoll());
    voteStore->flushVotes();

    if (outcome == "stored") {
        // The stored row takes session 8 and question 2 from the console state, and its mode and
        // choice from the press.
        QCOMPARE(storeRows(allVotes), QStringList(QString("%1|2|8|%2|%3").arg(voter).arg(mode).arg(choice)));
        const QStringList times = storeRows("select submissionTime from sessionvotes");
        // The time must be text with whole seconds, not null and not with fractions.
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(times.value(0)).hasMatch(),
                 qPrintable(times.join(',')));
        QCOMPARE(order, QStringList{"update"});
        QCOMPARE(illegal.count(), 0);
    } else if (outcome != "master") {
        QCOMPARE(storeRows(allVotes), QStringList());
        QCOMPARE(illegal.count(), 1);
        // illegalVote carries the voter, the choice and the reason text exactly as listed in the
        // data.
        QCOMPARE(illegal.at(0), (QVariantList{voter, choice, outcome}));
        QCOMPARE(order, QStringList());
    } else {
        QCOMPARE(storeRows(allVotes), QStringList());
        QCOMPARE(master.count(), 1);
        QCOMPARE(master.at(0).at(0).toInt(), choice);
        // A master press fires masterCommand before updateDemonstrativePanels and stores nothing.
        QCOMPARE(order, (QStringList{"master", "update"}));
        QCOMPARE(illegal.count(), 0);
    }
}

void tst_store_votes::latestPressReplaces_data()
{
    QTest::addColumn<bool>("keyedBySession");
    addLayoutRows("second press");
}

void tst_store_votes::latestPressReplaces()
{
    QFETCH(bool, keyedBySession);
    // The seeded row for voter 17 on question 2 of session 8 has an old time and must be replaced
    // rather than joined.
    TestProfile profile({votesTable(keyedBySession),
                         "insert into sessionvotes values (17, 2, 8, 0, 2, '2020-01-01 00:00:00')"});
    currentSessionID = 8;
    currentQuestionID = 2;
    currentChoiceCount = 4;
    QSignalSpy update(voteStore, &database::updateDemonstrativePanels);

    voteStore->saveVote(17, 1, 1, inPoll());
    voteStore->flushVotes();
    // The second press uses mode 0 and value 3, so the final row shows the last press's mode as
    // well as its value.
    voteStore->saveVote(17, 3, 0, inPoll());
    voteStore->flushVotes();

    QCOMPARE(storeRows(allVotes), QStringList("17|2|8|0|3"));
    // Each press fires one panel update, whether or not it replaced an earlier row.
    QCOMPARE(update.count(), 2);
    const QDateTime stored = QDateTime::fromString(storeRows("select submissionTime from sessionvotes").value(0),
                                                   "yyyy-MM-dd HH:mm:ss");
    // The replacing row gets the time of the press, within 60 seconds of now, not the seeded old
    // time.
    QVERIFY2(qAbs(stored.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(stored.toString()));
}

void tst_store_votes::votesFollowTheConsoleState()
{
    TestProfile profile;
    currentChoiceCount = 4;
    currentSessionID = 8;
    currentQuestionID = 2;
    voteStore->saveVote(17, 1, 0, inPoll());
    // The session and question are taken as each press arrives, so changing them before the flush
    // does not move earlier presses.
    currentQuestionID = 3;
    voteStore->saveVote(17, 2, 0, inPoll());
    currentSessionID = 9;
    currentQuestionID = 1;
    voteStore->saveVote(5, 3, 0, inPoll());
    // Written together, each as the console stood when it arrived.
    voteStore->flushVotes();

    QCOMPARE(storeRows(allVotes), (QStringList{"17|2|8|0|1", "17|3|8|0|2", "5|1|9|0|3"}));
}

void tst_store_votes::sameQuestionInAnotherSession_data()
{
    QTest::addColumn<bool>("keyedBySession");
    QTest::addColumn<QStringList>("expected");
    // Voter 17 votes on question 2 in both session 8 and session 9, and neither vote may replace
    // the other.
    QTest::newRow("keyed by session: each session keeps its vote") << true << QStringList{"17|2|8|0|1", "17|2|9|0|3"};
    // Converted to the session key when the store opens: the earlier session keeps its vote.
    QTest::newRow("earlier runs' key") << false << QStringList{"17|2|8|0|1", "17|2|9|0|3"};
}

void tst_store_votes::sameQuestionInAnotherSession()
{
    QFETCH(bool, keyedBySession);
    QFETCH(QStringList, expected);
    TestProfile profile({votesTable(keyedBySession)});
    currentChoiceCount = 4;
    currentQuestionID = 2;
    currentSessionID = 8;
    voteStore->saveVote(17, 1, 0, inPoll());
    currentSessionID = 9;
    voteStore->saveVote(17, 3, 0, inPoll());
    voteStore->flushVotes();
    QCOMPARE(storeRows(allVotes), expected);
}

void tst_store_votes::failedStatementIsLoggedAndKeepsRows_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file locked by another connection") << "locked";
    QTest::newRow("read-only file") << "readonly";
}

void tst_store_votes::failedStatementIsLoggedAndKeepsRows()
{
    QFETCH(QString, fault);
    // Two votes already in the file give a reference that the failed writes must leave as it is.
    TestProfile profile({votesTable(true), "insert into sessionvotes values (17, 2, 8, 0, 2, '2020-01-01 00:00:00')",
                         "insert into sessionvotes values (5, 1, 8, 0, 1, '2020-01-01 00:00:00')"});
    currentSessionID = 8;
    currentQuestionID = 2;
    currentChoiceCount = 4;
    // The attendant is registered before the fault, so the later registration has a row to
    // replace.
    STORE_OK(voteStore->registerAttendant(currentSessionID, {"u17", "Sara", "Lind"}));
    const QStringList votesBefore = TestProfile::dumpTable(profile.storeFile(), "sessionvotes");
    const QStringList attendantsBefore = TestProfile::dumpTable(profile.storeFile(), "attendantsInfo");
    QCOMPARE(votesBefore.size(), 2);

    // Read-only opens the file read-only. Otherwise a 50 ms busy timeout makes writes blocked by
    // the lock fail quickly.
    QVERIFY(reopenStore(fault == "readonly" ? "QSQLITE_OPEN_READONLY" : "QSQLITE_BUSY_TIMEOUT=50"));
    // These sentinel values show whether the count and list calls wrote anything.
    int sessionVoters = -1;
    int questionVoters = -1;
    QList<int> voters{99};
    QSignalSpy alarm(voteStore, &database::alarmChanged);
    {
        std::unique_ptr<StoreLock> lock;
        if (fault == "locked") {
            lock.reset(new StoreLock(profile.storeFile()));
            QVERIFY(lock->isHeld());
        }
        LogCapture log;
        QSignalSpy update(voteStore, &database::updateDemonstrativePanels);

        voteStore->saveVote(17, 3, 0, inPoll());
        QVERIFY(!voteStore->flushVotes());
        voteStore->saveVote(30, 1, 0, inPoll());
        QVERIFY(!voteStore->flushVotes());
        // Panel updates fire for each press even though neither press reached the file.
        QCOMPARE(update.count(), 2);
        // Logged once per cause, not once per attempt; the presses wait, in order.
        const QStringList failures = log.linesStartingWith("vote insertion: ");
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.at(0).size() > QString("vote insertion: ").size(), qPrintable(failures.at(0)));
        QCOMPARE(voteStore->waitingPresses(), 2);
        const QString reason = fault == "locked" ? "locked by another program" : "read-only";
        // The alarm names the cause and the number of waiting presses, and the last alarmChanged
        // signal carries that same text.
        QVERIFY2(voteStore->alarmText().contains(reason), qPrintable(voteStore->alarmText()));
        QVERIFY2(voteStore->alarmText().contains("2 presses waiting"), qPrintable(voteStore->alarmText()));
        QVERIFY(!alarm.isEmpty());
        QCOMPARE(alarm.last().at(0).toString(), voteStore->alarmText());

        // While the file refuses writes, the registration is refused too. The only new log line is
        // the one recording its fields, which every registration writes.
        QVERIFY(!voteStore->registerAttendant(currentSessionID, {"u17", "Sara", "Lindqvist"}).ok());
        QCOMPARE(log.linesStartingWith("Short length Exception").size(), 1);
        // It waits with the presses, under the same cause: nothing more is logged, the alarm counts it.
        QCOMPARE(log.lines().size(), 2);
        QCOMPARE(voteStore->waitingPresses(), 3);
        QVERIFY2(voteStore->alarmText().contains("2 presses waiting, 1 registration waiting"),
                 qPrintable(voteStore->alarmText()));

        if (fault == "locked") {
            // Readers are shut out too: the places keep what they held.
            database::countVoters(8, sessionVoters, 2, questionVoters);
            // listVoters appends, so an unchanged list holding one 99 shows nothing was added.
            database::listVoters(currentSessionID, 2, voters);
            QCOMPARE(sessionVoters, -1);
            QCOMPARE(questionVoters, -1);
            QCOMPARE(voters, QList<int>{99});
        }
    }
    // The lock and the log capture ended with the block, and the file must still hold only what it
    // held before.
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionvotes"), votesBefore);
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"), attendantsBefore);

    // Once the file takes writes again, the waiting presses land in their order and the alarm goes.
    QVERIFY(reopenStore(QString()));
    // Reopened with no options, the store's next flush writes every waiting press and the waiting
    // registration.
    QVERIFY(voteStore->flushVotes());
    QCOMPARE(voteStore->waitingPresses(), 0);
    QCOMPARE(voteStore->alarmText(), QString());
    QCOMPARE(alarm.last().at(0).toString(), QString());
    // Voter 17's vote 2 is replaced by 3 and voter 30's press is added, while voter 5's row stays
    // as it was.
    QCOMPARE(storeRows(allVotes), (QStringList{"5|1|8|0|1", "17|2|8|0|3", "30|2|8|0|1"}));
    // The waiting registration replaced the earlier row, so the row now holds the second last
    // name.
    QCOMPARE(storeRows("select sessionID, uniqueID, firstName, lastName from attendantsInfo"),
             QStringList{"8|u17|Sara|Lindqvist"});
}

void tst_store_votes::streamIsAcknowledgedOnlyWhenStored_data()
{
    // While presses go on coming: how the window's thread meets the batches the writer has in hand.
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("written at the end of turns") << "turns";
    QTest::newRow("flushed in between") << "flushes";
    QTest::newRow("file locked, then free") << "lock";
}

void tst_store_votes::streamIsAcknowledgedOnlyWhenStored()
{
    QFETCH(QString, meanwhile);
    TestProfile profile;
    currentSessionID = 8;
    currentQuestionID = 2;
    currentChoiceCount = 4;
    // At every acknowledgement another reader must already find the vote in the file.
    QList<QByteArray> acknowledged;
    QStringList early;
    // Ids are 1000 plus the handset number, so id minus 1000 is the voter looked up in the first
    // column of the file's rows. Any id not yet there is recorded as early.
    connect(voteStore, &database::votesStored, this, [&](const QList<QByteArray> &ids) {
        QSet<QString> inFile;
        for (const QString &row : TestProfile::dumpTable(profile.storeFile(), "sessionvotes"))
            inFile.insert(row.section('|', 0, 0));
        for (const QByteArray &id : ids)
            if (!inFile.contains(QString::number(id.toInt() - 1000)))
                early << QString::fromLatin1(id);
        acknowledged += ids;
    });
    // In the lock case the file is locked before the first press, so every batch is refused until
    // the lock is released.
    std::unique_ptr<StoreLock> lock;
    if (meanwhile == "lock") {
        lock.reset(new StoreLock(profile.storeFile()));
        QVERIFY(lock->isHeld());
    }

    // 300 handsets press three times each, with turns of the event loop in between: the last press
    // of each must be the one stored, and every press acknowledged once, in order.
    QList<QByteArray> sent;
    QMap<int, int> last;
    for (int i = 0; i < 900; ++i) {
        // i runs over handsets 1 to 300 three times, and (i / 300 + handset) % 4 changes each
        // round. Handset 1, for example, presses 1, 2 and 3, so 3 must be stored.
        const int handset = 1 + i % 300;
        const int value = (i / 300 + handset) % 4;
        const QByteArray id = QByteArray::number(1000 + handset);
        // queueNetworkVote must accept each press, even while the file is locked.
        QVERIFY(voteStore->queueNetworkVote(handset, value, 0, id, inPoll()));
        sent << id;
        last[handset] = value;
        // Every 40th press hands control to the event loop, so the writer takes batches while
        // presses keep coming.
        if (i % 40 == 0)
            QCoreApplication::processEvents();
        // Flushes fall at i of 75, 225, 375, 525, 675 and 825, six in all, amid the presses.
        if (meanwhile == "flushes" && i % 150 == 75)
            QVERIFY(voteStore->flushVotes());
    }
    if (lock) {
        // Refused, and put back in front of the presses that came after it.
        QTest::qWait(150);
        QCOMPARE(acknowledged.size(), 0);
        QCOMPARE(voteStore->waitingPresses(), 900);
        lock.reset();
    }
    // QTRY_COMPARE keeps the event loop running until the queue drains once the lock is freed.
    QTRY_COMPARE(voteStore->waitingPresses(), 0);
    QVERIFY2(early.isEmpty(), qPrintable("acknowledged before stored: " + early.mid(0, 10).join(' ')));
    // The acknowledgements must equal the sent ids, in order and each once, including each
    // handset's repeated id.
    QCOMPARE(acknowledged, sent);
    QMap<int, int> stored;
    for (const QString &row : storeRows("select voterID, vote from sessionvotes where sessionID=8 and questionID=2"))
        stored.insert(row.section('|', 0, 0).toInt(), row.section('|', 1, 1).toInt());
    // Only each handset's last value may be in the file.
    QCOMPARE(stored, last);
    QCOMPARE(voteStore->alarmText(), QString());
}

void tst_store_votes::closingWaitsForTheBatchInHand_data()
{
    QTest::addColumn<bool>("closeStore"); // false: the store is simply destroyed
    QTest::newRow("closeStore") << true;
    QTest::newRow("store destroyed") << false;
}

void tst_store_votes::closingWaitsForTheBatchInHand()
{
    QFETCH(bool, closeStore);
    TestProfile profile;
    currentSessionID = 8;
    currentQuestionID = 2;
    currentChoiceCount = 4;
    // The start row is written before the presses, so the close adds the closing row beside it.
    voteStore->startTemporarySession();
    // Several batches' worth: the first is in the writer's hands when the end comes.
    for (int handset = 1; handset <= 2500; ++handset)
        voteStore->saveVote(handset, handset % 4, 0, inPoll());
    // One event-loop turn hands the first batch to the writer, and the rest are still queued when
    // the store is closed or deleted.
    QCoreApplication::processEvents(); // the first batch goes to the writer
    if (closeStore) {
        const storeOutcome closed = voteStore->closeStore(currentSessionID);
        QVERIFY2(closed.ok(), qPrintable(closed.reason()));
    } else {
        // Deleting the store, then setting voteStore to null, is the other ending the batch in
        // hand must survive.
        delete voteStore;
        voteStore = nullptr;
    }
    // All 2500 presses must be in the file, the batch in hand included, and no recovery file may
    // remain.
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionvotes").size(), 2500);
    QCOMPARE(database::recoveryFiles(), QStringList());
    if (closeStore)
        QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessioninfo").size(), 2); // start-up and closing rows
}

void tst_store_votes::votersAreCountedAndListed_data()
{
    QTest::addColumn<bool>("keyedBySession");
    addLayoutRows("session 8");
}

void tst_store_votes::votersAreCountedAndListed()
{
    QFETCH(bool, keyedBySession);
    // In session 8, voters 3 and 5 voted on question 1 and voter 3 on question 2. Session 9's
    // voter 7 on question 2 must not count.
    TestProfile profile({votesTable(keyedBySession), "insert into sessionvotes values (3, 1, 8, 0, 1, null)",
                         "insert into sessionvotes values (5, 1, 8, 0, 2, null)",
                         "insert into sessionvotes values (3, 2, 8, 0, 1, null)",
                         "insert into sessionvotes values (7, 2, 9, 0, 1, null)"});
    currentSessionID = 8;

    int sessionVoters = -1;
    int questionVoters = -1;
    // Distinct voters are counted: 2 in session 8 (voters 3 and 5), and 1 on question 2 (voter 3).
    database::countVoters(8, sessionVoters, 2, questionVoters);
    QCOMPARE(sessionVoters, 2);
    QCOMPARE(questionVoters, 1);

    QList<int> voters;
    database::listVoters(currentSessionID, 2, voters);
    QCOMPARE(voters, QList<int>{3});
    // listVoters appends to the list without clearing it, so a second call gives voter 3 twice.
    database::listVoters(currentSessionID, 2, voters);
    QCOMPARE(voters, (QList<int>{3, 3}));

    // A question nobody voted on.
    database::countVoters(8, sessionVoters, 4, questionVoters);
    QCOMPARE(sessionVoters, 2);
    QCOMPARE(questionVoters, 0);
    // Nobody voted on question 4, so nothing is appended.
    database::listVoters(currentSessionID, 4, voters);
    QCOMPARE(voters, (QList<int>{3, 3}));
}

void tst_store_votes::registrationStoresThreeFields_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("logLine");

    // The first three fields are stored. The log line records all the fields and their count,
    // whether or not the registration succeeds.
    QTest::newRow("three fields") << QStringList{"u17", "Sara", "Lind"} << QStringList("u17|Sara|Lind|8|NULL")
                                  << R"(Short length Exception("u17", "Sara", "Lind") , size: 3)";
    QTest::newRow("more fields") << QStringList{"u17", "Sara", "Lind", "extra"}
                                 << QStringList("u17|Sara|Lind|8|NULL")
                                 << R"(Short length Exception("u17", "Sara", "Lind", "extra") , size: 4)";
    QTest::newRow("empty names") << QStringList{"u17", "", QString()} << QStringList("u17|||8|NULL")
                                 << R"(Short length Exception("u17", "", "") , size: 3)";
    // Fewer than three fields are refused and store nothing, but the log line is still written.
    QTest::newRow("two fields") << QStringList{"u17", "Sara"} << QStringList()
                                << R"(Short length Exception("u17", "Sara") , size: 2)";
    QTest::newRow("no fields") << QStringList() << QStringList() << "Short length Exception() , size: 0";
}

void tst_store_votes::registrationStoresThreeFields()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, rows);
    QFETCH(QString, logLine);
    TestProfile profile;
    currentSessionID = 8;
    LogCapture log;
    // Success is expected exactly when a row is expected.
    QCOMPARE(voteStore->registerAttendant(currentSessionID, fields).ok(), !rows.isEmpty());
    QCOMPARE(log.lines(), QStringList(logLine));
    QCOMPARE(storeRows(allAttendants), rows);
}

void tst_store_votes::registrationReplacesWithinSession()
{
    TestProfile profile;
    currentSessionID = 8;
    STORE_OK(voteStore->registerAttendant(currentSessionID, {"u17", "Sara", "Lind"}));
    // A second registration of u17 in session 8 replaces the first, while session 9 gets a row of
    // its own.
    STORE_OK(voteStore->registerAttendant(currentSessionID, {"u17", "Sara", "Lindqvist"}));
    currentSessionID = 9;
    STORE_OK(voteStore->registerAttendant(currentSessionID, {"u17", "Sara", "Lind"}));
    QCOMPARE(storeRows(allAttendants), (QStringList{"u17|Sara|Lindqvist|8|NULL", "u17|Sara|Lind|9|NULL"}));
}

void tst_store_votes::registrationTextsRoundTrip_data()
{
    addAwkwardTexts();
}

void tst_store_votes::registrationTextsRoundTrip()
{
    QFETCH(QString, text);
    TestProfile profile;
    currentSessionID = 8;
    // The awkward text fills all three fields of one row. A second row uses it only as the first
    // name, beside a plain uniqueID.
    STORE_OK(voteStore->registerAttendant(currentSessionID, {text, text, text}));
    STORE_OK(voteStore->registerAttendant(currentSessionID, {"plain", text, "x"}));
    QSqlQuery query(storeConnection);
    // uniqueID='plain' is 0 for the awkward row and 1 for the plain one, so the awkward row comes
    // first.
    QVERIFY2(query.exec("select uniqueID,firstname,lastname from attendantsInfo order by uniqueID='plain'"),
             qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), text);
    QCOMPARE(query.value(1).toString(), text);
    QCOMPARE(query.value(2).toString(), text);
    QVERIFY(query.next());
    QCOMPARE(query.value(1).toString(), text);
    QVERIFY(!query.next());
    // The store's own thirteen tables and no more: no text ran as a statement.
    QCOMPARE(storeRows("select count(*) from sqlite_master where type='table'"), QStringList("13"));
}

// QTEST_GUILESS_MAIN builds a core application without a GUI, which the signal spies and
// event-loop turns need.
QTEST_GUILESS_MAIN(tst_store_votes)
#include "tst_store_votes.moc"

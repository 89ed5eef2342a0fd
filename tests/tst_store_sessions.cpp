// Session operations of the store: the start-up and closing rows, making a stored session
// active, adding, removing and merging sessions, on both layouts of the votes table.

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/activation.h"
#include "app/state.h"
#include "app/wiring.h"
#include "awkwardtexts.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Rows come back as voter|question|session|mode|vote, sorted by session, then question, then
// voter. The expected lists in mergeMovesVotes_data follow that order, so "17|3|5|0|1" is voter
// 17's vote 1 on question 3 of session 5.
const QString allVotes = "select voterID,questionID,sessionID,questionMode,vote from sessionvotes order by 3,2,1";
// Each of these tables has a sessionID column. removeTakesEverythingOfTheSession uses it to split
// each table's rows into the removed session's and the others'.
const QStringList storedTables = {"sessionvotes", "sessioninfo", "sessionquestions", "attendantsInfo"};

// Builds one sessioninfo insert for each number from 1 to last, titled "title N". A last of 0
// gives an empty list, which the "no session stored" row of addSessionTwice_data relies on.
QStringList sessionsUpTo(int last)
{
    QStringList rows;
    for (int n = 1; n <= last; ++n)
        rows << QString("insert into sessioninfo values (%1, 'title %1', '2026-01-0%1 10:00:00')").arg(n);
    return rows;
}

// Values go in column order: voter, question, session, mode 0, vote, time. An empty time writes
// SQL null; otherwise the clock time is placed after a fixed day, so only the clock time tells two
// votes apart.
QString vote(int voter, int question, int session, int value, const QString &time)
{
    return QString("insert into sessionvotes values (%1, %2, %3, 0, %4, %5)")
        .arg(voter)
        .arg(question)
        .arg(session)
        .arg(value)
        .arg(time.isEmpty() ? QString("null") : "'2026-01-01 " + time + "'");
}

// Sessions 3, 4 and 5, each with a question with one choice, an attendant and a vote.
QStringList threeFullSessions()
{
    // Each session gets a title row and a temporary stack row an hour earlier. It also gets
    // question 1, as a question row (choiceno 0) and one choice row whose parent is 1, plus
    // attendant "u" with the number and one vote from voter 10 plus the number, so voters 13, 14
    // and 15.
    QStringList rows;
    for (int s = 3; s <= 5; ++s) {
        rows << QString("insert into sessioninfo values (%1, 'title %1', '2026-01-01 10:00:00')").arg(s)
             << QString("insert into sessioninfo values (%1, 'temporary stack_%1', '2026-01-01 09:00:00')").arg(s)
             << QString("insert into sessionquestions values (1, 1, %1, 0, 'question', 0, 0, -1, 0, 0)").arg(s)
             << QString("insert into sessionquestions values (2, 1, %1, 1, 'choice', 1, 0, -1, 0, 0)").arg(s)
             << QString("insert into attendantsInfo values ('u%1', 'Sara', 'Lind', %1, null)").arg(s)
             << vote(10 + s, 1, s, 1, "10:00:00");
    }
    return rows;
}

// Each table's name goes in front of its rows. A compared difference then shows which table
// changed, and equal rows in different tables cannot stand in for each other.
QStringList dumpAll(const QString &file)
{
    QStringList rows;
    for (const QString &table : storedTables)
        rows << table << TestProfile::dumpTable(file, table);
    return rows;
}

// The keyedBySession column is handed to votesTable, which picks the layout of the votes table the
// profile creates.
void addLayoutColumn()
{
    QTest::addColumn<bool>("keyedBySession");
}

// A file of an earlier version: its four tables, then those created on first use.
const QStringList laterTables{
    "create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))",
    "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  parent "
    "int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
    "create table attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), lastname varchar(30) , sessionID int, "
    "time datetime , primary key(uniqueID,sessionID))",
    votesTable(true),
    "create table questionKeys (sessionID int, questionID int, correctChoices varchar(100), lowest int, highest int, "
    "primary key(sessionID,questionID))",
    "create table sessionSettings (sessionID int primary key, anonymous int, pointsCorrect real, pointsAnswered real, "
    "showNames int)",
    "create table sessionHandsets (sessionID int, handsetNumber int, uniqueID varchar(100), deviceID varchar(16), "
    "primary key(sessionID,handsetNumber))"};

// The console closed and started again on the same file.
void restart()
{
    // Tests call this to check what the console derives from the file on start-up, such as the
    // run's session number.
    destroyConsoleObjects();
    createConsoleObjects();
}

// Store operations as a script: "merge F T", "remove S", "move S Q +1|-1", "delete S Q", "add S",
// "copy F T", "restart", separated by ';'. A refusal fails the test.
void runScript(const QString &script)
{
    // SkipEmptyParts lets an empty script run no step, as the empty-script rows of
    // sessionNumbersNeverComeBack_data need. It also lets "; add 1" be appended to any script.
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = step.trimmed().split(' ');
        // A missing word reads as an empty string and so as 0. For example, "add 1" gives a of 1
        // and b of 0.
        const int a = w.value(1).toInt();
        const int b = w.value(2).toInt();
        if (w.at(0) == "merge")
            STORE_OK(database::mergeSessions(a, b));
        else if (w.at(0) == "remove")
            STORE_OK(database::deleteSession(a));
        else if (w.at(0) == "move")
            STORE_OK(database::moveQuestion(a, b, w.value(3).toInt()));
        else if (w.at(0) == "delete")
            STORE_OK(database::deleteQuestion(b, a));
        else if (w.at(0) == "copy")
            STORE_OK(database::copyQuestions(a, b));
        else if (w.at(0) == "add") {
            // The added question's number is not checked here; questionNumbersNeverComeBack reads
            // it back from the file instead.
            int added = -1;
            STORE_OK(database::addQuestion(a, "added", 0, -1, 0, 0, added));
        } else if (w.at(0) == "restart")
            restart();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
}

} // namespace

// Each slot with a _data partner runs once for each row the partner adds, and every slot builds
// its own TestProfile.
class tst_store_sessions : public QObject
{
    Q_OBJECT
private slots:
    void startAndClosingRows();
    void closingRowOnFirstRun();
    void titlesRoundTrip_data();
    void titlesRoundTrip();
    void selectSession_data();
    void selectSession();
    void addSessionTwice_data();
    void addSessionTwice();

    void mergeMovesVotes_data();
    void mergeMovesVotes();
    void mergeIntoItselfChangesNothing();
    void removeTakesEverythingOfTheSession_data();
    void removeTakesEverythingOfTheSession();
    void failedMergeOrRemoveKeepsEverything_data();
    void failedMergeOrRemoveKeepsEverything();
    void sessionNumbersNeverComeBack_data();
    void sessionNumbersNeverComeBack();
    void preparedQuestionsJoinTheRunsSession();
    void questionNumbersNeverComeBack_data();
    void questionNumbersNeverComeBack();
    void keysSettingsAndLoanersFollow_data();
    void keysSettingsAndLoanersFollow();
};

void tst_store_sessions::startAndClosingRows()
{
    // Only the sessioninfo table is created, holding sessions 1 to 7, so the run takes the next
    // number, 8.
    TestProfile profile(QStringList{"create table sessioninfo (sessionID int , sessionTitle varchar(100),  "
                                    "time datetime  , primary key(sessionID,sessionTitle,time))"} +
                        sessionsUpTo(7));
    QCOMPARE(currentSessionID, 8);
    voteStore->startTemporarySession();
    // The run's own title, never the previous session's.
    QCOMPARE(currentSessionTitle, QString("temporary stack_8"));
    // The second column is 1 when the row's time lies within 60 seconds of local now, so the start
    // row carries the current time.
    QCOMPARE(storeRows("select sessionTitle, abs(strftime('%s',time)-strftime('%s','now','localtime'))<60 "
                       "from sessioninfo where sessionID=8"),
             QStringList("temporary stack_8|1"));

    // The closing row carries the title the session's rows hold, whatever the console was told.
    // (Rows are keyed by their time to the second, so a close within it replaces the start row.)
    currentSessionTitle = "title 7";
    // The console's title was just set to another session's. Closing now checks that the title
    // written comes from the stored rows, not from the console.
    STORE_OK(voteStore->closeStore(currentSessionID));
    QCOMPARE(storeRows("select distinct sessionTitle from sessioninfo where sessionID=8"),
             QStringList("temporary stack_8"));
    // The seven rows of the earlier sessions stay as they were through start and close.
    QCOMPARE(storeRows("select count(*) from sessioninfo where sessionID<8"), QStringList("7"));
}

void tst_store_sessions::closingRowOnFirstRun()
{
    // Without a start row the closing row carries the run's start-up title, and closing twice
    // within a second does not add a second row.
    TestProfile profile;
    QCOMPARE(currentSessionID, 1);
    STORE_OK(voteStore->closeStore(currentSessionID));
    STORE_OK(voteStore->closeStore(currentSessionID));
    // Grouping by time gives one group per distinct second, and sessionTitle is null must read 0.
    // A count above 1 would mean two rows in one second. Two groups are accepted because the two
    // closes may fall either side of a second boundary.
    const QStringList rows = storeRows("select sessionID, sessionTitle is null, sessionTitle, count(*) "
                                       "from sessioninfo group by time");
    QVERIFY2(rows == QStringList("1|0|temporary stack_1|1") ||
                 rows == (QStringList{"1|0|temporary stack_1|1", "1|0|temporary stack_1|1"}),
             qPrintable(rows.join(',')));
}

void tst_store_sessions::titlesRoundTrip_data()
{
    // addAwkwardTexts supplies the text column fetched below.
    addAwkwardTexts();
}

void tst_store_sessions::titlesRoundTrip()
{
    QFETCH(QString, text);
    TestProfile profile;
    // Session 6 is saved with the awkward title, then the console is moved to 1 with another
    // title. The activation must therefore read both the number and the title back from the store.
    currentSessionID = 6;
    currentSessionTitle = text;
    STORE_OK(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle));
    currentSessionID = 1;
    currentSessionTitle = "other";
    STORE_OK(activateSession(6));
    QCOMPARE(currentSessionID, 6);
    QCOMPARE(currentSessionTitle, text);
    // The store's own thirteen tables and no more: no text ran as a statement.
    QCOMPARE(storeRows("select count(*) from sqlite_master where type='table'"), QStringList("13"));
}

void tst_store_sessions::selectSession_data()
{
    // number is the session activated; expectedId and expectedTitles are the console's session and
    // title afterwards.
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("expectedId");
    QTest::addColumn<QStringList>("expectedTitles");

    QTest::newRow("stored session") << 5 << 5 << QStringList("title 5");
    // Session 7 has two rows with different titles, so either title is accepted.
    QTest::newRow("session with two rows") << 7 << 7 << QStringList{"title 7", "renamed 7"};
    // A number with no stored row is refused, as is 0, and both leave the console on 8 with "title
    // 7".
    QTest::newRow("number without a row") << 42 << 8 << QStringList("title 7");
    QTest::newRow("session 0") << 0 << 8 << QStringList("title 7");
}

void tst_store_sessions::selectSession()
{
    QFETCH(int, number);
    QFETCH(int, expectedId);
    QFETCH(QStringList, expectedTitles);
    TestProfile profile;
    // The rows go into the file after the profile is set up. The console state is then set by hand
    // to 8 and "title 7", which a refused number must leave as it is.
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(7));
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into sessioninfo values (7, 'renamed 7', '2026-01-07 11:00:00')"});
    currentSessionID = 8;
    currentSessionTitle = "title 7";

    // Success is expected exactly when expectedId equals the number asked for: 5 and 7 succeed, 42
    // and 0 are refused.
    QCOMPARE(activateSession(number).ok(), expectedId == number);
    QCOMPARE(currentSessionID, expectedId);
    // contains rather than equality lets session 7 end on either of its two titles.
    QVERIFY2(expectedTitles.contains(currentSessionTitle), qPrintable(currentSessionTitle));
}

void tst_store_sessions::addSessionTwice_data()
{
    // stored is how many sessions sessionsUpTo writes; added lists the sessioninfo rows expected
    // above that number.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("added");
    // With sessions 1 to 8 stored, the two adds take 9 and 10.
    QTest::newRow("sessions 1 to 8 stored") << 8 << QStringList{"9|new session", "10|new session"};
    // The run holds number 1 from its start, before its start row is written.
    QTest::newRow("no session stored") << 0 << QStringList{"2|new session", "3|new session"};
}

void tst_store_sessions::addSessionTwice()
{
    QFETCH(int, stored);
    QFETCH(QStringList, added);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(stored));
    // The console is set to session 3 by hand, and the checks after the adds show that adding
    // sessions does not switch the console to them.
    currentSessionID = 3;
    currentSessionTitle = "title 3";

    STORE_OK(database::addSession());
    STORE_OK(database::addSession());
    // The is null clause catches a row written without a number, which would then appear in the
    // list and fail the comparison.
    QCOMPARE(storeRows(QString("select sessionID, sessionTitle from sessioninfo where sessionID>%1 or sessionID is "
                               "null order by 1")
                           .arg(stored)),
             added);
    QCOMPARE(currentSessionID, 3);
    QCOMPARE(currentSessionTitle, QString("title 3"));
}

void tst_store_sessions::mergeMovesVotes_data()
{
    // Each row gives the layout, the votes to seed, and the expected votes after session 3 is
    // merged into session 5.
    addLayoutColumn();
    QTest::addColumn<QStringList>("votes");
    QTest::addColumn<QStringList>("expected");

    // Session 3 holds votes on questions 1 and 2, session 5 one vote on question 2, and session 4
    // one vote the merge must leave alone. Under session 5, voter 17's question 1 becomes 3 and
    // voter 18's question 2 becomes 4.
    const QStringList plain{vote(17, 1, 3, 1, "10:00:00"), vote(18, 2, 3, 2, ""), vote(20, 2, 5, 1, "10:00:00"),
                            vote(21, 2, 4, 1, "10:00:00")};
    // The source's questions follow the target's highest number (2), each with its own votes.
    const QStringList plainMerged{"21|2|4|0|1", "20|2|5|0|1", "17|3|5|0|1", "18|4|5|0|2"};
    QTest::newRow("no shared question, keyed by session") << true << plain << plainMerged;
    QTest::newRow("no shared question, earlier runs' key") << false << plain << plainMerged;

    // Every vote of both sessions is kept, whatever its time. Session 5's votes stay on questions
    // 1 and 2 while session 3's move to 3 and 4, so voter 17 keeps both its vote 4 on question 1
    // and its vote 1 on question 3.
    QTest::newRow("shared questions, keyed by session")
        << true
        << QStringList{vote(17, 1, 3, 1, "10:00:05"), vote(17, 1, 5, 4, "10:00:00"), // source later: source's
                       vote(18, 1, 3, 2, "10:00:00"), vote(18, 1, 5, 3, "10:00:09"), // target later: target's
                       vote(19, 2, 3, 3, "10:00:00"), vote(19, 2, 5, 4, "10:00:00"), // same time: target's
                       vote(22, 2, 3, 2, "10:00:00"), vote(22, 2, 5, 1, ""),         // no time counts as earliest
                       vote(20, 2, 3, 1, ""), vote(21, 2, 4, 1, "10:00:00")}
        << QStringList{"21|2|4|0|1", "17|1|5|0|4", "18|1|5|0|3", "19|2|5|0|4", "22|2|5|0|1",
                       "17|3|5|0|1", "18|3|5|0|2", "19|4|5|0|3", "20|4|5|0|1", "22|4|5|0|2"};
}

void tst_store_sessions::mergeMovesVotes()
{
    QFETCH(bool, keyedBySession);
    QFETCH(QStringList, votes);
    QFETCH(QStringList, expected);
    // votesTable gives the chosen layout, then sessions 1 to 6 and the row's votes are written
    // into the file.
    TestProfile profile({votesTable(keyedBySession)});
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(6) + votes);
    // Session 3 also gets a second title row, one question row and an attendant. Each of these
    // must end up under session 5 or be gone.
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into sessioninfo values (3, 'temporary stack_3', '2026-01-03 09:00:00')",
                            "insert into sessionquestions values (1, 1, 3, 0, 'question', 0, 0, -1, 0, 0)",
                            "insert into attendantsInfo values ('u1', 'Sara', 'Lind', 3, null)"});

    STORE_OK(database::mergeSessions(3, 5));

    QCOMPARE(storeRows(allVotes), expected);
    // Every row of session 3 leaves sessioninfo, both of its title rows included.
    QCOMPARE(storeRows("select distinct sessionID from sessioninfo order by 1"),
             (QStringList{"1", "2", "4", "5", "6"}));
    // Session 5 has no question rows of its own, yet the moved question 1 becomes 3. This matches
    // the numbering its votes got, above session 5's highest voted question, 2.
    QCOMPARE(storeRows("select sessionID,questionID from sessionquestions"), QStringList("5|3"));
    QCOMPARE(storeRows("select sessionID from attendantsInfo"), QStringList("5"));
}

void tst_store_sessions::mergeIntoItselfChangesNothing()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), threeFullSessions());
    // The dump of all four tables taken before the call is the reference; a refused self-merge
    // must leave every row as it was.
    const QStringList before = dumpAll(profile.storeFile());
    QVERIFY(!database::mergeSessions(4, 4).ok());
    QCOMPARE(dumpAll(profile.storeFile()), before);
}

void tst_store_sessions::removeTakesEverythingOfTheSession_data()
{
    // Both layouts run the same removal.
    addLayoutColumn();
    QTest::newRow("keyed by session") << true;
    QTest::newRow("earlier runs' key") << false;
}

void tst_store_sessions::removeTakesEverythingOfTheSession()
{
    QFETCH(bool, keyedBySession);
    TestProfile profile({votesTable(keyedBySession)});
    // An extra vote from voter 30 on question 2 of session 5, with no time, gives the removal a
    // second question's vote to take.
    TestProfile::runOnFile(profile.storeFile(), threeFullSessions() << vote(30, 2, 5, 1, ""));
    // The other sessions' rows are captured before the removal, ordered on the first three columns
    // so the comparison does not depend on storage order.
    QStringList others;
    for (const QString &table : storedTables)
        others << storeRows("select * from " + table + " where sessionID<>5 order by 1,2,3");

    STORE_OK(database::deleteSession(5));

    QStringList othersAfter;
    for (const QString &table : storedTables) {
        // No table may keep any row of session 5.
        QCOMPARE(storeRows("select count(*) from " + table + " where sessionID=5"), QStringList("0"));
        othersAfter << storeRows("select * from " + table + " where sessionID<>5 order by 1,2,3");
    }
    QCOMPARE(othersAfter, others);

    // The removed number is not handed out again.
    int added = 0;
    // Only sessions 3 and 4 are left, so a number derived from the remaining rows alone would be
    // 5; getting 6 shows the removed number is skipped.
    STORE_OK(database::addSession(&added));
    QCOMPARE(added, 6);
    QCOMPARE(storeRows("select count(*) from sessioninfo where sessionID=5"), QStringList("0"));
}

void tst_store_sessions::failedMergeOrRemoveKeepsEverything_data()
{
    // merge true merges 3 into 5, false removes 4. fault is either a trigger statement or one of
    // the words locked and read-only.
    QTest::addColumn<bool>("merge"); // else remove session 4
    QTest::addColumn<QString>("fault");

    // A before trigger that raises abort makes every statement of that kind on that table fail.
    // The operation is then refused at whichever step first issues one.
    const QString raise = "create trigger fault before %1 begin select raise(abort, 'refused'); end";
    QTest::newRow("merge, votes cannot move") << true << raise.arg("update on sessionvotes");
    QTest::newRow("merge, session rows cannot go") << true << raise.arg("delete on sessioninfo");
    QTest::newRow("merge, file locked") << true << "locked";
    QTest::newRow("merge, read-only file") << true << "read-only";
    QTest::newRow("remove, attendants cannot go") << false << raise.arg("delete on attendantsInfo");
    QTest::newRow("remove, session rows cannot go") << false << raise.arg("delete on sessioninfo");
    QTest::newRow("remove, file locked") << false << "locked";
    QTest::newRow("remove, read-only file") << false << "read-only";
}

void tst_store_sessions::failedMergeOrRemoveKeepsEverything()
{
    QFETCH(bool, merge);
    QFETCH(QString, fault);
    TestProfile profile;
    // Session 3 and 5 share a question, so a merge has a vote to drop before it moves the rest.
    TestProfile::runOnFile(profile.storeFile(), threeFullSessions() << vote(15, 1, 3, 2, "10:00:09"));
    const QStringList before = dumpAll(profile.storeFile());

    // The lock lives in a unique_ptr so it can be released at a chosen point; reset frees it.
    std::unique_ptr<StoreLock> lock;
    if (fault == "locked") {
        // The 50 ms busy timeout makes a write blocked by the lock give up quickly instead of
        // waiting.
        QVERIFY(reopenStore("QSQLITE_BUSY_TIMEOUT=50"));
        lock.reset(new StoreLock(profile.storeFile()));
        QVERIFY(lock->isHeld());
    } else if (fault == "read-only") {
        QVERIFY(reopenStore("QSQLITE_OPEN_READONLY"));
    } else {
        TestProfile::runOnFile(profile.storeFile(), {fault});
    }

    // Every refusal is reported, with nothing changed.
    if (merge)
        QVERIFY(!database::mergeSessions(3, 5).ok());
    else
        QVERIFY(!database::deleteSession(4).ok());
    // Releasing the lock here lets dumpAll read the file.
    lock.reset();

    QCOMPARE(dumpAll(profile.storeFile()), before);
    // The store can still write afterwards: no transaction was left open.
    if (fault != "read-only") {
        // The trigger is dropped first so the follow-up write is not refused by it.
        TestProfile::runOnFile(profile.storeFile(), {"drop trigger if exists fault"});
        // Sessions 3 to 5 are stored, so the added session is 6, whichever operation was refused.
        STORE_OK(database::addSession());
        QCOMPARE(storeRows("select count(*) from sessioninfo where sessionID=6"), QStringList("1"));
    }
}

void tst_store_sessions::sessionNumbersNeverComeBack_data()
{
    // seed is the file the profile starts on; the script runs after the run's start row is
    // written.
    QTest::addColumn<QStringList>("seed");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("run");   // the number of the run after the script
    QTest::addColumn<int>("added"); // then the number Add session gives

    // Sessions 1 and 2 stored, 2 with a vote; the run is session 3.
    const QStringList lectures = laterTables + sessionsUpTo(2) << vote(5, 0, 2, 1, "10:00:00");
    // Number 3 was used by the run, so even after its rows are merged away and removed, the
    // restarted run takes 4 and the add gives 5.
    QTest::newRow("merge 2 into 3, remove 3, restart") << lectures << "merge 2 3; remove 3; restart" << 4 << 5;
    QTest::newRow("the run's session removed, restart") << lectures << "remove 3; restart" << 4 << 5;
    QTest::newRow("the run's session merged into 2, restart") << lectures << "merge 3 2; restart" << 4 << 5;
    // Rows in the key, settings and handset tables count as well. A key naming session 7 makes the
    // run 8 and the add 9, with no script run.
    QTest::newRow("an answer key names session 7")
        << (lectures + QStringList("insert into questionKeys values (7, 0, '1', 0, 0)")) << "" << 8 << 9;
    QTest::newRow("settings name session 6")
        << (lectures + QStringList("insert into sessionSettings values (6, 1, 1, 0, 0)")) << "" << 7 << 8;
    QTest::newRow("a loaner names session 9")
        << (lectures + QStringList("insert into sessionHandsets values (9, 4, 'u1', '')")) << "" << 10 << 11;
}

void tst_store_sessions::sessionNumbersNeverComeBack()
{
    QFETCH(QStringList, seed);
    QFETCH(QString, script);
    QFETCH(int, run);
    QFETCH(int, added);
    TestProfile profile(seed);
    // The start row is written to the file first, so the run's number is recorded before the
    // script removes or merges it.
    voteStore->startTemporarySession();
    QVERIFY(voteStore->flushVotes());
    runScript(script);
    QCOMPARE(currentSessionID, run);
    int next = 0;
    STORE_OK(database::addSession(&next));
    QCOMPARE(next, added);
    // A restart after the removal of the added one does not bring it back either.
    STORE_OK(database::deleteSession(next));
    restart();
    QCOMPARE(currentSessionID, added + 1);
}

void tst_store_sessions::preparedQuestionsJoinTheRunsSession()
{
    // Questions with their key downloaded for "the next session" wait under the highest session
    // row plus one (3), which is now a used number: they move into the run's session.
    TestProfile profile(laterTables + sessionsUpTo(2)
                                        << "insert into sessionquestions values (1, 0, 3, 0, 'prepared', 0, 0, -1, 0, 0)"
                                        << "insert into sessionquestions values (2, 0, 3, 1, 'yes', 1, 0, -1, 0, 0)"
                                        << "insert into questionKeys values (3, 0, '1', 0, 0)"
                                        << "insert into sessionquestions values (3, 0, 7, 0, 'other', 0, 0, -1, 0, 0)");
    // The question row under session 7 makes 7 a used number, so the run takes 8. That row stays
    // under 7 while the prepared rows under 3 move.
    QCOMPARE(currentSessionID, 8);
    QCOMPARE(storeRows("select sessionID,questionID,choiceno,text from sessionquestions order by 1,3"),
             (QStringList{"7|0|0|other", "8|0|0|prepared", "8|0|1|yes"}));
    // The prepared key moves with its questions, from session 3 to 8.
    QCOMPARE(storeRows("select sessionID,questionID,correctChoices from questionKeys"), QStringList("8|0|1"));
    // Only once: the next run finds nothing waiting under the highest row plus one.
    voteStore->startTemporarySession();
    QVERIFY(voteStore->flushVotes());
    restart();
    QCOMPARE(currentSessionID, 9);
    QCOMPARE(storeRows("select count(*) from sessionquestions where sessionID=8"), QStringList("2"));
}

void tst_store_sessions::questionNumbersNeverComeBack_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("questions"); // session 1's after the script and an added question

    // Session 1 holds questions 0-2; question 2 has an answer key and no votes.
    QTest::newRow("highest deleted") << "delete 1 2" << QStringList{"0|q0", "1|q1", "3|added"};
    QTest::newRow("highest deleted, restart") << "delete 1 2; restart" << QStringList{"0|q0", "1|q1", "3|added"};
    // With every question gone, the added question still takes 3.
    QTest::newRow("all deleted") << "delete 1 0; delete 1 1; delete 1 2" << QStringList{"3|added"};
    // Each move by +1 swaps a question with the next one. q0 goes to 1 and then to 2, leaving q1,
    // q2, q0 and then the added 3.
    QTest::newRow("moved twice") << "move 1 0 1; move 1 1 1" << QStringList{"0|q1", "1|q2", "2|q0", "3|added"};
    // Session 2's question 0 and session 1's 0-2 (as 1-3) are copied back above session 1's highest (2).
    QTest::newRow("merged into 2, copied back")
        << "merge 1 2; copy 2 1" << QStringList{"3|other", "4|q0", "5|q1", "6|q2", "7|added"};
}

void tst_store_sessions::questionNumbersNeverComeBack()
{
    QFETCH(QString, script);
    QFETCH(QStringList, questions);
    // Question 2 holds session 1's only answer key.
    QStringList seed = laterTables + sessionsUpTo(2) << "insert into questionKeys values (1, 2, '1', 0, 0)";
    for (int q = 0; q <= 2; ++q)
        seed << QString("insert into sessionquestions values (%1, %1, 1, 0, 'q%1', 0, 0, -1, 0, 0)").arg(q);
    // Session 2 has a single question, 0, so a merge into it has a question number to follow.
    seed << "insert into sessionquestions values (9, 0, 2, 0, 'other', 0, 0, -1, 0, 0)";
    TestProfile profile(seed);
    // Every row ends by adding a question to session 1.
    runScript(script + "; add 1");
    // The parent=0 filter keeps question rows only, and every seeded row has parent 0.
    QCOMPARE(storeRows("select questionID,text from sessionquestions where sessionID=1 and parent=0 order by 1"),
             questions);
    // The added question never carries a key left by an earlier holder of its number.
    QCOMPARE(storeRows("select count(*) from questionKeys where sessionID=1 and questionID=(select max(questionID) "
                       "from sessionquestions where sessionID=1)"),
             QStringList("0"));
}

void tst_store_sessions::keysSettingsAndLoanersFollow_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("keys");     // session|question|key
    QTest::addColumn<QStringList>("settings"); // session|anonymous
    QTest::addColumn<QStringList>("loaners");  // session|handset|person

    // settings and loaners hold the seeded values, which moves, deletes and copies must leave
    // unchanged.
    const QStringList settings{"1|1", "2|0"};
    const QStringList loaners{"1|5|u5", "1|6|u6", "2|5|u9"};
    // Moving question 0 down swaps it with question 1, and keys A and B swap with them.
    QTest::newRow("move down") << "move 1 0 1" << QStringList{"1|0|B", "1|1|A", "1|2|C", "2|0|D"} << settings << loaners;
    // Moving question 2 up swaps it with question 1, so C and B change places.
    QTest::newRow("move up") << "move 1 2 -1" << QStringList{"1|0|A", "1|1|C", "1|2|B", "2|0|D"} << settings << loaners;
    // Deleting question 2 takes key C, and the added question 3 gets no key.
    QTest::newRow("delete, then add") << "delete 1 2; add 1" << QStringList{"1|0|A", "1|1|B", "2|0|D"} << settings
                                      << loaners;
    // Session 1's questions follow session 2's highest number; session 2's settings and loaner win.
    QTest::newRow("merge 1 into 2") << "merge 1 2" << QStringList{"2|0|D", "2|1|A", "2|2|B", "2|3|C"}
                                    << QStringList{"2|0"} << QStringList{"2|5|u9", "2|6|u6"};
    QTest::newRow("copy 1 into 2") << "copy 1 2"
                                   << QStringList{"1|0|A", "1|1|B", "1|2|C", "2|0|D", "2|1|A", "2|2|B", "2|3|C"}
                                   << settings << loaners;
    // Removing session 1 takes its keys, its settings and both of its loaners.
    QTest::newRow("remove 1") << "remove 1" << QStringList{"2|0|D"} << QStringList{"2|0"} << QStringList{"2|5|u9"};
}

void tst_store_sessions::keysSettingsAndLoanersFollow()
{
    QFETCH(QString, script);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, loaners);
    QStringList seed = laterTables + sessionsUpTo(2);
    for (int q = 0; q <= 2; ++q)
        seed << QString("insert into sessionquestions values (%1, %1, 1, 0, 'q%1', 0, 0, -1, 0, 0)").arg(q)
             << QString("insert into questionKeys values (1, %1, '%2', 0, 0)").arg(q).arg(QChar('A' + q));
    seed << "insert into sessionquestions values (9, 0, 2, 0, 'other', 0, 0, -1, 0, 0)"
         << "insert into questionKeys values (2, 0, 'D', 0, 0)"
         << "insert into sessionSettings values (1, 1, 1, 0, 0)" << "insert into sessionSettings values (2, 0, 1, 0, 0)"
         << "insert into sessionHandsets values (1, 5, 'u5', '')" << "insert into sessionHandsets values (1, 6, 'u6', '')"
         << "insert into sessionHandsets values (2, 5, 'u9', '')";
    TestProfile profile(seed);
    runScript(script);
    QCOMPARE(storeRows("select sessionID,questionID,correctChoices from questionKeys order by 1,2"), keys);
    QCOMPARE(storeRows("select sessionID,anonymous from sessionSettings order by 1"), settings);
    QCOMPARE(storeRows("select sessionID,handsetNumber,uniqueID from sessionHandsets order by 1,2"), loaners);
    // Every key still belongs to a question of its session.
    QCOMPARE(storeRows("select count(*) from questionKeys as K where not exists (select 1 from sessionquestions as Q "
                       "where Q.sessionID=K.sessionID and Q.questionID=K.questionID)"),
             QStringList("0"));
}

// QTEST_GUILESS_MAIN builds a core application without a GUI, so the event-loop calls in the tests
// work without a display.
QTEST_GUILESS_MAIN(tst_store_sessions)
#include "tst_store_sessions.moc"

// Session operations of the store: the start-up and closing rows, making a stored session
// active, adding, removing and merging sessions, on both layouts of the votes table.

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/activation.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

const QString allVotes = "select voterID,questionID,sessionID,questionMode,vote from sessionvotes order by 3,2,1";
const QStringList storedTables = {"sessionvotes", "sessioninfo", "sessionquestions", "attendantsInfo"};

QStringList sessionsUpTo(int last)
{
    QStringList rows;
    for (int n = 1; n <= last; ++n)
        rows << QString("insert into sessioninfo values (%1, 'title %1', '2026-01-0%1 10:00:00')").arg(n);
    return rows;
}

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

QStringList dumpAll(const QString &file)
{
    QStringList rows;
    for (const QString &table : storedTables)
        rows << table << TestProfile::dumpTable(file, table);
    return rows;
}

void addLayoutColumn()
{
    QTest::addColumn<bool>("keyedBySession");
}

} // namespace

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
};

void tst_store_sessions::startAndClosingRows()
{
    TestProfile profile(QStringList{"create table sessioninfo (sessionID int , sessionTitle varchar(100),  "
                                    "time datetime  , primary key(sessionID,sessionTitle,time))"} +
                        sessionsUpTo(7));
    QCOMPARE(currentSessionID, 8);
    voteStore->startTemporarySession();
    QCOMPARE(currentSessionTitle, QString("title 7"));
    QCOMPARE(storeRows("select sessionTitle, abs(strftime('%s',time)-strftime('%s','now','localtime'))<60 "
                       "from sessioninfo where sessionID=8"),
             QStringList("temporary stack_8|1"));

    STORE_OK(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle));
    QCOMPARE(storeRows("select sessionTitle from sessioninfo where sessionID=8 order by 1"),
             (QStringList{"temporary stack_8", "title 7"}));
    QCOMPARE(storeRows("select count(*) from sessioninfo"), QStringList("9"));
}

void tst_store_sessions::closingRowOnFirstRun()
{
    // The first run has no stored title: the closing row carries an empty one, and closing twice
    // within a second does not add a second row.
    TestProfile profile;
    QCOMPARE(currentSessionID, 1);
    STORE_OK(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle));
    STORE_OK(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle));
    const QStringList rows = storeRows("select sessionID, sessionTitle is null, sessionTitle, count(*) "
                                       "from sessioninfo group by time");
    QVERIFY2(rows == QStringList("1|0||1") || rows == (QStringList{"1|0||1", "1|0||1"}), qPrintable(rows.join(',')));
}

void tst_store_sessions::titlesRoundTrip_data()
{
    addAwkwardTexts();
}

void tst_store_sessions::titlesRoundTrip()
{
    QFETCH(QString, text);
    TestProfile profile;
    currentSessionID = 6;
    currentSessionTitle = text;
    STORE_OK(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle));
    currentSessionID = 1;
    currentSessionTitle = "other";
    STORE_OK(activateSession(6));
    QCOMPARE(currentSessionID, 6);
    QCOMPARE(currentSessionTitle, text);
    QCOMPARE(storeRows("select count(*) from sqlite_master where type='table'"), QStringList("9"));
}

void tst_store_sessions::selectSession_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("expectedId");
    QTest::addColumn<QStringList>("expectedTitles");

    QTest::newRow("stored session") << 5 << 5 << QStringList("title 5");
    QTest::newRow("session with two rows") << 7 << 7 << QStringList{"title 7", "renamed 7"};
    QTest::newRow("number without a row") << 42 << 8 << QStringList("title 7");
    QTest::newRow("session 0") << 0 << 8 << QStringList("title 7");
}

void tst_store_sessions::selectSession()
{
    QFETCH(int, number);
    QFETCH(int, expectedId);
    QFETCH(QStringList, expectedTitles);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(7));
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into sessioninfo values (7, 'renamed 7', '2026-01-07 11:00:00')"});
    currentSessionID = 8;
    currentSessionTitle = "title 7";

    QCOMPARE(activateSession(number).ok(), expectedId == number);
    QCOMPARE(currentSessionID, expectedId);
    QVERIFY2(expectedTitles.contains(currentSessionTitle), qPrintable(currentSessionTitle));
}

void tst_store_sessions::addSessionTwice_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("sessions 1 to 8 stored") << 8 << QStringList{"9|new session", "10|new session"};
    QTest::newRow("no session stored") << 0 << QStringList{"1|new session", "2|new session"};
}

void tst_store_sessions::addSessionTwice()
{
    QFETCH(int, stored);
    QFETCH(QStringList, added);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(stored));
    currentSessionID = 3;
    currentSessionTitle = "title 3";

    STORE_OK(database::addSession());
    STORE_OK(database::addSession());
    QCOMPARE(storeRows(QString("select sessionID, sessionTitle from sessioninfo where sessionID>%1 or sessionID is "
                               "null order by 1")
                           .arg(stored)),
             added);
    QCOMPARE(currentSessionID, 3);
    QCOMPARE(currentSessionTitle, QString("title 3"));
}

void tst_store_sessions::mergeMovesVotes_data()
{
    addLayoutColumn();
    QTest::addColumn<QStringList>("votes");
    QTest::addColumn<QStringList>("expected");

    const QStringList plain{vote(17, 1, 3, 1, "10:00:00"), vote(18, 2, 3, 2, ""), vote(20, 2, 5, 1, "10:00:00"),
                            vote(21, 2, 4, 1, "10:00:00")};
    // The source's questions follow the target's highest number (2), each with its own votes.
    const QStringList plainMerged{"21|2|4|0|1", "20|2|5|0|1", "17|3|5|0|1", "18|4|5|0|2"};
    QTest::newRow("no shared question, keyed by session") << true << plain << plainMerged;
    QTest::newRow("no shared question, earlier runs' key") << false << plain << plainMerged;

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
    TestProfile profile({votesTable(keyedBySession)});
    TestProfile::runOnFile(profile.storeFile(), sessionsUpTo(6) + votes);
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into sessioninfo values (3, 'temporary stack_3', '2026-01-03 09:00:00')",
                            "insert into sessionquestions values (1, 1, 3, 0, 'question', 0, 0, -1, 0, 0)",
                            "insert into attendantsInfo values ('u1', 'Sara', 'Lind', 3, null)"});

    STORE_OK(database::mergeSessions(3, 5));

    QCOMPARE(storeRows(allVotes), expected);
    QCOMPARE(storeRows("select distinct sessionID from sessioninfo order by 1"),
             (QStringList{"1", "2", "4", "5", "6"}));
    QCOMPARE(storeRows("select sessionID,questionID from sessionquestions"), QStringList("5|3"));
    QCOMPARE(storeRows("select sessionID from attendantsInfo"), QStringList("5"));
}

void tst_store_sessions::mergeIntoItselfChangesNothing()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), threeFullSessions());
    const QStringList before = dumpAll(profile.storeFile());
    QVERIFY(!database::mergeSessions(4, 4).ok());
    QCOMPARE(dumpAll(profile.storeFile()), before);
}

void tst_store_sessions::removeTakesEverythingOfTheSession_data()
{
    addLayoutColumn();
    QTest::newRow("keyed by session") << true;
    QTest::newRow("earlier runs' key") << false;
}

void tst_store_sessions::removeTakesEverythingOfTheSession()
{
    QFETCH(bool, keyedBySession);
    TestProfile profile({votesTable(keyedBySession)});
    TestProfile::runOnFile(profile.storeFile(), threeFullSessions() << vote(30, 2, 5, 1, ""));
    QStringList others;
    for (const QString &table : storedTables)
        others << storeRows("select * from " + table + " where sessionID<>5 order by 1,2,3");

    STORE_OK(database::deleteSession(5));

    QStringList othersAfter;
    for (const QString &table : storedTables) {
        QCOMPARE(storeRows("select count(*) from " + table + " where sessionID=5"), QStringList("0"));
        othersAfter << storeRows("select * from " + table + " where sessionID<>5 order by 1,2,3");
    }
    QCOMPARE(othersAfter, others);

    // The highest number, allocated again, starts empty.
    STORE_OK(database::addSession());
    QCOMPARE(storeRows("select sessionTitle from sessioninfo where sessionID=5"), QStringList("new session"));
}

void tst_store_sessions::failedMergeOrRemoveKeepsEverything_data()
{
    QTest::addColumn<bool>("merge"); // else remove session 4
    QTest::addColumn<QString>("fault");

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

    std::unique_ptr<StoreLock> lock;
    if (fault == "locked") {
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
    lock.reset();

    QCOMPARE(dumpAll(profile.storeFile()), before);
    // The store can still write afterwards: no transaction was left open.
    if (fault != "read-only") {
        TestProfile::runOnFile(profile.storeFile(), {"drop trigger if exists fault"});
        STORE_OK(database::addSession());
        QCOMPARE(storeRows("select count(*) from sessioninfo where sessionID=6"), QStringList("1"));
    }
}

QTEST_GUILESS_MAIN(tst_store_sessions)
#include "tst_store_sessions.moc"

// Opening the vote store: folder and file, the five tables, the run's session number,
// and what happens when the file or folder cannot be used.

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/state.h"
#include "stdoutcapture.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// The five tables whose rows must survive reopening; the other two tables the store creates are
// checked only for their layout on a first run.
const QStringList tables = {"sessionvotes", "sessioninfo", "sessionquestions", "attendantsInfo", "sessionAttendants"};

// The vote key here leaves out sessionID, so one voter answering the same question in two sessions
// would collide; the tests expect opening such a file to convert it.
const QStringList oldLayoutTables = {
    "create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID))",
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))",
};

// Differs from the earlier layout only in the vote key, which now includes sessionID.
const QStringList currentLayoutTables = {
    "create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID,sessionID))",
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))",
};

// Sessions 1 to 7, plus a second row for session 7 under a temporary title; the sessioninfo key
// includes title and time, so the repeated number is accepted, and the highest number is still 7,
// so the next run must get 8.
QStringList sessionsUpTo7()
{
    QStringList rows;
    for (int n = 1; n <= 7; ++n)
        rows << QString("insert into sessioninfo values (%1, 'title %1', '2026-01-0%1 10:00:00')").arg(n);
    rows << "insert into sessioninfo values (7, 'temporary stack_7', '2026-01-07 09:00:00')";
    return rows;
}

// Reads a table's stored CREATE text through its own named connection, so the store's own
// connection is left alone; returns an empty string when the table is absent or the file cannot be
// read.
QString tableSql(const QString &file, const QString &table)
{
    QString sql;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "schema");
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        // The name is pasted into the SQL as is, so only the fixed names used by these tests
        // belong here.
        q.exec("select sql from sqlite_master where type='table' and name='" + table + "'");
        if (q.next())
            sql = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("schema");
    return sql;
}

} // namespace

class tst_store_open : public QObject
{
    Q_OBJECT
private slots:
    void firstRunCreatesFolderFileAndTables();
    void existingFileGivesNextSession_data();
    void existingFileGivesNextSession();
    void unusableStoreStillStarts_data();
    void unusableStoreStillStarts();
    void unsetProfileFallsBackToHome();
    void earlierLayoutIsConvertedAfterBackup_data();
    void earlierLayoutIsConvertedAfterBackup();
    void lockedAtStartNeverReusesASession();
};

void tst_store_open::firstRunCreatesFolderFileAndTables()
{
    // Captures everything printed while the profile opens, so the open message can be matched
    // exactly, newline included.
    StdoutCapture out;
    TestProfile profile;
    QVERIFY(QFile::exists(profile.storeFile()));
    QVERIFY(out.text().contains("DB is openned!\n"));
    QVERIFY(voteStore->openProblem().isEmpty());
    QCOMPARE(currentSessionID, 1);
    QCOMPARE(currentSessionTitle, QString("temporary stack_1"));

    // SQLite keeps the table text as written, apart from normalising the leading CREATE TABLE and
    // dropping IF NOT EXISTS, so any change of spacing in the store's SQL fails these comparisons.
    QCOMPARE(tableSql(profile.storeFile(), "sessionvotes"),
             QString("CREATE TABLE sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
                     "submissionTime datetime, primary key(voterID,questionID,sessionID))"));
    QCOMPARE(tableSql(profile.storeFile(), "sessioninfo"),
             QString("CREATE TABLE sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
                     "primary key(sessionID,sessionTitle,time))"));
    QCOMPARE(tableSql(profile.storeFile(), "sessionquestions"),
             QString("CREATE TABLE sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,"
                     "text varchar(100),  parent int ,mode int, validityTime int, minVal int, maxVal int , "
                     "primary key(questionID,sessionID,choiceno))"));
    QCOMPARE(tableSql(profile.storeFile(), "attendantsInfo"),
             QString("CREATE TABLE attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), "
                     "lastname varchar(30) , sessionID int, time datetime , primary key(uniqueID,sessionID))"));
    QCOMPARE(tableSql(profile.storeFile(), "sessionAttendants"),
             QString("CREATE TABLE sessionAttendants (id INTEGER, attendantID int  primary key,  isReady int)"));
    QCOMPARE(tableSql(profile.storeFile(), "handsetAssignments"),
             QString("CREATE TABLE handsetAssignments (uniqueID varchar(100) primary key, handsetNumber int)"));
    QCOMPARE(tableSql(profile.storeFile(), "usedNumbers"),
             QString("CREATE TABLE usedNumbers (sessionID integer primary key, highestQuestion integer not null "
                     "default -1)"));
    // The run's number is recorded before anything else is written.
    QCOMPARE(storeRows("select sessionID, highestQuestion from usedNumbers"), QStringList("1|-1"));
    // The version lives in the file's header, where earlier tools that read the file never look.
    QCOMPARE(storeRows("PRAGMA user_version"), QStringList("2"));
}

void tst_store_open::existingFileGivesNextSession_data()
{
    QTest::addColumn<QStringList>("seed");
    // Voter 5 on question 1 in both sessions 7 and 6 can only exist under the three-column key, so
    // this row proves the current layout is left working.
    QTest::newRow("current layout")
        << (currentLayoutTables + sessionsUpTo7()
            << "insert into sessionvotes values (5, 1, 7, 0, 3, '2026-01-07 10:01:00')"
            << "insert into sessionvotes values (5, 1, 6, 0, 2, '2026-01-06 10:01:00')");
    // Under the old two-column key the same seed uses different voters, so the inserts do not
    // collide before conversion.
    QTest::newRow("old two-column vote key")
        << (oldLayoutTables + sessionsUpTo7()
            << "insert into sessionvotes values (5, 1, 7, 0, 3, '2026-01-07 10:01:00')"
            << "insert into sessionvotes values (6, 1, 2, 0, 1, '2026-01-02 10:01:00')");
}

void tst_store_open::existingFileGivesNextSession()
{
    QFETCH(QStringList, seed);
    // The seed is also built in a separate file so the rows and vote layout can be recorded before
    // the store touches its own copy.
    QTemporaryDir seedDir;
    const QString seedFile = seedDir.filePath("seed.db");
    TestProfile::runOnFile(seedFile, seed);
    QMap<QString, QStringList> before; // the tables the file already had
    for (const QString &table : tables)
        if (!tableSql(seedFile, table).isEmpty())
            before[table] = TestProfile::dumpTable(seedFile, table);
    const QString voteLayout = tableSql(seedFile, "sessionvotes");

    TestProfile profile(seed);
    QCOMPARE(currentSessionID, 8);
    // The run's own title, never that of the session before it.
    QCOMPARE(currentSessionTitle, QString("temporary stack_8"));
    // Each table the seed had must dump identically after opening; tables created by the store
    // itself are not compared.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(TestProfile::dumpTable(profile.storeFile(), it.key()), it.value());
    // Earlier files are converted to the session key; the rows stay as they were.
    QVERIFY2(voteLayout.contains("primary key(voterID,questionID") &&
                 tableSql(profile.storeFile(), "sessionvotes").contains("primary key(voterID,questionID,sessionID)"),
             qPrintable(tableSql(profile.storeFile(), "sessionvotes")));
}

void tst_store_open::unusableStoreStillStarts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("corrupt file") << "corrupt";
    QTest::newRow("file is a folder") << "folder";
    QTest::newRow("profile folder cannot be created") << "nofolder";
}

void tst_store_open::unusableStoreStillStarts()
{
    QFETCH(QString, kind);
    // Three ways the store can be unusable: garbage bytes at the store path, a folder at that
    // path, or a profile path that is a plain file, so no folder can be made under it.
    QTemporaryDir dir;
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    // The bytes come from a fixed formula, so the later comparison can prove the file was neither
    // rewritten nor truncated.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) % 251);
    const QString file = dir.path() + "/quorix/quorix.db";
    if (kind == "corrupt") {
        QDir().mkpath(dir.path() + "/quorix");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    } else if (kind == "folder") {
        QDir().mkpath(file);
    }
    if (kind == "nofolder") {
        QFile blocker(dir.path() + "/plainfile");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        qputenv("USERPROFILE", (dir.path() + "/plainfile").toUtf8());
    } else {
        qputenv("USERPROFILE", dir.path().toUtf8());
    }

    createConsoleObjects();
    const QString problem = voteStore->openProblem();
    const int session = currentSessionID;
    voteStore->startTemporarySession();
    // Saving must succeed exactly when no open problem was reported; since every case here is
    // unusable, the save is expected to fail rather than crash.
    QCOMPARE(voteStore->saveSessionInfo(currentSessionID, currentSessionTitle).ok(), problem.isEmpty());
    destroyConsoleObjects();
    // The environment is restored before any check below can return early and leave the fake
    // profile in place for later tests.
    qputenv("USERPROFILE", oldProfile);

    QVERIFY2(!problem.isEmpty(), "the operator is not told why the store is unusable");
    // With no readable store the run still starts, taking session 1.
    QCOMPARE(session, 1);
    if (kind == "corrupt") {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
    }
    if (kind == "nofolder")
        QVERIFY(problem.contains("folder"));
}

void tst_store_open::unsetProfileFallsBackToHome()
{
#ifdef Q_OS_WIN
    // On Windows the home folder is not taken from HOME, so this case cannot be staged there.
    QSKIP("Windows falls back to the system's home folder, not to HOME");
#endif
    QTemporaryDir home;
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    const QByteArray oldHome = qgetenv("HOME");
    // With USERPROFILE unset, the store is expected to create its folder and file under HOME
    // instead.
    qunsetenv("USERPROFILE");
    qputenv("HOME", home.path().toUtf8());
    createConsoleObjects();
    const QString problem = voteStore->openProblem();
    destroyConsoleObjects();
    qputenv("USERPROFILE", oldProfile);
    qputenv("HOME", oldHome);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(QFile::exists(home.path() + "/quorix/quorix.db"));
}

namespace {

// The console's objects opened on a profile folder prepared by the test.
struct OpenedOn {
    // Points USERPROFILE at the prepared folder and creates the console objects; the destructor
    // tears them down before restoring the variable, so this also happens when a check returns
    // early.
    explicit OpenedOn(const QString &profile)
        : old(qgetenv("USERPROFILE"))
    {
        qputenv("USERPROFILE", profile.toUtf8());
        createConsoleObjects();
    }
    ~OpenedOn()
    {
        destroyConsoleObjects();
        qputenv("USERPROFILE", old);
    }
    QByteArray old;
};

} // namespace

void tst_store_open::earlierLayoutIsConvertedAfterBackup_data()
{
    QTest::addColumn<bool>("breaks");
    QTest::newRow("converted") << false;
    // A view on the votes makes the last step of the conversion fail, after the copy and the drop.
    QTest::newRow("conversion fails half-way") << true;
}

void tst_store_open::earlierLayoutIsConvertedAfterBackup()
{
    QFETCH(bool, breaks);
    QTemporaryDir dir;
    const QString file = dir.path() + "/quorix/quorix.db";
    QDir().mkpath(dir.path() + "/quorix");
    // Voters 10 and 11 answered question 0 in sessions 3 and 5 under the old key; new presses on
    // question 0 in session 8 would collide with them unless the key gains sessionID.
    QStringList seed = oldLayoutTables + sessionsUpTo7();
    seed << "insert into sessionvotes values (10, 0, 3, 0, 2, '2026-01-03 10:01:00')"
         << "insert into sessionvotes values (11, 0, 5, 0, 4, '2026-01-05 10:01:00')";
    if (breaks)
        seed << "create view earlierVotes as select * from sessionvotes";
    TestProfile::runOnFile(file, seed);
    // The untouched bytes, which the backup file must match in both rows, and which the store file
    // must still match when the conversion fails.
    const QByteArray original = TestProfile::fileBytes(file);

    {
        OpenedOn store(dir.path());
        // When the conversion fails the run starts at session 1 instead of continuing after 7.
        QCOMPARE(currentSessionID, breaks ? 1 : 8);
        currentQuestionID = 0;
        currentChoiceCount = 4;
        // With currentQuestionID at 0, these two presses land on question 0 for voters 10 and 11.
        voteStore->saveVote(10, 1, 0, inPoll());
        voteStore->saveVote(11, 3, 0, inPoll());
        // Flushing succeeds only when the conversion did, so the presses are kept waiting, which
        // the alarm reports as 2 presses.
        QCOMPARE(voteStore->flushVotes(), !breaks);
        // A conversion that failed leaves the file at the earlier version, to be tried again.
        QCOMPARE(storeRows("PRAGMA user_version"), QStringList(breaks ? "0" : "2"));
        if (breaks) {
            QVERIFY2(voteStore->alarmText().contains("could not be converted"), qPrintable(voteStore->alarmText()));
            QVERIFY2(voteStore->alarmText().contains("2 presses waiting"), qPrintable(voteStore->alarmText()));
        } else {
            QCOMPARE(voteStore->alarmText(), QString());
        }
    }

    QCOMPARE(TestProfile::fileBytes(dir.path() + "/quorix/quorix-before-migration.db"), original);
    if (breaks) {
        QCOMPARE(TestProfile::fileBytes(file), original);
        return;
    }
    // The pattern strips the last field, the submission time, from each row: the old rows keep
    // sessions 3 and 5, and the two new presses appear under session 8 with choices 1 and 3.
    QCOMPARE(TestProfile::dumpTable(file, "sessionvotes").replaceInStrings(QRegularExpression("\\|[^|]*$"), QString()),
             (QStringList{"10|0|3|0|2", "10|0|8|0|1", "11|0|5|0|4", "11|0|8|0|3"}));
}

void tst_store_open::lockedAtStartNeverReusesASession()
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/quorix/quorix.db";
    QDir().mkpath(dir.path() + "/quorix");
    TestProfile::runOnFile(file, currentLayoutTables + sessionsUpTo7());
    const QStringList sessionsBefore = TestProfile::dumpTable(file, "sessioninfo");

    // Held before the store opens, so the first read of the session number meets a locked file.
    auto lock = std::make_unique<StoreLock>(file);
    QVERIFY(lock->isHeld());
    OpenedOn store(dir.path());
    QElapsedTimer started;
    started.start();
    voteStore->startTemporarySession();
    currentQuestionID = 2;
    currentChoiceCount = 4;
    voteStore->saveVote(12, 3, 0, inPoll());
    // The vote cannot be written while the lock is held, so the flush reports failure rather than
    // blocking.
    QVERIFY(!voteStore->flushVotes());
    // A freeze waits out SQLite's default five seconds on the lock; a busy machine's slowness does not.
    QVERIFY2(started.elapsed() < 4000, qPrintable(QString("a lock held elsewhere froze the start for %1 ms").arg(started.elapsed())));
    // While locked the store does not know the next number, so it must not guess one that might
    // already be in use.
    QVERIFY(!voteStore->sessionNumberKnown());
    QVERIFY2(voteStore->alarmText().contains("locked by another program"), qPrintable(voteStore->alarmText()));
    lock.reset();
    // The session table must still match the seed, so nothing was written under a guessed number
    // while the file was locked.
    QCOMPARE(TestProfile::dumpTable(file, "sessioninfo"), sessionsBefore);

    // Released: the real number is read, and the start row and the waiting vote go under it.
    QTRY_VERIFY(voteStore->sessionNumberKnown());
    QTRY_COMPARE(voteStore->waitingPresses(), 0);
    QCOMPARE(currentSessionID, 8);
    QCOMPARE(voteStore->alarmText(), QString());
    // Exactly one start row for session 8, so the retry does not add it twice.
    QCOMPARE(TestProfile::dumpTable(file, "sessioninfo").filter("8|temporary stack_8|").size(), 1);
    // Voter 12, question 2, session 8, mode 0, choice 3: the waiting press is stored under the
    // number read after release.
    QCOMPARE(TestProfile::dumpTable(file, "sessionvotes").filter(QRegularExpression("^12\\|2\\|8\\|0\\|3\\|")).size(), 1);
}

// Runs the tests with a plain core application, since none of them needs a GUI.
QTEST_GUILESS_MAIN(tst_store_open)
#include "tst_store_open.moc"

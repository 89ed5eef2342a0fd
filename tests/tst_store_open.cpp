// Opening the vote store: folder and file, the five tables, the run's session number,
// and what happens when the file or folder cannot be used.

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include "app/state.h"
#include "stdoutcapture.h"
#include "store/database.h"
#include "testprofile.h"

namespace {

const QStringList tables = {"sessionvotes", "sessioninfo", "sessionquestions", "attendantsInfo", "sessionAttendants"};

const QStringList oldLayoutTables = {
    "create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID))",
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))",
};

const QStringList currentLayoutTables = {
    "create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID,sessionID))",
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))",
};

QStringList sessionsUpTo7()
{
    QStringList rows;
    for (int n = 1; n <= 7; ++n)
        rows << QString("insert into sessioninfo values (%1, 'title %1', '2026-01-0%1 10:00:00')").arg(n);
    rows << "insert into sessioninfo values (7, 'temporary stack_7', '2026-01-07 09:00:00')";
    return rows;
}

QString tableSql(const QString &file, const QString &table)
{
    QString sql;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "schema");
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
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
};

void tst_store_open::firstRunCreatesFolderFileAndTables()
{
    StdoutCapture out;
    TestProfile profile;
    QVERIFY(QFile::exists(profile.storeFile()));
    QVERIFY(out.text().contains("DB is openned!\n"));
    QVERIFY(voteStore->openProblem().isEmpty());
    QCOMPARE(currentSessionID, 1);
    QCOMPARE(currentSessionTitle, QString());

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
}

void tst_store_open::existingFileGivesNextSession_data()
{
    QTest::addColumn<QStringList>("seed");
    QTest::newRow("current layout")
        << (currentLayoutTables + sessionsUpTo7()
            << "insert into sessionvotes values (5, 1, 7, 0, 3, '2026-01-07 10:01:00')"
            << "insert into sessionvotes values (5, 1, 6, 0, 2, '2026-01-06 10:01:00')");
    QTest::newRow("old two-column vote key")
        << (oldLayoutTables + sessionsUpTo7()
            << "insert into sessionvotes values (5, 1, 7, 0, 3, '2026-01-07 10:01:00')"
            << "insert into sessionvotes values (6, 1, 2, 0, 1, '2026-01-02 10:01:00')");
}

void tst_store_open::existingFileGivesNextSession()
{
    QFETCH(QStringList, seed);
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
    // The title comes from a row holding the highest number; both rows of session 7 qualify.
    QVERIFY2(currentSessionTitle == "title 7" || currentSessionTitle == "temporary stack_7",
             qPrintable(currentSessionTitle));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(TestProfile::dumpTable(profile.storeFile(), it.key()), it.value());
    QCOMPARE(tableSql(profile.storeFile(), "sessionvotes"), voteLayout);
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
    QTemporaryDir dir;
    const QByteArray oldProfile = qgetenv("USERPROFILE");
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
    voteStore->saveSessionInfo();
    destroyConsoleObjects();
    qputenv("USERPROFILE", oldProfile);

    QVERIFY2(!problem.isEmpty(), "the operator is not told why the store is unusable");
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
    QTemporaryDir home;
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    const QByteArray oldHome = qgetenv("HOME");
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

QTEST_GUILESS_MAIN(tst_store_open)
#include "tst_store_open.moc"

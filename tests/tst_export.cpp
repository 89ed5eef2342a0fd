// Results exports: shares that add up, the files both kinds write from either votes
// layout, and the command line's promise to change nothing and to fail whole.

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "dialogs/exportresults.h"
#include "handsetsocket.h"
#include "store/exportcsv.h"
#include "store/results.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Expected at the start of every export file, ahead of the first line.
const QByteArray bom("\xEF\xBB\xBF");

QByteArray csv(const QStringList &lines)
{
    // Every line ends in CRLF, the last one too: csv({"a","b"}) is the prefix followed by
    // "a\r\nb\r\n".
    return bom + lines.join("\r\n").toUtf8() + "\r\n";
}

// Session 1 holds the texts a spreadsheet trips over; session 2 a vote that must stay out of it.
QStringList seed(bool keyedBySession)
{
    // votesTable picks one of the two key layouts and everything else is the same, so one expected
    // file serves both. Session 1's texts hold quotes, commas, a line break, non-Latin letters and
    // leading =, -, + and @; handset 3 is assigned to B2, whose name row belongs to session 2.
    return {
        votesTable(keyedBySession),
        "create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
        "primary key(sessionID,sessionTitle,time))",
        "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  "
        "parent int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
        "create table attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), lastname varchar(30) , "
        "sessionID int, time datetime , primary key(uniqueID,sessionID))",
        "create table sessionAttendants (id INTEGER, attendantID int  primary key,  isReady int)",
        "create table handsetAssignments (uniqueID varchar(100) primary key, handsetNumber int)",
        "insert into sessioninfo values (1,'=SUM(A1) physics','2026-12-15 09:00:00'),(2,'other','2026-12-15 10:00:00')",
        "insert into sessionquestions values (1,0,1,0,'What''s \"best\", really?',0,0,-1,0,100),"
        "(2,0,1,1,'Alpha, one',1,0,-1,0,100),(3,0,1,2,'Line' || char(10) || 'break',1,0,-1,0,100),"
        "(4,0,1,3,'Ελληνικά 日本語',1,0,-1,0,100),"
        "(5,1,1,0,'=1+2 title',0,3,-1,0,100),"
        "(6,2,1,0,'Rate it',0,1,-1,0,100),(7,2,1,1,'yes',1,1,-1,0,100),(8,2,1,2,'-no',1,1,-1,0,100),"
        "(9,0,2,0,'elsewhere',0,0,-1,0,100),(10,0,2,1,'only',1,0,-1,0,100)",
        "insert into sessionvotes values (5,0,1,0,0,'2026-12-15 09:01:05'),(5,1,1,3,40,'2026-12-15 09:02:05'),"
        "(5,2,1,1,1,'2026-12-15 09:03:05'),(12,0,1,0,2,'2026-12-15 09:01:12'),(12,1,1,3,60,'2026-12-15 09:02:12'),"
        "(3,0,1,0,0,'2026-12-15 09:01:03'),(3,1,1,3,7,'2026-12-15 09:02:03'),(3,2,1,1,'x','2026-12-15 09:03:03'),"
        "(40,0,1,0,9,'2026-12-15 09:01:40'),(7,2,1,1,-1,'2026-12-15 09:03:07'),"
        "(99,0,2,0,0,'2026-12-15 10:01:00')",
        "insert into attendantsInfo values ('A-17','Zoë','O''Brien, Jr.',1,NULL),('=HYPERLINK','@x','+y',1,NULL),"
        "('B2','Other','Session',2,NULL)",
        "insert into handsetAssignments values ('A-17',5),('=HYPERLINK',12),('B2',3)",
    };
}

// Question 0 has four votes: two for choice 0 (A), one for choice 2 (C) and one of 9, which
// matches no choice and is shown as stored, giving 50, 0, 25 and 25. Shares are in tenths and add
// up to 100.0, so the three single average values get 33.4, 33.3 and 33.3. Texts starting with =,
// - or + get a leading apostrophe; fields with quotes, commas or line breaks are quoted, with
// inner quotes doubled.
const QStringList byQuestion {
    "session,question,question_text,mode,choice,choice_text,votes,percent",
    "1,0,\"What's \"\"best\"\", really?\",A-F single,A,\"Alpha, one\",2,50.0",
    "1,0,\"What's \"\"best\"\", really?\",A-F single,B,\"Line\nbreak\",0,0.0",
    "1,0,\"What's \"\"best\"\", really?\",A-F single,C,Ελληνικά 日本語,1,25.0",
    "1,0,\"What's \"\"best\"\", really?\",A-F single,9,,1,25.0",
    "1,1,'=1+2 title,Average,7,,1,33.4",
    "1,1,'=1+2 title,Average,40,,1,33.3",
    "1,1,'=1+2 title,Average,60,,1,33.3",
    "1,2,Rate it,A-F multiple,A,yes,0,0.0",
    "1,2,Rate it,A-F multiple,B,'-no,1,33.4",
    "1,2,Rate it,A-F multiple,-1,,1,33.3",
    "1,2,Rate it,A-F multiple,x,,1,33.3",
};

// Ordered by handset, then by question. Handset 3 shows B2 with no names, since B2's name row is
// in session 2; handsets 7 and 40 have no attendant, and handset 99's session 2 vote stays out.
const QStringList byParticipant {
    "session,handset,attendant_id,first_name,last_name,question,question_text,vote,choice_text,submitted",
    "1,3,B2,,,0,\"What's \"\"best\"\", really?\",A,\"Alpha, one\",2026-12-15 09:01:03",
    "1,3,B2,,,1,'=1+2 title,7,,2026-12-15 09:02:03",
    "1,3,B2,,,2,Rate it,x,,2026-12-15 09:03:03",
    "1,5,A-17,Zoë,\"O'Brien, Jr.\",0,\"What's \"\"best\"\", really?\",A,\"Alpha, one\",2026-12-15 09:01:05",
    "1,5,A-17,Zoë,\"O'Brien, Jr.\",1,'=1+2 title,40,,2026-12-15 09:02:05",
    "1,5,A-17,Zoë,\"O'Brien, Jr.\",2,Rate it,B,'-no,2026-12-15 09:03:05",
    "1,7,,,,2,Rate it,-1,,2026-12-15 09:03:07",
    "1,12,'=HYPERLINK,'@x,'+y,0,\"What's \"\"best\"\", really?\",C,Ελληνικά 日本語,2026-12-15 09:01:12",
    "1,12,'=HYPERLINK,'@x,'+y,1,'=1+2 title,60,,2026-12-15 09:02:12",
    "1,40,,,,0,\"What's \"\"best\"\", really?\",9,,2026-12-15 09:01:40",
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing file reads as "<missing>", so it never equals an empty or earlier file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct Run {
    // -1 when the process did not finish within a minute or did not exit normally.
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

// The console's own binary, as a script would start it, on the profile's store. With no display
// platform at all: an export must not create a window system connection.
Run runConsole(const QString &profile, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("USERPROFILE", profile);
    // Qt stops a program whose platform plugin cannot be loaded, so a successful export proves
    // that no window system connection was opened.
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(environment);
    process.start(VANTIRO_BINARY, arguments);
    Run run;
    if (!process.waitForFinished(60000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

void seedProfile(const QString &profile, bool keyedBySession)
{
    QDir().mkpath(profile + "/quorix");
    TestProfile::runOnFile(profile + "/quorix/quorix.db", seed(keyedBySession));
}

// 300 questions of 6 choices in session 1: the table spans many pages.
QStringList manyQuestions()
{
    // i runs from 0 to 2099: 2100 rows, seven per question (choiceno i%7, parent set for choices 1
    // to 6) over questions 10 to 309; e.g. i=9 is question 11, choice 2, ID 109.
    return {"with recursive n(i) as (select 0 union all select i+1 from n where i<2099) "
            "insert into sessionquestions select 100+i, 10+i/7, 1, i%7, 'question text ' || i, i%7>0, 0, -1, 0, "
            "100 from n"};
}

QByteArray readPage(QFile &file, int page, int size)
{
    // Pages are numbered from 1, so page 1 starts at offset 0.
    file.seek(qint64(page - 1) * size);
    return file.read(size);
}

// Zeroes a leaf page in the middle of the table, as a torn or stray write leaves it.
bool damageTable(const QString &store, const QString &table)
{
    int root = 0;
    int pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "damage");
        db.setDatabaseName(store);
        QSqlQuery query(db);
        // The table's root page and the page size are asked of SQLite through a connection that is
        // closed before the file is written.
        if (db.open() && query.exec("select rootpage from sqlite_master where name='" + table + "'") && query.next())
            root = query.value(0).toInt();
        if (query.exec("pragma page_size") && query.next())
            pageSize = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase("damage");
    QFile file(store);
    // Page 1 holds the schema; a root of 0 or no page size means the lookup failed.
    if (root <= 1 || pageSize <= 0 || !file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray page = readPage(file, root, pageSize);
    // The root must be an interior page, which needs a table spanning many pages, hence
    // manyQuestions.
    if (page.isEmpty() || quint8(page[0]) != 0x05) // an interior table page
        return false;
    // Header bytes 3 and 4 hold the cell count, big-endian; the cell pointers follow the 12-byte
    // interior header.
    const int cells = (quint8(page[3]) << 8) | quint8(page[4]);
    // This is the middle cell's pointer: with 10 cells it sits at 12 + 2*5 = 22.
    const int at = 12 + 2 * (cells / 2);
    const int cell = (quint8(page[at]) << 8) | quint8(page[at + 1]);
    // An interior table cell starts with its child's page number in four big-endian bytes; that
    // child page is zeroed whole.
    const int leaf = int((quint32(quint8(page[cell])) << 24) | (quint8(page[cell + 1]) << 16) |
                         (quint8(page[cell + 2]) << 8) | quint8(page[cell + 3]));
    file.seek(qint64(leaf - 1) * pageSize);
    return file.write(QByteArray(pageSize, '\0')) == pageSize;
}

// Leaves the store as a program that died in the middle of a write does: the file as it was and
// the journal of the unfinished transaction beside it.
bool leaveHotJournal(const QString &store)
{
    const QString copy = store + ".copy";
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
        db.setDatabaseName(store);
        // The copies are taken while the transaction is still open, because the journal exists
        // only until the transaction ends.
        QSqlQuery query(db);
        // A cache too small for the change spills it into the file before the end, as a big
        // transaction does: the journal is then complete and the file half-changed.
        done = db.open() && query.exec("pragma cache_size=2") && db.transaction() &&
               query.exec("update sessionquestions set text=text || '!'") &&
               QFile::copy(store, copy) && QFile::copy(store + "-journal", copy + "-journal");
        // The rollback restores the live file, which is then replaced by the half-changed copy and
        // its journal.
        db.rollback();
    }
    QSqlDatabase::removeDatabase("writer");
    return done && QFile::remove(store) && QFile::rename(copy, store) &&
           QFile::rename(copy + "-journal", store + "-journal");
}

} // namespace

class tst_export : public QObject
{
    Q_OBJECT
private slots:
    void shares_data();
    void shares();
    void commandLine_data();
    void commandLine();
    void commandLineFails_data();
    void commandLineFails();
    void fromTheMenu();
    void whileVoting_data();
    void whileVoting();
};

void tst_export::shares_data()
{
    QTest::addColumn<QVector<qint64>>("counts");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QVector<int>>("expected");

    // A third of 100 is 33.33 each; the floors sum to 99, and with equal remainders the spare
    // point goes to the first.
    QTest::newRow("thirds") << QVector<qint64> {1, 1, 1} << 100 << QVector<int> {34, 33, 33};
    QTest::newRow("thirds in tenths") << QVector<qint64> {1, 1, 1} << 1000 << QVector<int> {334, 333, 333};
    // Seven votes give exact shares of 14.29, 28.57, 0 and 57.14; the floors sum to 99, and the
    // point goes to 28.57, the largest remainder.
    QTest::newRow("largest remainder wins") << QVector<qint64> {1, 2, 0, 4} << 100 << QVector<int> {14, 29, 0, 57};
    QTest::newRow("exact") << QVector<qint64> {3, 1, 0, 0} << 100 << QVector<int> {75, 25, 0, 0};
    // 14.29 each; the floors sum to 98, and the first two take the two spare points.
    QTest::newRow("seven ways") << QVector<qint64> {1, 1, 1, 1, 1, 1, 1} << 100
                                << QVector<int> {15, 15, 14, 14, 14, 14, 14};
    // With no votes every share is 0.
    QTest::newRow("no votes") << QVector<qint64> {0, 0} << 100 << QVector<int> {0, 0};
    QTest::newRow("nothing") << QVector<qint64> {} << 100 << QVector<int> {};
    // 2000000000 times 1000 is far beyond a 32-bit int; the shares are 666.67 and 333.33, which
    // become 667 and 333.
    QTest::newRow("large counts") << QVector<qint64> {2000000000LL, 1000000000LL} << 1000 << QVector<int> {667, 333};
}

void tst_export::shares()
{
    QFETCH(QVector<qint64>, counts);
    QFETCH(int, scale);
    QFETCH(QVector<int>, expected);
    QCOMPARE(results::largestRemainder(counts, scale), expected);
}

void tst_export::commandLine_data()
{
    QTest::addColumn<bool>("keyedBySession");
    QTest::addColumn<QString>("by");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("by question, votes keyed by session") << true << "question" << csv(byQuestion);
    QTest::newRow("by question, earlier two-column key") << false << "question" << csv(byQuestion);
    QTest::newRow("by participant, votes keyed by session") << true << "participant" << csv(byParticipant);
    QTest::newRow("by participant, earlier two-column key") << false << "participant" << csv(byParticipant);
}

void tst_export::commandLine()
{
    QFETCH(bool, keyedBySession);
    QFETCH(QString, by);
    QFETCH(QByteArray, expected);

    QTemporaryDir profile;
    seedProfile(profile.path(), keyedBySession);
    const QString store = profile.path() + "/quorix/quorix.db";
    // The store's bytes are taken before the run to show afterwards that the export left them as
    // they were.
    const QByteArray before = fileBytes(store);
    const QString out = profile.path() + "/results.csv";

    const Run run = runConsole(profile.path(), {"--export-csv", out, "--session", "1", "--by", by});
    // Success is exit 0 with nothing on either output stream.
    QVERIFY2(run.status == 0, run.errors.constData());
    QCOMPARE(run.errors, QByteArray());
    QCOMPARE(run.output, QByteArray());
    QCOMPARE(fileBytes(out), expected);
    // Nothing in the store changed, and nothing was left beside it.
    QCOMPARE(fileBytes(store), before);
    // Only the store and the export remain: no journal or temporary file beside either.
    QCOMPARE(QDir(profile.path() + "/quorix").entryList(QDir::Files), QStringList("quorix.db"));
    QCOMPARE(QDir(profile.path()).entryList(QDir::Files), QStringList("results.csv"));
}

void tst_export::commandLineFails_data()
{
    QTest::addColumn<QString>("store"); // "seeded", "missing", "garbage", "damaged", "hot journal", "locked"
    QTest::addColumn<QStringList>("arguments"); // FILE stands for the output file
    QTest::addColumn<QString>("reason");

    // The arguments of a valid export, used by the rows that fail for a reason outside the command
    // line.
    const QStringList good {"--export-csv", "FILE", "--session", "1", "--by", "question"};
    QTest::newRow("unknown session") << "seeded" << QStringList {"--export-csv", "FILE", "--session", "7", "--by", "question"}
                                     << "session 7 is not in the vote store";
    QTest::newRow("session not a number") << "seeded"
                                          << QStringList {"--export-csv", "FILE", "--session", "1x", "--by", "question"}
                                          << "the session must be a number";
    QTest::newRow("unknown kind") << "seeded" << QStringList {"--export-csv", "FILE", "--session", "1", "--by", "people"}
                                  << "--by must be question, participant, grades or attendance";
    QTest::newRow("no session") << "seeded" << QStringList {"--export-csv", "FILE", "--by", "participant"}
                                << "the session must be a number";
    QTest::newRow("value missing") << "seeded" << QStringList {"--export-csv", "FILE", "--session"} << "needs a value";
    QTest::newRow("unknown argument") << "seeded" << (QStringList(good) << "--verbose" << "1") << "unknown argument";
    QTest::newRow("no store") << "missing" << good << "there is no vote store";
    QTest::newRow("store not a database") << "garbage" << good << "the vote store cannot be read";
    QTest::newRow("damaged page, by question") << "damaged" << good << "the file is damaged";
    QTest::newRow("damaged page, by participant")
        << "damaged" << QStringList {"--export-csv", "FILE", "--session", "1", "--by", "participant"}
        << "the file is damaged";
    QTest::newRow("interrupted write") << "hot journal" << good << "a write to it was interrupted";
    QTest::newRow("locked by another program") << "locked" << good << "locked by another program";
    QTest::newRow("folder not writable") << "seeded"
                                         << QStringList {"--export-csv", "NOFOLDER", "--session", "1", "--by", "question"}
                                         << "cannot write";
    // The output path is the store file itself.
    QTest::newRow("the store itself") << "seeded"
                                      << QStringList {"--export-csv", "STORE", "--session", "1", "--by", "participant"}
                                      << "would replace the vote store";
}

void tst_export::commandLineFails()
{
    QFETCH(QString, store);
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);

    QTemporaryDir profile;
    const QString storeFile = profile.path() + "/quorix/quorix.db";
    // "locked" starts from the seeded store; its lock is taken just before the run.
    if (store == "seeded" || store == "locked") {
        seedProfile(profile.path(), true);
    } else if (store == "damaged") {
        seedProfile(profile.path(), true);
        // Damage needs a table spanning many pages, hence the 300 questions first.
        TestProfile::runOnFile(storeFile, manyQuestions());
        QVERIFY(damageTable(storeFile, "sessionquestions"));
    } else if (store == "hot journal") {
        seedProfile(profile.path(), true);
        TestProfile::runOnFile(storeFile, manyQuestions());
        QVERIFY(leaveHotJournal(storeFile));
    } else if (store == "garbage") {
        QDir().mkpath(profile.path() + "/quorix");
        QFile file(storeFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'z'));
    }
    // For a missing store this reads "<missing>" before and after, so the run must not create the
    // file either.
    const QByteArray storeBefore = fileBytes(storeFile);
    // An earlier export in the way must survive a failed one whole.
    const QString out = profile.path() + "/results.csv";
    {
        QFile earlier(out);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier export\r\n");
    }
    // Anchored patterns replace only an argument that is exactly a placeholder.
    arguments.replaceInStrings(QRegularExpression("^FILE$"), out);
    arguments.replaceInStrings(QRegularExpression("^NOFOLDER$"), profile.path() + "/no/such/folder/out.csv");
    arguments.replaceInStrings(QRegularExpression("^STORE$"), storeFile);

    // An exclusive transaction on a connection of this process keeps the store locked while the
    // child runs.
    std::unique_ptr<QSqlDatabase> locker;
    if (store == "locked") {
        locker.reset(new QSqlDatabase(QSqlDatabase::addDatabase("QSQLITE", "locker")));
        locker->setDatabaseName(storeFile);
        QVERIFY(locker->open());
        QVERIFY(QSqlQuery(*locker).exec("begin exclusive"));
    }
    const Run run = runConsole(profile.path(), arguments);
    // Released only after the child has ended: rolled back, closed and dropped before the
    // connection name is removed.
    if (locker) {
        locker->rollback();
        locker->close();
        locker.reset();
        QSqlDatabase::removeDatabase("locker");
    }
    // Every refusal exits with status 2.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.errors.contains(reason.toUtf8()), run.errors.constData());
    // The earlier export must be unchanged, so a failed export leaves no partial file in its
    // place.
    QCOMPARE(fileBytes(out), QByteArray("earlier export\r\n"));
    QCOMPARE(fileBytes(storeFile), storeBefore);
    QStringList expectedFiles {"results.csv"};
    QCOMPARE(QDir(profile.path()).entryList(QDir::Files), expectedFiles);
    // The interrupted write's journal must stay beside the store.
    if (store == "hot journal")
        QCOMPARE(QDir(profile.path() + "/quorix").entryList(QDir::Files),
                 QStringList({"quorix.db", "quorix.db-journal"}));
    else if (store != "missing")
        QCOMPARE(QDir(profile.path() + "/quorix").entryList(QDir::Files), QStringList("quorix.db"));
    else
        QVERIFY(!QDir(profile.path() + "/quorix").exists());
}

void tst_export::fromTheMenu()
{
    // The main window starts the handset service, so the test fails outside the private network.
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("the main window starts the handset service: run this test under scripts/netns");
    TestProfile profile(seed(false));
    home window;

    // The action is found by its text, and the shortcut check below ties it to the menu entry.
    QAction *action = nullptr;
    for (QAction *candidate : window.findChildren<QAction *>())
        if (candidate->text() == "Export results...")
            action = candidate;
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence("Ctrl+E"));
    action->trigger();
    auto *dialog = window.findChild<exportResults *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Both stored sessions and the run's own start-up session.
    QCOMPARE(dialog->sessions(), (QList<int> {1, 2, 3}));
    auto *sessionBox = dialog->findChild<QComboBox *>("session");
    sessionBox->setCurrentIndex(sessionBox->findData(1));
    dialog->findChild<QRadioButton *>("byParticipant")->setChecked(true);

    QTest::mouseClick(dialog->findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    auto *chooser = dialog->findChild<QFileDialog *>("exportFile");
    QVERIFY(chooser);
    QVERIFY(chooser->isVisible());
    const QString out = profile.profileFolder() + "/menu.csv";
    chooser->selectFile(out);
    QSignalSpy finished(dialog, &exportResults::finished);
    // Accepting the chooser directly starts the export to the selected file.
    static_cast<QDialog *>(chooser)->accept(); // as the dialog's Save button does
    // finished carries whether the export succeeded; the wait lets it run outside this call.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), true);
    QCOMPARE(fileBytes(out), csv(byParticipant));
    auto *outcome = dialog->findChild<QLabel *>("outcome");
    // Ten rows: byParticipant without its header.
    QVERIFY2(outcome->text().startsWith("Session 1: 10 rows written to "), qPrintable(outcome->text()));

    // exportTo returns true once the export has started, even for a folder that does not exist;
    // the failure arrives through finished(false) and the outcome label.
    QVERIFY(dialog->exportTo(profile.profileFolder() + "/no/such/folder/x.csv"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QVERIFY2(outcome->text().startsWith("Nothing was written: cannot write"), qPrintable(outcome->text()));
}

void tst_export::whileVoting_data()
{
    QTest::addColumn<bool>("fromMenu");
    QTest::addColumn<QString>("by");

    QTest::newRow("command line, by participant") << false << "participant";
    QTest::newRow("command line, by question") << false << "question";
    QTest::newRow("menu, by participant") << true << "participant";
}

// A lecture goes on while its results are exported: presses at 200 a second, every one stored,
// no alarm, and the export whole.
void tst_export::whileVoting()
{
    QFETCH(bool, fromMenu);
    QFETCH(QString, by);
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("the main window starts the handset service: run this test under scripts/netns");

    const int seeded = 100000;
    QStringList statements = seed(true);
    // 100000 votes in session 1, five per handset from 1000 on, over questions 10 to 14 with
    // values 0 to 3; e.g. i=7 is handset 1001, question 12, value 3.
    statements << QString("with recursive n(i) as (select 0 union all select i+1 from n where i<%1) "
                          "insert into sessionvotes select 1000+i/5, 10+i%5, 1, 0, i%4, '2026-12-15 09:30:00' from n")
                      .arg(seeded - 1);
    TestProfile profile(statements);
    home window;
    // The store must know the run's session number before questions are saved under it.
    QTRY_VERIFY(voteStore->sessionNumberKnown());
    STORE_OK(database::saveQuestionRow(currentSessionID, "Now?", 0, 0, 0, 0, -1));
    for (const char *choice : {"Yes", "No"})
        STORE_OK(database::saveQuestionRow(currentSessionID, choice, 0, -1, 1, 0, -1));
    // Question 0, with the choices Yes and No, becomes the active poll.
    QVERIFY(activateStoredQuestion(0));
    const int session = currentSessionID;
    // Presses go to the run's own session, apart from the exported session 1.
    QVERIFY(session != 1);

    QStringList alarms;
    // Empty texts are ignored; any other alarm text is collected, and none may appear.
    connect(voteStore, &database::alarmChanged, this, [&alarms](const QString &text) {
        if (!text.isEmpty())
            alarms << text;
    });
    int sent = 0;
    QTimer presses;
    presses.setTimerType(Qt::PreciseTimer);
    // Every 5 ms on a precise timer, so at most 200 presses a second.
    presses.setInterval(5);
    connect(&presses, &QTimer::timeout, this, [&sent] {
        ++sent;
        // Each press comes from a new handset and alternates between choices 0 and 1.
        voteStore->saveVote(sent, sent % 2, 0, inPoll());
    });
    presses.start();
    // Voting is under way before the export starts; a loaded machine fires the timer less often.
    QTRY_VERIFY(sent >= 40);
    const int sentBefore = sent;

    const QString out = profile.profileFolder() + "/live.csv";
    if (fromMenu) {
        auto *dialog = new exportResults(&window);
        auto *sessionBox = dialog->findChild<QComboBox *>("session");
        sessionBox->setCurrentIndex(sessionBox->findData(1));
        dialog->findChild<QRadioButton *>(by == "question" ? "byQuestion" : "byParticipant")->setChecked(true);
        QSignalSpy finished(dialog, &exportResults::finished);
        QVERIFY(dialog->exportTo(out));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(0).toBool(), true);
        // The dialog is deleted before the counts below are read.
        delete dialog;
    } else {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // USERPROFILE needs no entry: systemEnvironment copies this process's environment, where
        // the profile already points it at the seeded store.
        environment.insert("QT_QPA_PLATFORM", "no-such-platform");
        process.setProcessEnvironment(environment);
        process.start(VANTIRO_BINARY, {"--export-csv", out, "--session", "1", "--by", by});
        // QTRY keeps the event loop turning while it waits, so the timer goes on pressing;
        // waitForFinished would block that loop.
        QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }
    const int sentDuring = sent - sentBefore;
    // Twenty more presses after the export show that the console still takes them.
    QTRY_VERIFY(sent >= sentBefore + sentDuring + 20);
    presses.stop();
    // flushVotes writes whatever is still queued before the count.
    QVERIFY(voteStore->flushVotes());

    QCOMPARE(alarms, QStringList());
    QVERIFY2(sentDuring > 0, "no press arrived while the export ran");
    // Every press is stored, one row for each handset that pressed.
    QCOMPARE(storeRows(QString("select count(*) from sessionvotes where sessionID=%1 and questionID=0").arg(session)),
             QStringList(QString::number(sent)));
    const QByteArray written = fileBytes(out);
    // By participant: a header, the ten seeded rows and one row per seeded vote. By question: the
    // seeded votes add 20 lines, since 5 questions times 4 values give 20.
    if (by == "participant")
        QCOMPARE(written.count("\r\n"), 1 + 10 + seeded);
    else // the seeded votes count under five questions that have no rows, four values each
        QVERIFY(written.startsWith(csv(byQuestion)) && written.count("\r\n") == byQuestion.size() + 20);
}

QTEST_MAIN(tst_export)
#include "tst_export.moc"

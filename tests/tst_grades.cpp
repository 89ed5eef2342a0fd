// Correct answers, scores and the per-person exports: each LMS file against a fixture written
// from that platform's documented import format, through the command line that scripts use.

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QtTest>

#include "dialogs/exportresults.h"

#include "app/state.h"
#include "store/database.h"
#include "store/exportcsv.h"
#include "store/grades.h"
#include "store/participants.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Session 1 "Monday": question 0 single choice (yes/no), 1 a 1-100 question, 2 multiple choice of
// three. Ann (handset 5) answers all three correctly, Bo (7) two wrongly, Cy has no handset and
// handset 9 belongs to nobody.
QStringList seed()
{
    // Checks answer keys and the per-person exports against a seeded store. Scores use 2 points
    // per correct answer and 0.5 per answered question. Each export goes through
    // exportcsv::runCommand, or through the export dialog, and each test first seeds a TestProfile
    // and, where scores matter, calls prepare(). The tests check the written files, the exit
    // status and error text of refused commands, and that an export leaves the stored votes and an
    // existing output file untouched. The seed gives session 1 two titles, and the expected
    // headers use "Monday".
    return {
        votesTable(true),
        "create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
        "primary key(sessionID,sessionTitle,time))",
        "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  "
        "parent int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
        "insert into sessioninfo values (1,'temporary stack_1','2026-12-14 08:00:00'),(1,'Monday','2026-12-14 09:00:00')",
        "insert into sessionquestions values (1,0,1,0,'Q0',0,0,-1,0,100),(2,0,1,1,'yes',1,0,-1,0,100),"
        "(3,0,1,2,'no',1,0,-1,0,100),(4,1,1,0,'Q1',0,2,-1,1,100),"
        "(5,2,1,0,'Q2',0,1,-1,0,100),(6,2,1,1,'a',1,1,-1,0,100),(7,2,1,2,'b',1,1,-1,0,100),(8,2,1,3,'c',1,1,-1,0,100)",
        "insert into sessionvotes values (5,0,1,0,1,'2026-12-14 09:01:00'),(5,1,1,2,50,'2026-12-14 09:02:00'),"
        "(5,2,1,1,0,'2026-12-14 09:03:00'),(7,0,1,0,0,'2026-12-14 09:01:30'),(7,1,1,2,70,'2026-12-14 09:02:30'),"
        "(9,0,1,0,1,'2026-12-14 09:01:45')",
    };
}

void prepare()
{
    // Cy is imported with handset 0, and the expected rows show no handset for him, so he is
    // absent and answers nothing. Handset 9 stays unmatched and appears in the generic export as a
    // row with no name.
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", "ann@x.org", 5, 2},
                                           {"B2", "Bo", "Berg, Jr", {}, 7, 3},
                                           {"C3", "Cy", "Absent", {}, 0, 4}})
                .ok());
    // Key text is given in the same free form the keys test accepts, such as "a, c" for a multiple
    // choice and "40-60" for the 1-100 question.
    QVERIFY(grades::setKey(1, 0, "B").ok());
    QVERIFY(grades::setKey(1, 1, "40-60").ok());
    QVERIFY(grades::setKey(1, 2, "a, c").ok());
    participants::SessionSettings settings;
    settings.pointsCorrect = 2;
    // With three questions the maximum score is 3 × (2 + 0.5) = 7.5. Bo answers two and gets none
    // right, scoring 2 × 0.5 = 1. Handset 9 answers one correctly, scoring 2 + 0.5 = 2.5.
    settings.pointsAnswered = 0.5;
    QVERIFY(participants::saveSessionSettings(1, settings).ok());
}

int command(const QStringList &arguments, QString *errorText = nullptr)
{
    QString errors;
    QTextStream stream(&errors);
    // The first argument stands for the program name, so the options are parsed as they would be
    // from a real command line. Errors go to the string-backed stream.
    const int status = exportcsv::runCommand(QStringList {"vantiro"} + arguments, stream);
    // The stream is flushed before its text is read, so no buffered error text is lost.
    stream.flush();
    if (errorText)
        *errorText = errors;
    return status;
}

// Returns a readable marker string instead of failing, so a missing file or a missing byte-order
// mark shows up in the QCOMPARE message. The three BOM bytes are stripped before decoding.
QString fileText(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return "missing";
    const QByteArray bytes = in.readAll();
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return "no byte-order mark";
    return QString::fromUtf8(bytes.mid(3));
}

QString crlf(const QStringList &lines)
{
    // Every line, including the last, ends in CRLF, matching what the exports write.
    return lines.join("\r\n") + "\r\n";
}

} // namespace

class tst_grades : public QObject
{
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
    void exports_data();
    void exports();
    void anonymousSession();
    void exportDialog();
    void refusedCommands_data();
    void refusedCommands();
};

void tst_grades::keys_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    // "refused" is a marker value, compared against what the test prints when parseKey fails.
    QTest::addColumn<QString>("stored"); // keyText, or "refused"
    QTest::newRow("one letter") << 0 << "b" << "B";
    // Letters are upper-cased, sorted and joined with commas, so "C; a" and the 1-based choice
    // numbers "1 3" both give "A,C".
    QTest::newRow("letters of a multiple choice") << 1 << "C; a" << "A,C";
    QTest::newRow("choice numbers") << 1 << "1 3" << "A,C";
    // Every row passes 3 as the choice count, so D lies outside the choices.
    QTest::newRow("letter beyond the choices") << 0 << "D" << "refused";
    QTest::newRow("two for a single choice") << 0 << "A,B" << "refused";
    QTest::newRow("range") << 2 << "40-60" << "40-60";
    // The two number modes share one range syntax, and "to" is stored in the same "40-60" form.
    QTest::newRow("range with to") << 3 << "40 to 60" << "40-60";
    QTest::newRow("one value") << 2 << "42" << "42";
    QTest::newRow("reversed range") << 2 << "60-40" << "refused";
    QTest::newRow("letters for a number question") << 2 << "A" << "refused";
}

void tst_grades::keys()
{
    QFETCH(int, mode);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    grades::Key key;
    QString problem;
    // A failing parse must leave a problem text, and a successful parse must leave it empty; the
    // second check enforces both.
    const bool ok = grades::parseKey(text, mode, 3, key, problem);
    QCOMPARE(ok ? grades::keyText(key, mode) : QString("refused"), stored);
    QCOMPARE(problem.isEmpty(), ok);
}

void tst_grades::exports_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    // Moodle, Grades > Import > CSV file: a header line; one column identifies the user (mapped
    // to "ID number" or "Email address"), each further column maps to a grade item or becomes a
    // new item named by its header. Decimal points, one line per user.
    QTest::newRow("moodle grades") << QStringList {"--by", "grades", "--format", "moodle"}
                                   << QStringList {"ID number,Email address,First name,Last name,Monday (session 1)",
                                                   "A1,ann@x.org,Ann,Lee,7.5", "B2,,Bo,\"Berg, Jr\",1",
                                                   "C3,,Cy,Absent,0"};
    // Moodle attendance, Import (mark sessions): a user identifier column (idnumber or email),
    // a status column holding the status acronym (P present, A absent) and an optional scan time.
    QTest::newRow("moodle attendance") << QStringList {"--by", "attendance", "--format", "moodle"}
                                       << QStringList {"idnumber,email,status,scantime",
                                                       "A1,ann@x.org,P,2026-12-14 09:01:00",
                                                       "B2,,P,2026-12-14 09:01:30", "C3,,A,"};
    // Canvas, Grades > Import: the gradebook's columns Student, ID, SIS User ID, SIS Login ID,
    // Section, then one column per assignment (a new name makes a new assignment); an optional
    // "Points Possible" row under the header; students matched by ID, SIS User ID or SIS Login ID.
    QTest::newRow("canvas grades") << QStringList {"--by", "grades", "--format", "canvas"}
                                   << QStringList {"Student,ID,SIS User ID,SIS Login ID,Section,Monday (session 1)",
                                                   "Points Possible,,,,,7.5", "\"Lee, Ann\",,A1,ann@x.org,,7.5",
                                                   "\"Berg, Jr, Bo\",,B2,,,1", "\"Absent, Cy\",,C3,,,0"};
    // Without --format the generic layout is used. It lists the unmatched handset 9 and counts
    // with_key as all three questions, since each has a key.
    QTest::newRow("generic grades")
        << QStringList {"--by", "grades"}
        << QStringList {"session,attendant_id,first_name,last_name,email,handset,present,answered,questions,correct,"
                        "with_key,score,max_score",
                        "1,A1,Ann,Lee,ann@x.org,5,yes,3,3,3,3,7.5,7.5", "1,B2,Bo,\"Berg, Jr\",,7,yes,2,3,0,3,1,7.5",
                        "1,C3,Cy,Absent,,,no,0,3,0,3,0,7.5", "1,,,,,9,yes,1,3,1,3,2.5,7.5"};
    QTest::newRow("generic attendance")
        << QStringList {"--by", "attendance", "--format", "generic"}
        << QStringList {"session,attendant_id,first_name,last_name,email,handset,present,first_press",
                        "1,A1,Ann,Lee,ann@x.org,5,yes,2026-12-14 09:01:00", "1,B2,Bo,\"Berg, Jr\",,7,yes,2026-12-14 09:01:30",
                        "1,C3,Cy,Absent,,,no,", "1,,,,,9,yes,2026-12-14 09:01:45"};
}

void tst_grades::exports()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    TestProfile profile(seed());
    prepare();
    // The votes table is dumped before and after, so any write to sessionvotes during the export
    // fails the test.
    const QStringList before = TestProfile::dumpTable(profile.storeFile(), "sessionvotes");
    QTemporaryDir dir;
    const QString file = dir.filePath("out.csv");
    QString errors;
    QCOMPARE(command(QStringList {"--export-csv", file, "--session", "1"} + arguments, &errors), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QCOMPARE(fileText(file), crlf(expected));
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionvotes"), before);
}

void tst_grades::anonymousSession()
{
    TestProfile profile(seed());
    prepare();
    participants::SessionSettings settings;
    QString error;
    // The saved settings are read back first, so the points set by prepare() survive this save;
    // the expected scores still rely on them.
    QVERIFY(participants::readSessionSettings(storeConnection, 1, settings, error));
    settings.anonymous = true;
    QVERIFY(participants::saveSessionSettings(1, settings).ok());
    QTemporaryDir dir;
    const QString file = dir.filePath("out.csv");
    QCOMPARE(command({"--export-csv", file, "--session", "1", "--by", "grades"}), 0);
    // The anonymous generic export keeps the handset and the scores but blanks the identity
    // columns. Cy's row also loses its handset, since he has none.
    QCOMPARE(fileText(file),
             crlf({"session,attendant_id,first_name,last_name,email,handset,present,answered,questions,correct,"
                   "with_key,score,max_score",
                   "1,,,,,5,yes,3,3,3,3,7.5,7.5", "1,,,,,7,yes,2,3,0,3,1,7.5", "1,,,,,,no,0,3,0,3,0,7.5",
                   "1,,,,,9,yes,1,3,1,3,2.5,7.5"}));
    QString errors;
    // Status 2 is the refusal status. An anonymous session cannot be exported in a format that
    // identifies each user.
    QCOMPARE(command({"--export-csv", file, "--session", "1", "--by", "grades", "--format", "moodle"}, &errors), 2);
    QVERIFY2(errors.contains("session 1 is anonymous"), qPrintable(errors));
}

void tst_grades::exportDialog()
{
    TestProfile profile(seed());
    prepare();
    currentSessionID = 1;
    exportResults dialog;
    auto *format = dialog.findChild<QComboBox *>("format");
    // The format choice is disabled until the grades export is selected, and attendance is
    // selected later in this test.
    QVERIFY(!format->isEnabled());
    dialog.findChild<QRadioButton *>("byGrades")->setChecked(true);
    QVERIFY(format->isEnabled());
    format->setCurrentIndex(format->findText("Canvas gradebook import"));
    QTemporaryDir dir;
    const QString file = dir.filePath("canvas.csv");
    // The export runs on a thread of its own and reports through finished.
    QSignalSpy finished(&dialog, &exportResults::finished);
    QVERIFY(dialog.exportTo(file));
    // The wait is bounded so that a hung export thread fails the test instead of blocking it. Each
    // result is taken from the spy, so the next wait sees only the new signal.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), true);
    QVERIFY(fileText(file).startsWith("Student,ID,SIS User ID,SIS Login ID,Section,Monday (session 1)\r\n"));
    QCOMPARE(dialog.findChild<QLabel *>("outcome")->text(),
             QString("Session 1: 4 rows written to %1.").arg(QDir::toNativeSeparators(file)));
    // The format stays on the gradebook import while attendance is chosen, so this export must
    // report failure with the same reason the command line gives.
    dialog.findChild<QRadioButton *>("byAttendance")->setChecked(true);
    QVERIFY(dialog.exportTo(file));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QVERIFY(dialog.findChild<QLabel *>("outcome")->text().contains("Canvas imports no attendance file"));
}

void tst_grades::refusedCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("canvas attendance") << QStringList {"--by", "attendance", "--format", "canvas"}
                                       << "Canvas imports no attendance file";
    QTest::newRow("format with a results export") << QStringList {"--by", "question", "--format", "moodle"}
                                                  << "--format goes with --by grades or attendance";
    QTest::newRow("unknown format") << QStringList {"--by", "grades", "--format", "blackboard"}
                                    << "--format must be generic, moodle or canvas";
    // Only session 1 is seeded, so session 9 is refused before anything is written.
    QTest::newRow("unknown session") << QStringList {"--by", "grades", "--session", "9"} << "session 9 is not";
}

void tst_grades::refusedCommands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    TestProfile profile(seed());
    QTemporaryDir dir;
    const QString file = dir.filePath("out.csv");
    {
        // The output file is filled with known bytes first, so the test can show that a refused
        // command leaves an existing file untouched.
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
    }
    QString errors;
    QCOMPARE(command(QStringList {"--export-csv", file, "--session", "1"} + arguments, &errors), 2);
    QVERIFY2(errors.contains(reason), qPrintable(errors));
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept"));
}

// The dialog test creates widgets, so this test needs the full application main.
QTEST_MAIN(tst_grades)
#include "tst_grades.moc"

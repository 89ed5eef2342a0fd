// People behind the handsets: roster files, handsets bound after the fact, loaners, merged
// handsets, registrations from network handsets, and the roll call the upload carries.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include "app/activation.h"
#include "app/home.h"
#include "boxanswerer.h"
#include "dialogs/participants.h"
#include "dialogs/submittedpeople.h"

#include "app/state.h"
#include "consolefixture.h"
#include "handsetsocket.h"
#include "localhttpserver.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"
#include "store/exportcsv.h"
#include "store/participants.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Session 1: questions 0-2; handset 5 answered 0 and 1, handset 7 (nobody's yet) answered 0-2.
QStringList seed()
{
    // Each sessionvotes row reads voter, question, session, a zero column, vote and time. Handset
    // 7 also pressed once in session 2, where no questions are stored, and the loaner test relies
    // on that press.
    return {
        votesTable(true),
        "create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
        "primary key(sessionID,sessionTitle,time))",
        "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  "
        "parent int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
        "insert into sessioninfo values (1,'Monday','2026-12-14 09:00:00'),(2,'Tuesday','2026-12-15 09:00:00')",
        "insert into sessionquestions values (1,0,1,0,'Q0',0,0,-1,0,100),(2,0,1,1,'yes',1,0,-1,0,100),"
        "(3,1,1,0,'Q1',0,0,-1,0,100),(4,1,1,1,'yes',1,0,-1,0,100),(5,2,1,0,'Q2',0,0,-1,0,100),"
        "(6,2,1,1,'yes',1,0,-1,0,100)",
        "insert into sessionvotes values (5,0,1,0,1,'2026-12-14 09:01:00'),(5,1,1,0,1,'2026-12-14 09:02:00'),"
        "(7,0,1,0,1,'2026-12-14 09:01:07'),(7,1,1,0,0,'2026-12-14 09:02:07'),(7,2,1,0,1,'2026-12-14 09:03:07'),"
        "(7,0,2,0,1,'2026-12-15 09:01:07')",
    };
}

// Exports the by-participant CSV of one session and returns its text. A failure comes back as text
// starting with "error: ", so a comparison against it fails and shows the reason instead of
// aborting.
QString exported(int session)
{
    // The directory, and the file in it, is removed when the function returns, which is why the
    // text is returned rather than the path.
    QTemporaryDir dir;
    const QString file = dir.filePath("out.csv");
    QString error;
    if (!exportcsv::write(storeConnection, session, exportcsv::Kind::ByParticipant, file, error))
        return "error: " + error;
    QFile in(file);
    in.open(QIODevice::ReadOnly);
    // The first three bytes are dropped before decoding, so the counts below match only the header
    // and the rows.
    return QString::fromUtf8(in.readAll().mid(3));
}

// "ID first last handset[L] present answered", one per person, for compact comparisons.
QStringList listing(int session, QVector<int> *unassigned = nullptr, int *questions = nullptr)
{
    // Reads the roster as stored, so each test sees what the store kept and not what it passed in.
    participants::Roster roster;
    QString error;
    if (!participants::readRoster(storeConnection, session, roster, error))
        return {"error: " + error};
    QStringList lines;
    // The name arguments fill %1 to %3, and the handset and the lent mark fill %4 and %5, which
    // sit side by side. A loaned handset 7 therefore prints as "7L", for example "B2 Bo Berg 7L
    // present 3".
    for (const participants::Person &p : qAsConst(roster.people))
        lines << QString("%1 %2 %3 %4%5 %6 %7")
                     .arg(p.id, p.firstName, p.lastName)
                     .arg(p.handset)
                     .arg(p.lent ? "L" : "")
                     .arg(p.present ? "present" : "absent")
                     .arg(p.answered);
    // Both optional outputs are written only when the caller passes a pointer for them.
    if (unassigned)
        *unassigned = roster.unassigned;
    if (questions)
        *questions = roster.questions;
    return lines;
}

// Waits for the upload with this ticket to finish and returns 1 on success, 0 on failure, or -1 if
// no matching syncFinished arrives within 10 s.
int uploadResult(int ticket)
{
    QSignalSpy spy(syncAgent, &syncData::syncFinished);
    QDeadlineTimer deadline(10000);
    for (;;) {
        // Signals already caught are checked before waiting again, because finished uploads with
        // other tickets can arrive first and must be skipped rather than taken.
        for (const QList<QVariant> &arguments : qAsConst(spy))
            if (arguments.at(0).toInt() == ticket)
                return arguments.at(1).toBool() ? 1 : 0;
        // The remaining time is clamped to at least 1 ms. A wait that times out ends the loop even
        // if the deadline has not quite passed.
        if (deadline.hasExpired() || !spy.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return -1;
    }
}

} // namespace

// Every slot sets up its own TestProfile or ConsoleFixture, either from seed() or from tables of
// its own, so no slot depends on another's store.
class tst_participants : public QObject
{
    Q_OBJECT
private slots:
    void rosterImport_data();
    void rosterImport();
    void handsetHeldOutsideTheFileIsRefused();
    void assignmentAfterTheFact();
    void loanerCountsForItsSessionOnly();
    void mergeKeepsTheLaterVote();
    void registrationFromNetworkHandset();
    void rollCallOfEveryHandsetThatPressed();
    void oddRollCallTableNeverCostsVotes();
    void windowFromTheMenu();
    void anonymousSessionExportsHandsetsOnly();
    void notYetVotedByName_data();
    void notYetVotedByName();
};

// The problem column holds the expected start of the refusal reason, and an empty problem means
// the import must succeed. The people column is what the roster of session 1 must hold afterwards.
void tst_participants::rosterImport_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("problem"); // empty: imported
    QTest::addColumn<QStringList>("people");

    // Both well-formed files must yield the same two people. Ann holds handset 5, which answered
    // questions 0 and 1 in the seed, so she is present with 2. Bo has an empty handset cell and
    // ends with handset 0 and absent.
    const QStringList two {"A1 Ann Lee 5 present 2", "B2 Bo Müller 0 absent 0"};
    QTest::newRow("good file, columns in any order and case")
        << QByteArray("Last Name,ID,first_name,E-Mail,Handset\r\nLee,A1,Ann,ann@x.org,5\r\nMüller,B2,Bo,,\r\n")
        << QString() << two;
    QTest::newRow("byte-order mark and semicolons")
        << QByteArray("\xEF\xBB\xBFid;firstname;lastname;email;handset\n"
                      "A1;Ann;Lee;ann@x.org;5\n\"B2\";\"Bo\";\"Müller\";;\n")
        << QString() << two;
    QTest::newRow("quoted comma in a name")
        << QByteArray("ID,First name,Last name\nA1,Ann,\"Lee, Jr.\"\n") << QString()
        << QStringList {"A1 Ann Lee, Jr. 0 absent 0"};
    // The third line holds a byte that is not valid UTF-8, so the whole file is refused and nobody
    // is stored.
    QTest::newRow("legacy 8-bit file") << QByteArray("ID,First name,Last name\nA1,Ann,Lee\nB2,Bo,M\xFCller\n")
                                       << "line 3: the file is not UTF-8" << QStringList();
    QTest::newRow("duplicate ID") << QByteArray("ID,First name,Handset\nA1,Ann,5\nB2,Bo,6\nA1,Al,7\n")
                                  << "line 4: ID A1 is already on line 2" << QStringList();
    QTest::newRow("duplicate handset") << QByteArray("ID;Handset\nA1;5\nB2;6\nC3;5\n")
                                       << "line 4: handset 5 is already given on line 2" << QStringList();
    QTest::newRow("handset not a number") << QByteArray("ID,Handset\nA1,five\n")
                                          << "line 2: the handset must be a number" << QStringList();
    QTest::newRow("no ID column") << QByteArray("Name,Handset\nAnn,5\n") << "line 1: no ID column" << QStringList();
}

void tst_participants::rosterImport()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    QFETCH(QStringList, people);
    TestProfile profile(seed());
    QVector<participants::RosterRow> rows;
    // Import runs only after a clean parse, so a parse refusal and an import refusal both end up
    // in the same outcome for the checks below.
    participants::Outcome outcome = participants::parseRoster(file, rows);
    if (outcome.ok())
        outcome = participants::importRoster(1, rows);
    if (problem.isEmpty()) {
        QVERIFY2(outcome.ok(), qPrintable(outcome.reason()));
    } else {
        QVERIFY(!outcome.ok());
        QVERIFY2(outcome.reason().startsWith(problem), qPrintable(outcome.reason()));
    }
    // A refused file stores nothing, not even the rows before the bad one.
    QCOMPARE(listing(1).filter(QRegularExpression("^[A-Z]\\d ")), people);
    // The e-mail table is checked only for the accepted files that carry Ann's address; Bo's empty
    // e-mail must leave no row.
    if (problem.isEmpty() && file.contains("ann@x.org"))
        QCOMPARE(storeRows("select uniqueID,email from attendantContacts"), QStringList {"A1|ann@x.org"});
}

void tst_participants::handsetHeldOutsideTheFileIsRefused()
{
    TestProfile profile(seed());
    // Z9 holds handset 6 without being on any roster file, so a file that gives 6 to someone else
    // has to be refused.
    QVERIFY(participants::assignHandset("Z9", 6).ok());
    QVector<participants::RosterRow> rows;
    QVERIFY(participants::parseRoster("ID,Handset\nA1,5\nB2,6\n", rows).ok());
    const participants::Outcome outcome = participants::importRoster(1, rows);
    QVERIFY(!outcome.ok());
    // The refusal names the offending line, and the listing that follows shows that the rows
    // before it were not stored either.
    QCOMPARE(outcome.reason(), QString("line 3: handset 6 already belongs to Z9; nothing imported"));
    QCOMPARE(storeRows("select uniqueID,handsetNumber from handsetAssignments"), QStringList {"Z9|6"});
    QCOMPARE(storeRows("select count(*) from attendantsInfo"), QStringList {"0"});

    // Handsets may change hands between people of the same file.
    QVERIFY(participants::importRoster(1, {{"A1", {}, {}, {}, 5, 2}, {"B2", {}, {}, {}, 8, 3}}).ok());
    // Swapping handsets 5 and 8 between two people of the same file is accepted, and Z9 keeps
    // handset 6 throughout.
    QVERIFY(participants::importRoster(1, {{"A1", {}, {}, {}, 8, 2}, {"B2", {}, {}, {}, 5, 3}}).ok());
    QCOMPARE(storeRows("select uniqueID,handsetNumber from handsetAssignments order by uniqueID"),
             (QStringList {"A1|8", "B2|5", "Z9|6"}));
}

// Votes cast before a handset had an owner are credited to whoever is given the handset later.
void tst_participants::assignmentAfterTheFact()
{
    TestProfile profile(seed());
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", {}, 5, 2}, {"B2", "Bo", "Berg", {}, 0, 3}}).ok());
    QVector<int> unassigned;
    int questions = 0;
    // Handset 7 voted but belongs to nobody, so it is reported as unassigned. The question count
    // of 3 comes from the three questions of session 1 in the seed.
    QCOMPARE(listing(1, &unassigned, &questions), (QStringList {"A1 Ann Lee 5 present 2", "B2 Bo Berg 0 absent 0"}));
    QCOMPARE(unassigned, QVector<int> {7});
    QCOMPARE(questions, 3);
    // Each of handset 7's three votes in session 1 is exported as a row with the session, the
    // handset and then empty ID and name fields.
    QCOMPARE(exported(1).count("\r\n1,7,,,,"), 3);

    // Handset 7 voted before anyone held it; once it is Bo's, every one of its votes names him.
    QCOMPARE(participants::assignHandset("B2", 5).reason(), QString("handset 5 already belongs to A1"));
    // After the binding, all three of 7's earlier votes count for Bo: he becomes present with 3
    // answered and nothing stays unassigned.
    QVERIFY(participants::assignHandset("B2", 7).ok());
    QCOMPARE(listing(1, &unassigned), (QStringList {"A1 Ann Lee 5 present 2", "B2 Bo Berg 7 present 3"}));
    QVERIFY(unassigned.isEmpty());
    const QString csv = exported(1);
    // All three rows for handset 7 now carry Bo's ID and name, and no bare row for handset 7 is
    // left.
    QCOMPARE(csv.count(QRegularExpression("\r\n1,7,B2,Bo,Berg,")), 3);
    QCOMPARE(csv.count(QRegularExpression("\r\n1,7,")), 3);

    // Taking it away again leaves the votes under the bare handset.
    QVERIFY(participants::assignHandset("B2", 0).ok());
    // Assigning handset 0 unbinds Bo, and his name disappears from every exported row.
    QCOMPARE(exported(1).count("B2"), 0);
}

// Lending binds a handset to a person for a single session, apart from the handsets held
// permanently.
void tst_participants::loanerCountsForItsSessionOnly()
{
    TestProfile profile(seed());
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", {}, 5, 2}, {"B2", "Bo", "Berg", {}, 0, 3}}).ok());
    // Session 2's roster holds only Bo, without a handset.
    QVERIFY(participants::importRoster(2, {{"B2", "Bo", "Berg", {}, 0, 2}}).ok());
    // Handset 5 cannot be lent in session 1 because A1 holds it there.
    QCOMPARE(participants::lendHandset(1, "B2", 5).reason(), QString("handset 5 is held by A1 in session 1"));
    QVERIFY(participants::lendHandset(1, "B2", 7).ok());
    // The "L" marks the loan; Bo becomes present with handset 7's three session-1 answers.
    QCOMPARE(listing(1), (QStringList {"A1 Ann Lee 5 present 2", "B2 Bo Berg 7L present 3"}));
    QCOMPARE(exported(1).count(",B2,Bo,Berg,"), 3);
    // Session 2: handset 7 pressed there too, but the loan was for session 1.
    QCOMPARE(listing(2), QStringList {"B2 Bo Berg 0 absent 0"});
    // Handset 7's vote in session 2 stays anonymous there because the loan covers session 1 only.
    QCOMPARE(exported(2).count("B2"), 0);
    // A second loan replaces the first.
    QVERIFY(participants::lendHandset(1, "B2", 9).ok());
    // A new loan for the same person and session replaces the old row, so only handset 9 remains.
    QCOMPARE(storeRows("select sessionID,handsetNumber,uniqueID from sessionHandsets"), QStringList {"1|9|B2"});
}

// The rows cover each case of merging one handset's votes into another's, question by question, in
// session 1 only.
void tst_participants::mergeKeepsTheLaterVote()
{
    TestProfile profile({votesTable(true),
                         "insert into sessionvotes values "
                         // question 0: 9 later; 1: only 5; 2: 5 later; 3: same time; 4: only 9
                         "(5,0,1,0,1,'2026-12-14 09:00:00'),(9,0,1,0,2,'2026-12-14 09:05:00'),"
                         "(5,1,1,0,1,'2026-12-14 09:01:00'),"
                         "(5,2,1,0,3,'2026-12-14 09:09:00'),(9,2,1,0,4,'2026-12-14 09:02:00'),"
                         "(5,3,1,0,5,'2026-12-14 09:03:00'),(9,3,1,0,6,'2026-12-14 09:03:00'),"
                         "(9,4,1,0,7,'2026-12-14 09:04:00'),"
                         "(9,0,2,0,8,'2026-12-15 09:00:00')"});
    // Merges handset 9 into 5 in session 1. Question 0 keeps 9's vote 2, which is later. Question
    // 1 keeps 5's only vote. Question 2 keeps 5's later vote 3. Question 3, a tie in time, keeps
    // the target's 5. Question 4 moves 9's lone vote 7. Session 2's row stays with 9.
    QVERIFY(participants::mergeHandsets(1, 9, 5).ok());
    QCOMPARE(storeRows("select voterID,questionID,sessionID,vote from sessionvotes order by sessionID,questionID"),
             (QStringList {"5|0|1|2", "5|1|1|1", "5|2|1|3", "5|3|1|5", "5|4|1|7", "9|0|2|8"}));
    // After the merge, the roll call of session 1 lists handset 5 alone.
    QCOMPARE(storeRows("select id,attendantID from sessionAttendants"), QStringList {"1|5"});
    // Merging a handset into itself is refused.
    QVERIFY(!participants::mergeHandsets(1, 5, 5).ok());
}

// A network handset can register its wearer. The frame carries device 0007, ID U17 and the names,
// and it ends up as a session-scoped loan of handset 7.
void tst_participants::registrationFromNetworkHandset()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly, seed());
    currentSessionID = 1;
    HandsetSocket &handset = console.handsets;
    // The registration frame names device 0007 and gives U17, Sara and Lind separated by "@".
    handset.send("0007~u~U17@Sara@Lind");
    // Voting is closed, and the handset is told so at once; the answer does not wait for the
    // writer thread, so the registration is awaited in the file itself.
    QVERIFY(handset.waitForFrame("0000~}~0007"));
    // The row is written by the writer thread, so the test polls the store for up to 20 s rather
    // than relying on the handset's answer.
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select sessionID,handsetNumber,uniqueID,deviceID from sessionHandsets"),
                              QStringList {"1|7|U17|0007"}, 20000);
    // The registration behaves like a loan in session 1, so Sara gets handset 7's three seeded
    // answers.
    QCOMPARE(listing(1), QStringList {"U17 Sara Lind 7L present 3"});
    QCOMPARE(exported(1).count(",U17,Sara,Lind,"), 3);
}

// The roll call records every handset that pressed in a session once, and the upload carries it
// per session.
void tst_participants::rollCallOfEveryHandsetThatPressed()
{
    TestProfile profile;
    LocalHttpServer web;
    syncAgent->setAddress(web.baseUrl());
    // The profile chooses the session, so the expected rows are built from whatever number it
    // chose.
    const int first = currentSessionID;
    currentQuestionID = 0;
    currentChoiceCount = 4;
    // Handset 12 presses twice but gets one roll-call row. The rows are ordered numerically: 3,
    // 12, 40.
    for (int handset : {12, 3, 12, 40})
        voteStore->saveVote(handset, 2, 0, inPoll());
    QVERIFY(voteStore->flushVotes());
    QCOMPARE(storeRows("select id,attendantID,isReady from sessionAttendants order by attendantID"),
             (QStringList {QString("%1|3|1").arg(first), QString("%1|12|1").arg(first), QString("%1|40|1").arg(first)}));

    // Handset 3 presses in another session, then the first one is uploaded again: it still has 3.
    currentSessionID = first + 1;
    // Handset 3 also presses in the next session, which must not remove it from the first
    // session's roll call.
    voteStore->saveVote(3, 1, 0, inPoll());
    QVERIFY(voteStore->flushVotes());
    // Upload the first session's votes and wait until that ticket reports success.
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, first)), 1);
    const QByteArray n = QByteArray::number(first);
    // The roll-call field of the last request lists only the first session's three handsets, each
    // paired with that session's number, in the order shown.
    QCOMPARE(web.requests.last().field("rollcallData"),
             QByteArray("(\"12\" , " + n + ",1 , now()),(\"40\" , " + n + ",1 , now()),(\"3\" , " + n + ",1 , now())"));
}

void tst_participants::oddRollCallTableNeverCostsVotes()
{
    // A table of that name from another tool, without the readiness column.
    TestProfile profile({"create table sessionAttendants (id INTEGER, attendantID int primary key)"});
    currentQuestionID = 0;
    currentChoiceCount = 4;
    // Saving still works when the roll-call table lacks the readiness column: the vote is stored
    // and no alarm is raised.
    voteStore->saveVote(12, 2, 0, inPoll());
    QVERIFY(voteStore->flushVotes());
    QCOMPARE(storeRows(QString("select voterID,vote from sessionvotes where sessionID=%1").arg(currentSessionID)),
             QStringList {"12|2"});
    QVERIFY(voteStore->alarmText().isEmpty());
}

// The participants window opens from the main window's menu and drives the same roster,
// assignment, key, points and merge operations.
void tst_participants::windowFromTheMenu()
{
    TestProfile profile(seed());
    currentSessionID = 1;
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", "ann@x.org", 5, 2}, {"B2", "Bo", "Berg", {}, 0, 3}}).ok());
    home window;
    QAction *action = nullptr;
    // The action is found by its visible text because the test has no other handle on it.
    for (QAction *candidate : window.findChildren<QAction *>())
        if (candidate->text() == "Participants...")
            action = candidate;
    QVERIFY(action);
    action->trigger();
    auto *dialog = window.findChild<participantsWindow *>();
    QVERIFY(dialog);
    // A second trigger must raise the existing window, so exactly one participants window exists.
    action->trigger(); // brought forward, not a second one
    QCOMPARE(window.findChildren<participantsWindow *>().size(), 1);

    auto *table = dialog->findChild<QTableWidget *>("participantsTable");
    // Joins every cell of each row. The columns are ID, first name, last name, e-mail, handset,
    // status, answered of total, and points.
    auto rows = [table] {
        QStringList lines;
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columnCount(); ++c)
                cells << table->item(r, c)->text();
            lines << cells.join('|');
        }
        return lines;
    };
    // Bo has no handset yet and is shown as not yet voted. The label lists handset 7 as voting
    // without an owner.
    QCOMPARE(rows(), (QStringList {"A1|Ann|Lee|ann@x.org|5|present|2 of 3|0", "B2|Bo|Berg|||not yet voted|0 of 3|0"}));
    QCOMPARE(dialog->findChild<QLabel *>("unassignedLabel")->text(),
             QString("Handsets that voted but belong to nobody: 7"));

    // Bo gets handset 7 after the fact; handset 5 is refused, being Ann's.
    table->selectRow(1);
    auto *spin = dialog->findChild<QSpinBox *>("handsetSpin");
    auto *outcome = dialog->findChild<QLabel *>("outcomeLabel");
    // The first attempt uses Ann's handset and must fail without changing Bo's row.
    spin->setValue(5);
    QTest::mouseClick(dialog->findChild<QPushButton *>("assignButton"), Qt::LeftButton);
    QCOMPARE(outcome->text(), QString("Not changed: handset 5 already belongs to A1"));
    spin->setValue(7);
    QTest::mouseClick(dialog->findChild<QPushButton *>("assignButton"), Qt::LeftButton);
    QCOMPARE(rows().at(1), QString("B2|Bo|Berg||7|present|3 of 3|0"));

    // Question 1's correct answer is A (stored value 0): only handset 7 gave it. Points follow the spin box.
    auto *questionBox = dialog->findChild<QComboBox *>("keyQuestionBox");
    // The question is picked by its item data rather than its position in the box.
    questionBox->setCurrentIndex(questionBox->findData(1));
    // "D" is refused as not a choice of question 1. Lower-case "a" is then accepted as the key.
    dialog->findChild<QLineEdit *>("keyEdit")->setText("D");
    QTest::mouseClick(dialog->findChild<QPushButton *>("setKeyButton"), Qt::LeftButton);
    QVERIFY2(outcome->text().startsWith("Not set: \"D\" is not a choice"), qPrintable(outcome->text()));
    dialog->findChild<QLineEdit *>("keyEdit")->setText("a");
    QTest::mouseClick(dialog->findChild<QPushButton *>("setKeyButton"), Qt::LeftButton);
    // Only handset 7 voted 0 on question 1, so Bo alone gets the 2.5 points set in the spin box.
    // Ann, who voted 1, keeps 0.
    dialog->findChild<QDoubleSpinBox *>("pointsCorrectSpin")->setValue(2.5);
    QCOMPARE(rows().at(1), QString("B2|Bo|Berg||7|present|3 of 3|2.5"));
    QCOMPARE(rows().at(0), QString("A1|Ann|Lee|ann@x.org|5|present|2 of 3|0"));

    // Merging asks first; No leaves the votes alone.
    dialog->findChild<QSpinBox *>("mergeFromSpin")->setValue(7);
    // This sets up a merge of handset 7's session-1 votes onto handset 5.
    dialog->findChild<QSpinBox *>("mergeIntoSpin")->setValue(5);
    {
        // BoxAnswerer answers the confirmation with No and records its text; the scope ends before
        // the next click.
        BoxAnswerer no(QMessageBox::No);
        QTest::mouseClick(dialog->findChild<QPushButton *>("mergeButton"), Qt::LeftButton);
        QTRY_COMPARE(no.texts.size(), 1);
        QVERIFY(no.texts.first().startsWith("Move the votes of handset 7 onto handset 5 in session 1?"));
    }
    // Declining leaves all three of handset 7's votes in place.
    QCOMPARE(storeRows("select count(*) from sessionvotes where voterID=7 and sessionID=1"), QStringList {"3"});
    {
        BoxAnswerer yes(QMessageBox::Yes);
        QTest::mouseClick(dialog->findChild<QPushButton *>("mergeButton"), Qt::LeftButton);
        QTRY_COMPARE(yes.texts.size(), 1);
    }
    // With Yes, 7's votes win on questions 0 and 1 by being seven seconds later, and question 2
    // moves over. Handset 5 ends with 3 votes, including 0 on question 1, so Ann reaches 3 of 3
    // and 2.5 points while Bo is left with nothing.
    QTRY_COMPARE(storeRows("select count(*) from sessionvotes where voterID=5 and sessionID=1"), QStringList {"3"});
    QCOMPARE(rows(), (QStringList {"A1|Ann|Lee|ann@x.org|5|present|3 of 3|2.5", "B2|Bo|Berg||7|not yet voted|0 of 3|0"}));

    // A refused roster says which line.
    QTemporaryDir dir;
    QFile file(dir.filePath("roster.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The second line holds a byte that is not valid UTF-8.
    file.write("ID;Last name\nC3;M\xFCller\n");
    file.close();
    QVERIFY(!dialog->importRoster(file.fileName()));
    QVERIFY2(outcome->text().startsWith("Nothing imported: line 2: the file is not UTF-8"), qPrintable(outcome->text()));
    // The refused file leaves the table as it was, with two rows.
    QCOMPARE(table->rowCount(), 2);
}

// The anonymous setting strips names from the export, and it outlives the window.
void tst_participants::anonymousSessionExportsHandsetsOnly()
{
    TestProfile profile(seed());
    currentSessionID = 1;
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", {}, 5, 2}}).ok());
    // Ann's two seeded answers are exported under her name before the box is ticked.
    QCOMPARE(exported(1).count(",A1,Ann,Lee,"), 2);
    participantsWindow dialog;
    auto *anonymous = dialog.findChild<QCheckBox *>("anonymousCheck");
    QVERIFY(!anonymous->isChecked());
    // Clicking the box changes the stored setting at once: the next export already lacks A1 and
    // shows the bare handset 5 rows.
    anonymous->click();
    QCOMPARE(exported(1).count("A1"), 0);
    QCOMPARE(exported(1).count("\r\n1,5,,,,"), 2);
    // A fresh window reads the setting back as ticked.
    participantsWindow again;
    QVERIFY(again.findChild<QCheckBox *>("anonymousCheck")->isChecked());
}

// The caption must list names only when names are shown and the session is not anonymous.
void tst_participants::notYetVotedByName_data()
{
    QTest::addColumn<bool>("showNames");
    QTest::addColumn<bool>("anonymous");
    QTest::addColumn<QString>("caption");
    // The names of people who have not yet voted appear only in the second row; anonymity
    // suppresses them even when names are on.
    QTest::newRow("names off, as by default") << false << false << "2 of 3 voted      page 1 of 1";
    QTest::newRow("names on") << true << false << "2 of 3 voted      page 1 of 1      not yet voted: Cy Absent, Bo Berg";
    QTest::newRow("names on, anonymous session") << true << true << "2 of 3 voted      page 1 of 1";
}

void tst_participants::notYetVotedByName()
{
    QFETCH(bool, showNames);
    QFETCH(bool, anonymous);
    QFETCH(QString, caption);
    TestProfile profile(seed());
    currentSessionID = 1;
    currentQuestionID = 0;
    // The globals make question 0 of session 1 the selected question that the panel reports on.
    questionIsSelected = true;
    QVERIFY(participants::importRoster(1, {{"A1", "Ann", "Lee", {}, 5, 2}, {"B2", "Bo", "Berg", {}, 0, 3},
                                           {"C3", "Cy", "Absent", {}, 0, 4}})
                .ok());
    participants::SessionSettings settings;
    settings.showNames = showNames;
    settings.anonymous = anonymous;
    QVERIFY(participants::saveSessionSettings(1, settings).ok());
    // The panel is created without a parent. Its caption lives in a separate top-level window
    // found below by object name.
    auto *panel = new submittedPeople();
    panel->update();
    QLabel *label = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == "bannerWindow")
            label = top->findChild<QLabel *>("bannerCaption");
    QVERIFY(label);
    QCOMPARE(label->text(), caption);
    panel->on_pushButton_clicked();
    // A zero wait lets the events queued by the click run before the test ends.
    QTest::qWait(0);
}

// Expands to the main function that runs every private slot of the class.
QTEST_MAIN(tst_participants)
#include "tst_participants.moc"

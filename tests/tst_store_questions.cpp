// Question operations of the store: writing, appending and deleting question and choice rows,
// moving questions, counting choices and activating a question into the console state.

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/activation.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "store/database.h"
#include "store/questionset.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Question q of the active session with the given number of choices, written by the store.
void addQuestion(int q, int choices, int mode = 0, const QString &text = QString())
{
    // A null text gives the default title "question q", while an empty but non-null text is stored
    // as an empty title. The question row takes choice number 0 and parent 0, and each choice row
    // takes its own number and parent 1. For example, addQuestion(3, 2) writes "question 3" as
    // 3|0|0, then "3/1" as 3|1|1 and "3/2" as 3|2|1.
    const QString title = text.isNull() ? QString("question %1").arg(q) : text;
    STORE_OK(database::saveQuestionRow(currentSessionID, title, q, 0, 0, mode, -1, currentMinVal, currentMaxVal));
    for (int c = 1; c <= choices; ++c)
        STORE_OK(database::saveQuestionRow(currentSessionID, QString("%1/%2").arg(q).arg(c), q, c, 1, mode, -1,
                                           currentMinVal, currentMaxVal));
}

// Yields one "questionID|choiceno|parent|text" string per row, sorted by question and then by
// choice, which is the form every expectation below is written in.
QStringList rowsOfSession(int s)
{
    return storeRows(QString("select questionID,choiceno,parent,text from sessionquestions where sessionID=%1 "
                             "order by 1,2")
                         .arg(s));
}

} // namespace

// Each slot runs against its own TestProfile, and the store calls read session, question and limit
// values from the shared current… globals, so tests set those globals before each write.
class tst_store_questions : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void choicesAreAppendedDeletedAndCounted();
    void rowsCarryTheEditorsValues();
    void appendChoice_data();
    void appendChoice();
    void deleteQuestionTakesItsChoices();
    void moveQuestion_data();
    void moveQuestion();
    void latePressesFollowTheirQuestion();
    void activateQuestion_data();
    void activateQuestion();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void failedStatementsChangeNothing_data();
    void failedStatementsChangeNothing();
    void questionSetRoundTrip();
    void malformedQuestionSetStoresNothing_data();
    void malformedQuestionSetStoresNothing();
    void questionSetEncodings_data();
    void questionSetEncodings();
    void questionSetFormulasRoundTrip();
    void copyQuestionsAppends();

private:
    // Replaced by init and released by cleanup, so no slot sees another slot's rows.
    std::unique_ptr<TestProfile> profile;
};

void tst_store_questions::init()
{
    profile.reset(new TestProfile);
    // Session 8 is the default. Slots that switch to 9 to seed a second session switch back before
    // the calls under test, because writes and votes use currentSessionID.
    currentSessionID = 8;
}

void tst_store_questions::cleanup()
{
    profile.reset();
}

void tst_store_questions::choicesAreAppendedDeletedAndCounted()
{
    // Session 9 also gets a question 3, so each count and deletion below can be shown to touch
    // session 8 only.
    addQuestion(3, 4);
    currentSessionID = 9;
    addQuestion(3, 2);
    currentSessionID = 8;

    // Choice number -1 appends. With choices 1 to 4 present, the new row becomes choice 5.
    STORE_OK(database::saveQuestionRow(currentSessionID, "3/new", 3, -1, 1, 0, -1));
    // The argument order is question, session, choice, as it is for deleteQuestion; countChoices
    // takes session first. Deletion leaves a gap and does not renumber: 1, 3, 4 and 5 remain.
    STORE_OK(database::deleteChoice(3, 8, 2));
    QCOMPARE(rowsOfSession(8), (QStringList{"3|0|0|question 3", "3|1|1|3/1", "3|3|1|3/3", "3|4|1|3/4", "3|5|1|3/new"}));
    // The count is the number of choice rows (four), not the highest number (five).
    QCOMPARE(database::countChoices(8, 3), 4);
    QCOMPARE(database::countChoices(9, 3), 2);
    // A question that does not exist counts as 0 rather than failing.
    QCOMPARE(database::countChoices(8, 7), 0);

    // Editing a row is the same call with its own numbers: it replaces, never adds.
    STORE_OK(database::saveQuestionRow(currentSessionID, "3/edited", 3, 4, 1, 0, -1));
    // Choice number 0 addresses the question row itself, so this rewrites the title in place.
    STORE_OK(database::saveQuestionRow(currentSessionID, "question 3, edited", 3, 0, 0, 0, -1));
    QCOMPARE(rowsOfSession(8),
             (QStringList{"3|0|0|question 3, edited", "3|1|1|3/1", "3|3|1|3/3", "3|4|1|3/edited", "3|5|1|3/new"}));
    // The edits in session 8 leave session 9's question 3 exactly as seeded.
    QCOMPARE(rowsOfSession(9), (QStringList{"3|0|0|question 3", "3|1|1|3/1", "3|2|1|3/2"}));
}

void tst_store_questions::rowsCarryTheEditorsValues()
{
    currentMinVal = 1;
    currentMaxVal = 100;
    // Mode 2 with limits 1 and 100 taken from the globals. Every row that addQuestion writes
    // carries these values and validityTime -1.
    addQuestion(1, 1, 2);
    // The appended choice passes its own count-down of 30, and the expectation shows it is stored
    // on that row alone.
    STORE_OK(database::saveQuestionRow(currentSessionID, "1/2", 1, -1, 1, 2, 30, 1, 100));
    // ID is the number of rows in the whole table, plus one, at the time of the write.
    QCOMPARE(storeRows("select ID,questionID,sessionID,choiceno,parent,mode,validityTime,minVal,maxVal "
                       "from sessionquestions order by choiceno"),
             (QStringList{"1|1|8|0|0|2|-1|1|100", "2|1|8|1|1|2|-1|1|100", "3|1|8|2|1|2|30|1|100"}));
}

void tst_store_questions::appendChoice_data()
{
    // Each seed entry is "session:question" and creates that question with no choice rows.
    QTest::addColumn<QStringList>("seed"); // statements run through the store's own operations
    QTest::addColumn<QStringList>("expected");

    // An append to a question with no choices yet gets choice number 1.
    QTest::newRow("question row only") << QStringList{"8:2"} << QStringList{"2|0|0|question 2", "2|1|1|appended"};
    // An empty expectation also means the append must report failure (see the ok() check below).
    QTest::newRow("no row at all") << QStringList() << QStringList();
    // A question of the same number in session 9 does not let session 8 append to it.
    QTest::newRow("question only in another session") << QStringList{"9:2"} << QStringList();
}

void tst_store_questions::appendChoice()
{
    QFETCH(QStringList, seed);
    QFETCH(QStringList, expected);
    for (const QString &where : seed) {
        // "9:2" gives session 9 and question 2.
        currentSessionID = where.section(':', 0, 0).toInt();
        addQuestion(where.section(':', 1).toInt(), 0);
    }
    currentSessionID = 8;
    // Success is expected exactly when rows are expected, so appending to an absent question is
    // reported, not ignored.
    QCOMPARE(database::saveQuestionRow(currentSessionID, "appended", 2, -1, 1, 0, -1).ok(), !expected.isEmpty());
    QCOMPARE(rowsOfSession(8), expected);
    // A refused append must not leave a row whose choice number was never resolved.
    QCOMPARE(storeRows("select count(*) from sessionquestions where choiceno is null"), QStringList("0"));
}

void tst_store_questions::deleteQuestionTakesItsChoices()
{
    addQuestion(1, 2);
    addQuestion(2, 3);
    currentSessionID = 9;
    addQuestion(2, 1);
    currentSessionID = 8;
    // With choice count 3 and question 2 set, the vote below is recorded for question 2 of session
    // 8, as the sessionvotes check shows.
    currentChoiceCount = 3;
    currentQuestionID = 2;
    voteStore->saveVote(17, 1, 0, inPoll());
    voteStore->flushVotes();

    STORE_OK(database::deleteQuestion(2, 8));
    QCOMPARE(rowsOfSession(8), (QStringList{"1|0|0|question 1", "1|1|1|1/1", "1|2|1|1/2"}));
    // Session 9's question 2 keeps its title and its one choice.
    QCOMPARE(rowsOfSession(9).size(), 2);
    // Its votes go with it: a later question can never inherit them.
    QCOMPARE(storeRows("select voterID,questionID,sessionID from sessionvotes"), QStringList());
}

void tst_store_questions::moveQuestion_data()
{
    QTest::addColumn<int>("question");
    // A value of 1 swaps with the next higher number, -1 with the next lower, and any other value
    // moves nothing.
    QTest::addColumn<int>("direction");
    // When true, question 2 is deleted first so that questions 1 and 3 have no neighbour at 2.
    QTest::addColumn<bool>("gapAtTwo");
    QTest::addColumn<QStringList>("order"); // question number, then the texts of its rows
    // Here 2 doubles as the sign of a refused move, because moveQuestion's ok() is expected
    // exactly when this differs from 2.
    QTest::addColumn<int>("votedOn");       // the number the vote on question 2 carries afterwards

    // Question n has n choices, titled n/1, n/2, ...
    const QString one = "question 1,1/1";
    const QString two = "question 2,2/1,2/2";
    const QString three = "question 3,3/1,3/2,3/3";
    const QStringList unchanged{"1|" + one, "2|" + two, "3|" + three};
    // Questions 2 and 3 trade numbers together with their choice rows, and the vote on 2 now reads
    // 3.
    QTest::newRow("2 up") << 2 << 1 << false << QStringList{"1|" + one, "2|" + three, "3|" + two} << 3;
    QTest::newRow("2 down") << 2 << -1 << false << QStringList{"1|" + two, "2|" + one, "3|" + three} << 1;
    // Moving 3 down is the same swap as moving 2 up, with the same result.
    QTest::newRow("neighbour 2 moves down") << 3 << -1 << false << QStringList{"1|" + one, "2|" + three, "3|" + two}
                                            << 3;
    // No higher question exists, so nothing changes and the move is refused.
    QTest::newRow("highest up") << 3 << 1 << false << unchanged << 2;
    QTest::newRow("lowest down") << 1 << -1 << false << unchanged << 2;
    QTest::newRow("other direction") << 2 << 2 << false << unchanged << 2;
    // A move only swaps with the adjacent number: question 1 does not skip the gap to reach 3.
    QTest::newRow("up into a gap") << 1 << 1 << true << QStringList{"1|" + one, "3|" + three} << 2;
    QTest::newRow("down into a gap") << 3 << -1 << true << QStringList{"1|" + one, "3|" + three} << 2;
}

void tst_store_questions::moveQuestion()
{
    QFETCH(int, question);
    QFETCH(int, direction);
    QFETCH(bool, gapAtTwo);
    QFETCH(QStringList, order);
    QFETCH(int, votedOn);
    // Question q gets q choices, which matches the one, two and three strings.
    for (int q = 1; q <= 3; ++q)
        addQuestion(q, q);
    if (gapAtTwo)
        STORE_OK(database::deleteQuestion(2, 8));
    // Session 9 gets questions 2 and 3 so the test can show that a move in session 8 leaves their
    // rows and vote 18 alone.
    currentSessionID = 9;
    addQuestion(2, 1);
    addQuestion(3, 1);
    const QStringList otherSession = rowsOfSession(9);
    currentSessionID = 8;
    currentChoiceCount = 3;
    currentQuestionID = 2;
    voteStore->saveVote(17, 1, 0, inPoll());
    voteStore->flushVotes();
    currentSessionID = 9;
    // Voter 18 votes on question 2 of session 9, and its expected row stays "18|2" in every case.
    voteStore->saveVote(18, 1, 0, inPoll());
    voteStore->flushVotes();
    currentSessionID = 8;

    QCOMPARE(database::moveQuestion(currentSessionID, question, direction).ok(), votedOn != 2);

    // Choice rows travel with their question.
    QCOMPARE(storeRows("select questionID, group_concat(text) from (select * from sessionquestions where "
                       "sessionID=8 order by questionID, choiceno) group by questionID order by 1"),
             order);
    QCOMPARE(rowsOfSession(9), otherSession);
    // Votes move with their question, in that session only, or results would show under another question.
    QCOMPARE(storeRows("select voterID,questionID from sessionvotes order by voterID"),
             QStringList({"17|" + QString::number(votedOn), "18|2"}));
}

void tst_store_questions::activateQuestion_data()
{
    QTest::addColumn<int>("question");
    QTest::addColumn<bool>("found");

    QTest::newRow("three choices") << 1 << true;
    // A title with no choice rows cannot be activated.
    QTest::newRow("no choice rows") << 2 << false;
    QTest::newRow("missing number") << 9 << false;
    // Question 4 exists only in session 9.
    QTest::newRow("question of another session") << 4 << false;
}

void tst_store_questions::activateQuestion()
{
    QFETCH(int, question);
    QFETCH(bool, found);
    // Titled "Which one?", with mode 2 and three choices; its stored count-down is -1.
    addQuestion(1, 3, 2, "Which one?");
    addQuestion(2, 0, 1);
    currentSessionID = 9;
    addQuestion(4, 2, 1);
    currentSessionID = 8;
    // Marker values in the console state, so a refusal can be shown to leave every one of them
    // untouched.
    currentQuestionID = 5;
    currentQuestionText = "before";
    currentChoiceCount = 6;
    currentQuestionMode = 3;
    currentValidityTime = 45;
    QCOMPARE(activateStoredQuestion(question), found);

    if (found) {
        QCOMPARE(currentQuestionID, 1);
        QCOMPARE(currentQuestionText, QString("Which one?"));
        QCOMPARE(currentChoiceCount, 3);
        QCOMPARE(currentQuestionMode, 2);
        QVERIFY(questionIsSelected);
    } else {
        QCOMPARE(currentQuestionID, 5);
        QCOMPARE(currentQuestionText, QString("before"));
        QCOMPARE(currentChoiceCount, 6);
        QCOMPARE(currentQuestionMode, 3);
        QVERIFY(!questionIsSelected);
    }
    // Activation brings the question's count-down along; a refused one changes nothing.
    QCOMPARE(currentValidityTime, found ? storeRows("select validityTime from sessionquestions where questionID=1 "
                                                    "and sessionID=8 and parent=0").value(0).toInt()
                                        : 45);
}

void tst_store_questions::textsRoundTrip_data()
{
    // Supplies the text column that textsRoundTrip fetches.
    addAwkwardTexts();
}

void tst_store_questions::textsRoundTrip()
{
    QFETCH(QString, text);
    // The title is written explicitly, one choice is appended (taking number 1) and one is written
    // as number 2, so both paths store the same text.
    STORE_OK(database::saveQuestionRow(currentSessionID, text, 1, 0, 0, 0, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, text, 1, -1, 1, 0, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, text, 1, 2, 1, 0, -1));
    QVERIFY(activateStoredQuestion(1));
    QCOMPARE(currentQuestionText, text);
    QCOMPARE(currentChoiceCount, 2);

    // Reads through a raw query rather than the store, so the text is checked exactly as it sits
    // in the table.
    QSqlQuery query(storeConnection);
    QVERIFY2(query.exec("select text from sessionquestions where parent=1 order by choiceno"),
             qPrintable(query.lastError().text()));
    for (int c = 1; c <= 2; ++c) {
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), text);
    }
    // The store's own thirteen tables and no more: no text ran as a statement.
    QCOMPARE(storeRows("select count(*) from sqlite_master where type='table'"), QStringList("13"));
}

void tst_store_questions::failedStatementsChangeNothing_data()
{
    // "locked" and "read-only" reopen the store under those conditions. Any other value is a
    // statement run on the store file.
    QTest::addColumn<QString>("fault");
    QTest::newRow("file locked") << "locked";
    QTest::newRow("read-only file") << "read-only";
    // The trigger aborts any update of a question 2 row, so a move that touches question 2 fails
    // part way. The final dump shows that no row changed.
    QTest::newRow("move refused half way")
        << "create trigger fault before update on sessionquestions when old.questionID=2 "
           "begin select raise(abort, 'refused'); end";
}

void tst_store_questions::failedStatementsChangeNothing()
{
    QFETCH(QString, fault);
    addQuestion(2, 4);
    addQuestion(3, 1);
    // Taken straight from the file, so the comparison does not depend on the store's own
    // connection.
    const QStringList before = TestProfile::dumpTable(profile->storeFile(), "sessionquestions");

    std::unique_ptr<StoreLock> lock;
    if (fault == "locked") {
        // A 50 ms busy timeout makes statements fail soon against the held lock instead of
        // waiting.
        QVERIFY(reopenStore("QSQLITE_BUSY_TIMEOUT=50"));
        lock.reset(new StoreLock(profile->storeFile()));
        QVERIFY(lock->isHeld());
    } else if (fault == "read-only") {
        QVERIFY(reopenStore("QSQLITE_OPEN_READONLY"));
    } else {
        TestProfile::runOnFile(profile->storeFile(), {fault});
    }

    // Every refusal is reported, with nothing changed.
    QVERIFY(!database::moveQuestion(currentSessionID, 2, 1).ok());
    // With the trigger only the move is exercised; the other writes are run only under the lock
    // and the read-only case.
    if (!fault.startsWith("create")) {
        QVERIFY(!database::saveQuestionRow(currentSessionID, "new", 2, -1, 1, 0, -1).ok());
        QVERIFY(!database::saveQuestionRow(currentSessionID, "edited", 2, 1, 1, 0, -1).ok());
        QVERIFY(!database::deleteChoice(2, 8, 3).ok());
        QVERIFY(!database::deleteQuestion(3, 8).ok());
    }
    if (fault == "locked") {
        // Under the lock, reads give up as well: the count comes back 0 and activation is refused
        // without selecting a question.
        QCOMPARE(database::countChoices(8, 2), 0);
        QVERIFY(!activateStoredQuestion(2));
        QVERIFY(!questionIsSelected);
    }
    // The lock is dropped before the final dump reads the file.
    lock.reset();
    QCOMPARE(TestProfile::dumpTable(profile->storeFile(), "sessionquestions"), before);
}

// Every row of a session's questions, numbered from its first question, for comparing copies.
QStringList questionSetOf(int session)
{
    // Numbers each question relative to the session's lowest, so a set stored as 3 to 6 compares
    // equal to the same set stored elsewhere as 0 to 3.
    return storeRows(QString("select questionID-(select min(questionID) from sessionquestions where sessionID=%1),"
                             "choiceno,parent,text,mode,validityTime,minVal,maxVal from sessionquestions where "
                             "sessionID=%1 order by 1,2")
                         .arg(session));
}

void tst_store_questions::questionSetRoundTrip()
{
    // The cases cover quotes and commas, line breaks including CR LF, non-Latin scripts, an empty
    // choice, eight choices, and an empty title with no choices and custom limits.
    const struct {
        QString text;
        int mode;
        int validityTime;
        int minVal;
        int maxVal;
        QStringList choices;
    } questions[] = {
        {"Say \"yes\", or 'no'", 0, -1, 0, 100, {"yes, really", "\"no\"", ""}},
        {"Two\nlines\r\nand a CR line", 1, 150, 0, 100, {"a\nb", " spaced ", "%1 ?"}},
        {QString::fromUtf8("Ελληνικά, русский, 日本語, العربية"), 2, 5999, 0, 100,
         {"1", "2", "3", "4", "5", "6", "7", QString::fromUtf8("émigré")}},
        {"", 3, 6, 15, 70, {}},
    };
    for (int q = 0; q < 4; ++q) {
        currentMinVal = questions[q].minVal;
        currentMaxVal = questions[q].maxVal;
        // Stored as questions 3 to 6 of session 8.
        STORE_OK(database::saveQuestionRow(currentSessionID, questions[q].text, q + 3, 0, 0, questions[q].mode,
                                           questions[q].validityTime, currentMinVal, currentMaxVal));
        for (const QString &choice : questions[q].choices)
            STORE_OK(database::saveQuestionRow(currentSessionID, choice, q + 3, -1, 1, questions[q].mode,
                                               questions[q].validityTime, currentMinVal, currentMaxVal));
    }
    const QString file = profile->profileFolder() + "/lecture.csv";
    // An empty string means success; any other string is the refusal text.
    QCOMPARE(questionSet::exportTo(file, 8), QString());
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // The export starts with a UTF-8 byte order mark and a header line, and ends lines with CR LF.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFquestion,mode,count-down,minimum,maximum,choices\r\n"));
    // Mode 0 is written as "A-F single" and count-down -1 as "manual". Inner quotes are doubled,
    // and a field holding a comma is quoted.
    QVERIFY2(bytes.contains("\"Say \"\"yes\"\", or 'no'\",A-F single,manual,0,100,\"yes, really\""), bytes.constData());

    // Into a session that has a question already: the set comes after it, in its order.
    currentSessionID = 9;
    addQuestion(0, 1);
    currentSessionID = 8;
    int added = 0;
    // Appends to session 9 after its question 0, so the four imported questions become 1 to 4.
    QCOMPARE(questionSet::importFrom(file, 9, &added), QString());
    QCOMPARE(added, 4);
    // Subtracting 1 aligns session 9's numbers with questionSetOf(8), which starts at 0.
    QStringList imported = storeRows("select questionID-1,choiceno,parent,text,mode,validityTime,minVal,maxVal from "
                                     "sessionquestions where sessionID=9 and questionID>0 order by 1,2");
    QCOMPARE(imported, questionSetOf(8));
    QCOMPARE(storeRows("select distinct questionID from sessionquestions where sessionID=9"),
             QStringList({"0", "1", "2", "3", "4"}));
}

void tst_store_questions::malformedQuestionSetStoresNothing_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QString>("problem");
    const QByteArray header = "question,mode,count-down,minimum,maximum,choices\n";
    const QByteArray good = "Fine,A-F single,manual,0,100,a,b\n";
    // The empty problem matches any non-empty refusal.
    QTest::newRow("no file") << QByteArray() << "";
    QTest::newRow("no header line") << QByteArray("Fine,A-F single,manual,0,100,a\n") << "line 1:";
    QTest::newRow("unknown mode") << header + good + "Q,Sideways,manual,0,100,a\n" << "line 3:";
    // Accepted count-down forms elsewhere in this file are "manual", plain seconds such as 150,
    // and minutes:seconds such as 2:30.
    QTest::newRow("count-down in minutes") << header + good + "Q,1-100,2.5,0,100\n" << "line 3:";
    QTest::newRow("count-down too short") << header + "Q,1-100,0:05,0,100\n" << "line 2:";
    QTest::newRow("count-down too long") << header + "Q,1-100,100:00,0,100\n" << "line 2:";
    QTest::newRow("limits reversed") << header + "Q,Average,manual,90,10\n" << "line 2:";
    QTest::newRow("limit above 100") << header + "Q,Average,manual,0,101\n" << "line 2:";
    QTest::newRow("limit not a number") << header + "Q,Average,manual,zero,100\n" << "line 2:";
    // Seven choices are refused for an A-F single question.
    QTest::newRow("seven choices in A-F") << header + "Q,A-F single,manual,0,100,1,2,3,4,5,6,7\n" << "line 2:";
    QTest::newRow("too few fields") << header + "Q,A-F single\n" << "line 2:";
    QTest::newRow("text after a closing quote") << header + "\"Q\"x,A-F single,manual,0,100\n" << "line 2:";
    QTest::newRow("quote left open after a two-line field")
        << header + "\"Two\nlines\",A-F single,manual,0,100,a\n\"open,A-F single,manual,0,100\n" << "line 4:";
    QTest::newRow("Windows-1252 read as UTF-8") << header + good + "Caf\xe9,A-F single,manual,0,100\n"
                                                << "line 3: the file is not UTF-8";
    QTest::newRow("broken UTF-8 after a byte order mark")
        << "\xEF\xBB\xBF" + header + "ok,A-F single,manual,0,100,\xC3\n" << "line 2: the file is not UTF-8";
    QTest::newRow("UTF-8 encoded surrogate") << header + "\xED\xA0\x80,A-F single,manual,0,100\n"
                                             << "line 2: the file is not UTF-8";
    QTest::newRow("NUL inside a record")
        << header + good + "Q,A-F single,manual,0,100,a" + QByteArray(1, '\0') + "b\nafter,1-100,manual,0,100\n"
        << "line 3: the file holds a NUL character";
    QTest::newRow("UTF-16 without its byte order mark")
        << QByteArray("q\0u\0e\0s\0", 8) << "line 1: the file holds a NUL character";
    QTest::newRow("question text over the limit")
        << header + QByteArray(questionSet::longestText + 1, 'x') + ",A-F single,manual,0,100\n"
        << "line 2: a text may hold at most";
    QTest::newRow("choice text over the limit")
        << header + "Q,A-F single,manual,0,100,a," + QByteArray(questionSet::longestText + 1, 'x') + "\n"
        << "line 2: choice 2: a text may hold at most";
}

void tst_store_questions::malformedQuestionSetStoresNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    // Session 8 already holds a question, so "stores nothing" is checked against a non-empty
    // table.
    addQuestion(0, 2);
    const QString file = profile->profileFolder() + "/bad.csv";
    if (!content.isNull()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    const QStringList before = TestProfile::dumpTable(profile->storeFile(), "sessionquestions");
    // Marker value: a refused import must not write a count.
    int added = -1;
    const QString refusal = questionSet::importFrom(file, 8, &added);
    QVERIFY2(!refusal.isEmpty() && refusal.startsWith(problem), qPrintable(refusal));
    QCOMPARE(added, -1);
    QCOMPARE(TestProfile::dumpTable(profile->storeFile(), "sessionquestions"), before);
}

void tst_store_questions::questionSetEncodings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("asWindows1252");
    QTest::addColumn<QStringList>("stored"); // question text, then count-down

    const QString text = QString::fromUtf8("Café “quoted” € 日本");
    const QString csv = "question,mode,count-down,minimum,maximum,choices\r\n" + text + ",A-F single,150,0,100,a\r\n";
    // Writes a byte order mark and then each UTF-16 code unit of csv, low byte first when little
    // is true.
    const auto utf16 = [&csv](bool little) {
        QByteArray bytes = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : csv) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes.append(little ? low : high).append(little ? high : low);
        }
        return bytes;
    };
    // Every row is expected to store the same text and a count-down of 150 seconds.
    const QStringList stored {text, "150"};
    QTest::newRow("UTF-8") << csv.toUtf8() << false << stored;
    QTest::newRow("UTF-8 with byte order mark") << "\xEF\xBB\xBF" + csv.toUtf8() << false << stored;
    QTest::newRow("UTF-16 little-endian") << utf16(true) << false << stored;
    QTest::newRow("UTF-16 big-endian") << utf16(false) << false << stored;
    // This text has no Japanese, so it can be written in the single-byte encoding, and "2:30" must
    // arrive as 2×60+30 = 150, just as the plain 150 does in the other rows.
    QTest::newRow("Windows-1252, as the operator said")
        << QByteArray("question,mode,count-down,minimum,maximum,choices\r\nCaf\xe9 \x93quoted\x94 \x80,A-F single,2:30,0,"
                      "100,a\r\n")
        << true << QStringList {QString::fromUtf8("Café “quoted” €"), "150"};
}

// Whatever the file's encoding, the texts arrive as written, and a count-down in seconds as it
// would in minutes:seconds.
void tst_store_questions::questionSetEncodings()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, asWindows1252);
    QFETCH(QStringList, stored);
    const QString file = profile->profileFolder() + "/set.csv";
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(content);
    out.close();
    int added = 0;
    bool notUtf8 = false;
    // Windows1252 is used only when the operator picks it; otherwise Unicode detection applies.
    QCOMPARE(questionSet::importFrom(file, 8, &added,
                                     asWindows1252 ? questionSet::Encoding::Windows1252 : questionSet::Encoding::Unicode,
                                     &notUtf8),
             QString());
    QCOMPARE(added, 1);
    QCOMPARE(storeRows("select text,validityTime from sessionquestions where sessionID=8 and parent=0"),
             QStringList(stored.join('|')));
    if (asWindows1252) {
        // Read as Unicode, the same file is refused at its first data line and notUtf8 is set.
        QVERIFY(questionSet::importFrom(file, 8, &added, questionSet::Encoding::Unicode, &notUtf8).startsWith("line 2"));
        QVERIFY(notUtf8);
    }
}

// Texts a spreadsheet would run leave guarded and come back as they were: a set exported, imported
// and exported again is the same file.
void tst_store_questions::questionSetFormulasRoundTrip()
{
    const QStringList texts {"=HYPERLINK(\"http://x\",\"click\")", "+1", "-no", "@SUM(A1)", "'=quoted already",
                             "''+two", "it's", "'plain", "\tTab", "=", "'"};
    // Question 0 takes the first text as its title and the next five as choices 1 to 5. Question
    // 1, in mode 2, takes "it's" and four choices.
    STORE_OK(database::saveQuestionRow(currentSessionID, texts.first(), 0, 0, 0, 0, -1));
    for (int c = 1; c < 6; ++c)
        STORE_OK(database::saveQuestionRow(currentSessionID, texts.at(c), 0, c, 1, 0, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, texts.at(6), 1, 0, 0, 2, -1));
    for (int c = 7; c < texts.size(); ++c)
        STORE_OK(database::saveQuestionRow(currentSessionID, texts.at(c), 1, c - 6, 1, 2, -1));

    const QString first = profile->profileFolder() + "/first.csv";
    const QString second = profile->profileFolder() + "/second.csv";
    QCOMPARE(questionSet::exportTo(first, 8), QString());
    const QByteArray bytes = TestProfile::fileBytes(first);
    // A leading "=" gets an apostrophe, and quotes inside the field are doubled.
    QVERIFY2(bytes.contains("\r\n\"'=HYPERLINK(\"\"http://x\"\",\"\"click\"\")\",A-F single"), bytes.constData());
    // Leading "+", "-" and "@" are guarded too, and a text that already starts with an apostrophe
    // gets one more.
    QVERIFY2(bytes.contains(",'+1,'-no,'@SUM(A1),''=quoted already,'''+two\r\n"), bytes.constData());
    // "it's" is left as it is because its apostrophe does not lead. A leading tab and a lone "="
    // or "'" are guarded. Mode 2 is written as "1-100", and the limits, never passed, as 0,0.
    QVERIFY2(bytes.contains("\r\nit's,1-100,manual,0,0,'plain,'\tTab,'=,'\r\n"), bytes.constData());

    int added = 0;
    QCOMPARE(questionSet::importFrom(first, 9, &added), QString());
    // The import removes exactly one guard apostrophe, so every text comes back as it was stored.
    QCOMPARE(storeRows("select text from sessionquestions where sessionID=9 order by questionID,choiceno"), texts);
    QCOMPARE(questionSet::exportTo(second, 9), QString());
    // The second export matches byte for byte, so export and import are inverses of each other
    // here.
    QCOMPARE(TestProfile::fileBytes(second), bytes);
}

void tst_store_questions::copyQuestionsAppends()
{
    addQuestion(2, 2);
    addQuestion(5, 1);
    // Choice 1 of question 7, with no question row.
    STORE_OK(database::saveQuestionRow(currentSessionID, "orphan choice", 7, 1, 1, 0,
                                       -1)); // a choice row without its question
    currentSessionID = 9;
    addQuestion(0, 0);
    currentSessionID = 8;
    const QStringList source = rowsOfSession(8);
    int copied = -1;
    STORE_OK(database::copyQuestions(8, 9, &copied));
    // The count is of questions copied, not rows: two, with the orphan left out.
    QCOMPARE(copied, 2);
    // After the target's question 0, keeping order and gap; the orphan stays behind.
    QCOMPARE(rowsOfSession(9), QStringList({"0|0|0|question 0", "1|0|0|question 2", "1|1|1|2/1", "1|2|1|2/2",
                                            "4|0|0|question 5", "4|1|1|5/1"}));
    QCOMPARE(rowsOfSession(8), source);
    // Copying a session into itself is refused.
    QVERIFY(!database::copyQuestions(9, 9).ok());
    // An empty source succeeds and copies nothing.
    STORE_OK(database::copyQuestions(3, 9, &copied));
    QCOMPARE(copied, 0);
}

// Presses kept after a poll belong to their question: they move with it and go with it or its session.
void tst_store_questions::latePressesFollowTheirQuestion()
{
    TestProfile profile;
    const int session = currentSessionID;
    for (int question : {0, 1}) {
        STORE_OK(database::saveQuestionRow(session, "Q", question, 0, 0, 0, -1));
        STORE_OK(database::saveQuestionRow(session, "Yes", question, -1, 1, 0, -1));
    }
    QSqlQuery query(storeConnection);
    // Voter 5 is on question 0 and voter 6 on question 1 of the current session.
    QVERIFY2(query.exec(QString("insert into latepresses values (5,0,%1,0,0,'2026-01-01 10:00:00'),"
                                "(6,1,%1,0,0,'2026-01-01 10:00:00')").arg(session)),
             qPrintable(query.lastError().text()));
    const QString rows = "select voterID,questionID from latepresses order by voterID";
    // Moving 0 up swaps it with 1, so the presses trade question numbers as well.
    STORE_OK(database::moveQuestion(session, 0, 1));
    QCOMPARE(storeRows(rows), QStringList({"5|1", "6|0"}));
    // Deleting question 1, which now holds voter 5's press, removes that press only.
    STORE_OK(database::deleteQuestion(1, session));
    QCOMPARE(storeRows(rows), QStringList("6|0"));
    // Deleting the session removes the presses that remain.
    STORE_OK(database::deleteSession(session));
    QCOMPARE(storeRows(rows), QStringList());
}

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_store_questions)
#include "tst_store_questions.moc"

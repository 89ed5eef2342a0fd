// Question operations of the store: writing, appending and deleting question and choice rows,
// moving questions, counting choices and activating a question into the console state.

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include "app/state.h"
#include "awkwardtexts.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

// Question q of the active session with the given number of choices, written by the store.
void addQuestion(int q, int choices, int mode = 0, const QString &text = QString())
{
    const QString title = text.isNull() ? QString("question %1").arg(q) : text;
    database::saveQuestionRow(title, q, 0, 0, mode, -1);
    for (int c = 1; c <= choices; ++c)
        database::saveQuestionRow(QString("%1/%2").arg(q).arg(c), q, c, 1, mode, -1);
}

QStringList rowsOfSession(int s)
{
    return storeRows(QString("select questionID,choiceno,parent,text from sessionquestions where sessionID=%1 "
                             "order by 1,2")
                         .arg(s));
}

} // namespace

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
    void activateQuestion_data();
    void activateQuestion();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void failedStatementsChangeNothing_data();
    void failedStatementsChangeNothing();

private:
    std::unique_ptr<TestProfile> profile;
};

void tst_store_questions::init()
{
    profile.reset(new TestProfile);
    currentSessionID = 8;
}

void tst_store_questions::cleanup()
{
    profile.reset();
}

void tst_store_questions::choicesAreAppendedDeletedAndCounted()
{
    addQuestion(3, 4);
    currentSessionID = 9;
    addQuestion(3, 2);
    currentSessionID = 8;

    database::saveQuestionRow("3/new", 3, -1, 1, 0, -1);
    database::deleteChoice(3, 8, 2);
    QCOMPARE(rowsOfSession(8), (QStringList{"3|0|0|question 3", "3|1|1|3/1", "3|3|1|3/3", "3|4|1|3/4", "3|5|1|3/new"}));
    QCOMPARE(database::countChoices(8, 3), 4);
    QCOMPARE(database::countChoices(9, 3), 2);
    QCOMPARE(database::countChoices(8, 7), 0);

    // Editing a row is the same call with its own numbers: it replaces, never adds.
    database::saveQuestionRow("3/edited", 3, 4, 1, 0, -1);
    database::saveQuestionRow("question 3, edited", 3, 0, 0, 0, -1);
    QCOMPARE(rowsOfSession(8),
             (QStringList{"3|0|0|question 3, edited", "3|1|1|3/1", "3|3|1|3/3", "3|4|1|3/edited", "3|5|1|3/new"}));
    QCOMPARE(rowsOfSession(9), (QStringList{"3|0|0|question 3", "3|1|1|3/1", "3|2|1|3/2"}));
}

void tst_store_questions::rowsCarryTheEditorsValues()
{
    currentMinVal = 1;
    currentMaxVal = 100;
    addQuestion(1, 1, 2);
    database::saveQuestionRow("1/2", 1, -1, 1, 2, 30);
    // ID is the number of rows in the whole table, plus one, at the time of the write.
    QCOMPARE(storeRows("select ID,questionID,sessionID,choiceno,parent,mode,validityTime,minVal,maxVal "
                       "from sessionquestions order by choiceno"),
             (QStringList{"1|1|8|0|0|2|-1|1|100", "2|1|8|1|1|2|-1|1|100", "3|1|8|2|1|2|30|1|100"}));
}

void tst_store_questions::appendChoice_data()
{
    QTest::addColumn<QStringList>("seed"); // statements run through the store's own operations
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("question row only") << QStringList{"8:2"} << QStringList{"2|0|0|question 2", "2|1|1|appended"};
    QTest::newRow("no row at all") << QStringList() << QStringList();
    QTest::newRow("question only in another session") << QStringList{"9:2"} << QStringList();
}

void tst_store_questions::appendChoice()
{
    QFETCH(QStringList, seed);
    QFETCH(QStringList, expected);
    for (const QString &where : seed) {
        currentSessionID = where.section(':', 0, 0).toInt();
        addQuestion(where.section(':', 1).toInt(), 0);
    }
    currentSessionID = 8;
    database::saveQuestionRow("appended", 2, -1, 1, 0, -1);
    QCOMPARE(rowsOfSession(8), expected);
    QCOMPARE(storeRows("select count(*) from sessionquestions where choiceno is null"), QStringList("0"));
}

void tst_store_questions::deleteQuestionTakesItsChoices()
{
    addQuestion(1, 2);
    addQuestion(2, 3);
    currentSessionID = 9;
    addQuestion(2, 1);
    currentSessionID = 8;
    currentChoiceCount = 3;
    currentQuestionID = 2;
    voteStore->saveVote(17, 1, 0);
    voteStore->flushVotes();

    database::deleteQuestion(2, 8);
    QCOMPARE(rowsOfSession(8), (QStringList{"1|0|0|question 1", "1|1|1|1/1", "1|2|1|1/2"}));
    QCOMPARE(rowsOfSession(9).size(), 2);
    QCOMPARE(storeRows("select voterID,questionID,sessionID from sessionvotes"), QStringList("17|2|8"));
}

void tst_store_questions::moveQuestion_data()
{
    QTest::addColumn<int>("question");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("gapAtTwo");
    QTest::addColumn<QStringList>("order"); // question number, then the texts of its rows

    // Question n has n choices, titled n/1, n/2, ...
    const QString one = "question 1,1/1";
    const QString two = "question 2,2/1,2/2";
    const QString three = "question 3,3/1,3/2,3/3";
    const QStringList unchanged{"1|" + one, "2|" + two, "3|" + three};
    QTest::newRow("2 up") << 2 << 1 << false << QStringList{"1|" + one, "2|" + three, "3|" + two};
    QTest::newRow("2 down") << 2 << -1 << false << QStringList{"1|" + two, "2|" + one, "3|" + three};
    QTest::newRow("highest up") << 3 << 1 << false << unchanged;
    QTest::newRow("lowest down") << 1 << -1 << false << unchanged;
    QTest::newRow("other direction") << 2 << 2 << false << unchanged;
    QTest::newRow("up into a gap") << 1 << 1 << true << QStringList{"1|" + one, "3|" + three};
    QTest::newRow("down into a gap") << 3 << -1 << true << QStringList{"1|" + one, "3|" + three};
}

void tst_store_questions::moveQuestion()
{
    QFETCH(int, question);
    QFETCH(int, direction);
    QFETCH(bool, gapAtTwo);
    QFETCH(QStringList, order);
    for (int q = 1; q <= 3; ++q)
        addQuestion(q, q);
    if (gapAtTwo)
        database::deleteQuestion(2, 8);
    currentSessionID = 9;
    addQuestion(2, 1);
    addQuestion(3, 1);
    const QStringList otherSession = rowsOfSession(9);
    currentSessionID = 8;
    currentChoiceCount = 3;
    currentQuestionID = 2;
    voteStore->saveVote(17, 1, 0);
    voteStore->flushVotes();

    database::moveQuestion(question, direction);

    // Choice rows travel with their question.
    QCOMPARE(storeRows("select questionID, group_concat(text) from (select * from sessionquestions where "
                       "sessionID=8 order by questionID, choiceno) group by questionID order by 1"),
             order);
    QCOMPARE(rowsOfSession(9), otherSession);
    QCOMPARE(storeRows("select questionID from sessionvotes"), QStringList("2"));
}

void tst_store_questions::activateQuestion_data()
{
    QTest::addColumn<int>("question");
    QTest::addColumn<bool>("found");

    QTest::newRow("three choices") << 1 << true;
    QTest::newRow("no choice rows") << 2 << false;
    QTest::newRow("missing number") << 9 << false;
    QTest::newRow("question of another session") << 4 << false;
}

void tst_store_questions::activateQuestion()
{
    QFETCH(int, question);
    QFETCH(bool, found);
    addQuestion(1, 3, 2, "Which one?");
    addQuestion(2, 0, 1);
    currentSessionID = 9;
    addQuestion(4, 2, 1);
    currentSessionID = 8;
    currentQuestionID = 5;
    currentQuestionText = "before";
    currentChoiceCount = 6;
    currentQuestionMode = 3;
    currentValidityTime = 45;
    QSignalSpy modeStatus(voteStore, &database::changeModeStatus);
    QVERIFY(modeStatus.isValid());

    QCOMPARE(voteStore->activateQuestion(question), found);

    if (found) {
        QCOMPARE(currentQuestionID, 1);
        QCOMPARE(currentQuestionText, QString("Which one?"));
        QCOMPARE(currentChoiceCount, 3);
        QCOMPARE(currentQuestionMode, 2);
        QCOMPARE(modeStatus.count(), 1);
        QCOMPARE(modeStatus.at(0).at(0).toInt(), 2);
        QVERIFY(questionIsSelected);
    } else {
        QCOMPARE(currentQuestionID, 5);
        QCOMPARE(currentQuestionText, QString("before"));
        QCOMPARE(currentChoiceCount, 6);
        QCOMPARE(currentQuestionMode, 3);
        QCOMPARE(modeStatus.count(), 0);
        QVERIFY(!questionIsSelected);
    }
    QCOMPARE(currentValidityTime, 45);
}

void tst_store_questions::textsRoundTrip_data()
{
    addAwkwardTexts();
}

void tst_store_questions::textsRoundTrip()
{
    QFETCH(QString, text);
    database::saveQuestionRow(text, 1, 0, 0, 0, -1);
    database::saveQuestionRow(text, 1, -1, 1, 0, -1);
    database::saveQuestionRow(text, 1, 2, 1, 0, -1);
    QVERIFY(voteStore->activateQuestion(1));
    QCOMPARE(currentQuestionText, text);
    QCOMPARE(currentChoiceCount, 2);

    QSqlQuery query;
    QVERIFY2(query.exec("select text from sessionquestions where parent=1 order by choiceno"),
             qPrintable(query.lastError().text()));
    for (int c = 1; c <= 2; ++c) {
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), text);
    }
    QCOMPARE(storeRows("select count(*) from sqlite_master where type='table'"), QStringList("5"));
}

void tst_store_questions::failedStatementsChangeNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("file locked") << "locked";
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("move refused half way")
        << "create trigger fault before update on sessionquestions when old.questionID=2 "
           "begin select raise(abort, 'refused'); end";
}

void tst_store_questions::failedStatementsChangeNothing()
{
    QFETCH(QString, fault);
    addQuestion(2, 4);
    addQuestion(3, 1);
    const QStringList before = TestProfile::dumpTable(profile->storeFile(), "sessionquestions");

    std::unique_ptr<StoreLock> lock;
    if (fault == "locked") {
        QVERIFY(reopenStore("QSQLITE_BUSY_TIMEOUT=50"));
        lock.reset(new StoreLock(profile->storeFile()));
        QVERIFY(lock->isHeld());
    } else if (fault == "read-only") {
        QVERIFY(reopenStore("QSQLITE_OPEN_READONLY"));
    } else {
        TestProfile::runOnFile(profile->storeFile(), {fault});
    }

    database::moveQuestion(2, 1);
    if (!fault.startsWith("create")) {
        database::saveQuestionRow("new", 2, -1, 1, 0, -1);
        database::saveQuestionRow("edited", 2, 1, 1, 0, -1);
        database::deleteChoice(2, 8, 3);
        database::deleteQuestion(3, 8);
    }
    if (fault == "locked") {
        QCOMPARE(database::countChoices(8, 2), 0);
        QVERIFY(!voteStore->activateQuestion(2));
        QVERIFY(!questionIsSelected);
    }
    lock.reset();
    QCOMPARE(TestProfile::dumpTable(profile->storeFile(), "sessionquestions"), before);
}

QTEST_GUILESS_MAIN(tst_store_questions)
#include "tst_store_questions.moc"

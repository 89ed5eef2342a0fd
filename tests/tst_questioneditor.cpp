// The question editor driven as the operator drives it: clicks on its tables and buttons, typed
// texts, message boxes answered. Checks what reaches the store and the console state.

#include <QAction>
#include <QCommandLinkButton>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QtTest>

#include "app/home.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "boxanswerer.h"
#include "dialogs/questionpanel.h"
#include "logcapture.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"
#include "widgetinput.h"

namespace {

const QString noChoices = "This question is not in favor of any choices.";
const QString tooManyChoices =
    "Error!\nChoices are exceeding from permitted sum.\nyou cannot add new choices anymore.\nyou can delete or edit "
    "existing choices or you can change questionmode to 1-100 to cover more options.";

// A question row and its choices ("choice 1", ...) in the active session, written directly.
void storeQuestion(int question, const QString &text, int mode, int validityTime = -1, int choices = 0,
                   int minVal = 0, int maxVal = 100)
{
    QSqlQuery query(storeConnection);
    for (int choice = 0; choice <= choices; ++choice) {
        QVERIFY2(query.prepare("insert into sessionquestions "
                               "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
                               "values (0,?,?,?,?,?,?,?,?,?)"),
                 qPrintable(query.lastError().text()));
        query.addBindValue(question);
        query.addBindValue(currentSessionID);
        query.addBindValue(choice);
        query.addBindValue(choice == 0 ? text : QString("choice %1").arg(choice));
        query.addBindValue(choice == 0 ? 0 : 1);
        query.addBindValue(mode);
        query.addBindValue(validityTime);
        query.addBindValue(minVal);
        query.addBindValue(maxVal);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
}

void storeVote(int voter, int question, int session, int vote)
{
    QSqlQuery query(storeConnection);
    const QString sql = QString("insert into sessionvotes values (%1,%2,%3,0,%4,'2024-01-01 10:00:00')")
                            .arg(voter)
                            .arg(question)
                            .arg(session)
                            .arg(vote);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
}

// Question rows of the active session: number|choice|parent|text|mode|validityTime|minVal|maxVal.
QStringList questionRows()
{
    return storeRows("select questionID,choiceno,parent,text,mode,validityTime,minVal,maxVal from sessionquestions "
                     "where sessionID=" + QString::number(currentSessionID) + " order by questionID,choiceno");
}

QStringList choiceNumbers(int question)
{
    return storeRows("select choiceno from sessionquestions where parent=1 and questionID=" +
                     QString::number(question) + " and sessionID=" + QString::number(currentSessionID) +
                     " order by choiceno");
}

// The editor, shown, with its widgets by object name.
struct Editor
{
    Editor()
    {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    template <class T> T *get(const char *name)
    {
        T *widget = dialog.findChild<T *>(name);
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QTableView *questions() { return get<QTableView>("questionsTable"); }
    QTableView *choices() { return get<QTableView>("choicesTable"); }
    void press(const char *button) { QTest::mouseClick(get<QAbstractButton>(button), Qt::LeftButton); }
    // The radio's indicator, which is always inside its click area.
    void pick(const char *radio)
    {
        auto *button = get<QRadioButton>(radio);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    }
    void type(const char *editor, const QString &text) { typeText(get<QWidget>(editor), text); }
    // Clicks the question with the given number; fails the test when it is not listed.
    void clickQuestion(int number)
    {
        const int row = rowWithText(questions(), 0, QString::number(number));
        QVERIFY2(row >= 0, qPrintable(QString("question %1 not listed").arg(number)));
        clickCell(questions(), row, 0);
    }
    void clickChoice(int number)
    {
        const int row = rowWithText(choices(), 0, QString::number(number));
        QVERIFY2(row >= 0, qPrintable(QString("choice %1 not listed").arg(number)));
        clickCell(choices(), row, 0);
    }

    questionPanel dialog;
};

} // namespace

class tst_questioneditor : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void questionsAreNumberedFromZero();
    void addAndSaveStoreLimits();
    void countDownInMinutes_data();
    void countDownInMinutes();
    void clickLoadsQuestion_data();
    void clickLoadsQuestion();
    void modeButtonsToggleLimits_data();
    void modeButtonsToggleLimits();
    void renumberingFollowsSelection();
    void lowerOnFirstQuestionsDoesNothing_data();
    void lowerOnFirstQuestionsDoesNothing();
    void deleteRemovesQuestionAndChoices();
    void activation_data();
    void activation();
    void addChoiceLimit_data();
    void addChoiceLimit();
    void addAfterDeletionAppendsAboveHighest();
    void saveChoiceLimit_data();
    void saveChoiceLimit();
    void firstChoiceAndVoteCounts();
    void editedChoiceNumberCell();
    void textsSurviveRoundTrip_data();
    void textsSurviveRoundTrip();
    void menuOpensEditorWiredToConsole();
};

void tst_questioneditor::initialState()
{
    TestProfile profile;
    currentSessionTitle = "Morning lecture";
    storeQuestion(0, "Stored", 0, -1, 2);
    Editor editor;
    QCOMPARE(editor.dialog.windowTitle(), QString("Morning lecture"));
    QCOMPARE(editor.dialog.size(), QSize(1033, 684));
    for (const char *name : {"edit", "delete_2", "saveChoice", "deleteChoice", "minValue", "maxValue", "questionLength"})
        QVERIFY2(!editor.get<QWidget>(name)->isEnabled(), name);
    for (const char *name : {"commandLinkButton", "addnewChoice", "goUp", "goDown"})
        QVERIFY2(editor.get<QWidget>(name)->isEnabled(), name);
    QVERIFY(editor.get<QRadioButton>("afSingle")->isChecked());
    QVERIFY(editor.get<QRadioButton>("manualValidityTime")->isChecked());
    QCOMPARE(editor.get<QSpinBox>("maxValue")->value(), 100);
    QCOMPARE(editor.get<QDoubleSpinBox>("questionLength")->value(), 1.0);

    auto headers = [](QTableView *view) {
        QStringList texts;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            texts << view->model()->headerData(c, Qt::Horizontal).toString();
        return texts;
    };
    QCOMPARE(headers(editor.questions()), QStringList({"#no", "title", "Mode", "#options", "#length"}));
    QCOMPARE(headers(editor.choices()), QStringList({"choice", "title", "#votes"}));
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList{"Stored"});
    QCOMPARE(columnTexts(editor.questions(), 3), QStringList{"2"});
    // No question is selected yet, so no choices are shown.
    QCOMPARE(editor.choices()->model()->rowCount(), 0);
}

void tst_questioneditor::questionsAreNumberedFromZero()
{
    TestProfile profile;
    Editor editor;
    editor.type("questionTitle", "First");
    editor.press("commandLinkButton");
    editor.type("questionTitle", "Second");
    editor.press("commandLinkButton");
    QCOMPARE(questionRows(), QStringList({"0|0|0|First|0|-1|0|100", "1|0|0|Second|0|-1|0|100"}));
    QCOMPARE(columnTexts(editor.questions(), 0), QStringList({"0", "1"}));
    // Adding leaves the new question unselected for editing; the title stays in the field.
    QVERIFY(!editor.get<QWidget>("edit")->isEnabled());
    QVERIFY(!editor.get<QWidget>("delete_2")->isEnabled());
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Second"));
}

void tst_questioneditor::addAndSaveStoreLimits()
{
    TestProfile profile;
    Editor editor;
    editor.pick("oneTo100Avg");
    editor.type("minValue", "15");
    editor.type("maxValue", "70");
    QCOMPARE(currentMinVal, 15);
    QCOMPARE(currentMaxVal, 70);
    editor.type("questionTitle", "Rate it");
    editor.press("commandLinkButton");
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it|3|-1|15|70"});
    QCOMPARE(currentQuestionMode, 3);

    // Edit and save takes the form's mode and limits again.
    editor.clickQuestion(0);
    editor.type("maxValue", "90");
    editor.type("questionTitle", "Rate it again");
    editor.press("edit");
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it again|3|-1|15|90"});
    editor.pick("oneTo100");
    editor.press("edit");
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it again|2|-1|15|90"});
    QCOMPARE(currentQuestionMode, 2);
    QVERIFY(editor.get<QWidget>("edit")->isEnabled());
}

void tst_questioneditor::countDownInMinutes_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("shownBack");
    QTest::newRow("2.5 minutes") << "2.5" << 150 << 2.5;
    QTest::newRow("0.1 minute") << "0.1" << 6 << 0.1;
    // 2.05 * 60 is 122.99999... in binary floating point.
    QTest::newRow("2.05 minutes") << "2.05" << 123 << 2.05;
}

void tst_questioneditor::countDownInMinutes()
{
    QFETCH(QString, minutes);
    QFETCH(int, seconds);
    QFETCH(double, shownBack);
    TestProfile profile;
    storeQuestion(0, "Manual", 0);
    Editor editor;
    auto *length = editor.get<QDoubleSpinBox>("questionLength");

    editor.pick("autoValidityTime");
    QVERIFY(length->isEnabled());
    editor.type("questionLength", minutes);
    QTest::keyClick(length, Qt::Key_Enter);
    editor.type("questionTitle", "Timed");
    editor.press("commandLinkButton");
    QCOMPARE(storeRows("select validityTime from sessionquestions where questionID=1"),
             QStringList{QString::number(seconds)});

    editor.clickQuestion(0);
    QVERIFY(editor.get<QRadioButton>("manualValidityTime")->isChecked());
    QVERIFY(!length->isEnabled());
    QCOMPARE(currentValidityTime, -1);
    editor.clickQuestion(1);
    QVERIFY(editor.get<QRadioButton>("autoValidityTime")->isChecked());
    QVERIFY(length->isEnabled());
    QCOMPARE(length->value(), shownBack);
    QCOMPARE(currentValidityTime, seconds);
}

void tst_questioneditor::clickLoadsQuestion_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<bool>("limitsEnabled");
    QTest::newRow("mode 0") << 0 << "afSingle" << false;
    QTest::newRow("mode 1") << 1 << "afMultiple" << false;
    QTest::newRow("mode 2") << 2 << "oneTo100" << false;
    QTest::newRow("mode 3") << 3 << "oneTo100Avg" << true;
}

void tst_questioneditor::clickLoadsQuestion()
{
    QFETCH(int, mode);
    QFETCH(QString, radio);
    QFETCH(bool, limitsEnabled);
    TestProfile profile;
    storeQuestion(0, "Other", 3 - mode, -1, 1, 1, 2);
    storeQuestion(4, "Loaded", mode, 90, 3, 12, 80);
    Editor editor;
    editor.clickQuestion(0);
    editor.clickQuestion(4);

    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Loaded"));
    QVERIFY(editor.get<QRadioButton>(qPrintable(radio))->isChecked());
    QCOMPARE(editor.get<QSpinBox>("minValue")->value(), 12);
    QCOMPARE(editor.get<QSpinBox>("maxValue")->value(), 80);
    QCOMPARE(editor.get<QSpinBox>("minValue")->isEnabled(), limitsEnabled);
    QCOMPARE(editor.get<QSpinBox>("maxValue")->isEnabled(), limitsEnabled);
    QCOMPARE(editor.get<QDoubleSpinBox>("questionLength")->value(), 1.5);
    QCOMPARE(currentQuestionMode, mode);
    QCOMPARE(currentValidityTime, 90);
    QCOMPARE(currentMinVal, 12);
    QCOMPARE(currentMaxVal, 80);
    QCOMPARE(columnTexts(editor.choices(), 1), QStringList({"choice 1", "choice 2", "choice 3"}));
    QVERIFY(editor.get<QWidget>("edit")->isEnabled());
    QVERIFY(editor.get<QWidget>("delete_2")->isEnabled());
    // Loading is not activating.
    QVERIFY(!questionIsSelected);
    QCOMPARE(currentQuestionText, QString());
}

void tst_questioneditor::modeButtonsToggleLimits_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<bool>("limitsEnabled");
    QTest::newRow("A-F single") << "afSingle" << false;
    QTest::newRow("A-F multiple") << "afMultiple" << false;
    QTest::newRow("1-100") << "oneTo100" << false;
    QTest::newRow("Average") << "oneTo100Avg" << true;
}

void tst_questioneditor::modeButtonsToggleLimits()
{
    QFETCH(QString, radio);
    QFETCH(bool, limitsEnabled);
    TestProfile profile;
    Editor editor;
    // Start from the opposite state so that the click has to change it.
    editor.pick(limitsEnabled ? "afSingle" : "oneTo100Avg");
    QCOMPARE(editor.get<QWidget>("minValue")->isEnabled(), !limitsEnabled);
    editor.pick(qPrintable(radio));
    QCOMPARE(editor.get<QWidget>("minValue")->isEnabled(), limitsEnabled);
    QCOMPARE(editor.get<QWidget>("maxValue")->isEnabled(), limitsEnabled);
    // The mode is taken only when a question is added or saved.
    QCOMPARE(currentQuestionMode, 0);
}

void tst_questioneditor::renumberingFollowsSelection()
{
    TestProfile profile;
    for (int q = 0; q < 4; ++q)
        storeQuestion(q, QString("Q%1").arg(q), 0, -1, q);
    Editor editor;
    auto titles = [] { return storeRows("select text from sessionquestions where parent=0 order by questionID"); };

    editor.clickQuestion(2);
    editor.press("goUp");
    QCOMPARE(titles(), QStringList({"Q0", "Q1", "Q3", "Q2"}));
    QCOMPARE(choiceNumbers(3), QStringList({"1", "2"}));
    // The selection moved with the question: the next step lowers it again, then once more.
    editor.press("goDown");
    QCOMPARE(titles(), QStringList({"Q0", "Q1", "Q2", "Q3"}));
    editor.press("goDown");
    QCOMPARE(titles(), QStringList({"Q0", "Q2", "Q1", "Q3"}));
    editor.type("questionTitle", "Q2 renamed");
    editor.press("edit");
    QCOMPARE(titles(), QStringList({"Q0", "Q2 renamed", "Q1", "Q3"}));
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList({"Q0", "Q2 renamed", "Q1", "Q3"}));

    // Raising the highest question changes no row.
    const QStringList before = questionRows();
    editor.clickQuestion(3);
    editor.press("goUp");
    QCOMPARE(questionRows(), before);
}

void tst_questioneditor::lowerOnFirstQuestionsDoesNothing_data()
{
    QTest::addColumn<int>("question");
    QTest::newRow("question 1") << 1;
    QTest::newRow("question 0") << 0;
}

void tst_questioneditor::lowerOnFirstQuestionsDoesNothing()
{
    QFETCH(int, question);
    TestProfile profile;
    for (int q = 0; q < 3; ++q)
        storeQuestion(q, QString("Q%1").arg(q), 0, -1, 1);
    Editor editor;
    const QStringList before = questionRows();
    editor.clickQuestion(question);
    editor.press("goDown");
    editor.press("goDown");
    QCOMPARE(questionRows(), before);
    // The selection did not move either.
    editor.type("questionTitle", "renamed");
    editor.press("edit");
    QCOMPARE(storeRows("select text from sessionquestions where parent=0 and questionID=" + QString::number(question)),
             QStringList{"renamed"});
}

void tst_questioneditor::deleteRemovesQuestionAndChoices()
{
    TestProfile profile;
    storeQuestion(0, "Keep", 0, -1, 2);
    storeQuestion(1, "Drop", 1, -1, 3);
    Editor editor;
    editor.clickQuestion(1);
    editor.press("delete_2");
    QCOMPARE(storeRows("select distinct questionID from sessionquestions"), QStringList{"0"});
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList{"Keep"});
    QCOMPARE(editor.choices()->model()->rowCount(), 0);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString());
    QVERIFY(!editor.get<QWidget>("edit")->isEnabled());
    QVERIFY(!editor.get<QWidget>("delete_2")->isEnabled());
}

void tst_questioneditor::activation_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("choices");
    QTest::addColumn<int>("validityTime");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QStringList>("events"); // empty: nothing may change
    const QString ask = "Do yo want to active this question?\nPoll\nThis question benefits from %1 options in %2 mode.";
    const QString state = "changeModeStatus(%1) text=Poll selected=1 id=7 count=%2 mode=%3";
    for (int mode = 0; mode <= 2; ++mode)
        QTest::newRow(qPrintable(QString("mode %1 without choices refused").arg(mode)))
            << mode << 0 << -1 << int(QMessageBox::Yes) << noChoices << QStringList();
    QTest::newRow("mode 3 without choices offered")
        << 3 << 0 << -1 << int(QMessageBox::Yes) << ask.arg(0).arg("Average")
        << QStringList{state.arg(3).arg(0).arg("Average")};
    QTest::newRow("mode 1 with count-down")
        << 1 << 4 << 60 << int(QMessageBox::Yes) << ask.arg(4).arg("A-F multiple")
        << QStringList({state.arg(1).arg(4).arg("A-F multiple"), "setQuestionActive"});
    QTest::newRow("mode 2 manual") << 2 << 3 << -1 << int(QMessageBox::Yes) << ask.arg(3).arg("1-100")
                                   << QStringList{state.arg(2).arg(3).arg("1-100")};
    QTest::newRow("answered No") << 0 << 2 << 30 << int(QMessageBox::No) << ask.arg(2).arg("A-F single")
                                 << QStringList();
}

void tst_questioneditor::activation()
{
    QFETCH(int, mode);
    QFETCH(int, choices);
    QFETCH(int, validityTime);
    QFETCH(int, answer);
    QFETCH(QString, boxText);
    QFETCH(QStringList, events);
    TestProfile profile;
    storeQuestion(7, "Poll", mode, validityTime, choices);
    Editor editor;
    QStringList seen;
    connect(&editor.dialog, &questionPanel::changeModeStatus, this, [&seen](int m) {
        seen << QString("changeModeStatus(%1) text=%2 selected=%3 id=%4 count=%5 mode=%6")
                    .arg(m)
                    .arg(currentQuestionText)
                    .arg(int(questionIsSelected))
                    .arg(currentQuestionID)
                    .arg(currentChoiceCount)
                    .arg(currentQuestionModeName);
    });
    connect(&editor.dialog, &questionPanel::setQuestionActive, this, [&seen] { seen << "setQuestionActive"; });

    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    doubleClickCell(editor.questions(), 0, 0);
    QCOMPARE(boxes.texts, QStringList{boxText});
    QCOMPARE(seen, events);
    if (events.isEmpty()) {
        QVERIFY(editor.dialog.isVisible());
        QVERIFY(!questionIsSelected);
        QCOMPARE(currentQuestionID, 0);
        QCOMPARE(currentQuestionText, QString());
        QCOMPARE(currentQuestionModeName, QString());
    } else {
        QCOMPARE(boxes.titles, QStringList{"Activate this question?"});
        QVERIFY(!editor.dialog.isVisible());
        QCOMPARE(currentQuestionMode, mode);
        QCOMPARE(currentValidityTime, validityTime);
    }
}

void tst_questioneditor::addChoiceLimit_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refused");
    QTest::newRow("mode 0") << 0 << true;
    QTest::newRow("mode 1") << 1 << true;
    QTest::newRow("mode 2") << 2 << false;
    QTest::newRow("mode 3") << 3 << true;
}

void tst_questioneditor::addChoiceLimit()
{
    QFETCH(int, mode);
    QFETCH(bool, refused);
    TestProfile profile;
    storeQuestion(0, "Five", mode, -1, 5);
    Editor editor;
    editor.clickQuestion(0);
    BoxAnswerer boxes;
    LogCapture log;
    editor.type("choiceText", "sixth");
    editor.press("addnewChoice");
    QCOMPARE(choiceNumbers(0).size(), 6);
    editor.press("addnewChoice");
    QCOMPARE(log.linesStartingWith("5 :: choiceno").size(), 1);
    QCOMPARE(log.linesStartingWith("6 :: choiceno").size(), 1);
    if (refused) {
        QCOMPARE(boxes.texts, QStringList{tooManyChoices});
        QCOMPARE(choiceNumbers(0).size(), 6);
    } else {
        QVERIFY(boxes.texts.isEmpty());
        editor.press("addnewChoice");
        QCOMPARE(choiceNumbers(0), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
        QCOMPARE(columnTexts(editor.choices(), 1).mid(5), QStringList({"sixth", "sixth", "sixth"}));
    }
    // Every choice row carries the question's mode.
    QCOMPARE(storeRows("select distinct mode from sessionquestions"), QStringList{QString::number(mode)});
}

void tst_questioneditor::addAfterDeletionAppendsAboveHighest()
{
    TestProfile profile;
    storeQuestion(0, "Six", 0, -1, 6);
    Editor editor;
    editor.clickQuestion(0);
    editor.clickChoice(2);
    QCOMPARE(editor.get<QLabel>("choiceno")->text(), QString("option: 2"));
    QCOMPARE(editor.get<QLineEdit>("choiceText")->text(), QString("choice 2"));
    QVERIFY(editor.get<QWidget>("deleteChoice")->isEnabled());
    editor.press("deleteChoice");
    QVERIFY(!editor.get<QWidget>("deleteChoice")->isEnabled());
    QVERIFY(!editor.get<QWidget>("saveChoice")->isEnabled());
    QCOMPARE(columnTexts(editor.choices(), 0), QStringList({"1", "3", "4", "5", "6"}));
    BoxAnswerer boxes;
    editor.type("choiceText", "seventh");
    editor.press("addnewChoice");
    QVERIFY(boxes.texts.isEmpty());
    QCOMPARE(choiceNumbers(0), QStringList({"1", "3", "4", "5", "6", "7"}));
    QCOMPARE(editor.questions()->model()->index(0, 3).data().toString(), QString("6"));
}

void tst_questioneditor::saveChoiceLimit_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("seventhSaved");
    QTest::newRow("mode 0") << 0 << false;
    QTest::newRow("mode 1") << 1 << false;
    QTest::newRow("mode 2") << 2 << true;
    QTest::newRow("mode 3") << 3 << true;
}

void tst_questioneditor::saveChoiceLimit()
{
    QFETCH(int, mode);
    QFETCH(bool, seventhSaved);
    TestProfile profile;
    storeQuestion(0, "Six", mode, -1, 6);
    Editor editor;
    editor.clickQuestion(0);
    editor.clickChoice(6);
    editor.type("choiceText", "last one");
    LogCapture log;
    editor.press("saveChoice");
    QCOMPARE(storeRows("select text from sessionquestions where choiceno=6"), QStringList{"last one"});
    editor.press("saveChoice");
    const QStringList refusals = log.linesStartingWith("choices exeed from permitted number");
    if (seventhSaved) {
        QVERIFY(refusals.isEmpty());
        QCOMPARE(storeRows("select text,parent,mode from sessionquestions where choiceno=7"),
                 QStringList{"last one|1|" + QString::number(mode)});
    } else {
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(choiceNumbers(0).size(), 6);
    }
}

void tst_questioneditor::firstChoiceAndVoteCounts()
{
    TestProfile profile;
    Editor editor;
    editor.type("questionTitle", "Fresh");
    editor.press("commandLinkButton");
    editor.clickQuestion(0);
    for (const char *text : {"yes", "no", "maybe"}) {
        editor.type("choiceText", text);
        editor.press("addnewChoice");
    }
    QCOMPARE(choiceNumbers(0), QStringList({"1", "2", "3"}));
    storeVote(1, 0, currentSessionID, 1);
    storeVote(2, 0, currentSessionID, 1);
    storeVote(3, 0, currentSessionID, 2);
    storeVote(4, 0, currentSessionID + 1, 1); // another session
    storeVote(5, 1, currentSessionID, 1);     // another question
    editor.clickQuestion(0);
    QCOMPARE(columnTexts(editor.choices(), 1), QStringList({"yes", "no", "maybe"}));
    QCOMPARE(columnTexts(editor.choices(), 2), QStringList({"2", "1", ""}));
    QCOMPARE(editor.questions()->model()->index(0, 3).data().toString(), QString("3"));
}

void tst_questioneditor::editedChoiceNumberCell()
{
    TestProfile profile;
    storeQuestion(0, "Question", 0, -1, 2);
    const QStringList before = questionRows();
    Editor editor;
    editor.clickQuestion(0);
    // The operator overtypes the number cell of choice 2 (the table's cells are editable).
    editor.clickChoice(2);
    QTest::keyClick(editor.choices(), Qt::Key_F2);
    auto *cellEditor = editor.choices()->viewport()->findChild<QLineEdit *>();
    QVERIFY(cellEditor);
    typeText(cellEditor, "0 or parent=1");
    QTest::keyClick(cellEditor, Qt::Key_Return);
    editor.type("choiceText", "");
    clickCell(editor.choices(), 1, 0);
    // The cell's text never reaches the statement: it reads as choice 0, which has no choice row.
    QCOMPARE(editor.get<QLabel>("choiceno")->text(), QString("option: 0"));
    QCOMPARE(editor.get<QLineEdit>("choiceText")->text(), QString());
    // Choice 0 is the question row: saving there would replace the question with a choice.
    editor.type("choiceText", "overwritten?");
    LogCapture log;
    editor.press("saveChoice");
    QCOMPARE(questionRows(), before);
    QCOMPARE(log.linesStartingWith("no choice selected").size(), 1);
}

void tst_questioneditor::textsSurviveRoundTrip_data()
{
    addAwkwardTexts();
}

void tst_questioneditor::textsSurviveRoundTrip()
{
    QFETCH(QString, text);
    TestProfile profile;
    Editor editor;
    editor.type("questionTitle", text);
    editor.press("commandLinkButton");
    editor.type("questionTitle", "");
    editor.clickQuestion(0);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), text);
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList{text});

    editor.type("choiceText", text);
    editor.press("addnewChoice");
    editor.type("choiceText", "");
    editor.clickChoice(1);
    QCOMPARE(editor.get<QLineEdit>("choiceText")->text(), text);
    QCOMPARE(storeRows("select text from sessionquestions order by choiceno"), QStringList({text, text}));

    BoxAnswerer boxes(QMessageBox::Yes);
    doubleClickCell(editor.questions(), 0, 0);
    QCOMPARE(boxes.texts,
             QStringList{"Do yo want to active this question?\n" + text +
                         "\nThis question benefits from 1 options in A-F single mode."});
    QCOMPARE(currentQuestionText, text);
}

void tst_questioneditor::menuOpensEditorWiredToConsole()
{
    TestProfile profile;
    storeQuestion(0, "Timed", 2, 60, 2);
    home window;
    QAction *opener = nullptr;
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == "Question management")
            opener = action;
    QVERIFY(opener);
    QCOMPARE(opener->shortcut(), QKeySequence("Ctrl+Q"));
    opener->trigger();
    opener->trigger();
    const QList<questionPanel *> editors = window.findChildren<questionPanel *>();
    QCOMPARE(editors.size(), 2); // a new one on every opening
    QVERIFY(editors.at(1)->isVisible());
    QVERIFY(!editors.at(1)->isModal());

    auto modeButton = [&window](const char *name) { return window.findChild<QRadioButton *>(name)->isChecked(); };
    emit editors.at(0)->changeModeStatus(2);
    QVERIFY(modeButton("oneto100"));
    emit voteStore->changeModeStatus(1);
    QVERIFY(modeButton("afmulti"));
    // Activating a timed question opens voting with the count-down.
    BoxAnswerer boxes(QMessageBox::Yes);
    editors.at(1)->show();
    doubleClickCell(editors.at(1)->findChild<QTableView *>("questionsTable"), 0, 0);
    QVERIFY(modeButton("oneto100"));
    QTRY_VERIFY(votingIsOpen);
}

QTEST_MAIN(tst_questioneditor)
#include "tst_questioneditor.moc"

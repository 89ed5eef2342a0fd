// The question editor driven as the operator drives it: clicks on its tables and buttons, typed
// texts, message boxes answered. Checks what reaches the store and the console state.

#include <QAction>
#include <QCommandLinkButton>
#include <QFileDialog>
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
#include "app/activation.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "boxanswerer.h"
#include "dialogs/boxtext.h"
#include "dialogs/questionpanel.h"
#include "logcapture.h"
#include "store/database.h"
#include "store/questionset.h"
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
    // Writes one row for the question (choiceno 0, parent 0, the given text) and one row per
    // choice (choiceno 1 to choices, parent 1, text "choice N"), all in the active session. For
    // example, choices=2 writes three rows numbered 0, 1 and 2. Every row repeats the question's
    // mode, validityTime and limits, matching what the editor itself writes, as addChoiceLimit
    // checks.
    QSqlQuery query(storeConnection);
    for (int choice = 0; choice <= choices; ++choice) {
        // A failing QVERIFY2 returns from this helper only. The failure is recorded, but the
        // calling test goes on running its remaining lines.
        QVERIFY2(query.prepare("insert into sessionquestions "
                               "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
                               "values (0,?,?,?,?,?,?,?,?,?)"),
                 qPrintable(query.lastError().text()));
        query.addBindValue(question);
        query.addBindValue(currentSessionID);
        query.addBindValue(choice);
        query.addBindValue(choice == 0 ? text : QString("choice %1").arg(choice));
        // The parent flag tells the question row (0) from its choices (1). The queries below
        // select titles with parent=0 and choices with parent=1.
        query.addBindValue(choice == 0 ? 0 : 1);
        query.addBindValue(mode);
        // The default of -1 is what an added question without a count-down is stored with, as
        // questionsAreNumberedFromZero expects.
        query.addBindValue(validityTime);
        query.addBindValue(minVal);
        query.addBindValue(maxVal);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
}

// Inserts one vote by position, so the values must follow the column order of sessionvotes: voter,
// question, session, a fixed 0, the vote value, then a fixed time.
void storeVote(int voter, int question, int session, int vote)
{
    QSqlQuery query(storeConnection);
    // Only integers are spliced into the statement. The vote value is the index of the choice
    // counted, so in the letter modes 0 counts for choice 1.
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
    // Ordering by number and then choice puts each question row before its choices, so comparisons
    // do not depend on the order rows were written in.
    return storeRows("select questionID,choiceno,parent,text,mode,validityTime,minVal,maxVal from sessionquestions "
                     "where sessionID=" + QString::number(currentSessionID) + " order by questionID,choiceno");
}

QStringList choiceNumbers(int question)
{
    // Only choice rows of one question in the active session, in ascending order. Its size is the
    // question's choice count.
    return storeRows("select choiceno from sessionquestions where parent=1 and questionID=" +
                     QString::number(question) + " and sessionID=" + QString::number(currentSessionID) +
                     " order by choiceno");
}

// The editor, shown, with its widgets by object name.
struct Editor
{
    // Waiting for exposure means the widgets are laid out before any click, so clicks by position
    // land on them. QVERIFY here leaves only the constructor.
    Editor()
    {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    // findChild searches the whole widget tree by object name. qFatal ends the whole run, not only
    // the current test, so a renamed widget surfaces at once instead of as a null pointer later.
    template <class T> T *get(const char *name)
    {
        T *widget = dialog.findChild<T *>(name);
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QTableView *questions() { return get<QTableView>("questionsTable"); }
    QTableView *choices() { return get<QTableView>("choicesTable"); }
    // QTest::mouseClick without a position clicks the centre of the button.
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
        // Looks up the number's text in column 0, the "#no" column. A negative row means no listed
        // question carries that number.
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

    // Presses Tab until the named widget has the focus; fails when the chain never gets there.
    void tabTo(const char *name)
    {
        QWidget *target = get<QWidget>(name);
        // At most 60 Tabs are pressed. When nothing has focus yet, the first Tab goes to the
        // dialog itself.
        for (int step = 0; step < 60 && QApplication::focusWidget() != target; ++step)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Tab);
        // The widget's name becomes the failure message when the focus chain never reaches it.
        QVERIFY2(QApplication::focusWidget() == target, name);
    }

    // Runs operator steps separated by ';': "q N" / "c N" click a question or choice, "press NAME",
    // "pick RADIO", "type NAME TEXT", "key NAME KEY" (Up, Down, Delete, Return, F2),
    // "overtype TEXT" (types into an open cell editor of the choices table, if any),
    // "row N" clicks row N of the choices table, "answer BUTTON..." (one per box to come).
    // A row chosen with changes unsaved is asked about on the next turn of the event loop: each
    // step ends with that turn.
    void run(const QString &script, BoxAnswerer &boxes)
    {
        // Key names a "key" step accepts. An unlisted name yields the default Qt::Key value, so a
        // misspelt key is sent rather than reported.
        const QMap<QString, Qt::Key> keys{{"Up", Qt::Key_Up},         {"Down", Qt::Key_Down},
                                          {"Delete", Qt::Key_Delete}, {"Return", Qt::Key_Return},
                                          {"F2", Qt::Key_F2},         {"Space", Qt::Key_Space}};
        // Empty parts are skipped, so a trailing ';' or doubled separator adds no step.
        for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
            // For "type questionTitle Big title", command is "type" and name is "questionTitle".
            const QString command = step.trimmed().section(' ', 0, 0);
            const QString name = step.trimmed().section(' ', 1, 1);
            // rest takes every field from the third on, so a typed text may contain spaces. For
            // "overtype 2" the text is in name, not rest.
            const QString rest = step.trimmed().section(' ', 2);
            // get() takes a C string, and this byte array keeps the bytes alive until the step's
            // call returns.
            const QByteArray widget = name.toLatin1();
            if (command == "q")
                clickQuestion(name.toInt());
            else if (command == "c")
                clickChoice(name.toInt());
            else if (command == "row")
                clickCell(choices(), name.toInt(), 0);
            else if (command == "press")
                press(widget.constData());
            else if (command == "pick")
                pick(widget.constData());
            else if (command == "type")
                type(widget.constData(), rest);
            else if (command == "key")
                QTest::keyClick(get<QWidget>(widget.constData()), keys.value(rest));
            else if (command == "overtype") {
                // An open cell editor is a QLineEdit under the viewport. When none is open, as
                // tablesAreReadOnly expects, the step does nothing.
                if (auto *cellEditor = choices()->viewport()->findChild<QLineEdit *>()) {
                    typeText(cellEditor, name);
                    QTest::keyClick(cellEditor, Qt::Key_Return);
                }
            } else if (command == "answer")
                boxes.setAnswers(step.trimmed().split(' ').mid(1));
            else
                QFAIL(qPrintable("unknown step " + step));
            // This turn of the event loop is where a question about unsaved changes is shown.
            // Without it, the next step would run before the box.
            QCoreApplication::processEvents();
        }
    }

    // Built before the constructor body runs and destroyed with the Editor, so each test's editor
    // ends with its scope.
    questionPanel dialog;
};

QAction *editorOpener(home &window)
{
    // Finds the menu entry by its caption. It returns null when no action has that text, which
    // menuOpensEditorWiredToConsole checks before use.
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == "Question management")
            return action;
    return nullptr;
}

// Question and choice rows of the active session as number|choice|text.
QStringList storedTexts()
{
    // Rows come out in number and choice order. storedDataFaults sorts them before comparing.
    return storeRows("select questionID,choiceno,text from sessionquestions where sessionID=" +
                     QString::number(currentSessionID) + " order by questionID,choiceno");
}

} // namespace

// Each slot builds a TestProfile first and then writes its own rows through the helpers above.
// Each *_data slot fills the table its namesake reads with QFETCH, one run per newRow.
class tst_questioneditor : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void questionsAreNumberedFromZero();
    void addAndSaveStoreLimits();
    void refusedEditIsShownAndChangesNothing_data();
    void refusedEditIsShownAndChangesNothing();
    void deletedQuestionTakesItsVotes();
    void countDownTyped_data();
    void countDownTyped();
    void clickLoadsQuestion_data();
    void clickLoadsQuestion();
    void modeButtonsToggleLimits_data();
    void modeButtonsToggleLimits();
    void renumberingFollowsSelection();
    void moveNeedsANeighbour_data();
    void moveNeedsANeighbour();
    void deleteRemovesQuestionAndChoices_data();
    void deleteRemovesQuestionAndChoices();
    void activation_data();
    void activation();
    void addChoiceLimit_data();
    void addChoiceLimit();
    void addAfterDeletionAppendsAboveHighest();
    void saveChoiceLimit_data();
    void saveChoiceLimit();
    void firstChoiceAndVoteCounts();
    void tablesAreReadOnly();
    void textsSurviveRoundTrip_data();
    void textsSurviveRoundTrip();
    void menuOpensEditorWiredToConsole();
    void leavingAsksAboutEdits_data();
    void leavingAsksAboutEdits();
    void storedDataFaults_data();
    void storedDataFaults();
    void keyboardOnly();
    void layoutFitsFont_data();
    void layoutFitsFont();
    void longTitleIsCutInBoxes();
    void questionSetThroughFileChooser();
};

void tst_questioneditor::initialState()
{
    TestProfile profile;
    // Set before the Editor is built. The window title is then read from the shown dialog.
    currentSessionTitle = "Morning lecture";
    // Two choices, so the "#options" column is checked against 2.
    storeQuestion(0, "Stored", 0, -1, 2);
    Editor editor;
    QCOMPARE(editor.dialog.windowTitle(), QString("Morning lecture"));
    // Whatever acts on a question or choice waits for one to be selected.
    for (const char *name : {"edit", "delete_2", "saveChoice", "deleteChoice", "minValue", "maxValue",
                             "questionLength", "addnewChoice", "goUp", "goDown"})
        QVERIFY2(!editor.get<QWidget>(name)->isEnabled(), name);
    for (const char *name : {"commandLinkButton", "importBtn", "exportBtn"})
        QVERIFY2(editor.get<QWidget>(name)->isEnabled(), name);
    // Object names and captions run opposite ways: goDown carries "Move up" and goUp "Move down".
    // The other tests press these buttons by object name.
    QCOMPARE(editor.get<QAbstractButton>("goDown")->text(), QString("Move up"));
    QCOMPARE(editor.get<QAbstractButton>("goUp")->text(), QString("Move down"));
    QVERIFY(editor.get<QRadioButton>("afSingle")->isChecked());
    QVERIFY(editor.get<QRadioButton>("manualValidityTime")->isChecked());
    QCOMPARE(editor.get<QSpinBox>("maxValue")->value(), 100);
    // The count-down field starts at 1:00, in the m:ss form that countDownTyped checks on reload.
    QCOMPARE(editor.get<QLineEdit>("questionLength")->text(), QString("1:00"));

    // Collects the horizontal header captions of a view's model, left to right.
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
    // The form starts with no question selected, so each press of commandLinkButton adds a new
    // one.
    editor.type("questionTitle", "First");
    editor.press("commandLinkButton");
    editor.type("questionTitle", "Second");
    editor.press("commandLinkButton");
    // Defaults for a plain add: mode 0, validityTime -1, and limits 0 and 100.
    QCOMPARE(questionRows(), QStringList({"0|0|0|First|0|-1|0|100", "1|0|0|Second|0|-1|0|100"}));
    QCOMPARE(columnTexts(editor.questions(), 0), QStringList({"0", "1"}));
    // The added question is selected for its choices and edits; the title stays in the field.
    QVERIFY(editor.get<QWidget>("edit")->isEnabled());
    QVERIFY(editor.get<QWidget>("addnewChoice")->isEnabled());
    QCOMPARE(editor.questions()->currentIndex().row(), 1);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Second"));
}

void tst_questioneditor::addAndSaveStoreLimits()
{
    TestProfile profile;
    Editor editor;
    // Average mode (stored as 3) is the only mode that enables the limit spin boxes, as
    // clickLoadsQuestion shows.
    editor.pick("oneTo100Avg");
    editor.type("minValue", "15");
    editor.type("maxValue", "70");
    // The form is not the active question: typing never reaches the program-wide limits.
    QCOMPARE(currentMinVal, 0);
    QCOMPARE(currentMaxVal, 0);
    editor.type("questionTitle", "Rate it");
    editor.press("commandLinkButton");
    // Mode 3 is stored with the typed limits 15 and 70. The console's mode global stays 0.
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it|3|-1|15|70"});
    QCOMPARE(currentQuestionMode, 0);

    // Edit and save takes the form's mode and limits again.
    editor.clickQuestion(0);
    editor.type("maxValue", "90");
    editor.type("questionTitle", "Rate it again");
    editor.press("edit");
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it again|3|-1|15|90"});
    // oneTo100 is stored as mode 2. The limits typed earlier are still written, even though that
    // mode disables their boxes.
    editor.pick("oneTo100");
    editor.press("edit");
    QCOMPARE(questionRows(), QStringList{"0|0|0|Rate it again|2|-1|15|90"});
    QCOMPARE(currentQuestionMode, 0);
    QVERIFY(editor.get<QWidget>("edit")->isEnabled());
}

void tst_questioneditor::countDownTyped_data()
{
    // What the operator types; the seconds stored, or 0 when the field refuses it.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shownBack");
    QTest::newRow("m:ss") << "2:30" << 150 << "2:30";
    QTest::newRow("seconds") << "150" << 150 << "2:30";
    QTest::newRow("shortest") << "0:06" << 6 << "0:06";
    QTest::newRow("longest") << "99:59" << 5999 << "99:59";
    QTest::newRow("seconds beside spaces") << " 90 " << 90 << "1:30";
    QTest::newRow("decimal minutes") << "2.5" << 0 << "";
    QTest::newRow("below the shortest") << "5" << 0 << "";
    QTest::newRow("above the longest") << "100:00" << 0 << "";
    QTest::newRow("seconds past 59") << "1:60" << 0 << "";
    QTest::newRow("one seconds digit") << "2:5" << 0 << "";
    QTest::newRow("hours") << "1:00:00" << 0 << "";
    QTest::newRow("negative") << "-30" << 0 << "";
    QTest::newRow("manual typed with Automatic picked") << "manual" << 0 << "";
    QTest::newRow("empty") << "" << 0 << "";
}

void tst_questioneditor::countDownTyped()
{
    QFETCH(QString, typed);
    QFETCH(int, seconds);
    QFETCH(QString, shownBack);
    TestProfile profile;
    // Question 0 has a manual count-down, so clicking it must switch the form back to manual.
    storeQuestion(0, "Manual", 0);
    Editor editor;
    // Constructed with Discard, so any save-changes box raised while switching questions drops the
    // form's edits.
    BoxAnswerer boxes(QMessageBox::Discard);
    auto *length = editor.get<QLineEdit>("questionLength");
    QCOMPARE(length->text(), QString("1:00"));

    // Only the automatic radio enables the length field. The test checks it is enabled before
    // typing.
    editor.pick("autoValidityTime");
    QVERIFY(length->isEnabled());
    editor.type("questionLength", typed);
    editor.type("questionTitle", "Timed");
    editor.press("commandLinkButton");
    // The added question takes number 1, because 0 is already stored.
    const QStringList stored = storeRows("select validityTime from sessionquestions where questionID=1");
    // A refused entry adds no row. The problem label appears, its hint quotes the valid example
    // 2:30, and a valid entry hides it again.
    if (seconds == 0) {
        QCOMPARE(stored, QStringList());
        // isVisibleTo asks about visibility relative to the dialog, not whether the window itself
        // is shown.
        QVERIFY(editor.get<QLabel>("lengthProblem")->isVisibleTo(&editor.dialog));
        QVERIFY(editor.get<QLabel>("lengthProblem")->text().contains("2:30"));
        editor.type("questionLength", "2:30");
        QVERIFY(!editor.get<QLabel>("lengthProblem")->isVisibleTo(&editor.dialog));
        return;
    }
    QCOMPARE(stored, QStringList{QString::number(seconds)});
    QVERIFY(!editor.get<QLabel>("lengthProblem")->isVisibleTo(&editor.dialog));

    // Question 0 is manual: loading it checks the manual radio and disables the length field.
    editor.clickQuestion(0);
    QVERIFY(editor.get<QRadioButton>("manualValidityTime")->isChecked());
    QVERIFY(!length->isEnabled());
    QCOMPARE(currentValidityTime, 0); // browsing leaves the active question's count-down alone
    editor.clickQuestion(1);
    QVERIFY(editor.get<QRadioButton>("autoValidityTime")->isChecked());
    QVERIFY(length->isEnabled());
    // The stored seconds come back in m:ss form. For example, 90 seconds becomes "1:30".
    QCOMPARE(length->text(), shownBack);
    QCOMPARE(currentValidityTime, 0);
}

void tst_questioneditor::clickLoadsQuestion_data()
{
    // Modes 0 to 3 map to the four radios. Only mode 3 enables the limits.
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
    // The other question has the opposite mode (3 - mode) and different limits, so loading
    // question 4 must change every field.
    storeQuestion(0, "Other", 3 - mode, -1, 1, 1, 2);
    storeQuestion(4, "Loaded", mode, 90, 3, 12, 80);
    Editor editor;
    // Loading question 0 first means the form's state must come from loading question 4 over it,
    // not from the start state.
    editor.clickQuestion(0);
    editor.clickQuestion(4);

    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Loaded"));
    QVERIFY(editor.get<QRadioButton>(qPrintable(radio))->isChecked());
    QCOMPARE(editor.get<QSpinBox>("minValue")->value(), 12);
    QCOMPARE(editor.get<QSpinBox>("maxValue")->value(), 80);
    QCOMPARE(editor.get<QSpinBox>("minValue")->isEnabled(), limitsEnabled);
    QCOMPARE(editor.get<QSpinBox>("maxValue")->isEnabled(), limitsEnabled);
    // The 90 seconds stored for question 4 are shown as 1:30.
    QCOMPARE(editor.get<QLineEdit>("questionLength")->text(), QString("1:30"));
    // Loading a question into the form leaves the active question as it was.
    QCOMPARE(currentQuestionMode, 0);
    QCOMPARE(currentValidityTime, 0);
    QCOMPARE(currentMinVal, 0);
    QCOMPARE(currentMaxVal, 0);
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
    // Question q is written with q choices: Q0 with none and Q3 with three.
    for (int q = 0; q < 4; ++q)
        storeQuestion(q, QString("Q%1").arg(q), 0, -1, q);
    Editor editor;
    auto titles = [] { return storeRows("select text from sessionquestions where parent=0 order by questionID"); };

    editor.clickQuestion(2);
    // goUp swaps the selected question with the next number. Q2 and Q3 trade numbers 2 and 3.
    editor.press("goUp");
    QCOMPARE(titles(), QStringList({"Q0", "Q1", "Q3", "Q2"}));
    // Number 3 now has two choices, Q2's, so the choices moved with their question.
    QCOMPARE(choiceNumbers(3), QStringList({"1", "2"}));
    // The selection moved with the question: the next step lowers it again, then once more.
    editor.press("goDown");
    QCOMPARE(titles(), QStringList({"Q0", "Q1", "Q2", "Q3"}));
    editor.press("goDown");
    QCOMPARE(titles(), QStringList({"Q0", "Q2", "Q1", "Q3"}));
    editor.type("questionTitle", "Q2 renamed");
    // The rename lands on number 1, where Q2 now stands. This shows the selection followed two
    // moves.
    editor.press("edit");
    QCOMPARE(titles(), QStringList({"Q0", "Q2 renamed", "Q1", "Q3"}));
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList({"Q0", "Q2 renamed", "Q1", "Q3"}));

    // Raising the highest question changes no row.
    const QStringList before = questionRows();
    // Number 3 is Q3, the highest, so goUp has no neighbour to swap with.
    editor.clickQuestion(3);
    editor.press("goUp");
    QCOMPARE(questionRows(), before);
}

void tst_questioneditor::moveNeedsANeighbour_data()
{
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<int>("question");
    QTest::addColumn<bool>("upEnabled");   // "Move up": the number before
    QTest::addColumn<bool>("downEnabled"); // "Move down": the number after
    // A neighbour is the number directly before or after. In "after a gap", question 2 has no
    // question 1, so moving up is off even though 0 exists.
    QTest::newRow("first question") << QList<int>{0, 1, 2} << 0 << false << true;
    QTest::newRow("second question") << QList<int>{0, 1, 2} << 1 << true << true;
    QTest::newRow("highest question") << QList<int>{0, 1, 2} << 2 << true << false;
    QTest::newRow("after a gap") << QList<int>{0, 2, 3} << 2 << false << true;
}

void tst_questioneditor::moveNeedsANeighbour()
{
    QFETCH(QList<int>, stored);
    QFETCH(int, question);
    QFETCH(bool, upEnabled);
    QFETCH(bool, downEnabled);
    TestProfile profile;
    for (int q : stored)
        storeQuestion(q, QString("Q%1").arg(q), 0, -1, 1);
    Editor editor;
    editor.clickQuestion(question);
    // goDown is the "Move up" button, hence the crossed columns.
    QCOMPARE(editor.get<QWidget>("goDown")->isEnabled(), upEnabled);
    QCOMPARE(editor.get<QWidget>("goUp")->isEnabled(), downEnabled);
    // A disabled move changes nothing, and the selection stays on the question.
    const QStringList before = questionRows();
    // Clicking a disabled button delivers no click, so the rows must stay as they were.
    if (!upEnabled)
        editor.press("goDown");
    if (!downEnabled)
        editor.press("goUp");
    QCOMPARE(questionRows(), before);
    // Saving under the same number proves the selection is still on the question.
    editor.type("questionTitle", "renamed");
    editor.press("edit");
    QCOMPARE(storeRows("select text from sessionquestions where parent=0 and questionID=" + QString::number(question)),
             QStringList{"renamed"});
}

void tst_questioneditor::deleteRemovesQuestionAndChoices_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes);
    QTest::newRow("No") << int(QMessageBox::No);
}

void tst_questioneditor::deleteRemovesQuestionAndChoices()
{
    QFETCH(int, answer);
    TestProfile profile;
    // Question 1 has three choices and no votes, so both counts appear in the question asked.
    storeQuestion(0, "Keep", 0, -1, 2);
    storeQuestion(1, "Drop", 1, -1, 3);
    const QStringList before = questionRows();
    Editor editor;
    editor.clickQuestion(1);
    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    editor.press("delete_2");
    QCOMPARE(boxes.texts, QStringList{"Delete question 1 \"Drop\" with its 3 choices and its 0 votes?"});
    // Answering No changes no row and keeps the question selected.
    if (answer == QMessageBox::No) {
        QCOMPARE(questionRows(), before);
        QVERIFY(editor.get<QWidget>("delete_2")->isEnabled());
        return;
    }
    // Only question 0 remains in the store.
    QCOMPARE(storeRows("select distinct questionID from sessionquestions"), QStringList{"0"});
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList{"Keep"});
    QCOMPARE(editor.choices()->model()->rowCount(), 0);
    // After a deletion the form is empty and the selection-bound buttons are off again, as at the
    // start.
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString());
    for (const char *name : {"edit", "delete_2", "addnewChoice", "saveChoice", "deleteChoice", "goUp", "goDown"})
        QVERIFY2(!editor.get<QWidget>(name)->isEnabled(), name);
}

void tst_questioneditor::activation_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("choices");
    QTest::addColumn<int>("validityTime");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QStringList>("events"); // empty: nothing may change
    // %1 is the choice count and %2 the mode name. The state line records the console globals at
    // the moment changeModeStatus is emitted.
    const QString ask = "Do yo want to active this question?\nPoll\nThis question benefits from %1 options in %2 mode.";
    const QString state = "changeModeStatus(%1) text=Poll selected=1 id=7 count=%2 mode=%3";
    // Modes 0 to 2 without choices are refused with noChoices, and nothing is emitted.
    for (int mode = 0; mode <= 2; ++mode)
        QTest::newRow(qPrintable(QString("mode %1 without choices refused").arg(mode)))
            << mode << 0 << -1 << int(QMessageBox::Yes) << noChoices << QStringList();
    // Average mode is offered even with no choices.
    QTest::newRow("mode 3 without choices offered")
        << 3 << 0 << -1 << int(QMessageBox::Yes) << ask.arg(0).arg("Average")
        << QStringList{state.arg(3).arg(0).arg("Average")};
    // A count-down of 60 also emits setQuestionActive. The manual case (-1) emits only
    // changeModeStatus.
    QTest::newRow("mode 1 with count-down")
        << 1 << 4 << 60 << int(QMessageBox::Yes) << ask.arg(4).arg("A-F multiple")
        << QStringList({state.arg(1).arg(4).arg("A-F multiple"), "setQuestionActive"});
    QTest::newRow("mode 2 manual") << 2 << 3 << -1 << int(QMessageBox::Yes) << ask.arg(3).arg("1-100")
                                   << QStringList{state.arg(2).arg(3).arg("1-100")};
    // Answered No: the question box is shown, but neither signal follows.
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
    // Number 7 shows that currentQuestionID is taken from the question's number.
    storeQuestion(7, "Poll", mode, validityTime, choices);
    Editor editor;
    QStringList seen;
    // The lambda reads the globals when the signal fires, so each entry shows the state at that
    // moment.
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
    // Row 0 holds the only question. Double-clicking it asks whether to activate.
    doubleClickCell(editor.questions(), 0, 0);
    QCOMPARE(boxes.texts, QStringList{boxText});
    QCOMPARE(seen, events);
    // Without activation the editor stays shown and the globals keep their empty start values.
    if (events.isEmpty()) {
        QVERIFY(editor.dialog.isVisible());
        QVERIFY(!questionIsSelected);
        QCOMPARE(currentQuestionID, 0);
        QCOMPARE(currentQuestionText, QString());
        QCOMPARE(currentQuestionModeName, QString());
    } else {
        // On activation the editor hides, and the console's mode and count-down take the
        // question's values.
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
    // Only mode 2 (1-100) takes more than six choices. Modes 0, 1 and 3 refuse a seventh.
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
    // The typed text stays in the field after each add, so every press adds another "sixth".
    editor.type("choiceText", "sixth");
    editor.press("addnewChoice");
    // The sixth choice is accepted in every mode.
    QCOMPARE(choiceNumbers(0).size(), 6);
    editor.press("addnewChoice");
    // Exactly one log line starts with each prefix in every mode, whether the seventh add is
    // refused or not.
    QCOMPARE(log.linesStartingWith("5 :: choiceno").size(), 1);
    QCOMPARE(log.linesStartingWith("6 :: choiceno").size(), 1);
    if (refused) {
        QCOMPARE(boxes.texts, QStringList{tooManyChoices});
        QCOMPARE(choiceNumbers(0).size(), 6);
    } else {
        QVERIFY(boxes.texts.isEmpty());
        editor.press("addnewChoice");
        // In mode 2 the seventh and eighth are added after the sixth.
        QCOMPARE(choiceNumbers(0), QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
        // The first five rows are the stored "choice N" texts.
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
    // The deletion is asked and answered Yes.
    BoxAnswerer boxes(QMessageBox::Yes);
    editor.press("deleteChoice");
    // After a choice is deleted no choice is selected, so both choice buttons wait for another
    // pick.
    QVERIFY(!editor.get<QWidget>("deleteChoice")->isEnabled());
    QVERIFY(!editor.get<QWidget>("saveChoice")->isEnabled());
    QCOMPARE(columnTexts(editor.choices(), 0), QStringList({"1", "3", "4", "5", "6"}));
    editor.type("choiceText", "seventh");
    QCOMPARE(boxes.texts, QStringList{"Delete choice 2 \"choice 2\" of question 0?"});
    boxes.texts.clear();
    editor.press("addnewChoice");
    QVERIFY(boxes.texts.isEmpty());
    // The new choice takes 7, one above the highest. The gap left by 2 is not reused.
    QCOMPARE(choiceNumbers(0), QStringList({"1", "3", "4", "5", "6", "7"}));
    // "#options" counts the remaining five choices plus the new one.
    QCOMPARE(editor.questions()->model()->index(0, 3).data().toString(), QString("6"));
}

void tst_questioneditor::saveChoiceLimit_data()
{
    QTest::addColumn<int>("mode");
    // Saving an existing seventh choice is refused only in the letter modes 0 and 1. Modes 2 and 3
    // save it.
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
    // Seven choices, as a question written in mode 1-100 and then switched keeps them.
    storeQuestion(0, "Seven", mode, -1, 7);
    Editor editor;
    editor.clickQuestion(0);
    editor.clickChoice(7);
    editor.type("choiceText", "last one");
    // Capturing starts just before the save, so only that press's log lines are counted.
    LogCapture log;
    editor.press("saveChoice");
    const QStringList refusals = log.linesStartingWith("choices exeed from permitted number");
    // Only question 0 has a choice numbered 7.
    QCOMPARE(storeRows("select text from sessionquestions where choiceno=7"),
             QStringList{seventhSaved ? "last one" : "choice 7"});
    QCOMPARE(refusals.size(), seventhSaved ? 0 : 1);
    // A refused save neither adds nor removes a choice.
    QCOMPARE(choiceNumbers(0).size(), 7);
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
    // Question 0 gets votes with value 1 twice and value 2 once. The next two votes must not
    // count: one is in another session, the other on another question.
    storeVote(1, 0, currentSessionID, 1);
    storeVote(2, 0, currentSessionID, 1);
    storeVote(3, 0, currentSessionID, 2);
    storeVote(4, 0, currentSessionID + 1, 1); // another session
    storeVote(5, 1, currentSessionID, 1);     // another question
    editor.clickQuestion(0);
    QCOMPARE(columnTexts(editor.choices(), 1), QStringList({"yes", "no", "maybe"}));
    // Counted as the chart and the exports count: in the letter modes value 0 is the first choice.
    QCOMPARE(columnTexts(editor.choices(), 2), QStringList({"", "2", "1"}));
    QCOMPARE(editor.questions()->model()->index(0, 3).data().toString(), QString("3"));
}

void tst_questioneditor::refusedEditIsShownAndChangesNothing_data()
{
    QTest::addColumn<QString>("action");
    // Each row is a button whose press writes to the store.
    QTest::newRow("add question") << "commandLinkButton";
    QTest::newRow("save question") << "edit";
    QTest::newRow("add choice") << "addnewChoice";
    QTest::newRow("delete question") << "delete_2";
}

void tst_questioneditor::refusedEditIsShownAndChangesNothing()
{
    QFETCH(QString, action);
    TestProfile profile;
    storeQuestion(0, "Stored", 0, -1, 2);
    const QStringList before = questionRows();
    Editor editor;
    editor.clickQuestion(0);
    editor.type("questionTitle", "Typed");
    editor.type("choiceText", "new choice");
    // With the store reopened read-only, every write of the pressed action fails.
    QVERIFY(reopenStore("QSQLITE_OPEN_READONLY"));

    BoxAnswerer boxes(QMessageBox::Yes);
    editor.press(qPrintable(action));
    // The box may come on a later turn of the event loop, hence the retrying check.
    QTRY_VERIFY(!boxes.texts.isEmpty());
    QVERIFY2(boxes.texts.last().contains("the file is read-only") && boxes.texts.last().contains("Nothing was changed"),
             qPrintable(boxes.texts.join(" | ")));
    QCOMPARE(questionRows(), before);
    // What was typed is still there and still counts as unsaved.
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Typed"));
    // Reopens the store with no options before the test ends.
    QVERIFY(reopenStore(QString()));
}

void tst_questioneditor::deletedQuestionTakesItsVotes()
{
    TestProfile profile;
    storeQuestion(0, "Keep", 0, -1, 2);
    storeQuestion(1, "Drop", 0, -1, 3);
    // Three votes with value 0 go to question 1, the one about to be deleted.
    for (int voter = 1; voter <= 3; ++voter)
        storeVote(voter, 1, currentSessionID, 0);
    Editor editor;
    editor.clickQuestion(1);
    BoxAnswerer boxes(QMessageBox::Yes);
    editor.press("delete_2");
    // The question asked counts the deleted question's three choices and three votes.
    QCOMPARE(boxes.texts.value(0), QString("Delete question 1 \"Drop\" with its 3 choices and its 3 votes?"));
    // Deleting the question took its votes, so no vote row is left.
    QCOMPARE(storeRows("select count(*) from sessionvotes"), QStringList("0"));

    // The next question never shows votes cast on another one; nor does it take the deleted one's number.
    editor.type("questionTitle", "Fresh");
    editor.press("commandLinkButton");
    // The new question is number 2, one above the highest number used so far.
    editor.clickQuestion(2);
    editor.type("choiceText", "first");
    editor.press("addnewChoice");
    // Its first choice shows an empty vote count, although value-0 votes were once cast on number
    // 1.
    QCOMPARE(columnTexts(editor.choices(), 2), QStringList({""}));
}

void tst_questioneditor::tablesAreReadOnly()
{
    TestProfile profile;
    storeQuestion(0, "Question", 0, -1, 2);
    const QStringList before = questionRows();
    Editor editor;
    editor.clickQuestion(0);
    editor.clickChoice(2);
    // The numbers in the tables name rows of the store: no cell opens for typing.
    BoxAnswerer boxes(QMessageBox::No);
    for (QTableView *view : {editor.questions(), editor.choices()}) {
        // F2 and a typed digit are the usual ways to open a cell editor. Neither may open one.
        QTest::keyClick(view, Qt::Key_F2);
        QTest::keyClicks(view, "7");
        QVERIFY(!view->viewport()->findChild<QLineEdit *>());
        doubleClickCell(view, 0, 0);
        QVERIFY(!view->viewport()->findChild<QLineEdit *>());
        // The first number cell keeps its stored value: 0 for questions and 1 for choices.
        QCOMPARE(columnTexts(view, 0).first(), QString(view == editor.questions() ? "0" : "1"));
    }
    QCOMPARE(questionRows(), before);
}

void tst_questioneditor::textsSurviveRoundTrip_data()
{
    // addAwkwardTexts supplies the "text" column this test fetches.
    addAwkwardTexts();
}

void tst_questioneditor::textsSurviveRoundTrip()
{
    QFETCH(QString, text);
    TestProfile profile;
    {
        // The writer's scope closes before the reader opens, so the reader's view can only come
        // from the store.
        Editor writer;
        writer.type("questionTitle", text);
        writer.press("commandLinkButton");
        // The added question is selected, as questionsAreNumberedFromZero checks, so the choice
        // goes to it.
        writer.type("choiceText", text);
        writer.press("addnewChoice");
    }
    // Read back by an editor that never held the texts.
    Editor editor;
    editor.clickQuestion(0);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), text);
    QCOMPARE(columnTexts(editor.questions(), 1), QStringList{text});
    editor.clickChoice(1);
    QCOMPARE(editor.get<QLineEdit>("choiceText")->text(), text);
    // The question row and its choice row both hold the text unchanged.
    QCOMPARE(storeRows("select text from sessionquestions order by choiceno"), QStringList({text, text}));

    BoxAnswerer boxes(QMessageBox::Yes);
    doubleClickCell(editor.questions(), 0, 0);
    // Boxes show the title on one line, cut short when it is long.
    QCOMPARE(boxes.texts,
             QStringList{"Do yo want to active this question?\n" + boxQuote(text) +
                         "\nThis question benefits from 1 options in A-F single mode."});
    // The console takes the full text, not the shortened form the box shows.
    QCOMPARE(currentQuestionText, text);
}

void tst_questioneditor::menuOpensEditorWiredToConsole()
{
    TestProfile profile;
    storeQuestion(0, "Timed", 2, 60, 2);
    home window;
    QAction *opener = editorOpener(window);
    QVERIFY(opener);
    // The editor's menu entry is bound to Ctrl+Q.
    QCOMPARE(opener->shortcut(), QKeySequence("Ctrl+Q"));
    opener->trigger();
    // The second trigger must not create a second editor.
    opener->trigger();
    // One editor at a time: the second opening brings the first forward.
    QList<questionPanel *> editors = window.findChildren<questionPanel *>();
    QCOMPARE(editors.size(), 1);
    questionPanel *editor = editors.first();
    QVERIFY(editor->isVisible());
    QVERIFY(!editor->isModal());
    editor->close();
    // Reopening after close shows the same panel object again.
    opener->trigger();
    QCOMPARE(window.findChildren<questionPanel *>(), editors);
    QVERIFY(editor->isVisible());

    // Reads a mode radio on the console window, not in the editor.
    auto modeButton = [&window](const char *name) { return window.findChild<QRadioButton *>(name)->isChecked(); };
    // Emitting the signal by hand shows the console reacts to it. Mode 1 checks the console's
    // afmulti radio.
    emit editor->changeModeStatus(1);
    QVERIFY(modeButton("afmulti"));
    // The master remote's Up (key 0 from handset 0) activates the first question: the buttons
    // follow that activation too.
    voteStore->saveVote(0, 0, 0, inPoll());
    // Stored question 0 has mode 2, so the console shows 1-100.
    QVERIFY(modeButton("oneto100"));
    // Activating a timed question opens voting with the count-down.
    BoxAnswerer boxes(QMessageBox::Yes);
    auto *table = editor->findChild<QTableView *>("questionsTable");
    doubleClickCell(table, 0, 0);
    QVERIFY(modeButton("oneto100"));
    // The question has a 60-second count-down, so activation opens voting. That may happen on a
    // later turn, hence the retrying check.
    QTRY_VERIFY(votingIsOpen);
    // Opened again, the editor marks the active question.
    opener->trigger();
    // The active question's title is drawn bold in the questions table.
    QVERIFY(table->model()->index(0, 1).data(Qt::FontRole).value<QFont>().bold());
}

// Every way out of the editor, and the console's close, ask about an edited title first.
void tst_questioneditor::leavingAsksAboutEdits_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("staysOpen");
    // Return on the questions table activates the question. With "Save Yes" the save is answered
    // first and then the activation.
    QTest::addColumn<QString>("activated"); // the console's active question afterwards
    QTest::newRow("Escape, Save") << "Escape" << "Save" << "Renamed" << false << "";
    QTest::newRow("Escape, Discard") << "Escape" << "Discard" << "Q0" << false << "";
    // Cancel keeps the editor open and the edited title unsaved.
    QTest::newRow("Escape, Cancel") << "Escape" << "Cancel" << "Q0" << true << "";
    QTest::newRow("window closed, Cancel") << "close" << "Cancel" << "Q0" << true << "";
    QTest::newRow("Enter, Save, activated") << "Return" << "Save Yes" << "Renamed" << false << "Renamed";
    QTest::newRow("Enter, Cancel") << "Return" << "Cancel" << "Q0" << true << "";
    // The console's close button goes through the same question. Cancel keeps both windows open.
    QTest::newRow("console closed, Cancel") << "console" << "Cancel" << "Q0" << true << "";
    QTest::newRow("console closed, Save") << "console" << "Save" << "Renamed" << false << "";
}

void tst_questioneditor::leavingAsksAboutEdits()
{
    QFETCH(QString, way);
    QFETCH(QString, answers);
    QFETCH(QString, stored);
    QFETCH(bool, staysOpen);
    QFETCH(QString, activated);
    TestProfile profile;
    storeQuestion(0, "Q0", 0, -1, 2);
    home window;
    window.show();
    editorOpener(window)->trigger();
    auto *editor = window.findChild<questionPanel *>();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    auto *table = editor->findChild<QTableView *>("questionsTable");
    auto *title = editor->findChild<QLineEdit *>("questionTitle");
    // Selecting question 0 and typing a new title leaves an unsaved edit.
    clickCell(table, 0, 0);
    typeText(title, "Renamed");

    BoxAnswerer boxes;
    boxes.setAnswers(answers.split(' '));
    if (way == "Escape")
        QTest::keyClick(title, Qt::Key_Escape);
    else if (way == "close")
        editor->close();
    else if (way == "Return")
        QTest::keyClick(table, Qt::Key_Return);
    else
        QTest::mouseClick(window.findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    // Every way out asks this question first, naming the number and the stored title.
    QCOMPARE(boxes.texts.value(0), QString("Save the changes to question 0 \"Q0\"?"));
    QCOMPARE(storeRows("select text from sessionquestions where parent=0"), QStringList{stored});
    QCOMPARE(editor->isVisible(), staysOpen);
    // Left open, the field keeps the edit. Closed, the field shows what the store holds after the
    // answer.
    QCOMPARE(title->text(), staysOpen ? "Renamed" : stored);
    QCOMPARE(currentQuestionText, activated);
    // When the console closes, its window hides and it reports it has finished. That may come on a
    // later turn, hence the retrying check.
    if (way == "console") {
        QCOMPARE(window.isVisible(), staysOpen);
        if (!staysOpen)
            QTRY_VERIFY(window.hasFinished());
    }
}

// Faults seen with the real console, each a path through the editor that once changed stored
// data wrongly. Stored: question 0 "Q0" with choices 1 to 4, question 1 "Q1" with choices 1 and 2.
void tst_questioneditor::storedDataFaults_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("changes"); // rows added (+) or gone (-) against the stored ones
    // "widget visible", or "widget=text": the text of a label or field, or the number of a table's
    // highlighted row ("" when none is).
    QTest::addColumn<QStringList>("shown");
    // The stored question-0 row in storedTexts' number|choice|text form.
    const QString q0 = "0|0|Q0";
    // With nothing selected, the button has no question to move.
    QTest::newRow("Move down without a selection") << "press goUp" << QStringList() << QStringList();
    QTest::newRow("Move down on the highest, then edit and save")
        << "q 1; press goUp; type questionTitle Renamed; press edit" << QStringList({"-1|0|Q1", "+1|0|Renamed"})
        << QStringList();
    // The second save of the same text changes nothing further.
    QTest::newRow("choice edit and save twice")
        << "q 0; c 2; type choiceText Green; press saveChoice; press saveChoice"
        << QStringList({"-0|2|choice 2", "+0|2|Green"}) << QStringList{"choiceno=option: 2"};
    // Deleting the question also removes its four choices. The later choice buttons must neither
    // save nor add an orphan row, and the choice label empties.
    QTest::newRow("choice buttons after the question is deleted")
        << "q 0; c 2; answer Yes; press delete_2; type choiceText Orphan; press saveChoice; press addnewChoice"
        << QStringList({"-" + q0, "-0|1|choice 1", "-0|2|choice 2", "-0|3|choice 3", "-0|4|choice 4"})
        << QStringList{"choiceno="};
    // No cell editor opens, so the overtype step does nothing. "row 3" then picks the fourth row,
    // choice 4, and only that choice is deleted.
    QTest::newRow("choice number cell overtyped, then delete")
        << "q 0; c 4; key choicesTable F2; overtype 2; row 3; answer Yes; press deleteChoice"
        << QStringList{"-0|4|choice 4"} << QStringList();
    QTest::newRow("arrow key to the next question, then edit and save")
        << "q 0; key questionsTable Down; type questionTitle Renamed; press edit"
        << QStringList({"-1|0|Q1", "+1|0|Renamed"}) << QStringList();
    QTest::newRow("arrow key to the next choice, then edit and save")
        << "q 0; c 1; key choicesTable Down; type choiceText Green; press saveChoice"
        << QStringList({"-0|2|choice 2", "+0|2|Green"}) << QStringList{"choiceno=option: 2"};
    QTest::newRow("delete question answered No") << "q 0; answer No; press delete_2" << QStringList()
                                                 << QStringList();
    QTest::newRow("delete choice answered No") << "q 0; c 3; answer No; press deleteChoice" << QStringList()
                                               << QStringList();
    // Each of these count-downs is outside 0:06 to 99:59 or not a count, so the add is refused and
    // nothing is written.
    for (const char *length : {"-5", "6000", "0", "0.1"})
        QTest::newRow(qPrintable(QString("count-down of %1").arg(length)))
            << "pick autoValidityTime; type questionLength " + QString(length) +
                   "; type questionTitle New; press commandLinkButton"
            << QStringList() << QStringList{"lengthProblem visible"};
    // The same range holds when an existing question is saved.
    QTest::newRow("count-down of 100:00 on edit and save")
        << "q 1; pick autoValidityTime; type questionLength 100:00; type questionTitle Renamed; press edit"
        << QStringList() << QStringList{"lengthProblem visible"};
    // Limits are checked for min not above max and max not above 100.
    QTest::newRow("limits min 90, max 10")
        << "pick oneTo100Avg; type minValue 90; type maxValue 10; type questionTitle New; press commandLinkButton"
        << QStringList() << QStringList{"limitsProblem visible"};
    QTest::newRow("limit above 100")
        << "pick oneTo100Avg; type maxValue 150; type questionTitle New; press commandLinkButton" << QStringList()
        << QStringList{"limitsProblem visible"};
    // The editor refuses what a question-set import would refuse.
    QTest::newRow("limits min 90, max 10, then a mode without limits")
        << "pick oneTo100Avg; type minValue 90; type maxValue 10; pick afSingle; type questionTitle New; "
           "press commandLinkButton"
        << QStringList() << QStringList{"limitsProblem visible"};
    // The first edit moves question 0 to mode 2, so seven choices can be added. The later switch
    // to A-F is refused and the choices stay. storedTexts carries no mode, so the mode change does
    // not appear among the changes.
    QTest::newRow("seven choices, then 1-100 switched to A-F")
        << "q 0; pick oneTo100; press edit; type choiceText x; press addnewChoice; press addnewChoice; "
           "press addnewChoice; pick afSingle; press edit"
        << QStringList({"+0|5|x", "+0|6|x", "+0|7|x"}) << QStringList{"formProblem visible"};
    // One character beyond questionSet::longestText is refused for a title.
    QTest::newRow("title over the limit")
        << "type questionTitle " + QString(questionSet::longestText + 1, 'x') + "; press commandLinkButton"
        << QStringList() << QStringList{"formProblem visible"};
    // The same bound holds for a choice's text.
    QTest::newRow("choice over the limit")
        << "q 0; type choiceText " + QString(questionSet::longestText + 1, 'x') + "; press addnewChoice"
        << QStringList() << QStringList{"formProblem visible"};
    // The shortest valid count-down adds question 2.
    QTest::newRow("a valid count-down is taken")
        << "pick autoValidityTime; type questionLength 0:06; type questionTitle New; press commandLinkButton"
        << QStringList{"+2|0|New"} << QStringList();
    // Edits are never dropped without asking: Save keeps them, Discard drops them, Cancel stays.
    const QStringList renamed{"-" + q0, "+0|0|Renamed"};
    // After leaving for question 1, the form shows its title and the table highlights number 1.
    const QStringList onQ1{"questionTitle=Q1", "questionsTable=1"};
    QTest::newRow("title edited, another question clicked, Save")
        << "q 0; type questionTitle Renamed; answer Save; q 1" << renamed << onQ1;
    QTest::newRow("title edited, another question clicked, Discard")
        << "q 0; type questionTitle Renamed; answer Discard; q 1" << QStringList() << onQ1;
    // Cancel keeps the edit in the form and the selection on question 0.
    QTest::newRow("title edited, another question clicked, Cancel")
        << "q 0; type questionTitle Renamed; answer Cancel; q 1" << QStringList()
        << QStringList({"questionTitle=Renamed", "questionsTable=0"});
    // After a Cancel the edit is still pending, so edit saves it to question 0, where the
    // selection stayed.
    QTest::newRow("title edited, Cancel, then edit and save")
        << "q 0; type questionTitle Renamed; answer Cancel; q 1; press edit" << renamed
        << QStringList{"questionsTable=0"};
    QTest::newRow("title edited, arrow key to the next question, Save")
        << "q 0; type questionTitle Renamed; answer Save; key questionsTable Down" << renamed << onQ1;
    // With nothing selected, Save adds the typed title as a new question, number 2, before
    // question 1 loads.
    QTest::newRow("new question typed, a question clicked, Save")
        << "type questionTitle Fresh; answer Save; q 1" << QStringList{"+2|0|Fresh"} << onQ1;
    // Cancel keeps the typed title. The table then highlights no row, shown as an empty number.
    QTest::newRow("new question typed, a question clicked, Cancel")
        << "type questionTitle Fresh; answer Cancel; q 1" << QStringList()
        << QStringList({"questionTitle=Fresh", "questionsTable="});
    // Save writes the edited choice before the clicked choice loads.
    QTest::newRow("choice edited, another choice clicked, Save")
        << "q 0; c 1; type choiceText Green; answer Save; c 2" << QStringList({"-0|1|choice 1", "+0|1|Green"})
        << QStringList({"choiceText=choice 2", "choicesTable=2", "choiceno=option: 2"});
    QTest::newRow("choice edited, another choice clicked, Cancel")
        << "q 0; c 1; type choiceText Green; answer Cancel; c 2" << QStringList()
        << QStringList({"choiceText=Green", "choicesTable=1", "choiceno=option: 1"});
    QTest::newRow("choice edited, another question clicked, Discard")
        << "q 0; c 1; type choiceText Green; answer Discard; q 1" << QStringList()
        << QStringList{"questionsTable=1"};
    // A choice typed but not added is added by Save as number 5, above question 0's four choices.
    QTest::newRow("new choice typed, another question clicked, Save")
        << "q 0; type choiceText Lime; answer Save; q 1" << QStringList{"+0|5|Lime"} << onQ1;
    QTest::newRow("title and choice edited, another question clicked, Save")
        << "q 0; c 1; type choiceText Green; type questionTitle Renamed; answer Save; q 1"
        << (renamed + QStringList({"-0|1|choice 1", "+0|1|Green"})) << onQ1;
    // An invalid count-down cannot be saved, so Save leaves the store alone. The problem stays
    // shown and the selection stays on question 0.
    QTest::newRow("invalid count-down, another question clicked, Save")
        << "q 0; pick autoValidityTime; type questionLength 100:00; answer Save; q 1" << QStringList()
        << QStringList({"lengthProblem visible", "questionsTable=0"});
}

void tst_questioneditor::storedDataFaults()
{
    QFETCH(QString, script);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, shown);
    TestProfile profile;
    storeQuestion(0, "Q0", 0, -1, 4);
    storeQuestion(1, "Q1", 0, -1, 2);
    // The expected rows are derived from the rows as stored before the editor opens.
    const QStringList expected = withChanges(storedTexts(), changes);
    Editor editor;
    // Constructed with No. Scripts queue other answers through their answer steps.
    BoxAnswerer boxes(QMessageBox::No);
    editor.run(script, boxes);
    QStringList stored = storedTexts();
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, expected);
    for (const QString &check : shown) {
        // A "NAME visible" check needs only the widget's visibility.
        if (check.endsWith(" visible")) {
            QVERIFY2(editor.get<QWidget>(qPrintable(check.section(' ', 0, 0)))->isVisible(), qPrintable(check));
            continue;
        }
        auto *widget = editor.get<QWidget>(qPrintable(check.section('=', 0, 0)));
        // Labels and line edits expose "text". A table has no such property, so its check is
        // rebuilt below.
        QString text = widget->property("text").toString();
        if (auto *table = qobject_cast<QTableView *>(widget)) {
            const QModelIndexList rows = table->selectionModel()->selectedRows();
            // A table's text is the number in the first column of its single highlighted row, or
            // empty when no row or several rows are highlighted.
            text = rows.size() == 1 ? rows.first().data().toString() : QString();
        }
        // Comparing the rebuilt check string puts the widget's name beside its text in any failure
        // message.
        QCOMPARE(check.section('=', 0, 0) + "=" + text, check);
    }
}

void tst_questioneditor::keyboardOnly()
{
    TestProfile profile;
    Editor editor;
    // Keys go to the focus widget, which needs the dialog to be the active window.
    QVERIFY(QTest::qWaitForWindowActive(&editor.dialog));
    BoxAnswerer boxes(QMessageBox::Yes);
    QSignalSpy modes(&editor.dialog, &questionPanel::changeModeStatus);
    QVERIFY(modes.isValid());
    // After a message box the focus comes back to the editor on the next turn.
    auto key = [&editor](Qt::Key k) {
        // The offscreen platform does not give the window back its activation after a box.
        if (!QApplication::focusWidget())
            QApplication::setActiveWindow(&editor.dialog);
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), k);
    };
    auto typeHere = [](const QString &text) { typeText(QApplication::focusWidget(), text); };
    auto titles = [] { return storeRows("select text from sessionquestions where parent=0 order by questionID"); };
    // The title field has the focus when the editor opens.
    QTRY_COMPARE(QApplication::focusWidget(), editor.get<QWidget>("questionTitle"));

    // Add two questions, the second with two choices.
    for (const char *title : {"First", "Second"}) {
        editor.tabTo("questionTitle");
        typeHere(title);
        editor.tabTo("commandLinkButton");
        // Space presses the focused button.
        key(Qt::Key_Space);
    }
    // The choices go to the question added last, which is still selected.
    for (const char *choice : {"Yes", "No"}) {
        editor.tabTo("choiceText");
        typeHere(choice);
        editor.tabTo("addnewChoice");
        key(Qt::Key_Space);
    }
    QCOMPARE(titles(), QStringList({"First", "Second"}));
    QCOMPARE(choiceNumbers(1), QStringList({"1", "2"}));

    // Up loads the first question; edit it.
    editor.tabTo("questionsTable");
    // Up moves from the selected "Second" row to row 0 and loads "First".
    key(Qt::Key_Up);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("First"));
    editor.tabTo("questionTitle");
    typeHere("First edited");
    editor.tabTo("edit");
    key(Qt::Key_Space);
    QCOMPARE(titles(), QStringList({"First", "Second"}).replaceInStrings("First", "First edited"));

    // Move it down; the selection follows it.
    editor.tabTo("goUp");
    // goUp, captioned "Move down", moves number 0 to 1. The selection follows to row 1.
    key(Qt::Key_Space);
    QCOMPARE(titles(), QStringList({"Second", "First edited"}));
    QCOMPARE(editor.questions()->currentIndex().row(), 1);

    // Delete it (asked), then activate the other one with Enter.
    editor.tabTo("questionsTable");
    // Delete on the table asks before deleting. "First edited" has no choices.
    key(Qt::Key_Delete);
    QCOMPARE(boxes.texts.last(), QString("Delete question 1 \"First edited\" with its 0 choices and its 0 votes?"));
    QCOMPARE(titles(), QStringList{"Second"});
    // After the deletion only "Second" is left. Down then Up lands on its row and loads it.
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    QCOMPARE(editor.get<QLineEdit>("questionTitle")->text(), QString("Second"));
    // Return activates. The box title and the single changeModeStatus confirm it, and the editor
    // hides.
    key(Qt::Key_Return);
    QCOMPARE(boxes.titles.last(), QString("Activate this question?"));
    QCOMPARE(modes.size(), 1);
    QVERIFY(questionIsSelected);
    QCOMPARE(currentQuestionText, QString("Second"));
    // "Second" was renumbered 0 by the move.
    QCOMPARE(currentQuestionID, 0);
    QVERIFY(!editor.dialog.isVisible());
}

void tst_questioneditor::layoutFitsFont_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("9 points") << 9;
    QTest::newRow("12 points") << 12;
}

void tst_questioneditor::layoutFitsFont()
{
    QFETCH(int, points);
    TestProfile profile;
    // Mode 3 with a 90-second count-down, so the limit boxes and the count-down field are enabled
    // and filled.
    storeQuestion(0, "A question", 3, 90, 2);
    const QFont before = QApplication::font();
    QFont font = before;
    font.setPointSize(points);
    // The font is set before the Editor is built, so its layout is computed with it.
    QApplication::setFont(font);
    {
        Editor editor;
        editor.clickQuestion(0);
        // No caption is cut: every button and label gets at least the room its text needs.
        QCOMPARE(cutWidgets(&editor.dialog), QStringList());
        // Growing the window gives the room to the tables.
        const int tableHeight = editor.questions()->height();
        editor.dialog.resize(editor.dialog.width() + 200, editor.dialog.height() + 200);
        // The layout settles on later event-loop turns, hence the retrying check.
        QTRY_VERIFY(editor.questions()->height() > tableHeight);
    }
    QApplication::setFont(before);
}

void tst_questioneditor::longTitleIsCutInBoxes()
{
    TestProfile profile;
    // The first line holds 10000 characters, and a second line follows it.
    const QString title = QString("long ").repeated(2000) + "\nsecond line";
    storeQuestion(0, title, 0, -1, 2);
    Editor editor;
    BoxAnswerer boxes(QMessageBox::No);
    editor.clickQuestion(0);
    // Two boxes come up, the delete question and then the activation question, both answered No.
    editor.press("delete_2");
    doubleClickCell(editor.questions(), 0, 0);
    QCOMPARE(boxes.texts.size(), 2);
    for (const QString &text : boxes.texts) {
        // Each box shows only the start of the first line, well under 200 characters.
        QVERIFY2(text.size() < 200, qPrintable(text.left(300)));
        QVERIFY(text.contains("long long"));
        QVERIFY(!text.contains("second line"));
    }
}

void tst_questioneditor::questionSetThroughFileChooser()
{
    TestProfile profile;
    // Mode 1, 150 seconds and three choices, so the columns below can be checked after the round
    // trip.
    storeQuestion(0, "Exported", 1, 150, 3, 0, 100);
    const QString file = profile.profileFolder() + "/set.csv";
    Editor editor;
    // The chooser opens on a later turn of the event loop, so the lambda waits for a visible one
    // with this object name, picks the path and accepts it.
    auto choose = [&editor](const char *button, const QString &path) {
        editor.press(button);
        // The chooser of an earlier press may still wait for its deletion, hidden.
        QFileDialog *chooser = nullptr;
        auto open = [&editor, &chooser] {
            for (QFileDialog *dialog : editor.dialog.findChildren<QFileDialog *>("questionSetChooser"))
                if (dialog->isVisible())
                    chooser = dialog;
            return chooser != nullptr;
        };
        QTRY_VERIFY(open());
        chooser->selectFile(path);
        // QFileDialog keeps its accept() override protected. The call through QDialog's public
        // virtual still runs that override.
        static_cast<QDialog *>(chooser)->accept();
    };
    choose("exportBtn", file);
    QTRY_VERIFY(QFile::exists(file));
    BoxAnswerer boxes;
    // Import appends: the imported question is stored beside the exported one.
    choose("importBtn", file);
    QTRY_COMPARE(columnTexts(editor.questions(), 1), QStringList({"Exported", "Exported"}));
    QCOMPARE(columnTexts(editor.questions(), 2), QStringList({"A-F multiple", "A-F multiple"}));
    // The stored 150 seconds are shown as 2:30.
    QCOMPARE(columnTexts(editor.questions(), 4), QStringList({"2:30", "2:30"}));
    // The imported question is number 1 with its three choices.
    QCOMPARE(choiceNumbers(1), QStringList({"1", "2", "3"}));
    QTRY_COMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith("1 question imported from "), qPrintable(boxes.texts.first()));

    // A file that is not a question set: refused with the reason, nothing stored.
    QFile bad(file);
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("question,mode,count-down,minimum,maximum,choices\nOK,1-100,manual,0,100\nBad,Sideways,manual,0,100\n");
    bad.close();
    const QStringList before = questionRows();
    choose("importBtn", file);
    QTRY_COMPARE(boxes.texts.size(), 2);
    QVERIFY2(boxes.texts.last().contains("line 3"), qPrintable(boxes.texts.last()));
    QCOMPARE(questionRows(), before);

    // A spreadsheet's Windows-1252 file: asked first, read as such only when the operator agrees.
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These bytes are not valid UTF-8, so the import asks before reading the file another way.
    bad.write("question,mode,count-down,minimum,maximum,choices\r\nCaf\xe9 \x80,1-100,0:30,0,100\r\n");
    bad.close();
    // Answered No, the import stops and nothing is stored.
    boxes.setAnswers({"No"});
    choose("importBtn", file);
    QTRY_COMPARE(boxes.texts.size(), 3);
    QVERIFY2(boxes.texts.last().contains("not UTF-8") && boxes.texts.last().contains("line 2"),
             qPrintable(boxes.texts.last()));
    QCOMPARE(questionRows(), before);
    // Yes accepts the other reading, and Ok closes the result box, which makes two more boxes.
    boxes.setAnswers({"Yes", "Ok"});
    choose("importBtn", file);
    QTRY_COMPARE(boxes.texts.size(), 5);
    QVERIFY2(boxes.texts.last().startsWith("1 question imported"), qPrintable(boxes.texts.last()));
    QTRY_COMPARE(columnTexts(editor.questions(), 1).last(), QString::fromUtf8("Café €"));

    // A big file is read off the window's thread: the choice returns at once, with progress shown
    // and no second import possible; the outcome arrives later as a signal.
    QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("question,mode,count-down,minimum,maximum,choices\r\n");
    // 10000 questions, each with two choices.
    for (int q = 0; q < 10000; ++q)
        bad.write(QString("Question %1,A-F single,150,0,100,one,two\r\n").arg(q).toUtf8());
    bad.close();
    const int rowsBefore = questionRows().size();
    // The spy records questionSetImported, which arrives only when the background import is done.
    QSignalSpy imported(&editor.dialog, &questionPanel::questionSetImported);
    boxes.setAnswers({"Ok"});
    choose("importBtn", file);
    // choose() has returned, but no result has arrived yet. The progress object exists and import
    // is disabled meanwhile.
    QVERIFY(imported.isEmpty());
    QVERIFY(editor.dialog.findChild<QObject *>("importProgress"));
    QVERIFY(!editor.get<QWidget>("importBtn")->isEnabled());
    // A 60-second limit leaves room for the background import of all 30000 rows.
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 60000);
    // The signal's second argument carries the count and its third an empty string.
    QCOMPARE(imported.first().at(1).toInt(), 10000);
    QCOMPARE(imported.first().at(2).toString(), QString());
    // Each question adds three rows: itself and two choices.
    QCOMPARE(questionRows().size(), rowsBefore + 3 * 10000); // each with two choices
    // Written many rows per statement: the last one still in its place and numbered on.
    QCOMPARE(storeRows("select text from sessionquestions order by ID desc limit 3"),
             QStringList({"two", "one", "Question 9999"}));
    // 30000 distinct IDs spanning exactly 30000 values means the imported rows' IDs run on without
    // a gap.
    QCOMPARE(storeRows("select count(distinct ID), max(ID)-min(ID)+1 from sessionquestions where text in "
                       "('one','two') or text like 'Question %'"),
             QStringList{"30000|30000"});
    QTRY_COMPARE(boxes.texts.size(), 6);
    QVERIFY2(boxes.texts.last().startsWith("10000 questions imported"), qPrintable(boxes.texts.last()));
    // After the result, import is enabled again.
    QVERIFY(editor.get<QWidget>("importBtn")->isEnabled());
}

// QTEST_MAIN builds the application object and runs every private slot as a test.
QTEST_MAIN(tst_questioneditor)
#include "tst_questioneditor.moc"

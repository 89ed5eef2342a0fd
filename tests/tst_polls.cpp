// A vote belongs to the poll that took it: presses after a poll, presses out of range, edits of a
// question that has votes, the count-down whatever activated the question, guards over the whole
// poll and a failed Add, all through the real window with receivers on pseudo-terminals and the
// handset service on real UDP sockets (inside the private namespace).

#include <QBuffer>
#include <QCommandLinkButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "app/activation.h"
#include "app/home.h"
#include "app/pollcontroller.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "consolefixture.h"
#include "dialogs/drawvotingstatistics.h"
#include "dialogs/questionpanel.h"
#include "store/database.h"
#include "store/exportcsv.h"
#include "storefixtures.h"
#include "testprofile.h"
#include "widgetinput.h"

namespace {

// Test harness over ConsoleFixture with receivers and the main window. Each test row builds its
// own Console, so every row starts from a fresh fixture. The helpers drive the window by object
// name and wait on the communication log.
struct Console : ConsoleFixture
{
    Console()
        : ConsoleFixture(Receivers | Window)
    {
    }

    // Lookups go by objectName, so renaming a widget in a form breaks these helpers without any
    // compile error.
    QWidget *widget(const char *name) { return window->findChild<QWidget *>(name); }
    void click(const char *name) { QTest::mouseClick(widget(name), Qt::LeftButton); }
    QString log() { return window->findChild<QTextEdit *>("communicationLog")->toPlainText(); }
    // An empty log counts as 0 lines rather than 1, because splitting an empty string yields one
    // empty element. For example, "a\nb" counts 2. The waits in master and press treat an input as
    // handled once this count grows.
    int logLines() { return log().isEmpty() ? 0 : log().split('\n').size(); }

    // A question of the active session with its choices, as the editor stores it.
    void storeQuestion(int id, int mode, const QStringList &choices, int countDown = -1, int minVal = 0,
                       int maxVal = 100)
    {
        // The title row is stored first, then one row per choice in list order. A countDown of -1
        // leaves the question untimed, as the count-down test shows when it sets the time through
        // the editor instead. The limits default to 0-100.
        STORE_OK(database::saveQuestionRow(currentSessionID, QString("Question %1").arg(id), id, 0, 0, mode,
                                           countDown, minVal, maxVal));
        for (const QString &choice : choices)
            STORE_OK(database::saveQuestionRow(currentSessionID, choice, id, -1, 1, mode, countDown, minVal, maxVal));
    }
    void activate(int id)
    {
        // The activation lives in the store, so the window is told the new mode through its
        // changeModeStatus slot. invokeMethod returns false if that slot is renamed or its
        // signature changes, and QVERIFY turns that into a failure.
        QVERIFY(activateStoredQuestion(id));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "changeModeStatus", Q_ARG(int, currentQuestionMode)));
    }
    void open()
    {
        // "pushButton" is the Open button. Opening passes through Opening before Open
        // (guardsCoverTheWholePoll sees Opening right after the click), so the state is polled,
        // not read once.
        click("pushButton");
        QTRY_COMPARE(window->pollState(), home::PollState::Open);
    }
    void stop()
    {
        // "pushButton_2" is Stop. Stopping comes before Idle, and the 10 s timeout leaves room for
        // that passage.
        click("pushButton_2");
        QTRY_COMPARE_WITH_TIMEOUT(window->pollState(), home::PollState::Idle, 10000);
    }
    void master(int key)
    {
        const int lines = logLines();
        // The master's frame has zero in both handset bytes and the key in the fifth byte. The
        // tests send 0 for Up, 7 for Down and 5 for Open, going by their row names.
        const char chunk[] = {0, 0, 0, 0, char(key)};
        QVERIFY(mainReceiver->pty().write(QByteArray(chunk, 5)));
        QTRY_VERIFY_WITH_TIMEOUT(logLines() > lines, 20000);
    }
    // One press of a radio handset (1-255) on the main receiver, or of a network handset; waits
    // for its line in the communication log.
    void press(bool network, int handset, int value)
    {
        const int lines = logLines();
        if (network) {
            // A network press is the handset number zero-padded to four digits, then "~z~", then
            // the value. For example, handset 7 pressing 2 sends "0007~z~2".
            handsets.send(QString("%1~z~%2").arg(handset, 4, 10, QChar('0')).arg(value).toLatin1());
        } else {
            // The handset is split into nibbles across the first two bytes. Handset 21 (0x15)
            // gives bytes 1 and 5, and handset 40 (0x28) gives 2 and 8. This is why radio handsets
            // stop at 255.
            const char chunk[] = {char(handset >> 4), char(handset & 0x0F), 0, 0, char(value)};
            QVERIFY(mainReceiver->pty().write(QByteArray(chunk, 5)));
        }
        // Presses go out one at a time, each waiting up to 20 s for its log line. Callers still
        // poll the store afterwards rather than read it as soon as the line appears.
        QTRY_VERIFY_WITH_TIMEOUT(logLines() > lines, 20000);
    }
    // The window's question editor, opened as the menu opens it.
    questionPanel *editor()
    {
        // The panel is found as a child of the window after invoking the slot by name, so it must
        // be parented to the window to be found. Callers QVERIFY the pointer.
        QMetaObject::invokeMethod(window.get(), "questionManager");
        return window->findChild<questionPanel *>();
    }
};

// What the operator has of a question's results: the results export of the session, and the chart
// of the active question.
QByteArray resultsExport()
{
    // The export runs into a temporary directory that is removed when this function returns, after
    // readAll has copied the bytes. A failure returns a distinct text, so a QCOMPARE shows the
    // error instead of comparing two empty arrays.
    QTemporaryDir dir;
    const QString file = dir.filePath("results.csv");
    QString error;
    if (!exportcsv::write(storeConnection, currentSessionID, exportcsv::Kind::ByQuestion, file, error))
        return "export failed: " + error.toUtf8();
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("unreadable");
}

QByteArray chart()
{
    // A fresh statistics dialog draws the active question. Its "graph" pixmap is saved as PNG
    // bytes, so any change in the drawn results fails a byte-for-byte compare.
    drawVotingStatistics statistics;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    statistics.findChild<QLabel *>("graph")->pixmap(Qt::ReturnByValue).toImage().save(&buffer, "PNG");
    return bytes;
}

QStringList answers()
{
    // Each row reads "voterID|questionID|questionMode|vote", for example "40|0|0|1". The ordering
    // keeps two snapshots comparable.
    return storeRows("select voterID,questionID,questionMode,vote from sessionvotes order by voterID,questionID");
}

// A realistic burst: most of the room presses A, a few B and C.
const QVector<int> burst{0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0};

} // namespace

// Each data-driven slot has a _data partner whose rows run the test once each with a new Console.
class tst_polls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void pressesAfterThePollAreKeptApart_data();
    void pressesAfterThePollAreKeptApart();
    void refusedPressesSayWhy_data();
    void refusedPressesSayWhy();
    void questionWithVotesKeepsHowItWasPolled_data();
    void questionWithVotesKeepsHowItWasPolled();
    void openRunsTheQuestionsCountDown_data();
    void openRunsTheQuestionsCountDown();
    void guardsCoverTheWholePoll_data();
    void guardsCoverTheWholePoll();
    void failedAddStaysANewQuestion();
};

void tst_polls::initTestCase()
{
    // The whole run stops here unless the handset socket is inside the private network namespace,
    // since the console broadcasts.
    QVERIFY2(HandsetSocket::insidePrivateNetwork(), "the console broadcasts: run inside scripts/netns");
}

void tst_polls::cleanup()
{
    // A box a failed test left open must not hang the next one.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->done(QMessageBox::Cancel);
}

void tst_polls::pressesAfterThePollAreKeptApart_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("radio") << false;
    QTest::newRow("network") << true;
}

// Twelve handsets (1-12) vote during an open poll, and the results are snapshotted after Stop.
// Every handset then presses C, and handset 40 presses B, which has never voted.
void tst_polls::pressesAfterThePollAreKeptApart()
{
    QFETCH(bool, network);
    Console console;
    QVERIFY(console.receiversReady());
    console.storeQuestion(0, 0, {"Tea", "Coffee", "Water"});
    console.activate(0);
    console.open();
    for (int i = 0; i < burst.size(); ++i)
        console.press(network, i + 1, burst[i]);
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select count(*) from sessionvotes"),
                              QStringList(QString::number(burst.size())), 20000);
    console.stop();
    const QStringList before = answers();
    const QByteArray exported = resultsExport();
    const QByteArray drawn = chart();

    // Long after Stop, the room presses again: every handset now says C, and one newcomer.
    for (int i = 0; i < burst.size(); ++i)
        console.press(network, i + 1, 2);
    // Handset 40's press brings the late presses to 13: twelve repeats plus one newcomer.
    console.press(network, 40, 1);
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select count(*) from latepresses"),
                              QStringList(QString::number(burst.size() + 1)), 20000);
    // Answers, export and chart must match the snapshots byte for byte, so no late press reached
    // the results.
    QCOMPARE(answers(), before);
    QCOMPARE(resultsExport(), exported);
    QCOMPARE(chart(), drawn);
    // Cutting the last log line at " at: " drops the timestamp, leaving the handset, the value and
    // the verdict.
    QCOMPARE(console.log().split('\n').last().section(" at: ", 0, 0), QString("40 -> 1 after the poll"));
    // Only the network service has frames to check. The reply here names handset 40 after its late
    // press.
    if (network)
        QVERIFY(console.handsets.waitForFrame("0000~}~0040"));

    // Every answer names the poll that took it, a poll of this question that has closed.
    QTRY_COMPARE(storeRows("select count(*) from sessionvotes v join pollvotes p using (voterID,questionID,sessionID) "
                           "join polls using (pollID) where polls.questionID=0 and polls.mode=0 and polls.choices=3 "
                           "and closed is not null"),
                 QStringList(QString::number(burst.size())));

    // The operator may count a late press on purpose, but never over an answer.
    QVector<database::LatePress> late;
    // The test relies on latePresses listing the presses in arrival order. The first entry is
    // handset 1, which already has an answer, so accepting it must fail. The last entry is handset
    // 40, which has none, so accepting it adds "40|0|0|1".
    QVERIFY(database::latePresses(currentSessionID, late));
    QCOMPARE(late.size(), burst.size() + 1);
    QVERIFY(!database::acceptLatePress(currentSessionID, late.first().id).ok());
    STORE_OK(database::acceptLatePress(currentSessionID, late.last().id));
    QCOMPARE(answers(), QStringList(before) << "40|0|0|1");
}

void tst_polls::refusedPressesSayWhy_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("minVal");
    QTest::addColumn<int>("maxVal");
    QTest::addColumn<bool>("network");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("reason");
    // Choice modes with three choices refuse anything past C. For example, value 3 is one past C,
    // since A is 0. Mode 2 with three choices refuses 0, and Average refuses values outside its
    // own limits (1-10 here).
    QTest::newRow("A-F single, network, far past the choices") << 0 << 0 << 100 << true << 30 << "outside A-C";
    QTest::newRow("A-F single, radio, one past C") << 0 << 0 << 100 << false << 3 << "outside A-C";
    QTest::newRow("A-F multiple, network") << 1 << 0 << 100 << true << 3 << "outside A-C";
    QTest::newRow("1-100, radio, zero") << 2 << 0 << 100 << false << 0 << "outside 1-3";
    QTest::newRow("Average, network, above the limits") << 3 << 1 << 10 << true << 12 << "outside 1-10";
    QTest::newRow("Average, radio, below the limits") << 3 << 1 << 10 << false << 0 << "outside 1-10";
}

void tst_polls::refusedPressesSayWhy()
{
    QFETCH(int, mode);
    QFETCH(int, minVal);
    QFETCH(int, maxVal);
    QFETCH(bool, network);
    QFETCH(int, value);
    QFETCH(QString, reason);
    Console console;
    QVERIFY(console.receiversReady());
    console.storeQuestion(0, mode, {"Tea", "Coffee", "Water"}, -1, minVal, maxVal);
    console.activate(0);
    console.open();
    // Each row needs a value its mode accepts. Average takes 5 (inside 1-10), mode 2 takes 1, and
    // the choice modes take 0 (A).
    const int fine = mode == 3 ? 5 : mode == 2 ? 1 : 0;
    console.press(network, 21, fine);
    console.press(network, 22, value);
    QCOMPARE(console.log().split('\n').last().section(" at: ", 0, 0), QString("22 -> %1 refused: %2").arg(value).arg(reason));
    // A press right after it is stored: the refused one never is.
    console.press(network, 23, fine);
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select voterID from sessionvotes order by voterID"),
                              QStringList({"21", "23"}), 20000);
    // The network service replies to the stored press of 23. No such reply may exist for 22. The
    // frames check also runs for radio rows, where nothing went over the network.
    if (network)
        QVERIFY(console.handsets.waitForFrame("0000~{~0023"));
    QVERIFY(!console.handsets.frames.contains("0000~{~0022"));
}

void tst_polls::questionWithVotesKeepsHowItWasPolled_data()
{
    QTest::addColumn<bool>("pollRuns");
    QTest::addColumn<int>("mode"); // the question's; Average polls with limits 1-10
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("refused");
    for (bool runs : {false, true}) {
        const char *when = runs ? "poll running" : "after the poll";
        // Mode, limits, adding and deleting choices are refused whether or not the poll runs.
        // Choice text and title are refused only while it runs, since refused equals runs in those
        // rows.
        QTest::addRow("mode to 1-100, %s", when) << runs << 0 << "pick oneTo100; press edit" << true;
        QTest::addRow("Average's limits, %s", when) << runs << 3 << "type maxValue 20; press edit" << true;
        QTest::addRow("add choice, %s", when) << runs << 0 << "type choiceText Juice; press addnewChoice" << true;
        QTest::addRow("delete choice, %s", when) << runs << 0 << "c 3; answer Yes; press deleteChoice" << true;
        QTest::addRow("choice text, %s", when) << runs << 0 << "c 1; type choiceText Green tea; press saveChoice"
                                               << runs;
        QTest::addRow("title, %s", when) << runs << 0 << "type questionTitle Drinks?; press edit" << runs;
    }
}

void tst_polls::questionWithVotesKeepsHowItWasPolled()
{
    QFETCH(bool, pollRuns);
    QFETCH(int, mode);
    QFETCH(QString, edit);
    QFETCH(bool, refused);
    Console console;
    QVERIFY(console.receiversReady());
    // Average questions get limits 1-10 so that the presses 5, 6 and 7 below fall inside them.
    // Other modes keep 0-100.
    console.storeQuestion(0, mode, {"Tea", "Coffee", "Water"}, -1, mode == 3 ? 1 : 0, mode == 3 ? 10 : 100);
    console.activate(0);
    console.open();
    for (int i = 0; i < burst.size(); ++i)
        console.press(true, i + 1, mode == 3 ? 5 + burst[i] : burst[i]);
    QTRY_COMPARE_WITH_TIMEOUT(storeRows("select count(*) from sessionvotes"),
                              QStringList(QString::number(burst.size())), 20000);
    // Rows "after the poll" stop here. Rows "poll running" edit with the poll still open and stop
    // at the end.
    if (!pollRuns)
        console.stop();
    const QStringList questionRows = storeRows("select * from sessionquestions order by questionID,choiceno");
    const QStringList before = answers();
    const QByteArray exported = resultsExport();
    const QByteArray drawn = chart();

    questionPanel *editor = console.editor();
    QVERIFY(editor);
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    auto *table = editor->findChild<QTableView *>("questionsTable");
    // Question 0 is selected by the "0" in its first column before the form is edited.
    clickCell(table, rowWithText(table, 0, "0"), 0);
    // Every box is answered Ok unless an "answer" step queues other answers. The texts of all
    // boxes are recorded for the checks below.
    BoxAnswerer boxes(QMessageBox::Ok);
    // Each edit is a small script of steps separated by ';'. "pick" clicks a radio button near its
    // left edge, "press" clicks a button, and "type" enters the rest of the step. section(' ', 2)
    // keeps "Green tea" whole. "c" selects a choice row by its first column, and "answer" queues
    // box answers. Events are processed after each step so the form catches up.
    for (const QString &step : edit.split(';', Qt::SkipEmptyParts)) {
        const QString command = step.trimmed().section(' ', 0, 0);
        const QString name = step.trimmed().section(' ', 1, 1);
        QWidget *widget = editor->findChild<QWidget *>(name);
        if (command == "pick") {
            QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(8, widget->height() / 2));
        } else if (command == "press") {
            QTest::mouseClick(widget, Qt::LeftButton);
        } else if (command == "type") {
            typeText(widget, step.trimmed().section(' ', 2));
        } else if (command == "c") {
            auto *choices = editor->findChild<QTableView *>("choicesTable");
            clickCell(choices, rowWithText(choices, 0, name), 0);
        } else if (command == "answer") {
            boxes.setAnswers(step.trimmed().split(' ').mid(1));
        }
        QCoreApplication::processEvents();
    }
    if (refused) {
        QTRY_VERIFY(!boxes.texts.isEmpty());
        // The refusal differs by state. While running, the question is "being voted on". After
        // Stop, it names the vote count, 12, which is the burst size.
        const QString why = pollRuns ? "Question 0 is being voted on. Stop voting before changing it."
                                     : "question 0 has 12 votes: clear them, or copy the question";
        QVERIFY2(boxes.texts.last().contains(why), qPrintable(boxes.texts.join(" | ")));
        QCOMPARE(storeRows("select * from sessionquestions order by questionID,choiceno"), questionRows);
    } else {
        // An allowed edit may show no box or an informational one, but never a failure, and it
        // must change the stored rows.
        QVERIFY2(boxes.texts.isEmpty() || !boxes.texts.last().contains("failed"), qPrintable(boxes.texts.join(" | ")));
        QVERIFY(storeRows("select * from sessionquestions order by questionID,choiceno") != questionRows);
    }
    // The results as polled, whatever happened to the form.
    QCOMPARE(answers(), before);
    // Export and chart are compared only for refused edits, since an accepted title or choice text
    // may appear in them.
    if (refused) {
        QCOMPARE(resultsExport(), exported);
        QCOMPARE(chart(), drawn);
    }
    if (pollRuns) {
        console.stop();
        QCOMPARE(answers(), before);
    }
    // Only one row checks the copy: after the poll, with 1-100 picked in the form. The copy
    // becomes question 1 with the same title and choices, mode 2 from the form, and no votes.
    if (!pollRuns && edit.startsWith("pick oneTo100;")) {
        // The editor's way out: the form as a new question, with the choices and without the votes.
        boxes.texts.clear();
        QTest::mouseClick(editor->findChild<QWidget *>("copyQuestion"), Qt::LeftButton);
        QCOMPARE(storeRows("select choiceno,text from sessionquestions where questionID=1 order by choiceno"),
                 QStringList({"0|Question 0", "1|Tea", "2|Coffee", "3|Water"}));
        QCOMPARE(storeRows("select mode from sessionquestions where questionID=1 and parent=0"), QStringList("2"));
        QCOMPARE(storeRows("select count(*) from sessionvotes where questionID=1"), QStringList("0"));
    }
}

void tst_polls::openRunsTheQuestionsCountDown_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("master Up, then the Open button") << "up, button";
    QTest::newRow("master Up and Down, then the master's Open key") << "up down, key";
    QTest::newRow("count-down typed into the active question, then the Open button") << "edit, button";
}

void tst_polls::openRunsTheQuestionsCountDown()
{
    QFETCH(QString, path);
    Console console;
    QVERIFY(console.receiversReady());
    // In the edit path, question 0 is stored untimed and gets its 30 s through the editor.
    // Otherwise it is stored with 30. Question 1 has 45, so activating the wrong question would
    // show 45.
    const bool edited = path.startsWith("edit");
    console.storeQuestion(0, 0, {"Yes", "No"}, edited ? -1 : 30);
    console.storeQuestion(1, 0, {"Yes", "No"}, 45);
    // The "up down" path sends Up twice and then Down, since both prefixes match. Every path must
    // end with question 0 current, as the check below requires.
    if (path.startsWith("up"))
        console.master(0);
    if (path.startsWith("up down")) {
        console.master(0);
        console.master(7);
    }
    if (edited) {
        console.activate(0);
        questionPanel *editor = console.editor();
        QVERIFY(editor);
        auto *table = editor->findChild<QTableView *>("questionsTable");
        clickCell(table, rowWithText(table, 0, "0"), 0);
        auto *timed = editor->findChild<QRadioButton *>("autoValidityTime");
        QTest::mouseClick(timed, Qt::LeftButton, Qt::NoModifier, QPoint(8, timed->height() / 2));
        // "0:30" is typed into the length field, and the stored validityTime of 30 confirms the
        // form read it as 30 seconds.
        typeText(editor->findChild<QWidget *>("questionLength"), "0:30");
        QTest::mouseClick(editor->findChild<QWidget *>("edit"), Qt::LeftButton);
        QCOMPARE(storeRows("select validityTime from sessionquestions where questionID=0 and parent=0"),
                 QStringList("30"));
    }
    QTRY_COMPARE(currentQuestionID, 0);
    if (path.endsWith("key"))
        console.master(5);
    else
        console.click("pushButton");
    QTRY_COMPARE(console.window->pollState(), home::PollState::Open);
    auto *label = qobject_cast<QLabel *>(console.widget("countDown"));
    // Within 5 s of opening, the label shows question 0's 30 seconds, whichever path made it
    // current.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("30 seconds"), 5000);
    console.stop();
}

void tst_polls::guardsCoverTheWholePoll_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("action");
    for (const char *state : {"opening", "stopping"}) {
        QTest::addRow("%s, delete the polled question", state) << state << "delete";
        QTest::addRow("%s, change the polled question's mode", state) << state << "mode";
    }
}

void tst_polls::guardsCoverTheWholePoll()
{
    QFETCH(QString, state);
    QFETCH(QString, action);
    Console console;
    QVERIFY(console.receiversReady());
    console.storeQuestion(0, 0, {"Tea", "Coffee", "Water"});
    console.storeQuestion(1, 0, {"Yes", "No"});
    console.activate(0);
    questionPanel *editor = console.editor();
    QVERIFY(editor);
    auto *table = editor->findChild<QTableView *>("questionsTable");
    clickCell(table, rowWithText(table, 0, "0"), 0);
    const QStringList rows = storeRows("select * from sessionquestions order by questionID,choiceno");

    // Open is clicked without waiting. The "opening" rows check Opening at once, before the poll
    // finishes opening. The "stopping" rows wait for Open, click Stop and check Stopping at once,
    // so the action lands mid-transition.
    console.click("pushButton");
    if (state == "stopping") {
        QTRY_COMPARE(console.window->pollState(), home::PollState::Open);
        console.click("pushButton_2");
        QCOMPARE(console.window->pollState(), home::PollState::Stopping);
    } else {
        QCOMPARE(console.window->pollState(), home::PollState::Opening);
    }
    // Yes confirms any delete prompt, so the guard, not a declined confirmation, is what keeps the
    // rows unchanged.
    BoxAnswerer boxes(QMessageBox::Yes);
    if (action == "delete") {
        QTest::mouseClick(editor->findChild<QWidget *>("delete_2"), Qt::LeftButton);
    } else {
        auto *mode = editor->findChild<QRadioButton *>("oneTo100");
        QTest::mouseClick(mode, Qt::LeftButton, Qt::NoModifier, QPoint(8, mode->height() / 2));
        QTest::mouseClick(editor->findChild<QWidget *>("edit"), Qt::LeftButton);
    }
    // The guard must show "is being voted on", leave every stored row unchanged, and keep question
    // 0 selected and current.
    QTRY_VERIFY(!boxes.texts.isEmpty());
    QVERIFY2(boxes.texts.last().contains("is being voted on"), qPrintable(boxes.texts.join(" | ")));
    QCOMPARE(storeRows("select * from sessionquestions order by questionID,choiceno"), rows);
    QVERIFY(questionIsSelected);
    QCOMPARE(currentQuestionID, 0);
}

void tst_polls::failedAddStaysANewQuestion()
{
    // Five questions, 0-4, are stored. Question 4 is selected and retitled "Lunch?" in the form
    // before Add.
    Console console;
    for (int id = 0; id <= 4; ++id)
        console.storeQuestion(id, 0, {"Yes", "No"});
    const QStringList rows = storeRows("select questionID,choiceno,text from sessionquestions order by questionID,choiceno");
    questionPanel *editor = console.editor();
    QVERIFY(editor);
    auto *table = editor->findChild<QTableView *>("questionsTable");
    clickCell(table, rowWithText(table, 0, "4"), 0);
    auto *title = editor->findChild<QLineEdit *>("questionTitle");
    title->clear();
    typeText(title, "Lunch?");
    BoxAnswerer boxes(QMessageBox::Ok);
    {
        // The store file stays locked for this block only, so Add fails while it is held. The
        // failure box must appear before the lock is released at the closing brace.
        StoreLock lock(database::storeFile());
        QVERIFY(lock.isHeld());
        QTest::mouseClick(editor->findChild<QWidget *>("commandLinkButton"), Qt::LeftButton);
        QTRY_VERIFY(!boxes.texts.isEmpty());
        QVERIFY2(boxes.texts.last().contains("Adding the question failed"), qPrintable(boxes.texts.join(" | ")));
    }
    // Escape asks about the new question, and Save adds it; question 4 stays as it was.
    boxes.setAnswers({"Save"});
    // Once the lock is released, Escape raises a second box asking to save the new question. Save
    // adds it as question 5, after 0-4, and question 4 keeps its rows.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_COMPARE(boxes.texts.size(), 2);
    QCOMPARE(boxes.texts.last(), QString("Save the new question \"Lunch?\"?"));
    QCOMPARE(storeRows("select questionID,choiceno,text from sessionquestions order by questionID,choiceno"),
             QStringList(rows) << "5|0|Lunch?");
}

QTEST_MAIN(tst_polls)
#include "tst_polls.moc"

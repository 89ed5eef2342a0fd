// The session manager driven as the operator drives it: cell clicks and edits, buttons, the
// confirmation boxes answered; checked against the store's tables and the console state.

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "awkwardtexts.h"
#include "boxanswerer.h"
#include "dialogs/sessionmanagement.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"
#include "widgetinput.h"

namespace {

// The sentence that each removal confirmation must end with, after the list of sessions and a
// "?\n".
const QString removeQuestion = "The corresponding votes and activities will be lost. Do you still want to do it?";

// Sessions 1 to 3, 3 the latest. Session 2 owns three rows, two of them written in the same second;
// session 1 has two questions, session 3 none. Votes in sessions 1 and 3.
QStringList seed()
{
    // The sessioninfo key is (sessionID, sessionTitle, time), so session 2 can hold the same
    // number with two titles at 09:00 and "Second" again at 11:00. Session 1's questions are
    // questionID 0 (choice rows 0 "q0" and 1 "c1") and questionID 1 ("q1"), which gives two
    // questions from three rows. Handsets 5 and 6 vote 1 and 2 on session 1's question 0, and
    // handset 5 votes 2 on session 3's question 0.
    return {"create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
            "primary key(sessionID,sessionTitle,time))",
            "create table if not exists sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,"
            "text varchar(100),  parent int ,mode int, validityTime int, minVal int, maxVal int , "
            "primary key(questionID,sessionID,choiceno))",
            votesTable(true),
            "insert into sessioninfo values (1,'First','2024-01-01 10:00:00')",
            "insert into sessioninfo values (2,'temporary stack_2','2024-01-02 09:00:00')",
            "insert into sessioninfo values (2,'Second','2024-01-02 09:00:00')",
            "insert into sessioninfo values (2,'Second','2024-01-02 11:00:00')",
            "insert into sessioninfo values (3,'Third','2024-01-03 10:00:00')",
            "insert into sessionquestions values (1,0,1,0,'q0',0,0,-1,0,100)",
            "insert into sessionquestions values (2,0,1,1,'c1',1,0,-1,0,100)",
            "insert into sessionquestions values (3,1,1,0,'q1',0,0,-1,0,100)",
            "insert into sessionvotes values (5,0,1,0,1,'2024-01-01 10:01:00')",
            "insert into sessionvotes values (6,0,1,0,2,'2024-01-01 10:01:00')",
            "insert into sessionvotes values (5,0,3,0,2,'2024-01-03 10:01:00')"};
}

// The whole sessioninfo table of the given store file, used as a before/after snapshot; the tests
// filter its rows by a leading "N|" to pick sessions.
QStringList sessionRows(const QString &file)
{
    return TestProfile::dumpTable(file, "sessioninfo");
}

// Opens a session manager dialog on construction and drives its "sessionsInfo" table as the
// operator does. The table and the buttons are looked up by object name on each call, so nothing
// is cached between gestures.
struct Manager
{
    Manager()
    {
        // Waits until the window is exposed, so that cell rectangles and clicks land on laid-out
        // geometry.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    QTableView *table() { return dialog.findChild<QTableView *>("sessionsInfo"); }
    // Left-clicks the push button whose object name is given, for example "saveBtn", "mergeBtn" or
    // "removeBtn".
    void press(const char *button) { QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton); }
    // The row whose column 0 shows the session number; clickSession treats a negative result as
    // "not listed".
    int rowOf(int session) { return rowWithText(table(), 0, QString::number(session)); }
    // Column 1 is the title cell by default; Qt::ControlModifier adds the cell to the current
    // selection instead of replacing it.
    void clickSession(int session, int column = 1, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const int row = rowOf(session);
        // Stops with the session number in the message instead of clicking a row that does not
        // exist.
        QVERIFY2(row >= 0, qPrintable(QString("session %1 not listed").arg(session)));
        clickCell(table(), row, column, modifiers);
    }
    // Edits a cell in place as the operator does: select it, F2, type, Enter.
    void editCell(int session, int column, const QString &text)
    {
        clickSession(session, column);
        QTest::keyClick(table(), Qt::Key_F2);
        // The in-place editor is looked up as a QLineEdit under the view's viewport.
        auto *editor = table()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        typeText(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits the text and closes the editor on its next turn.
        QTRY_VERIFY(!table()->indexWidget(table()->currentIndex()));
    }

    // Presses on one cell and releases on another, selecting the rows between as a drag does.
    void drag(int from, int to)
    {
        // Both points are the centres of the title cells of the two sessions.
        const QPoint start = table()->visualRect(table()->model()->index(rowOf(from), 1)).center();
        const QPoint end = table()->visualRect(table()->model()->index(rowOf(to), 1)).center();
        QTest::mousePress(table()->viewport(), Qt::LeftButton, Qt::NoModifier, start);
        // The move is built by hand so that it carries the held left button; without that button
        // state the view would not extend the selection between the press and the release.
        QMouseEvent move(QEvent::MouseMove, end, table()->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(table()->viewport(), &move);
        QTest::mouseRelease(table()->viewport(), Qt::LeftButton, Qt::NoModifier, end);
    }

    // Operator steps separated by ';': "click N [column]", "ctrl N", "dclick N", "key Return|Delete",
    // "edit N TEXT" (title), "press NAME", "drag N M", "rclick", "answer BUTTON", and the console's
    // state: "active N" (made active beforehand), "voting" (voting is open).
    void run(const QString &script, BoxAnswerer &boxes)
    {
        // Empty steps are skipped, so a trailing ';' does no harm.
        for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
            // Words are split on single spaces after trimming, so "click 3 0" gives the command,
            // the session and the column.
            const QStringList words = step.trimmed().split(' ');
            const QString command = words.at(0);
            // n is 0 when the second word is missing or is not a number, as in "rclick" or "key
            // Return".
            const int n = words.value(1).toInt();
            if (command == "click")
                clickSession(n, words.size() > 2 ? words.at(2).toInt() : 1);
            else if (command == "ctrl")
                clickSession(n, 1, Qt::ControlModifier);
            else if (command == "dclick")
                doubleClickCell(table(), rowOf(n), 0);
            else if (command == "key")
                QTest::keyClick(table(), words.value(1) == "Return" ? Qt::Key_Return : Qt::Key_Delete);
            else if (command == "edit")
                editCell(n, 1, words.mid(2).join(' '));
            else if (command == "press")
                press(qPrintable(words.value(1)));
            else if (command == "drag")
                drag(n, words.value(2).toInt());
            else if (command == "rclick")
                QTest::mousePress(&dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, dialog.height() - 5));
            else if (command == "answer")
                boxes.setAnswers(words.mid(1));
            else if (command == "active") {
                // The session is made active in the store, and the dialog is closed and shown
                // again so that later steps start from that console state.
                STORE_OK(activateSession(n));
                dialog.close();
                dialog.show();
            } else if (command == "voting")
                votingIsOpen = pollInProgress = true;
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }

    // A member is constructed before the constructor body runs, so show() there acts on a built
    // dialog.
    sessionManagement dialog;
};

// One "ID|title" entry per distinct pair, so session 2 yields both "2|Second" and "2|temporary
// stack_2".
QStringList sessionTitles()
{
    return storeRows("select distinct sessionID,sessionTitle from sessioninfo order by 1,2");
}

} // namespace

// Each slot builds its own TestProfile, so no test depends on store changes made by another.
class tst_sessionmanager : public QObject
{
    Q_OBJECT
private slots:
    void listsSessionsNewestFirst();
    void doubleClickActivates_data();
    void doubleClickActivates();
    void saveRenamesEveryRowOfASession_data();
    void saveRenamesEveryRowOfASession();
    void renamingTheActiveSessionRenamesItsBand();
    void saveKeepsTitlesOfUnlistedNumbers();
    void mergeTwoSelectedSessions_data();
    void mergeTwoSelectedSessions();
    void mergeRefusals_data();
    void mergeRefusals();
    void remove_data();
    void remove();
    void addAndRightButtonReload();
    void removingTheLastSessionLeavesNoQuestionActive();
    void menuOpensManager();
    void storedDataFaults_data();
    void storedDataFaults();
    void copyQuestionsIntoActive();
    void activeSessionMarkedAndColumnsFit_data();
    void activeSessionMarkedAndColumnsFit();
    void consoleCloseAsksAboutEditedTitles_data();
    void consoleCloseAsksAboutEditedTitles();
};

void tst_sessionmanager::listsSessionsNewestFirst()
{
    TestProfile profile(seed());
    Manager manager;
    QCOMPARE(manager.dialog.windowTitle(), QString("Session manager"));
    QTableView *table = manager.table();
    QStringList headers;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        headers << table->model()->headerData(c, Qt::Horizontal).toString();
    // Four columns: session number, title, date of the first row and question count.
    QCOMPARE(headers, QStringList({"Session ID", "Session Title", "Date", "questions"}));
    QVERIFY(table->columnWidth(1) >= 200);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Newest first by number; session 2's three stored rows show as one listed row.
    QCOMPARE(columnTexts(table, 0), QStringList({"3", "2", "1"}));
    QCOMPARE(columnTexts(table, 1).at(0), QString("Third"));
    QCOMPARE(columnTexts(table, 2).at(0), QString("2024-01-03 10:00:00"));
    // Blank, not "0", for sessions without questions; session 1 counts its two questionIDs, not
    // its three rows.
    QCOMPARE(columnTexts(table, 3), QStringList({"", "", "2"}));
}

void tst_sessionmanager::doubleClickActivates_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes closes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No stays open") << int(QMessageBox::No) << false;
}

void tst_sessionmanager::doubleClickActivates()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    TestProfile profile(seed());
    // With stored sessions 1 to 3, the console starts on its own session 4.
    QCOMPARE(currentSessionID, 4);
    Manager manager;
    // The data row's button is the answer given to the box.
    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    doubleClickCell(manager.table(), manager.rowOf(3), 0);
    // Asked before anything changes.
    QCOMPARE(boxes.titles, QStringList{"Activate"});
    QCOMPARE(boxes.texts, QStringList{"Make session 3 \"Third\" the active session?"});
    // Yes makes session 3 active and hides the dialog; No leaves the console on session 4 and its
    // temporary title.
    QCOMPARE(currentSessionID, closes ? 3 : 4);
    QCOMPARE(currentSessionTitle, QString(closes ? "Third" : "temporary stack_4"));
    QCOMPARE(manager.dialog.isVisible(), !closes);
    QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2", "1"}));
}

void tst_sessionmanager::renamingTheActiveSessionRenamesItsBand()
{
    TestProfile profile(seed());
    // Starting and flushing the temporary session gives session 4 stored rows, so the manager
    // lists it and editCell can find it.
    voteStore->startTemporarySession();
    QVERIFY(voteStore->flushVotes());
    // The run's own title from the start, never the previous session's.
    QCOMPARE(currentSessionID, 4);
    QCOMPARE(currentSessionTitle, QString("temporary stack_4"));
    Manager manager;
    manager.editCell(4, 1, "Lecture 4");
    manager.press("saveBtn");
    QCOMPARE(currentSessionTitle, QString("Lecture 4"));
    manager.editCell(3, 1, "Lecture 3");
    manager.press("saveBtn");
    // Renaming a session other than the active one leaves the active title as it was.
    QCOMPARE(currentSessionTitle, QString("Lecture 4"));
    QCOMPARE(storeRows("select distinct sessionTitle from sessioninfo where sessionID in (3,4) order by sessionID"),
             (QStringList{"Lecture 3", "Lecture 4"}));
}

void tst_sessionmanager::saveRenamesEveryRowOfASession_data()
{
    addAwkwardTexts();
}

void tst_sessionmanager::saveRenamesEveryRowOfASession()
{
    // The title to type comes from the awkward texts added by the data function.
    QFETCH(QString, text);
    TestProfile profile(seed());
    const QStringList before = sessionRows(profile.storeFile());
    Manager manager;
    manager.editCell(2, 1, text);
    manager.press("saveBtn");

    // Every row of session 2 carries the new title; the two written in the same second became one.
    QCOMPARE(storeRows("select sessionTitle,time from sessioninfo where sessionID=2 order by time"),
             QStringList({text + "|2024-01-02 09:00:00", text + "|2024-01-02 11:00:00"}));
    // Rows of sessions 1 and 3 must come back exactly as they were before the save.
    QStringList others = sessionRows(profile.storeFile()).filter(QRegularExpression("^[13]\\|"));
    QCOMPARE(others, before.filter(QRegularExpression("^[13]\\|")));
    // Another session's new title leaves the active session's as it was.
    QCOMPARE(currentSessionTitle, QString("temporary stack_4"));

    // A fresh dialog reads the titles from the store, not from the edited model.
    sessionManagement reopened;
    QTableView *table = reopened.findChild<QTableView *>("sessionsInfo");
    QCOMPARE(table->model()->index(rowWithText(table, 0, "2"), 1).data().toString(), text);
}

void tst_sessionmanager::saveKeepsTitlesOfUnlistedNumbers()
{
    TestProfile profile(seed());
    const QStringList before = sessionRows(profile.storeFile());
    Manager manager;
    // The number cells name the sessions: they do not open for typing, so every row stays listed.
    for (int column : {0, 2, 3}) {
        manager.clickSession(1, column);
        QTest::keyClick(manager.table(), Qt::Key_F2);
        QVERIFY(!manager.table()->viewport()->findChild<QLineEdit *>());
    }
    // Saving the unchanged model must rewrite session 1's rows exactly as they were and leave no
    // null title anywhere.
    manager.press("saveBtn");
    const QRegularExpression session1("^1\\|");
    QCOMPARE(sessionRows(profile.storeFile()).filter(session1), before.filter(session1));
    QCOMPARE(storeRows("select count(*) from sessioninfo where sessionTitle is null"), QStringList{"0"});
}

void tst_sessionmanager::mergeTwoSelectedSessions_data()
{
    QTest::addColumn<int>("firstClick");
    QTest::addColumn<int>("secondClick");
    QTest::newRow("lower first") << 1 << 3;
    QTest::newRow("higher first") << 3 << 1;
}

void tst_sessionmanager::mergeTwoSelectedSessions()
{
    QFETCH(int, firstClick);
    QFETCH(int, secondClick);
    TestProfile profile(seed());
    Manager manager;
    // The first click lands on the date cell and the second on the title cell: cells in different
    // columns still name two sessions.
    manager.clickSession(firstClick, 2);
    manager.clickSession(secondClick, 1, Qt::ControlModifier);
    BoxAnswerer boxes(QMessageBox::Yes);
    manager.press("mergeBtn");
    QCOMPARE(boxes.texts, QStringList{"Move the questions of session 1 \"First\", each with its votes and answer key, "
                                      "into session 3 \"Third\" (numbered after its questions) and remove session 1 "
                                      "\"First\"?\n\nThe web server gets session 3 \"Third\" again; one that received "
                                      "session 1 \"First\" keeps its copy until it is removed there."});
    // Session 1's questions follow session 3's highest number (0, a vote), each with its votes:
    // handset 5's vote on session 3's question 0 stays apart from its vote on session 1's.
    QCOMPARE(storeRows("select voterID,questionID,sessionID,vote from sessionvotes order by voterID,questionID"),
             QStringList({"5|0|3|2", "5|1|3|1", "6|1|3|2"}));
    // In both click orders session 1 is the one removed; session 2 is untouched.
    QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2"}));
    // Both choice rows of question 0 ("q0" and "c1") move together to number 1.
    QCOMPARE(storeRows("select questionID,choiceno,text from sessionquestions where sessionID=3 order by 1,2"),
             QStringList({"1|0|q0", "1|1|c1", "2|0|q1"}));
}

void tst_sessionmanager::mergeRefusals_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("reason");
    // The pair picked with Ctrl is replaced by the last plain click, which leaves only session 2
    // selected.
    QTest::newRow("one cell") << "one" << "Select the two sessions to merge first";
    QTest::newRow("two cells of one session") << "same" << "Both selected cells belong to session 2.";
    // The right-click reload drops the selection made before it.
    QTest::newRow("pair from before a reload") << "reload" << "Select the two sessions to merge first";
    QTest::newRow("nothing clicked") << "none" << "Select the two sessions to merge first";
    QTest::newRow("three sessions") << "three" << "3 sessions are selected.";
}

void tst_sessionmanager::mergeRefusals()
{
    QFETCH(QString, selection);
    QFETCH(QString, reason);
    TestProfile profile(seed());
    const QStringList sessions = sessionRows(profile.storeFile());
    const QStringList votes = TestProfile::dumpTable(profile.storeFile(), "sessionvotes");
    Manager manager;
    if (selection == "one") {
        manager.clickSession(1);
        manager.clickSession(3, 1, Qt::ControlModifier);
        manager.clickSession(2);
    } else if (selection == "same") {
        manager.clickSession(2, 0);
        manager.clickSession(2, 1, Qt::ControlModifier);
    } else if (selection == "three") {
        manager.clickSession(1);
        manager.clickSession(2, 1, Qt::ControlModifier);
        manager.clickSession(3, 1, Qt::ControlModifier);
    } else if (selection == "reload") {
        manager.clickSession(1);
        manager.clickSession(3, 1, Qt::ControlModifier);
        // The right press reloads the list between the selection and the merge.
        QTest::mousePress(&manager.dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, 100));
    }
    BoxAnswerer boxes;
    manager.press("mergeBtn");
    // Each refusal shows exactly one box, and neither table changes.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.at(0).startsWith(reason), qPrintable(boxes.texts.at(0)));
    QCOMPARE(sessionRows(profile.storeFile()), sessions);
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionvotes"), votes);
}

void tst_sessionmanager::remove_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(QMessageBox::No);
    QTest::newRow("Yes") << int(QMessageBox::Yes);
}

void tst_sessionmanager::remove()
{
    QFETCH(int, answer);
    TestProfile profile(seed());
    const QStringList sessions = sessionRows(profile.storeFile());
    Manager manager;
    manager.clickSession(1, 0);
    // A second cell of session 1 added with Ctrl; session 2 joins the selection through its date
    // cell.
    manager.clickSession(1, 1, Qt::ControlModifier); // two cells of one row: removed once, to the same effect
    manager.clickSession(2, 2, Qt::ControlModifier);
    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    manager.press("removeBtn");
    QCOMPARE(boxes.titles, QStringList{"Are you sure?"});
    QCOMPARE(boxes.texts.size(), 1);
    // The text is checked only up to session 2's opening quote, because session 2 holds two
    // titles.
    QVERIFY2(boxes.texts.first().startsWith("Remove session 1 \"First\", session 2 \"") &&
                 boxes.texts.first().endsWith("?\n" + removeQuestion),
             qPrintable(boxes.texts.first()));
    // With No, both the store and the list stay as they were.
    if (answer == QMessageBox::No) {
        QCOMPARE(sessionRows(profile.storeFile()), sessions);
        QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2", "1"}));
        return;
    }
    QCOMPARE(columnTexts(manager.table(), 0), QStringList{"3"});
    QCOMPARE(storeRows("select distinct sessionID from sessioninfo"), QStringList{"3"});
    // As the confirmation says, the votes go with the session; so do its questions.
    QCOMPARE(storeRows("select distinct sessionID from sessionvotes"), QStringList{"3"});
    // Every seeded question belongs to session 1, so none remain.
    QCOMPARE(storeRows("select count(*) from sessionquestions"), QStringList{"0"});
}

void tst_sessionmanager::removingTheLastSessionLeavesNoQuestionActive()
{
    // An empty profile, so the session added next is the only one stored.
    TestProfile profile;
    int added = 0;
    STORE_OK(database::addSession(&added));
    STORE_OK(activateSession(added));
    STORE_OK(database::saveQuestionRow(currentSessionID, "Only", 0, 0, 0, 0, -1));
    STORE_OK(database::saveQuestionRow(currentSessionID, "a", 0, -1, 1, 0, -1));
    // Question 0 of that session is made the active question before the session is removed.
    QVERIFY(activateStoredQuestion(0));
    Manager manager;
    manager.clickSession(added);
    BoxAnswerer boxes(QMessageBox::Yes);
    manager.press("removeBtn");
    // A fresh session takes its place, with nothing of the removed one active.
    QCOMPARE(storeRows("select count(*) from sessionquestions"), QStringList{"0"});
    // The only remaining session is the console's current one.
    QCOMPARE(storeRows("select distinct sessionID from sessioninfo"), QStringList{QString::number(currentSessionID)});
    QVERIFY(!questionIsSelected);
}

void tst_sessionmanager::addAndRightButtonReload()
{
    TestProfile profile(seed());
    Manager manager;
    manager.press("addBtn");
    // Add lists one more row at once.
    QCOMPARE(columnTexts(manager.table(), 0).size(), 4);
    // Numbered past the run's own session (4), which is not made active.
    QCOMPARE(storeRows("select sessionTitle from sessioninfo where sessionID=5"), QStringList{"new session"});
    QCOMPARE(currentSessionID, 4);

    STORE_OK(database::addSession()); // behind the dialog's back
    // Left and middle presses leave the list as it is; only the right press reloads it and shows
    // the session added outside the dialog.
    QTest::mousePress(&manager.dialog, Qt::LeftButton, Qt::NoModifier, QPoint(5, 100));
    QCOMPARE(manager.table()->model()->rowCount(), 4);
    QTest::mousePress(&manager.dialog, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 100));
    QCOMPARE(manager.table()->model()->rowCount(), 4);
    QTest::mousePress(&manager.dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, 100));
    QCOMPARE(manager.table()->model()->rowCount(), 5);
}

void tst_sessionmanager::menuOpensManager()
{
    TestProfile profile(seed());
    home window;
    QAction *opener = nullptr;
    // The opener is found by its text among all actions under the menu bar.
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == "Activate/Create a session")
            opener = action;
    QVERIFY(opener);
    QCOMPARE(opener->shortcut(), QKeySequence("Ctrl+N"));
    opener->trigger();
    opener->trigger();
    // One manager at a time: the second opening brings the first forward.
    const QList<sessionManagement *> managers = window.findChildren<sessionManagement *>();
    QCOMPARE(managers.size(), 1);
    QVERIFY(managers.at(0)->isVisible());
    // Not modal, so the console stays usable while the manager is open.
    QVERIFY(!managers.at(0)->isModal());
    // The closeBtn hides the dialog; the next opening shows it again, with the list reloaded.
    QTest::mouseClick(managers.at(0)->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(!managers.at(0)->isVisible());
    STORE_OK(database::addSession());
    opener->trigger();
    // The same dialog object is reused, not a new one.
    QCOMPARE(window.findChildren<sessionManagement *>(), managers);
    QVERIFY(managers.at(0)->isVisible());
    QCOMPARE(managers.at(0)->findChild<QTableView *>("sessionsInfo")->model()->rowCount(), 5);
}

// Faults seen with the real console. Stored: sessions 1 "First", 2 (three rows) and 3 "Third";
// the console's own session 4 has no row yet.
void tst_sessionmanager::storedDataFaults_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("changes"); // session rows added (+) or gone (-)
    QTest::addColumn<int>("active");
    QTest::addColumn<QString>("box"); // part of the last box's text; empty: no box
    // Both entries of session 2 go together whenever session 2 is renamed, merged or removed.
    const QStringList session2{"-2|Second", "-2|temporary stack_2"};
    QTest::newRow("Enter on a selected row") << "click 2; answer No; key Return" << QStringList() << 4
                                             << "Make session 2";
    QTest::newRow("double-click answered No") << "answer No; dclick 3" << QStringList() << 4 << "Make session 3";
    QTest::newRow("Enter answered Yes") << "click 2; answer Yes; key Return" << QStringList() << 2
                                        << "Make session 2";
    // Once session 3 is removed, session 2 becomes the active session.
    QTest::newRow("removing the active session")
        << "active 3; click 3; answer Yes; press removeBtn" << QStringList{"-3|Third"} << 2 << "Remove session 3";
    QTest::newRow("Delete key on the active session")
        << "active 3; click 3 0; answer Yes; key Delete" << QStringList{"-3|Third"} << 2 << "Remove session 3";
    // While voting, removing the active session is refused with a box about stopping the vote, and
    // session 3 stays active.
    QTest::newRow("removing the active session while voting")
        << "active 3; voting; click 3; answer Yes; press removeBtn" << QStringList() << 3 << "stop voting";
    // Removing every session leaves a fresh "new session" 5, which becomes active.
    QTest::newRow("removing every session")
        << "active 3; click 1; ctrl 2; ctrl 3; answer Yes; press removeBtn"
        << (QStringList({"-1|First", "-3|Third", "+5|new session"}) + session2) << 5 << "Remove session 1";
    QTest::newRow("activating another session while voting")
        << "voting; dclick 3" << QStringList() << 4 << "Stop voting";
    // Save on the question asked before Add stores the rename (both old session 2 entries give way
    // to "2|Renamed"), and Add then creates session 5.
    QTest::newRow("edited title, then Add") << "edit 2 Renamed; answer Save; press addBtn"
                                            << (QStringList({"+2|Renamed", "+5|new session"}) + session2) << 4
                                            << "Save the edited session titles first?";
    // Cancel on the right-click keeps the edited title in the table, so the later Close can still
    // save it.
    QTest::newRow("edited title, then a right-click, Cancel")
        << "edit 2 Renamed; answer Cancel; rclick; answer Save; press closeBtn"
        << (QStringList{"+2|Renamed"} + session2) << 4 << "Save the edited session titles first?";
    QTest::newRow("edited title, then Close, Discard") << "edit 1 Renamed; answer Discard; press closeBtn"
                                                       << QStringList() << 4 << "Save the edited session titles";
    QTest::newRow("merge with three sessions selected")
        << "click 1; ctrl 2; ctrl 3; answer Yes; press mergeBtn" << QStringList() << 4 << "3 sessions are selected";
    // Dragging from session 3 to session 2 selects both, and the merge removes session 2.
    QTest::newRow("merge of two sessions selected by dragging")
        << "drag 3 2; answer Yes; press mergeBtn" << session2 << 4 << "Move the questions of session 2";
    QTest::newRow("merge answered No") << "click 1; ctrl 3; answer No; press mergeBtn" << QStringList() << 4
                                       << "Move the questions of session 1";
    // Merging active session 1 into session 3 makes session 3 the active session.
    QTest::newRow("merging the active session away")
        << "active 1; click 1; ctrl 3; answer Yes; press mergeBtn" << QStringList{"-1|First"} << 3
        << "Move the questions of session 1";
    // While voting, the merge is refused and session 1 stays active.
    QTest::newRow("merging the active session away while voting")
        << "active 1; voting; click 1; ctrl 3; answer Yes; press mergeBtn" << QStringList() << 1 << "stop voting";
}

void tst_sessionmanager::storedDataFaults()
{
    QFETCH(QString, script);
    QFETCH(QStringList, changes);
    QFETCH(int, active);
    QFETCH(QString, box);
    TestProfile profile(seed());
    // The expected list is the seeded pairs with this row's additions and removals applied.
    const QStringList expected = withChanges(sessionTitles(), changes);
    Manager manager;
    // Any box not answered by the script gets No.
    BoxAnswerer boxes(QMessageBox::No);
    manager.run(script, boxes);
    // The flags are cleared before any check, so a failing compare cannot leave voting open.
    votingIsOpen = pollInProgress = false;
    QStringList titles = sessionTitles();
    // Sorted before the comparison with the expected list.
    std::sort(titles.begin(), titles.end());
    QCOMPARE(titles, expected);
    QCOMPARE(currentSessionID, active);
    if (box.isEmpty()) {
        QVERIFY(boxes.texts.isEmpty());
    } else {
        QVERIFY(!boxes.texts.isEmpty());
        // Only the last box is checked; earlier boxes in a script, such as the activation
        // question, are not.
        QVERIFY2(boxes.texts.last().contains(box), qPrintable(boxes.texts.last()));
    }
}

void tst_sessionmanager::copyQuestionsIntoActive()
{
    TestProfile profile(seed());
    Manager manager;
    BoxAnswerer boxes;
    const QString copies = "select questionID,choiceno,text from sessionquestions where sessionID=4 order by 1,2";
    manager.clickSession(1);
    manager.press("copyBtn");
    manager.clickSession(1);
    manager.press("copyBtn");
    // The first copy numbers session 1's questions 0 and 1 in session 4; the second copy appends
    // them after session 4's highest question as 2 and 3, choice rows included.
    QCOMPARE(storeRows(copies), QStringList({"0|0|q0", "0|1|c1", "1|0|q1", "2|0|q0", "2|1|c1", "3|0|q1"}));
    QCOMPARE(boxes.texts.last(), QString("2 questions of session 1 \"First\" were added to the active session 4."));
    // The source keeps its questions; a session cannot be copied into itself.
    QCOMPARE(storeRows("select count(*) from sessionquestions where sessionID=1"), QStringList{"3"});
    STORE_OK(activateSession(3));
    manager.clickSession(3);
    manager.press("copyBtn");
    // With session 3 active, selecting session 3 itself is refused and nothing is copied.
    QVERIFY(boxes.texts.last().startsWith("Select one session other than the active session 3"));
    QCOMPARE(storeRows("select count(*) from sessionquestions where sessionID=3"), QStringList{"0"});
}

void tst_sessionmanager::activeSessionMarkedAndColumnsFit_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("9 points") << 9;
    QTest::newRow("12 points") << 12;
}

void tst_sessionmanager::activeSessionMarkedAndColumnsFit()
{
    QFETCH(int, points);
    TestProfile profile(seed());
    STORE_OK(activateSession(2));
    const QFont before = QApplication::font();
    QFont font = before;
    font.setPointSize(points);
    // The font is set for the whole application before the dialog is built, so the column widths
    // are computed with it.
    QApplication::setFont(font);
    {
        Manager manager;
        QTableView *table = manager.table();
        const QModelIndex active = table->model()->index(manager.rowOf(2), 1);
        // The active session's title cell is bold, and other sessions' title cells are not.
        QVERIFY(active.data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!table->model()->index(manager.rowOf(3), 1).data(Qt::FontRole).value<QFont>().bold());
        // The date and the "questions" header are shown whole.
        const QFontMetrics metrics(table->font());
        QVERIFY(table->columnWidth(2) >= metrics.horizontalAdvance("2024-01-03 10:00:00"));
        QVERIFY(table->columnWidth(3) >= metrics.horizontalAdvance("questions"));
        QCOMPARE(cutWidgets(&manager.dialog), QStringList());
    }
    QApplication::setFont(before);
}

// QTEST_MAIN defines main; the slots defined after it are already declared in the class, so their
// position does not matter.
QTEST_MAIN(tst_sessionmanager)
void tst_sessionmanager::consoleCloseAsksAboutEditedTitles_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Cancel keeps the console open") << "Cancel" << false << false;
    QTest::newRow("Save") << "Save" << true << true;
    QTest::newRow("Discard") << "Discard" << true << false;
}

void tst_sessionmanager::consoleCloseAsksAboutEditedTitles()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(bool, saved);
    TestProfile profile(seed());
    home window;
    window.show();
    // Every action with the opener's text is triggered, which opens the console's single manager.
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == "Activate/Create a session")
            action->trigger();
    auto *dialog = window.findChild<sessionManagement *>();
    QVERIFY(dialog && dialog->isVisible());
    QTableView *table = dialog->findChild<QTableView *>("sessionsInfo");
    // The title of session 2 is edited in place, as editCell does, but on the console's own
    // dialog.
    clickCell(table, rowWithText(table, 0, "2"), 1);
    QTest::keyClick(table, Qt::Key_F2);
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    QVERIFY(editor);
    typeText(editor, "Renamed");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!table->indexWidget(table->currentIndex()));

    BoxAnswerer boxes;
    boxes.setAnswers({answer});
    // Records the console's finishedClosing signal, whose arrival shows that the close went
    // through.
    QSignalSpy finished(&window, &home::finishedClosing);
    QTest::mouseClick(window.findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    // Closing the console with an unsaved title asks exactly once, whatever the answer.
    QCOMPARE(boxes.texts, QStringList{"Save the edited session titles first?"});
    // Closing waits for the receivers' pause, which a busy machine stretches; staying open is
    // shown by no close in a spell that a close would fit in.
    QCOMPARE(finished.wait(closes ? 30000 : 3000), closes);
    QCOMPARE(window.isVisible(), !closes);
    // Only Save writes "Renamed"; with Discard and Cancel the store keeps the old titles.
    QCOMPARE(storeRows("select distinct sessionTitle from sessioninfo where sessionID=2").contains("Renamed"), saved);
    if (!closes)
        QCOMPARE(table->model()->index(rowWithText(table, 0, "2"), 1).data().toString(), QString("Renamed"));
}

#include "tst_sessionmanager.moc"

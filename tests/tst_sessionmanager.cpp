// The session manager driven as the operator drives it: cell clicks and edits, buttons, the
// confirmation boxes answered; checked against the store's tables and the console state.

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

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

const QString removeQuestion = "The corresponding votes and activities will be lost. Do you still want to do it?";

// Sessions 1 to 3, 3 the latest. Session 2 owns three rows, two of them written in the same second;
// session 1 has two questions, session 3 none. Votes in sessions 1 and 3.
QStringList seed()
{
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

QStringList sessionRows(const QString &file)
{
    return TestProfile::dumpTable(file, "sessioninfo");
}

struct Manager
{
    Manager()
    {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    QTableView *table() { return dialog.findChild<QTableView *>("sessionsInfo"); }
    void press(const char *button) { QTest::mouseClick(dialog.findChild<QPushButton *>(button), Qt::LeftButton); }
    int rowOf(int session) { return rowWithText(table(), 0, QString::number(session)); }
    void clickSession(int session, int column = 1, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const int row = rowOf(session);
        QVERIFY2(row >= 0, qPrintable(QString("session %1 not listed").arg(session)));
        clickCell(table(), row, column, modifiers);
    }
    // Edits a cell in place as the operator does: select it, F2, type, Enter.
    void editCell(int session, int column, const QString &text)
    {
        clickSession(session, column);
        QTest::keyClick(table(), Qt::Key_F2);
        auto *editor = table()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        typeText(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    sessionManagement dialog;
};

} // namespace

class tst_sessionmanager : public QObject
{
    Q_OBJECT
private slots:
    void listsSessionsNewestFirst();
    void doubleClickActivates_data();
    void doubleClickActivates();
    void saveRenamesEveryRowOfASession_data();
    void saveRenamesEveryRowOfASession();
    void saveKeepsTitlesOfUnlistedNumbers();
    void mergeTwoSelectedSessions_data();
    void mergeTwoSelectedSessions();
    void mergeRefusals_data();
    void mergeRefusals();
    void remove_data();
    void remove();
    void addAndRightButtonReload();
    void menuOpensManager();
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
    QCOMPARE(headers, QStringList({"Session ID", "Session Title", "Date", "questions"}));
    QCOMPARE(table->columnWidth(1), 200);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(columnTexts(table, 0), QStringList({"3", "2", "1"}));
    QCOMPARE(columnTexts(table, 1).at(0), QString("Third"));
    QCOMPARE(columnTexts(table, 2).at(0), QString("2024-01-03 10:00:00"));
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
    QCOMPARE(currentSessionID, 4);
    Manager manager;
    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    doubleClickCell(manager.table(), manager.rowOf(3), 0);
    QCOMPARE(currentSessionID, 3);
    QCOMPARE(currentSessionTitle, QString("Third"));
    QCOMPARE(boxes.titles, QStringList{"Activate"});
    QCOMPARE(boxes.texts, QStringList{"Third"});
    QCOMPARE(manager.dialog.isVisible(), !closes);
    QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2", "1"}));
}

void tst_sessionmanager::saveRenamesEveryRowOfASession_data()
{
    addAwkwardTexts();
}

void tst_sessionmanager::saveRenamesEveryRowOfASession()
{
    QFETCH(QString, text);
    TestProfile profile(seed());
    const QStringList before = sessionRows(profile.storeFile());
    Manager manager;
    manager.editCell(2, 1, text);
    manager.press("saveBtn");

    // Every row of session 2 carries the new title; the two written in the same second became one.
    QCOMPARE(storeRows("select sessionTitle,time from sessioninfo where sessionID=2 order by time"),
             QStringList({text + "|2024-01-02 09:00:00", text + "|2024-01-02 11:00:00"}));
    QStringList others = sessionRows(profile.storeFile()).filter(QRegularExpression("^[13]\\|"));
    QCOMPARE(others, before.filter(QRegularExpression("^[13]\\|")));
    // The console keeps the active title until a session is made active again.
    QCOMPARE(currentSessionTitle, QString("Third"));

    sessionManagement reopened;
    QTableView *table = reopened.findChild<QTableView *>("sessionsInfo");
    QCOMPARE(table->model()->index(rowWithText(table, 0, "2"), 1).data().toString(), text);
}

void tst_sessionmanager::saveKeepsTitlesOfUnlistedNumbers()
{
    TestProfile profile(seed());
    const QStringList before = sessionRows(profile.storeFile());
    Manager manager;
    // Session 1's number cell now reads 7: no table row carries 1 any more.
    manager.editCell(1, 0, "7");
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
    manager.clickSession(firstClick, 2);
    manager.clickSession(secondClick, 1, Qt::ControlModifier);
    BoxAnswerer boxes;
    manager.press("mergeBtn");
    QVERIFY(boxes.texts.isEmpty());
    // Session 1's votes moved into session 3; where both had a vote of handset 5 on question 0,
    // the later one (session 3's) stays.
    QCOMPARE(storeRows("select voterID,questionID,sessionID,vote from sessionvotes order by voterID"),
             QStringList({"5|0|3|2", "6|0|3|2"}));
    QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2"}));
    // Questions keep their session number.
    QCOMPARE(storeRows("select count(*) from sessionquestions where sessionID=1"), QStringList{"3"});
}

void tst_sessionmanager::mergeRefusals_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("reason");
    QTest::newRow("one cell") << "one" << "Select the two sessions to merge first";
    QTest::newRow("two cells of one session") << "same" << "Both selected cells belong to session 2.";
    QTest::newRow("pair from before a reload") << "reload" << "Select the two sessions to merge first";
    QTest::newRow("nothing clicked") << "none" << "Select the two sessions to merge first";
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
    } else if (selection == "reload") {
        manager.clickSession(1);
        manager.clickSession(3, 1, Qt::ControlModifier);
        QTest::mousePress(&manager.dialog, Qt::RightButton, Qt::NoModifier, QPoint(5, 100));
    }
    BoxAnswerer boxes;
    manager.press("mergeBtn");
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
    manager.clickSession(1, 1, Qt::ControlModifier); // two cells of one row: removed once, to the same effect
    manager.clickSession(2, 2, Qt::ControlModifier);
    BoxAnswerer boxes{QMessageBox::StandardButton(answer)};
    manager.press("removeBtn");
    QCOMPARE(boxes.titles, QStringList{"Are you sure?"});
    QCOMPARE(boxes.texts, QStringList{removeQuestion});
    if (answer == QMessageBox::No) {
        QCOMPARE(sessionRows(profile.storeFile()), sessions);
        QCOMPARE(columnTexts(manager.table(), 0), QStringList({"3", "2", "1"}));
        return;
    }
    QCOMPARE(columnTexts(manager.table(), 0), QStringList{"3"});
    QCOMPARE(storeRows("select distinct sessionID from sessioninfo"), QStringList{"3"});
    // As the confirmation says, the votes go with the session; so do its questions.
    QCOMPARE(storeRows("select distinct sessionID from sessionvotes"), QStringList{"3"});
    QCOMPARE(storeRows("select count(*) from sessionquestions"), QStringList{"0"});
}

void tst_sessionmanager::addAndRightButtonReload()
{
    TestProfile profile(seed());
    Manager manager;
    manager.press("addBtn");
    QCOMPARE(columnTexts(manager.table(), 0).size(), 4);
    QCOMPARE(storeRows("select sessionTitle from sessioninfo where sessionID=4"), QStringList{"new session"});
    QCOMPARE(currentSessionID, 4); // not made active

    database::addSession(); // behind the dialog's back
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
    for (QAction *action : window.menuBar()->findChildren<QAction *>())
        if (action->text() == "Activate/Create a session")
            opener = action;
    QVERIFY(opener);
    QCOMPARE(opener->shortcut(), QKeySequence("Ctrl+N"));
    opener->trigger();
    opener->trigger();
    const QList<sessionManagement *> managers = window.findChildren<sessionManagement *>();
    QCOMPARE(managers.size(), 2);
    QVERIFY(managers.at(1)->isVisible());
    QVERIFY(!managers.at(1)->isModal());
    // The closeBtn hides the dialog; it lives on with the window.
    QTest::mouseClick(managers.at(1)->findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
    QVERIFY(!managers.at(1)->isVisible());
    QCOMPARE(window.findChildren<sessionManagement *>().size(), 2);
}

QTEST_MAIN(tst_sessionmanager)
#include "tst_sessionmanager.moc"

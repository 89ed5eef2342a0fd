// The main window as built at start-up, and the orderly end of the console.

#include <QAction>
#include <QCommandLinkButton>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "app/terminationwatch.h"
#include "boxanswerer.h"
#include "store/database.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {
// The start-up row an hour earlier: the closing row carries the same title, and rows are keyed by
// their time to the second, so a close within the same second would otherwise replace it.
const QString olderStartRow = "update sessioninfo set time=datetime(time,'-1 hour')";
} // namespace

class tst_console : public QObject
{
    Q_OBJECT
private slots:
    void formWidgets_data();
    void formWidgets();
    void windowIsFixedWithModeButtonsAndMenus();
    void closeButtonStoresClosingRow();
    void closeWithUnusableStore();
    void damagedFileCanBeSetAside_data();
    void damagedFileCanBeSetAside();
    void terminationSignalClosesInOrder_data();
    void terminationSignalClosesInOrder();
    void sessionEndSteps_data();
    void sessionEndSteps();
    void windowsSessionEnd_data();
    void windowsSessionEnd();
};

// Each row names a widget, its class, its parent's object name, its caption and its geometry; a
// null QRect skips the geometry check for widgets placed by a layout.
void tst_console::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    auto row = [](const char *name, const char *cls, const char *parent, const char *caption, QRect g) {
        // The widget's name doubles as the row's tag, so a failure names the widget.
        QTest::newRow(name) << name << cls << parent << caption << g;
    };
    // Corners as in the form table, both inclusive.
    auto c = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
    // c() counts both corners: c(10, 10, 830, 270) is a rect 821 wide and 261 high.
    row("resourceMonitor", "QGroupBox", "centralWidget", "Device resource monitor", c(10, 10, 830, 270));
    row("graph", "QLabel", "resourceMonitor", "", c(10, 20, 810, 250));
    row("groupBox", "QGroupBox", "centralWidget", "control", c(10, 280, 830, 530));
    row("commandLinkButton", "QCommandLinkButton", "groupBox", "Reconnect", c(20, 20, 209, 60));
    row("countDown", "QLabel", "groupBox", "", c(230, 20, 800, 70));
    row("groupBox_4", "QGroupBox", "groupBox", "Poll control", c(10, 80, 280, 240));
    row("pushButton", "QPushButton", "groupBox_4", "Open voting", c(10, 20, 102, 47));
    row("pushButton_2", "QPushButton", "groupBox_4", "Stop voting", c(10, 50, 102, 77));
    row("groupBox_6", "QGroupBox", "groupBox_4", "Vote options", c(110, 20, 260, 150));
    row("afsingle", "QRadioButton", "layoutWidget1", "A-F single", QRect());
    row("afmulti", "QRadioButton", "layoutWidget1", "A-F multi", QRect());
    row("oneto100", "QRadioButton", "layoutWidget1", "1-100", QRect());
    row("oneto100Avg", "QRadioButton", "layoutWidget1", "average", QRect());
    row("groupBox_3", "QGroupBox", "groupBox", "Set handset ID", c(290, 80, 500, 240));
    row("layoutWidget", "QWidget", "groupBox_3", "", c(40, 20, 195, 49));
    row("spinBox", "QSpinBox", "layoutWidget", "", QRect());
    row("pushButton_3", "QPushButton", "layoutWidget", "Change", QRect());
    row("groupBox_5", "QGroupBox", "groupBox", "communication log", c(510, 80, 810, 240));
    row("communicationLog", "QTextEdit", "groupBox_5", "", c(10, 20, 290, 150));
    row("connectionStatus", "QLabel", "centralWidget", "", c(10, 530, 800, 545));
    row("closeBtn", "QPushButton", "centralWidget", "Close", c(740, 540, 832, 567));
}

void tst_console::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);

    // The profile comes first, so the window's console objects open on a temporary store.
    TestProfile profile;
    home window;
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);

    QString shown;
    // Each kind keeps its caption in a different property; widgets of any other kind, such as the
    // spin box or a layout widget, compare as an empty caption.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        shown = box->title();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *edit = qobject_cast<QTextEdit *>(widget))
        shown = edit->toPlainText();
    QCOMPARE(shown, caption);
}

void tst_console::windowIsFixedWithModeButtonsAndMenus()
{
    TestProfile profile;
    home window;
    // Size, minimum and maximum are all equal, so the window cannot be resized.
    QCOMPARE(window.size(), QSize(842, 602));
    QCOMPARE(window.minimumSize(), QSize(842, 602));
    QCOMPARE(window.maximumSize(), QSize(842, 602));
    QCOMPARE(window.windowTitle(), QString("home"));
    QCOMPARE(window.findChild<QGroupBox *>("resourceMonitor")->parentWidget(), window.centralWidget());

    // The four poll modes start disabled, with A-F single preselected.
    for (const char *name : {"afsingle", "afmulti", "oneto100", "oneto100Avg"})
        QVERIFY2(!window.findChild<QRadioButton *>(name)->isEnabled(), name);
    QVERIFY(window.findChild<QRadioButton *>("afsingle")->isChecked());
    QVERIFY(!window.findChild<QTextEdit *>("communicationLog")->isEnabled());
    auto *spin = window.findChild<QSpinBox *>("spinBox");
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 2000);
    auto *countDown = window.findChild<QLabel *>("countDown");
    QCOMPARE(countDown->font().pointSize(), 14);
    QCOMPARE(countDown->alignment(), Qt::AlignCenter);

    const QList<QAction *> menus = window.menuBar()->actions();
    QStringList titles;
    for (QAction *menu : menus)
        titles << menu->text();
    QCOMPARE(titles, QStringList({"&Session management", "&Show statistics", "&Network", "&Attendants"}));

    // The map is keyed by action text, so two actions with the same text would count once; the
    // size check below expects exactly nine.
    QMap<QString, QString> shortcuts;
    for (QAction *menu : menus)
        for (QAction *action : menu->menu()->actions())
            if (!action->isSeparator())
                shortcuts[action->text()] = action->shortcut().toString();
    QCOMPARE(shortcuts.value("Activate/Create a session"), QString("Ctrl+N"));
    QCOMPARE(shortcuts.value("Question management"), QString("Ctrl+Q"));
    QCOMPARE(shortcuts.value("Draw statistics"), QString("Ctrl+T"));
    QCOMPARE(shortcuts.value("server address"), QString("Ctrl+F"));
    QCOMPARE(shortcuts.value("Attendants Info"), QString("Ctrl+M"));
    QCOMPARE(shortcuts.value("Export results..."), QString("Ctrl+E"));
    QCOMPARE(shortcuts.value("Presenter view"), QString("Ctrl+R"));
    QCOMPARE(shortcuts.value("Participants..."), QString("Ctrl+P"));
    QCOMPARE(shortcuts.value("Hide or show results on the presenter view"), QString("Ctrl+Shift+R"));
    QCOMPARE(shortcuts.size(), 9);
    // The first menu's second entry is a separator.
    QCOMPARE(menus.first()->menu()->actions().at(1)->isSeparator(), true);
}

void tst_console::closeButtonStoresClosingRow()
{
    // Yesterday's lecture is the highest session: today's run is session 3.
    TestProfile profile({"create table sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
                         "primary key(sessionID,sessionTitle,time))",
                         "insert into sessioninfo values (1, 'Intro', '2026-01-01 10:00:00')",
                         "insert into sessioninfo values (2, 'Physics 101 - Lecture 1', '2026-01-02 10:00:00')"});
    // The apostrophe and the double quotes must survive both the rename and the closing row.
    const QString title = "Board's \"annual\" meeting";
    {
        home window;
        window.show();
        // The seeded sessions 1 and 2 make this run session 3.
        QCOMPARE(currentSessionID, 3);
        // The band shows the run's own session, not yesterday's title.
        QCOMPARE(currentSessionTitle, QString("temporary stack_3"));
        QCOMPARE(storeRows("select sessionTitle from sessioninfo where sessionID=3"), QStringList("temporary stack_3"));
        // Renaming the run's own session changes the title held in memory as well as the stored
        // rows.
        QVERIFY(renameSessions({{3, title}}).ok());
        QCOMPARE(currentSessionTitle, title);
        QSignalSpy ended(&window, &home::endIt);
        // One click must emit endIt exactly once and hide the window.
        QTest::mouseClick(window.findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
        QCOMPARE(ended.count(), 1);
        QVERIFY(!window.isVisible());
    }
    // Every row of session 3, the closing one too, carries its own title; no other session changed.
    QCOMPARE(storeRows("select distinct sessionTitle from sessioninfo where sessionID=3"), QStringList(title));
    QCOMPARE(storeRows("select sessionID,sessionTitle from sessioninfo where sessionID<3 order by 1"),
             (QStringList{"1|Intro", "2|Physics 101 - Lecture 1"}));

    // The next day: a session of its own, titled as its own start row.
    destroyConsoleObjects();
    // Rebuilding the console objects on the same profile stands for the next start of the program;
    // the stored session 3 makes it session 4.
    createConsoleObjects();
    {
        home window;
        window.show();
        QCOMPARE(currentSessionID, 4);
        QCOMPARE(currentSessionTitle, QString("temporary stack_4"));
        window.close();
    }
    QCOMPARE(storeRows("select distinct sessionTitle from sessioninfo where sessionID=4"),
             QStringList("temporary stack_4"));
}

void tst_console::closeWithUnusableStore()
{
    QTemporaryDir dir;
    // A folder at the file's path makes opening the store fail.
    QDir().mkpath(dir.path() + "/quorix/quorix.db"); // a folder where the file should be
    // The environment is set by hand because TestProfile creates the console objects inside its
    // constructor, which leaves no moment to place the folder before the store opens.
    const QByteArray old = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", dir.path().toUtf8());
    createConsoleObjects();
    {
        home window;
        window.show();
        // A lasting alarm over nothing else: the fixed window keeps its size and "Close" its place.
        auto *alarm = window.findChild<QLabel *>("storeAlarm");
        QVERIFY(alarm && alarm->isVisible());
        QVERIFY2(alarm->toolTip().contains("quorix.db"), qPrintable(alarm->toolTip()));
        // A status tip is sent as a menu would send it; the alarm must stay visible through it.
        QStatusTipEvent tip("a menu tip");
        QCoreApplication::sendEvent(&window, &tip);
        QVERIFY(alarm->isVisible());
        QCOMPARE(window.size(), QSize(842, 602));
        const QRect close = window.findChild<QPushButton *>("closeBtn")->geometry();
        // The alarm must not cover Close, and Close must stay inside the central widget.
        QVERIFY(!alarm->geometry().intersects(close));
        QVERIFY(window.centralWidget()->rect().contains(close));
        window.close();
    }
    // The set-up is undone in reverse order, as TestProfile's destructor does it.
    destroyConsoleObjects();
    qputenv("USERPROFILE", old);
}

void tst_console::damagedFileCanBeSetAside_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
}

void tst_console::damagedFileCanBeSetAside()
{
    QFETCH(bool, confirmed);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/quorix";
    QDir().mkpath(folder);
    // A fixed, repeatable 4096 bytes that are not a database, so the file set aside can be
    // compared byte for byte.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) % 251);
    {
        QFile f(folder + "/quorix.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    const QByteArray old = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", dir.path().toUtf8());
    createConsoleObjects();
    {
        home window;
        window.show();
        auto *alarm = window.findChild<QLabel *>("storeAlarm");
        QVERIFY(alarm && alarm->isVisible());
        // One line, shown whole, that says what to do; the finding is in the tooltip.
        QCOMPARE(alarm->text(), voteStore->alarmText());
        QVERIFY2(alarm->text().contains("Set the damaged file aside"), qPrintable(alarm->text()));
        QVERIFY2(alarm->toolTip().contains("quorix.db"), qPrintable(alarm->toolTip()));
        // A press arrives while the store is unusable; it waits, and waitingPresses counts it.
        currentQuestionID = 0;
        currentChoiceCount = 4;
        voteStore->saveVote(12, 3, 0, inPoll());

        // The question box is answered Yes in the confirmed row and No in the declined one.
        BoxAnswerer boxes(confirmed ? QMessageBox::Yes : QMessageBox::No);
        QTest::mouseClick(alarm, Qt::LeftButton);
        // Exactly one box is shown for the click.
        QTRY_COMPARE(boxes.texts.size(), 1);
        // The alarm goes away only when the file was set aside.
        QTRY_COMPARE(alarm->isVisible(), !confirmed);
        // The press waiting goes into the new file on the writer's next turn, after the alarm went.
        QTRY_COMPARE(voteStore->waitingPresses(), confirmed ? 0 : 1);
        // Only the confirmed run has a fresh file with a start row; moving that row back keeps the
        // closing row from replacing it.
        if (confirmed)
            TestProfile::runOnFile(folder + "/quorix.db", {olderStartRow});
        // Closing with the press still waiting asks first; "Close anyway" keeps it aside.
        boxes.setAnswer(QMessageBox::Discard);
        window.close();
        // This is polled, since the close only completes after the answered box.
        QTRY_VERIFY(window.hasFinished());
    }
    destroyConsoleObjects();
    qputenv("USERPROFILE", old);

    const QStringList aside = QDir(folder).entryList({"quorix-damaged-*.db"});
    // Declined: nothing is set aside, the damaged file keeps its exact bytes, and the waiting
    // press goes into one not-stored file beside it.
    if (!confirmed) {
        QVERIFY(aside.isEmpty());
        QCOMPARE(TestProfile::fileBytes(folder + "/quorix.db"), garbage);
        QCOMPARE(QDir(folder).entryList({"quorix-not-stored-*.tsv"}).size(), 1);
        return;
    }
    // Kept as it was, under a dated name; the fresh file has the run's rows and the waiting press.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(TestProfile::fileBytes(folder + "/" + aside.at(0)), garbage);
    // The start-up row and the closing row.
    QCOMPARE(TestProfile::dumpTable(folder + "/quorix.db", "sessioninfo").size(), 2);
    QCOMPARE(TestProfile::dumpTable(folder + "/quorix.db", "sessionvotes").size(), 1);
    // The single vote row is handset 12's press of 3 on question 0 in session 1, the fresh file's
    // first session.
    QVERIFY(TestProfile::dumpTable(folder + "/quorix.db", "sessionvotes").at(0).startsWith("12|0|1|0|3|"));
}

void tst_console::terminationSignalClosesInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_console::terminationSignalClosesInOrder()
{
    QFETCH(int, signalNumber);
    // A separate console process on its own profile, so the real signal handling runs.
    QTemporaryDir profile;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USERPROFILE", profile.path());
    console.setProcessEnvironment(env);
    console.start(VANTIRO_BINARY, QStringList());
    QVERIFY(console.waitForStarted());
    QByteArray out;
    // Output is gathered across retries, so on timeout the failure message shows everything
    // printed so far.
    QTRY_VERIFY2_WITH_TIMEOUT((out += console.readAllStandardOutput()).contains("DB is openned!"),
                              QByteArray(out + console.readAllStandardError()).constData(), 10000);
    const QString file = profile.path() + "/quorix/quorix.db";
    // The start-up row is written after the open message, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(TestProfile::dumpTable(file, "sessioninfo").size() == 1, 10000);
    // The row is moved back before the signal is sent, so the closing row cannot replace it within
    // the same second.
    TestProfile::runOnFile(file, {olderStartRow});
    ::kill(pid_t(console.processId()), signalNumber);
    QVERIFY(console.waitForFinished(15000));
    // A normal exit with code 0 means the signal led to the orderly close, not to the default
    // termination.
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 0);

    const QStringList rows = TestProfile::dumpTable(profile.path() + "/quorix/quorix.db", "sessioninfo");
    QCOMPARE(rows.size(), 2); // the start-up row and the closing row, with the session's own title
    // Both rows belong to session 1 under the run's own title.
    QCOMPARE(rows.filter("1|temporary stack_1|").size(), 2);
}

void tst_console::sessionEndSteps_data()
{
    // q: WM_QUERYENDSESSION, e1/e0: WM_ENDSESSION with TRUE/FALSE; each as one window receives it.
    QTest::addColumn<QString>("messages");
    QTest::addColumn<QString>("steps");
    // Each query asks for a save, the first end with TRUE closes, and every later message does
    // nothing.
    QTest::newRow("shutdown, three windows") << "q q q e1 e1 e1" << "save save save close - -";
    // The first cancel lets the console go on; a second cancel in a row does nothing.
    QTest::newRow("cancelled by another program") << "q q e0 e0" << "save save goOn -";
    // A query after a cancel starts over and saves again.
    QTest::newRow("cancelled, then shut down") << "q e0 q e1" << "save goOn save close";
    // An end with TRUE closes even when no query came before it.
    QTest::newRow("forced log-off: no query") << "e1 e1" << "close -";
    // A cancel with no query before it does nothing.
    QTest::newRow("cancel without a query") << "e0 q e1" << "- save close";
    // After the close even a new query or cancel does nothing.
    QTest::newRow("nothing after the close") << "q e1 q e0 e1" << "save close - - -";
}

void tst_console::sessionEndSteps()
{
    QFETCH(QString, messages);
    QFETCH(QString, steps);
    // The gate is driven alone, without a window, so only its answers are compared.
    sessionEndGate gate;
    QStringList taken;
    for (const QString &message : messages.split(' ')) {
        // "q" calls query; any other token calls end, passing TRUE only for "e1".
        const sessionEndGate::Step step = message == "q" ? gate.query() : gate.end(message == "e1");
        switch (step) {
        case sessionEndGate::Step::Nothing: taken << "-"; break;
        case sessionEndGate::Step::Save: taken << "save"; break;
        case sessionEndGate::Step::Close: taken << "close"; break;
        case sessionEndGate::Step::GoOn: taken << "goOn"; break;
        }
    }
    QCOMPARE(taken.join(' '), steps);
}

void tst_console::windowsSessionEnd_data()
{
    QTest::addColumn<QString>("messages");
    QTest::addColumn<bool>("ends");
    QTest::newRow("shutdown") << "q q e1 e1" << true;
    QTest::newRow("cancelled") << "q q e0" << false;
    QTest::newRow("forced log-off") << "e1" << true;
    QTest::newRow("cancelled, then shut down") << "q e0 q e1" << true;
}

// Through the real window, as Windows' messages reach it. Nothing is checked after an event loop
// turn: Windows may end the process as soon as a message is answered.
void tst_console::windowsSessionEnd()
{
    QFETCH(QString, messages);
    QFETCH(bool, ends);
    TestProfile profile;
    home window;
    window.show();
    // Moving the start-up row back keeps the closing row from replacing it within the same second.
    TestProfile::runOnFile(profile.storeFile(), {olderStartRow});
    terminationWatch watch;
    // The watch's calls stand in for the Windows messages that the window follows.
    window.followTermination(&watch);
    QSignalSpy finishedClosing(&window, &home::finishedClosing);
    currentQuestionID = 0;
    currentChoiceCount = 4;
    // Handsets are numbered from 10, so voter - 10 is the number of presses sent; each message
    // while the window runs adds two, one direct and one queued.
    int voter = 10;
    auto storedVotes = [&] { return TestProfile::dumpTable(profile.storeFile(), "sessionvotes").size(); };
    for (const QString &message : messages.split(' ')) {
        // Presses are sent only while the window runs.
        if (!window.hasFinished()) {
            voteStore->saveVote(voter++, 2, 0, inPoll());
            // As a receiver thread hands a press over: queued for the main thread.
            const int queued = voter++;
            QMetaObject::invokeMethod(
                voteStore, [queued] { voteStore->saveVote(queued, 3, 0, inPoll()); }, Qt::QueuedConnection);
        }
        if (message == "q")
            watch.sessionQuery();
        else
            watch.sessionEnd(message == "e1");
        // After a query or an end, every press sent so far, the queued one included, is expected
        // in the store; after a cancel the queued press may still be waiting, so the count is not
        // checked.
        if (message != "e0")
            QCOMPARE(storedVotes(), voter - 10);
        const bool closed = message == "e1";
        if (closed) {
            // The close is complete by the time sessionEnd returns; no event loop turn is waited
            // for.
            QVERIFY(window.hasFinished());
            QVERIFY(!window.isVisible());
        }
        if (!closed && !window.hasFinished())
            QVERIFY(window.isVisible());
    }
    QCOMPARE(window.hasFinished(), ends);
    QCOMPARE(finishedClosing.count(), ends ? 1 : 0);
    // E.g. "q q e0": four presses are stored and two are sent with the cancel; one more makes
    // seven, and QTRY waits for all of them.
    if (!ends) {
        // A cancelled end leaves the console as it was: it takes presses and closes as usual.
        voteStore->saveVote(voter++, 1, 0, inPoll());
        // The queued press left by the cancel is counted here as well.
        QTRY_COMPARE(storedVotes(), voter - 10);
        QTest::mouseClick(window.findChild<QPushButton *>("closeBtn"), Qt::LeftButton);
        QTRY_VERIFY(window.hasFinished());
    }
    // One closing row, however many messages came.
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessioninfo").size(), 2);
}

QTEST_MAIN(tst_console)
#include "tst_console.moc"

#include "app/home.h"
#include "ui_home.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include "app/state.h"
#include "dialogs/questionpanel.h"
#include "dialogs/sessionmanagement.h"
#include "link/connectionmanager.h"
#include "link/receiverscan.h"
#include "net/networkmanager.h"
#include "net/server.h"
#include "store/database.h"

home::home(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , ui(new Ui::home)
{
    ui->setupUi(this);

    serverAddress = appSettings->value("server address").toString();

    QMenu *sessionMenu = menuBar()->addMenu(tr("&Session management"));
    sessionMenu->addAction("Activate/Create a session", this, &home::sessionManager, QKeySequence("Ctrl+N"));
    sessionMenu->addSeparator();
    sessionMenu->addAction("Question management", this, &home::questionManager, QKeySequence("Ctrl+Q"));
    sessionMenu->addAction("Export results...", this, &home::showExportResults, QKeySequence("Ctrl+E"));
    QMenu *statisticsMenu = menuBar()->addMenu(tr("&Show statistics"));
    statisticsMenu->addAction("Draw statistics", this, &home::showVotingStatistics, QKeySequence("Ctrl+T"));
    statisticsMenu->addAction("Presenter view", this, &home::showPresenterView, QKeySequence("Ctrl+R"));
    menuBar()->addMenu(tr("&Network"))->addAction("server address", this, &home::setServerAddress, QKeySequence("Ctrl+F"));
    menuBar()->addMenu(tr("&Attendants"))
        ->addAction("Attendants Info", this, &home::showSubmitedPeople, QKeySequence("Ctrl+M"));

    setFixedSize(size());

    // The store alarm sits left of "Close", over nothing else, and stays until the store is fine.
    storeAlarm = new QLabel(ui->centralWidget);
    storeAlarm->setObjectName("storeAlarm");
    storeAlarm->setGeometry(10, 548, 720, 22);
    storeAlarm->setStyleSheet("background-color:#b00000; color:white; font-weight:bold; padding-left:4px;");
    storeAlarm->hide();
    connect(voteStore, &database::alarmChanged, this, &home::showStoreAlarm);
    connect(voteStore, &database::aboutToStore, this, &home::flushLog);

    for (connectionManager *link : receiverLinks) {
        connect(link, &connectionManager::sendSignalToUi, this, &home::showSignalOnUi);
        // The log line is written before the store sees the press.
        connect(link, &connectionManager::sendRemoteCommand, this, &home::recieveRemoteCommand);
        connect(link, &connectionManager::sendRemoteCommand, voteStore, &database::saveVote);
    }
    connect(voteStore, &database::illegalVote, this, &home::illegalVote);
    // The mode buttons follow every activation, also before the editor was ever opened.
    connect(voteStore, &database::changeModeStatus, this, &home::changeModeStatus);
    connect(voteStore, &database::masterCommand, this, &home::masterCommand);

    voteStore->startTemporarySession();

    graphMargin = 10;
    statusBandHeight = 80;
    canvasHeight = ui->graph->height();
    canvasWidth = ui->graph->width();
    canvas = new QPixmap(canvasWidth, canvasHeight);
    canvasPainter = new QPainter(canvas);
    graphX = graphMargin;

    makeConnection();

    ui->graph->installEventFilter(this);
    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &home::drawStatistics);
    statusTimer->start(1000);

    syncPopup = new QWidget();
    syncLayout = new QGridLayout();
    syncLabel = new QLabel();
    syncPopup->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    syncPopup->setAttribute(Qt::WA_QuitOnClose, false); // as for notices: closing the console ends it

    // An operator must see why votes would not be kept, not only the debug log.
    const QString problem = voteStore->openProblem();
    if (!problem.isEmpty())
        qWarning().noquote() << problem;
    showStoreAlarm(voteStore->alarmText());

    // The service hands votes to the store itself, which acknowledges them once committed.
    handsetService = new server(this);
    connect(this, &QObject::destroyed, handsetService, &server::closeSocket);
    connect(handsetService, &server::voteRecieved, this, &home::recieveRemoteCommand);
}

home::~home()
{
    // Ended without the event loop (a window simply destroyed): the same steps, without the pause.
    if (!finished) {
        if (!closing) {
            closing = true;
            for (connectionManager *link : receiverLinks)
                if (link->connected)
                    link->writeStopFrame();
        }
        joinReceivers();
        // Votes the polling threads queued before they stopped.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(voteStore, QEvent::MetaCall);
        finishClosing();
    }

    ui->graph->removeEventFilter(this);
    delete ui;
    canvasPainter->end();
    delete canvasPainter;
    delete canvas;
    // Once shown, the popup owns its layout and label; before that they are on their own.
    const bool layoutOwned = syncLayout->parent() != nullptr;
    const bool labelOwned = syncLabel->parent() != nullptr;
    delete syncPopup;
    if (!layoutOwned)
        delete syncLayout;
    if (!labelOwned)
        delete syncLabel;
}

// The operator may keep the console open to go back to changes unsaved in the question editor.
bool home::editorLetsClose()
{
    auto *editor = findChild<questionPanel *>();
    return closing || !askBeforeClosing || !editor || !editor->isVisible() || editor->close();
}

void home::on_closeBtn_clicked()
{
    if (!editorLetsClose())
        return;
    emit endIt();
    close();
}

void home::closeWithoutAsking()
{
    askBeforeClosing = false;
    on_closeBtn_clicked();
}

void home::closeEvent(QCloseEvent *event)
{
    if (!editorLetsClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        beginClosing();
}

void home::beginClosing()
{
    if (closing)
        return;
    closing = true;
    // The receivers stop taking presses now; what they already sent is read during their pause.
    for (connectionManager *link : receiverLinks)
        if (link->connected)
            link->writeStopFrame();
    QTimer::singleShot(connectionManager::stopPauseMs, this, [this] {
        joinReceivers();
        // Queued after the votes the threads emitted before they stopped, so it runs after them.
        QMetaObject::invokeMethod(this, &home::finishClosing, Qt::QueuedConnection);
    });
}

void home::joinReceivers()
{
    for (connectionManager *link : receiverLinks)
        link->stopPolling();
}

void home::finishClosing()
{
    if (finished)
        return;
    finished = true;
    // Vote datagrams already in the socket count as arrived; then everything queued is written.
    if (handsetService)
        handsetService->drainPending();
    voteStore->flushVotes();
    const storeOutcome closing = voteStore->saveSessionInfo();
    if (!closing.ok())
        qWarning().noquote() << "closing row not written:" << closing.reason();
    emit finishedClosing();
}

void home::appendToLog(const QString &line)
{
    logBacklog << line;
    if (logBacklog.size() == 1)
        QTimer::singleShot(0, this, &home::flushLog);
}

void home::flushLog()
{
    if (logBacklog.isEmpty())
        return;
    ui->communicationLog->append(logBacklog.join('\n'));
    logBacklog.clear();
}

void home::showStoreAlarm(const QString &text)
{
    // Also in the log, for consoles run unattended or from a script (the store changes the text at
    // most at each retry).
    if (!text.isEmpty())
        qWarning().noquote() << "store alarm: " + text;
    else if (!storeAlarm->text().isEmpty())
        qWarning().noquote() << "store alarm cleared";
    storeAlarm->setText(storeAlarm->fontMetrics().elidedText(text, Qt::ElideRight, storeAlarm->width() - 8));
    storeAlarm->setToolTip(text.isEmpty() ? QString() : text + "\n" + QDir::toNativeSeparators(database::storeFile()));
    storeAlarm->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        storeAlarm->raise();
}

// Every receiver slot's state in one line: green while receivers serve, red while one is lost.
void home::showSignalOnUi(int, QString)
{
    auto *scan = findChild<receiverScan *>();
    if (!scan)
        return;
    ui->connectionStatus->setText(scan->statusLine());
    ui->connectionStatus->setStyleSheet(scan->anyLost() ? "color: red;" : scan->anyReady() ? "color: green;" : "");
}

// Probes the ports no slot holds, one after another on the slots' own threads; returns at once.
void home::makeConnection()
{
    auto *scan = findChild<receiverScan *>();
    if (!scan) {
        scan = new receiverScan(this);
        connect(scan, &receiverScan::changed, this, [this] { showSignalOnUi(0, QString()); });
    }
    scan->start();
}

void home::on_commandLinkButton_clicked()
{
    makeConnection();
}

// One session manager and one question editor at a time: opening again brings the open one forward.
static void bringForward(QDialog *dialog)
{
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void home::sessionManager()
{
    auto *dialog = findChild<sessionManagement *>();
    bringForward(dialog ? dialog : new sessionManagement(this));
}

void home::questionManager()
{
    auto *dialog = findChild<questionPanel *>();
    if (!dialog) {
        dialog = new questionPanel(this);
        connect(dialog, &questionPanel::setQuestionActive, this, &home::activateVotingCounter);
        connect(dialog, &questionPanel::changeModeStatus, this, &home::changeModeStatus);
        // The editor says so on every activation; a running poll ends with its question.
        connect(dialog, &questionPanel::changeModeStatus, this, &home::editorActivatedQuestion);
    }
    bringForward(dialog);
}

void home::setServerAddress()
{
    auto *dialog = new networkManager(this);
    dialog->show();
}

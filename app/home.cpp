#include "app/home.h"
#include "ui_home.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QTimer>

#include "app/showmessage.h"
#include "app/state.h"
#include "app/terminationwatch.h"
#include "app/wiring.h"
#include "dialogs/participants.h"
#include "dialogs/questionpanel.h"
#include "dialogs/receiverports.h"
#include "dialogs/sessionmanagement.h"
#include "link/connectionmanager.h"
#include "app/receiverspanel.h"
#include "link/receiverscan.h"
#include "net/networkmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

namespace {
// Communication log lines appended per event-loop turn.
const int logLinesPerTurn = 50;
// After a signal, how long the close waits for a store that refuses presses, and how often it tries.
const int signalStoreWaitMs = 3000;
const int storeRetryMs = 100;
} // namespace

home::home(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , ui(new Ui::home)
{
    ui->setupUi(this);

    // The poll lives in its controller; the window forwards its buttons to it and paints its reports.
    pollControl = new pollController(this);

    syncAgent->setAddress(syncData::storedServerAddress());

    QMenu *sessionMenu = menuBar()->addMenu(tr("&Session management"));
    sessionMenu->addAction("Activate/Create a session", this, &home::sessionManager, QKeySequence("Ctrl+N"));
    sessionMenu->addSeparator();
    sessionMenu->addAction("Question management", this, &home::questionManager, QKeySequence("Ctrl+Q"));
    sessionMenu->addAction("Export results...", this, &home::showExportResults, QKeySequence("Ctrl+E"));
    QMenu *statisticsMenu = menuBar()->addMenu(tr("&Show statistics"));
    statisticsMenu->addAction("Draw statistics", this, &home::showVotingStatistics, QKeySequence("Ctrl+T"));
    statisticsMenu->addAction("Presenter view", this, &home::showPresenterView, QKeySequence("Ctrl+R"));
    statisticsMenu->addAction("Hide or show results on the presenter view", this, &home::togglePresenterResults,
                              QKeySequence("Ctrl+Shift+R"));
    menuBar()->addMenu(tr("&Network"))->addAction("server address", this, &home::setServerAddress, QKeySequence("Ctrl+F"));
    QMenu *attendantsMenu = menuBar()->addMenu(tr("&Attendants"));
    attendantsMenu->addAction("Attendants Info", this, &home::showSubmitedPeople, QKeySequence("Ctrl+M"));
    attendantsMenu->addAction("Participants...", this, [this] { participantsWindow::showFor(this); },
                              QKeySequence("Ctrl+P"));

    setFixedSize(size());

    // The store alarm sits left of "Close", over nothing else, and stays until the store is fine.
    storeAlarm = new QLabel(ui->centralWidget);
    storeAlarm->setObjectName("storeAlarm");
    storeAlarm->setGeometry(10, 548, 720, 22);
    storeAlarm->setStyleSheet("background-color:#b00000; color:white; font-weight:bold; padding-left:4px;");
    storeAlarm->hide();
    storeAlarm->installEventFilter(this);
    // Before anything can report to the window: the store's start-up and the receivers' scan.
    wireConsole({new server(this), this, pollControl});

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

    noteReceiveBuffer();
    // Once the window is up, so that the question sits over it.
    QTimer::singleShot(0, this, &home::offerRecoveryImport);
}

home::~home()
{
    // Ended without the event loop (a window simply destroyed).
    if (!finished)
        closeAtOnce(false);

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

// The operator may keep the console open to go back to changes unsaved in the question editor or
// the session manager.
bool home::editorLetsClose()
{
    if (closing || !askBeforeClosing)
        return true;
    auto *editor = findChild<questionPanel *>();
    auto *sessions = findChild<sessionManagement *>();
    return (!editor || !editor->isVisible() || editor->close()) &&
           (!sessions || !sessions->isVisible() || sessions->close());
}

bool home::storeLetsClose()
{
    if (closing || !askBeforeClosing || closeAnyway)
        return true;
    const int waiting = voteStore->waitingPresses();
    if (waiting == 0 || voteStore->alarmText().isEmpty())
        return true;
    if (findChild<QMessageBox *>("closeWithPressesWaiting"))
        return false;
    // Not modal in a nested loop: presses, retries and the alarm keep running while it is shown.
    auto *box = new QMessageBox(QMessageBox::Warning, "Close",
                                QString("%1 presses are waiting to be stored: %2\n\nWait for the store to take "
                                        "them, or close anyway and keep them in a recovery file beside the store, "
                                        "to be imported at the next start.")
                                    .arg(waiting)
                                    .arg(voteStore->alarmText()),
                                QMessageBox::Retry | QMessageBox::Discard, this);
    box->setObjectName("closeWithPressesWaiting");
    box->button(QMessageBox::Retry)->setText("Wait for the store");
    box->button(QMessageBox::Discard)->setText("Close anyway");
    box->setDefaultButton(QMessageBox::Retry);
    box->setEscapeButton(QMessageBox::Retry);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() != box->button(QMessageBox::Discard))
            return;
        closeAnyway = true;
        on_closeBtn_clicked();
    });
    box->open();
    return false;
}

void home::on_closeBtn_clicked()
{
    if (!editorLetsClose() || !storeLetsClose())
        return;
    emit endIt();
    close();
}

void home::closeWithoutAsking()
{
    askBeforeClosing = false;
    // A service manager waits a little for a clean end, not for an operator.
    if (!closing) {
        storeWaitMs = signalStoreWaitMs;
        closingClock.start();
    }
    on_closeBtn_clicked();
}

void home::followTermination(terminationWatch *watch)
{
    connect(watch, &terminationWatch::terminationRequested, this, &home::closeWithoutAsking);
    connect(watch, &terminationWatch::saveRequested, this, &home::saveForSessionEnd, Qt::DirectConnection);
    connect(watch, &terminationWatch::sessionEnding, this, &home::closeForSessionEnd, Qt::DirectConnection);
    connect(watch, &terminationWatch::sessionEndCancelled, this,
            [] { qInfo().noquote() << "the end of the session was cancelled; the console goes on"; });
}

void home::saveForSessionEnd()
{
    if (finished)
        return;
    qInfo().noquote() << "the session may end: every press received is stored now";
    if (handsetService)
        handsetService->drainPending();
    deliverQueuedPresses();
    // Not the closing row: it is keyed by its time, so a cancelled end would leave a second one.
    voteStore->flushVotes();
}

void home::closeForSessionEnd()
{
    if (finished)
        return;
    // The process may be ended as soon as this returns: no timers, no waiting for the store.
    askBeforeClosing = false;
    closeAtOnce(true);
    hide();
}

void home::closeAtOnce(bool withStopPause)
{
    storeWaitMs = 0;
    if (!closing) {
        stopPollForClosing();
        closing = true;
        for (connectionManager *link : receiverLinks)
            if (link->connected)
                link->writeStopFrame();
    }
    if (withStopPause) {
        // The polling threads read what the receivers still send, all within one pause.
        const auto deadline = connectionManager::pauseDeadline();
        for (connectionManager *link : receiverLinks)
            link->stopPollingAfter(deadline);
    }
    joinReceivers();
    deliverQueuedPresses();
    finishClosing();
}

void home::deliverQueuedPresses()
{
    // Presses the receiver threads have handed over, still queued for this thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(voteStore, QEvent::MetaCall);
}

void home::closeEvent(QCloseEvent *event)
{
    if (!editorLetsClose() || !storeLetsClose()) {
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
    stopPollForClosing();
    closing = true;
    // Said, not asked: closing goes on, and the queue is taken up again at the next start.
    if (syncAgent->hasDataNotUploaded()) {
        const QString text = syncAgent->closingNotice();
        qWarning().noquote() << text;
        showMessage notice;
        notice.showNotice(text);
    }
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
    // Vote datagrams already in the socket count as arrived; then everything queued is written.
    if (handsetService)
        handsetService->drainPending();
    // After a signal the store gets a few seconds to come back (its own retries reopen it).
    // A damaged file will not come back: no wait for it.
    if (!voteStore->flushVotes() && !voteStore->fileIsDamaged() && storeWaitMs > 0 && closingClock.isValid() &&
        !closingClock.hasExpired(storeWaitMs)) {
        QTimer::singleShot(storeRetryMs, this, &home::finishClosing);
        return;
    }
    finished = true;
    // What the file still refuses goes to a recovery file; the closing row is written when it can be.
    const storeOutcome closed = voteStore->closeStore(currentSessionID);
    if (!closed.ok())
        qWarning().noquote() << closed.reason();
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
    // Laying out a line costs about as much as storing a press: a burst's lines go in a few dozen
    // per turn, so the window keeps answering while they go in.
    const int lines = qMin(logBacklog.size(), logLinesPerTurn);
    ui->communicationLog->append(logBacklog.mid(0, lines).join('\n'));
    logBacklog.erase(logBacklog.begin(), logBacklog.begin() + lines);
    if (!logBacklog.isEmpty())
        QTimer::singleShot(0, this, &home::flushLog);
}

void home::showStoreAlarm(const QString &text)
{
    // Also in the log, for consoles run unattended or from a script (the store changes the text at
    // most at each retry).
    if (!text.isEmpty())
        qWarning().noquote() << "store alarm: " + text;
    else if (!storeAlarm->text().isEmpty())
        qWarning().noquote() << "store alarm cleared";
    // The whole line must be read: a smaller type before any of it is cut.
    QFont font = storeAlarm->font();
    const int room = storeAlarm->width() - 8;
    font.setPointSizeF(QFont().pointSizeF());
    while (QFontMetrics(font).horizontalAdvance(text) > room && font.pointSizeF() > 6.5)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    storeAlarm->setFont(font);
    storeAlarm->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, room));
    storeAlarm->setToolTip(text.isEmpty() ? QString()
                                          : voteStore->alarmDetail() + "\n" +
                                                QDir::toNativeSeparators(database::storeFile()));
    storeAlarm->setCursor(voteStore->fileIsDamaged() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    storeAlarm->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        storeAlarm->raise();
}

bool home::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->graph && event->type() == QEvent::Paint &&
        paintCanvas(static_cast<QPaintEvent *>(event)->rect()))
        return true;
    if (watched == storeAlarm && event->type() == QEvent::MouseButtonRelease && voteStore->fileIsDamaged())
        offerSettingAside();
    return QMainWindow::eventFilter(watched, event);
}

void home::offerSettingAside()
{
    if (findChild<QMessageBox *>("setAsideDamagedFile"))
        return;
    auto *box = new QMessageBox(QMessageBox::Question, "Damaged vote store",
                                "Set the damaged file aside and start a fresh one?\n\n" +
                                    QDir::toNativeSeparators(database::storeFile()) +
                                    " is renamed with today's date and kept as it is; the presses waiting and "
                                    "those to come are stored in the fresh file.",
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName("setAsideDamagedFile");
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (box->clickedButton() == box->button(QMessageBox::Yes) && !voteStore->setAsideDamagedFile())
            refuse("The damaged file could not be set aside: see the log.");
        showStoreAlarm(voteStore->alarmText());
    });
    box->open();
}

void home::offerRecoveryImport()
{
    const QStringList files = database::recoveryFiles();
    if (files.isEmpty())
        return;
    qWarning().noquote() << QString("%1 recovery files of earlier runs wait to be imported: %2")
                                .arg(files.size())
                                .arg(QDir::toNativeSeparators(files.join(", ")));
    auto *box = new QMessageBox(QMessageBox::Question, "Presses not stored",
                                QString("An earlier run could not store some presses and kept them in %1 file%2:\n%3"
                                        "\n\nImport them into the vote store now?")
                                    .arg(files.size())
                                    .arg(files.size() == 1 ? "" : "s")
                                    .arg(QDir::toNativeSeparators(files.join('\n'))),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName("importRecoveryFiles");
    box->button(QMessageBox::Yes)->setText("Import");
    box->button(QMessageBox::No)->setText("Later");
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, files] {
        if (box->clickedButton() != box->button(QMessageBox::Yes))
            return;
        for (const QString &file : files)
            if (voteStore->importRecoveryFile(file) < 0)
                refuse("A recovery file could not be read: see the log.");
    });
    box->open();
}

void home::noteReceiveBuffer()
{
    const QString text = handsetService->receiveBufferNotice();
    if (text.isEmpty())
        return;
    qWarning().noquote() << text;
    appendToLog(text);
}

// Every receiver slot's state in one line: green while receivers serve, red while one is lost.
void home::showSignalOnUi(int, QString)
{
    auto *scan = findChild<receiverScan *>();
    if (!scan)
        return;
    ui->connectionStatus->setText(scan->statusLine());
    ui->connectionStatus->setStyleSheet(receiversPanel::statusStyle());
    ui->connectionStatus->setToolTip(receiversPanel::html());
    // A lost receiver keeps its role until it returns or the operator forgets it, here.
    for (QAction *action : ui->connectionStatus->actions()) {
        ui->connectionStatus->removeAction(action);
        action->deleteLater();
    }
    auto *ports = new QAction("Receiver ports...", ui->connectionStatus);
    ports->setObjectName("receiverPortsAction");
    connect(ports, &QAction::triggered, this, [this] {
        auto *dialog = new receiverPorts(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    ui->connectionStatus->addAction(ports);
    for (connectionManager *link : receiverLinks) {
        if (!link || link->state != connectionManager::State::Lost)
            continue;
        auto *forget = new QAction("Forget the lost receiver on " + link->label, ui->connectionStatus);
        forget->setObjectName("forgetReceiver");
        connect(forget, &QAction::triggered, link, [link] { link->forget(); });
        ui->connectionStatus->addAction(forget);
    }
    ui->connectionStatus->setContextMenuPolicy(Qt::ActionsContextMenu);
}

// Probes the ports no slot holds, one after another on the slots' own threads; returns at once.
void home::makeConnection()
{
    auto *scan = findChild<receiverScan *>();
    if (!scan) {
        scan = new receiverScan(receiverList(), appSettings, this);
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
        connect(dialog, &questionPanel::activeQuestionEdited, this, &home::changeModeStatus);
        // The editor says so on every activation; a running poll ends with its question.
        connect(dialog, &questionPanel::changeModeStatus, this, &home::editorActivatedQuestion);
    }
    bringForward(dialog);
}

void home::setServerAddress()
{
    auto *dialog = new networkManager(syncAgent, currentSessionID, this);
    dialog->show();
}

// The operator's control of a poll: open and stop voting, the count-down, the next/previous
// question, handset-ID programming, the synchronisation popup, and what handsets send in
// (communication log, master remote, rejected votes). Main thread only.
//
// A poll goes Idle -> Opening -> Open -> Stopping -> Idle. Opening and Stopping send one frame per
// receiver and wait between them on a timer, never by sleeping, so votes, the log and the store
// keep running. Uploads run in the background once the receivers have stopped. Inputs that make
// no sense in a state are refused with a timed notice.

#include "app/home.h"
#include "ui_home.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <memory>

#include "app/showmessage.h"
#include "app/state.h"
#include "link/connectionmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

QDateTime (*home::logClock)() = &QDateTime::currentDateTime;

namespace {

const char *const modeNames[] = {"A-F mode", "A-F multi-choice", "1-100 numerical mode", "average mode"};

// What a receiver needs after a frame: the open frame settles in 10 ms, then 200 ms before the
// next receiver; each stop frame takes 300 ms.
const int openFramePauseMs = 10 + 200;
const int stopFramePauseMs = connectionManager::stopPauseMs;

const char *const noQuestionText = "No question is active.\nSelect one in 'question management' first.";

// Standard output carries only a few fixed lines, each flushed at once.
void printLine(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

} // namespace

void home::refuse(const QString &text)
{
    qInfo().noquote() << "Refused: " + QString(text).replace('\n', ' ');
    showMessage notice;
    notice.showNotice(text);
}

void home::on_pushButton_clicked()
{
    requestOpen(-1);
}

void home::requestOpen(int validity)
{
    if (closing)
        return;
    switch (poll) {
    case PollState::Idle:
        if (!questionIsSelected)
            refuse(noQuestionText);
        else
            beginOpening(validity);
        break;
    case PollState::Opening:
    case PollState::Open:
        refuse("Voting is already open.");
        break;
    case PollState::Stopping:
        // Pressed just after Stop: it opens as soon as the receivers have stopped.
        openAfterStop = true;
        validityAfterStop = validity;
        break;
    }
}

void home::beginOpening(int validity)
{
    poll = PollState::Opening;
    pollValidity = validity;
    ui->pushButton_3->setEnabled(false);
    clearCountdown(QString());

    const QRadioButton *modeButtons[] = {ui->afsingle, ui->afmulti, ui->oneto100, ui->oneto100Avg};
    for (int mode = 0; mode < 4; ++mode) {
        if (modeButtons[mode]->isChecked()) {
            votingMode = mode;
            votingModeName = modeNames[mode];
            break;
        }
    }
    // From here until the poll has stopped, votes are about this question, as it is now.
    takePollSnapshot(votingMode);

    delete openingNotice;
    openingNotice = new showMessage(this);
    openingNotice->showNotice("Voting is started!");
    nextLink = 0;
    deviceStep();
}

void home::finishOpening()
{
    // Open for everyone once every receiver is and the handsets have the question.
    votingIsOpen = true;
    handsetService->sendToHandsets(pollQuestion().text.toUtf8(), server::Question);
    if (openingNotice)
        openingNotice->showNotice("Voting started!");
    delete openingNotice;
    openingNotice = nullptr;
    poll = PollState::Open;
    if (pollValidity >= 0)
        startCountdown();
}

void home::on_pushButton_2_clicked()
{
    if (poll == PollState::Stopping) {
        openAfterStop = false;
        refuse("Voting is already stopping.");
        return;
    }
    // Also when nothing is open: the receivers and handsets are told again and the data goes up.
    beginStopping();
}

void home::beginStopping()
{
    if (devicePause)
        devicePause->stop();
    delete openingNotice;
    openingNotice = nullptr;
    if (countdownTimer && countdownTimer->isActive())
        clearCountdown(QString());

    poll = PollState::Stopping;
    votingIsOpen = false;
    elapsedSeconds = 0;
    showMessage notice;
    notice.showNotice("Voting stopped!");

    // The room hears it at once; the receivers one after another.
    handsetService->sendToHandsets("close", server::CloseVoting);
    nextLink = 0;
    deviceStep();
}

void home::stopPollForClosing()
{
    const bool pollRuns = poll != PollState::Idle || votingIsOpen;
    if (devicePause)
        devicePause->stop();
    if (countdownTimer)
        countdownTimer->stop();
    delete openingNotice;
    openingNotice = nullptr;
    openAfterStop = false;
    if (!pollRuns)
        return;
    // Votes already in the socket were sent while voting was open: they count and are acknowledged
    // before "close", so that "close" is the last the handsets hear; later votes are answered "closed".
    if (handsetService)
        handsetService->drainPending();
    voteStore->flushVotes();
    votingIsOpen = false;
    poll = PollState::Idle;
    if (handsetService)
        handsetService->sendToHandsets("close", server::CloseVoting);
}

void home::finishStopping()
{
    poll = PollState::Idle;
    releasePollSnapshot();
    ui->pushButton_3->setEnabled(true);
    syncDataWithServer();
    if (openAfterStop) {
        openAfterStop = false;
        requestOpen(validityAfterStop);
    }
}

void home::deviceStep()
{
    // Once the console closes, its own stop frames are the last the receivers get.
    if (closing || (poll != PollState::Opening && poll != PollState::Stopping))
        return;
    for (; nextLink < 5; ++nextLink) {
        connectionManager *link = receiverLinks[nextLink];
        if (!link->connected)
            continue;
        if (poll == PollState::Opening)
            link->writeOpenFrame(votingMode);
        else
            link->writeStopFrame();
        ++nextLink;
        if (!devicePause) {
            devicePause = new QTimer(this);
            devicePause->setSingleShot(true);
            devicePause->setTimerType(Qt::PreciseTimer);
            connect(devicePause, &QTimer::timeout, this, &home::deviceStep);
        }
        devicePause->start(poll == PollState::Opening ? openFramePauseMs : stopFramePauseMs);
        return;
    }
    if (poll == PollState::Opening)
        finishOpening();
    else
        finishStopping();
}

void home::syncDataWithServer()
{
    if (!syncPopupTimer) {
        syncPopupTimer = new QTimer(this);
        syncPopupTimer->setSingleShot(true);
        connect(syncPopupTimer, &QTimer::timeout, syncPopup, &QWidget::close);
        connect(syncAgent, &syncData::syncFinished, this, &home::uploadEnded);
        syncLabel->setAlignment(Qt::AlignCenter);
        syncLayout->addWidget(syncLabel);
        syncPopup->setStyleSheet("background-color:#fef;");
        syncPopup->setLayout(syncLayout);
    }
    syncPopupTimer->stop();
    syncLabel->setText("Syncing...");
    const QRect desktop = QApplication::desktop()->geometry();
    syncPopup->setGeometry(desktop.width() - 200, desktop.height() - 200, 200, 200);
    syncPopup->show();
    syncTicket = syncAgent->requestUpload(syncData::Everything, currentSessionID);
}

void home::uploadEnded(int ticket, bool ok)
{
    // A round that ends while a newer one is queued only says the newer one is on its way.
    if (ticket != syncTicket)
        return;
    syncLabel->setText(ok ? "Data synced" : "Syncying failed!");
    syncPopupTimer->start(3000);
}

void home::on_pushButton_3_clicked()
{
    // Through the receiver detected for that number's range, whichever slot it is in. Said in a
    // notice and the log: a status bar would take its height from the fixed window and cut "Close".
    const QString result = connectionManager::programHandset(ui->spinBox->value());
    qInfo().noquote() << result;
    showMessage notice;
    // The operator often programs one handset after another: the number and "Change" stay free.
    notice.keepClearOf(ui->layoutWidget);
    notice.showNotice(result);
}

void home::activateVotingCounter()
{
    // The poll keeps the count-down of the question activated for it; the editor may change the
    // global one later without touching this poll.
    const int validity = currentValidityTime;
    switch (poll) {
    case PollState::Idle:
        requestOpen(validity);
        break;
    case PollState::Opening:
    case PollState::Open:
        openAfterStop = true;
        validityAfterStop = validity;
        beginStopping();
        break;
    case PollState::Stopping:
        openAfterStop = true;
        validityAfterStop = validity;
        break;
    }
}

void home::editorActivatedQuestion()
{
    // The running poll was about the question that was active: it ends here. A timed question
    // opens its own poll right after (activateVotingCounter).
    if (poll == PollState::Opening || poll == PollState::Open)
        beginStopping();
    else if (poll == PollState::Stopping)
        openAfterStop = false;
}

void home::startCountdown()
{
    if (!countdownTimer) {
        countdownTimer = new QTimer(this);
        connect(countdownTimer, &QTimer::timeout, this, &home::setVotingCounter);
    }
    countdownTick = 0;
    countdownTimer->start(1000);
}

void home::clearCountdown(const QString &text)
{
    if (countdownTimer)
        countdownTimer->stop();
    ui->countDown->setStyleSheet("background-color:#f0f0f0;");
    ui->countDown->setText(text);
}

void home::setVotingCounter()
{
    if (poll != PollState::Open || pollValidity < 0) {
        if (countdownTimer)
            countdownTimer->stop();
        return;
    }
    const int remaining = pollValidity - countdownTick;
    ui->countDown->setStyleSheet(remaining <= 30 ? "background-color:red;color:white"
                                                 : "background-color:green;color:white");
    ui->countDown->setText(QString::number(remaining) + " seconds");
    ++countdownTick;
    if (countdownTick < pollValidity)
        return;
    clearCountdown("Voting closed");
    beginStopping();
}

void home::changeModeStatus(int mode)
{
    QRadioButton *modeButtons[] = {ui->afsingle, ui->afmulti, ui->oneto100, ui->oneto100Avg};
    if (mode >= 0 && mode < 4)
        modeButtons[mode]->setChecked(true);
}

bool home::activateFirstQuestion()
{
    for (int question : database::questionNumbers(currentSessionID))
        if (voteStore->activateQuestion(question))
            return true;
    return false;
}

void home::questionUp(bool dir)
{
    // Votes are counted against the active question: it must not change under an open poll.
    if (poll != PollState::Idle) {
        refuse("Stop voting before changing the question.");
        return;
    }
    // A store that cannot be read would leave presses counting for the old question unnoticed.
    const QString unreadable = voteStore->readProblem();
    if (!unreadable.isEmpty()) {
        refuse("The question cannot be read: " + unreadable + ".\nThe active question stays as it is.");
        return;
    }
    bool activated = false;
    if (!questionIsSelected)
        activated = dir && activateFirstQuestion();
    else
        activated = voteStore->activateQuestion(dir ? currentQuestionID + 1 : currentQuestionID - 1);
    showMessage notice;
    if (activated)
        notice.showNotice("Question #" + QString::number(currentQuestionID) + ",\n " + currentQuestionText +
                          " \nhas been activated");
    else
        notice.showNotice("no questions available!");
}

void home::recieveRemoteCommand(int handset, int value, int mode)
{
    const QDateTime now = logClock();
    const QDate date = now.date();
    const QTime time = now.time();
    const QString at = " at: " + QString::number(date.year()) + "-" + QString::number(date.month()) + "-" +
                       QString::number(date.day()) + " " + QString::number(time.hour()) + ":" +
                       QString::number(time.minute()) + ":" + QString::number(time.second());
    if (handset != 0)
        appendToLog(QString::number(handset) + " -> " + QString::number(value) + " in mode " + QString::number(mode) +
                    at);
    else
        appendToLog("Master: -> " + QString::number(value) + at);
    ++commandsThisTick;
}

void home::masterCommand(int key)
{
    static const char *const names[] = {"Up", "OK", "power", "chart", "voters list", "play/pause",
                                        "Stop", "Down", "send report", "Question Mark", "F1", "F2"};
    if (key < 0 || key > 11)
        return;
    if (key != 6)
        printLine(names[key]);
    switch (key) {
    case 0:
        questionUp(true);
        break;
    case 2:
        emit closeAll();
        break;
    case 3:
        showChartFromRemote();
        break;
    case 4:
        if (questionIsSelected)
            showSubmitedPeople();
        else
            refuse(noQuestionText); // nobody at the keyboard may be there to dismiss a box
        break;
    case 5:
        on_pushButton_clicked();
        break;
    case 6:
        on_pushButton_2_clicked();
        printLine(names[key]);
        break;
    case 7:
        questionUp(false);
        break;
    case 8:
        questionManager();
        break;
    case 10:
        togglePresenterResults();
        break;
    default:
        break;
    }
}

void home::showChartFromRemote()
{
    // The chart says "no data" in a box; nobody at the keyboard may be there to dismiss it.
    if (!questionIsSelected) {
        refuse(noQuestionText);
        return;
    }
    int sessionVoters = -1;
    int questionVoters = -1;
    database::countVoters(currentSessionID, sessionVoters, currentQuestionID, questionVoters);
    if (questionVoters < 0)
        refuse("The votes cannot be read now: " + voteStore->readProblem() + ".");
    else if (questionVoters == 0)
        refuse("No votes to show yet.");
    else
        showVotingStatistics();
}

void home::illegalVote(int handset, int value)
{
    Q_UNUSED(value)
    qDebug().noquote() << "voter's " + QString::number(handset) + " vote is not acceptable";
}

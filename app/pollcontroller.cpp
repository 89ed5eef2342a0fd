#include "app/pollcontroller.h"

#include <QDateTime>
#include <QDebug>
#include <QTimer>

#include "app/activation.h"
#include "app/state.h"
#include "link/connectionmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

namespace {

const char *const modeNames[] = {"A-F mode", "A-F multi-choice", "1-100 numerical mode", "average mode"};

// What a receiver needs after a frame: the open frame settles in 10 ms, then 200 ms before the
// next receiver; each stop frame takes 300 ms.
const int openFramePauseMs = 10 + 200;
const int stopFramePauseMs = connectionManager::stopPauseMs;

const char *const noQuestionText = "No question is active.\nSelect one in 'question management' first.";

} // namespace

pollController::pollController(QObject *parent)
    : QObject(parent)
    , devicePause(new QTimer(this))
    , countdown(new QTimer(this))
{
    devicePause->setSingleShot(true);
    devicePause->setTimerType(Qt::PreciseTimer);
    connect(devicePause, &QTimer::timeout, this, &pollController::deviceStep);
    // A coarse timer may fire 5% early: a 2 s count-down ended after 1.93 s.
    countdown->setTimerType(Qt::PreciseTimer);
    connect(countdown, &QTimer::timeout, this, &pollController::countdownStep);
}

bool pollController::countingDown() const
{
    return countdown->isActive();
}

void pollController::setState(State next)
{
    if (poll == next)
        return;
    poll = next;
    pollInProgress = inProgress();
    emit stateChanged(next);
}

void pollController::refuse(const QString &text)
{
    qInfo().noquote() << "Refused: " + QString(text).replace('\n', ' ');
    emit refused(text);
}

void pollController::open()
{
    // The count-down is the question's, whatever activated it.
    const int validity = activeQuestion().validityTime;
    requestOpen(validity > 0 ? validity : -1);
}

void pollController::requestOpen(int validity)
{
    if (closed)
        return;
    switch (poll) {
    case State::Idle:
        if (!questionIsSelected)
            refuse(noQuestionText);
        else
            beginOpening(validity);
        break;
    case State::Opening:
    case State::Open:
        refuse("Voting is already open.");
        break;
    case State::Stopping:
        // Pressed just after Stop: it opens as soon as the receivers have stopped.
        openAfterStop = true;
        validityAfterStop = validity;
        break;
    }
}

void pollController::beginOpening(int validity)
{
    setState(State::Opening);
    pollValidity = validity;
    clearCountdown(QString());

    // The poll runs in the active question's mode; an unknown mode keeps the last one.
    const int mode = activeQuestion().mode;
    if (mode >= 0 && mode < 4) {
        votingMode = mode;
        votingModeName = modeNames[mode];
    }
    // From here until the poll has stopped, votes are about this question, as it is now. The poll's
    // number is the time it opened, kept rising within a run, so no file has it twice.
    pollNumber = qMax(QDateTime::currentMSecsSinceEpoch(), lastPollNumber + 1);
    lastPollNumber = pollNumber;
    takePollSnapshot(votingMode, pollNumber);
    if (voteStore) {
        const storeOutcome recorded = voteStore->queuePollOpened(pollQuestion());
        if (!recorded.ok())
            qWarning().noquote() << "poll record: " + recorded.reason();
    }

    emit notice("Voting is started!");
    nextLink = 0;
    deviceStep();
}

void pollController::finishOpening()
{
    // Open for everyone once every receiver is and the handsets have the question.
    votingIsOpen = true;
    if (handsetService)
        handsetService->sendToHandsets(server::questionPayload(pollQuestion()), server::Question);
    emit notice("Voting started!");
    setState(State::Open);
    if (pollValidity >= 0)
        startCountdown();
}

void pollController::stop()
{
    if (closed)
        return;
    if (poll == State::Stopping) {
        openAfterStop = false;
        refuse("Voting is already stopping.");
        return;
    }
    beginStopping();
}

bool pollController::masterKey(int key)
{
    if (key == 5)
        open();
    else if (key == 6)
        stop();
    else
        return false;
    return true;
}

void pollController::beginStopping()
{
    devicePause->stop();
    if (countdown->isActive())
        clearCountdown(QString());

    votingIsOpen = false;
    setState(State::Stopping);
    emit notice("Voting stopped!");

    // The room hears it at once; the receivers one after another.
    if (handsetService)
        handsetService->sendToHandsets("close", server::CloseVoting);
    nextLink = 0;
    deviceStep();
}

void pollController::closePollRecord()
{
    if (pollNumber == 0)
        return;
    if (voteStore) {
        const storeOutcome recorded = voteStore->queuePollClosed(pollNumber);
        if (!recorded.ok())
            qWarning().noquote() << "poll record: " + recorded.reason();
    }
    pollNumber = 0;
}

void pollController::finishStopping()
{
    closePollRecord();
    releasePollSnapshot();
    setState(State::Idle);
    upload();
    if (openAfterStop) {
        openAfterStop = false;
        requestOpen(validityAfterStop);
    }
}

void pollController::stopForClosing()
{
    const bool pollRuns = poll != State::Idle || votingIsOpen;
    closed = true;
    devicePause->stop();
    countdown->stop();
    countdownLeft = -1;
    openAfterStop = false;
    if (!pollRuns)
        return;
    // Votes already in the socket were sent while voting was open: they count and are acknowledged
    // before "close", so that "close" is the last the handsets hear; later votes are answered "closed".
    // The snapshot stays: presses the receivers sent before their stop frames still belong to it.
    if (handsetService)
        handsetService->drainPending();
    if (voteStore)
        voteStore->flushVotes();
    closePollRecord();
    votingIsOpen = false;
    setState(State::Idle);
    if (handsetService)
        handsetService->sendToHandsets("close", server::CloseVoting);
}

void pollController::deviceStep()
{
    // Once the console closes, its own stop frames are the last the receivers get.
    if (closed || (poll != State::Opening && poll != State::Stopping))
        return;
    for (; nextLink < 5; ++nextLink) {
        connectionManager *link = receiverLinks[nextLink];
        if (!link || !link->connected)
            continue;
        if (poll == State::Opening)
            link->writeOpenFrame(votingMode, pollQuestion());
        else
            link->writeStopFrame();
        ++nextLink;
        devicePause->start(poll == State::Opening ? openFramePauseMs : stopFramePauseMs);
        return;
    }
    if (poll == State::Opening)
        finishOpening();
    else
        finishStopping();
}

void pollController::upload()
{
    if (!syncAgent)
        return;
    emit uploadStarted();
    syncTicket = syncAgent->requestUpload(syncData::Everything, currentSessionID);
}

void pollController::syncFinished(int ticket, bool ok, int, const QString &)
{
    // A round that ends while a newer one is queued only says the newer one is on its way.
    if (ticket == syncTicket)
        emit uploadFinished(ok);
}

void pollController::openWithCountdown()
{
    if (closed)
        return;
    // The poll keeps the count-down of the question activated for it; the editor may change the
    // active one later without touching this poll.
    const int validity = activeQuestion().validityTime;
    switch (poll) {
    case State::Idle:
        requestOpen(validity);
        break;
    case State::Opening:
    case State::Open:
        openAfterStop = true;
        validityAfterStop = validity;
        beginStopping();
        break;
    case State::Stopping:
        openAfterStop = true;
        validityAfterStop = validity;
        break;
    }
}

void pollController::questionActivated()
{
    if (closed)
        return;
    // The running poll was about the question that was active: it ends here. A timed question
    // opens its own poll right after (openWithCountdown).
    if (poll == State::Opening || poll == State::Open)
        beginStopping();
    else if (poll == State::Stopping)
        openAfterStop = false;
}

bool pollController::questionChangeAllowed()
{
    // Votes are counted against the active question: it must not change under a poll.
    if (!inProgress())
        return true;
    refuse("Stop voting before changing the question.");
    return false;
}

void pollController::startCountdown()
{
    countdownTick = 0;
    countdownLeft = pollValidity;
    countdown->start(1000);
}

void pollController::clearCountdown(const QString &text)
{
    countdown->stop();
    countdownLeft = -1;
    emit countdownCleared(text);
}

void pollController::countdownStep()
{
    if (poll != State::Open || pollValidity < 0) {
        countdown->stop();
        return;
    }
    const int remaining = pollValidity - countdownTick;
    countdownLeft = remaining;
    emit countdownShown(remaining);
    ++countdownTick;
    if (countdownTick < pollValidity)
        return;
    clearCountdown("Voting closed");
    beginStopping();
}

/*
 * Runs one serial receiver link on a thread of its own and reports to the object's thread.
 * Detection opens the port, sends the role's probe and waits for a reply; polling then feeds read
 * bytes to a framer, and each decoded vote goes out as sendRemoteCommand. When the device goes
 * away, recover closes the port and reopens it only once the same device is back, then sends the
 * last open-voting frame again. The worker emits threadReport, which is queued to onThreadReport
 * to change state and tell the UI. portLock guards the port and resumeFrame, and stopLock with
 * stopSignal guards the stop flag.
 */
#include "link/connectionmanager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <chrono>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif

#include "link/core/linkread.h"

Q_LOGGING_CATEGORY(linkLog, "vantiro.link")

namespace {

const int baudRate = 115200;

// A steady clock, so changes to the wall clock cannot stretch or cut probe and stop deadlines.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A symlink's own stamp (inode and change time), empty for anything else: a link made again after
// an unplug gets a new one.
std::string linkStamp(const std::string &path)
{
#ifdef Q_OS_LINUX
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return std::string();
    // Inode plus change time in nanoseconds, so a link that is made again at the same path gets a
    // different stamp.
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
#else
    (void)path;
    return std::string();
#endif
}

} // namespace

connectionManager::connectionManager(QObject *parent)
    : QThread(parent)
{
    // Queued, so that reports emitted by run() on the worker thread are handled in the thread the
    // object lives in.
    connect(this, &connectionManager::threadReport, this, &connectionManager::onThreadReport, Qt::QueuedConnection);
}

connectionManager::~connectionManager()
{
    // The thread is joined before the port is closed, so run() is no longer using it.
    stopPolling();
    port.close();
}

std::chrono::steady_clock::time_point connectionManager::pauseDeadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(stopPauseMs);
}

void connectionManager::stopPollingAfter(std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    // pollLoop keeps reading until this deadline after the stop. Resetting it to 0 lets a later
    // plain stopPolling end the loop at once, because left is then negative.
    readUntilMs = duration_cast<milliseconds>(deadline.time_since_epoch()).count();
    stopPolling();
    readUntilMs = 0;
}

void connectionManager::stopPolling()
{
    stopRequested = true;
    {
        std::lock_guard<std::mutex> guard(stopLock);
        // Set under stopLock so that a waitUnlessStopping about to sleep sees it or gets the
        // notify.
        stopping = true;
    }
    requestInterruption();
    stopSignal.notify_all();
    // wake breaks a blocking port wait so the thread sees the stop; wait() then blocks until run()
    // returns.
    port.wake();
    wait();
}

void connectionManager::startDetection(const QString &deviceName, const QString &portLabel, int number,
                                       wire::Role probeAs)
{
    // A running thread is left alone; the caller must stop it first.
    if (isRunning())
        return;
    device = deviceName;
    label = portLabel;
    portNumber = number;
    devicePath = QFile::encodeName(deviceName).toStdString();
    connected = false;
    isMainDevice = false;
    deviceIndex = 0;
    problem.clear();
    identity.clear();
    threadIdentity.clear();
    forgotten = false;
    const wire::Bytes probeFrame = wire::probe(probeAs);
    std::copy(probeFrame.begin(), probeFrame.end(), probeBytes);
    role = int(probeAs);
    state = State::Detecting;
    detect = true;
    // A previous stop leaves stopping true, which would end probe and pollLoop at once, so it is
    // cleared before start().
    stopping = false;
    stopRequested = false;
    start();
}

void connectionManager::startPolling(wire::Role asRole)
{
    if (isRunning())
        return;
    role = int(asRole);
    deviceIndex = asRole == wire::Role::Extensive ? 1 : 0;
    detect = false;
    stopping = false;
    stopRequested = false;
    forgotten = false;
    state = State::Ready;
    start();
}

bool connectionManager::writeFrame(const wire::Bytes &frame)
{
    if (frame.empty())
        return false;
    std::lock_guard<std::mutex> guard(portLock);
    // Writers, open and close all share portLock, so a frame is never written while the port is
    // reopened. True only when write reports bytes written.
    return port.write(frame.data(), int(frame.size())) > 0;
}

bool connectionManager::writeOpenFrame(int mode, const ActiveQuestion &question)
{
    // The mode is stored before the frame goes out, so votes sent after the handsets open are
    // decoded with the new mode.
    openMode.store(mode, std::memory_order_relaxed);
    const wire::Bytes frame = wire::openVoting(mode, question.choices, question.minVal, question.maxVal);
    {
        std::lock_guard<std::mutex> guard(portLock);
        // Remembered so that recover can reopen voting on a receiver that comes back.
        // writeStopFrame clears it, so a stopped poll is not reopened.
        resumeFrame = frame;
    }
    return writeFrame(frame);
}

bool connectionManager::writeStopFrame()
{
    {
        std::lock_guard<std::mutex> guard(portLock);
        resumeFrame.clear();
    }
    return writeFrame(wire::stopVoting());
}

void connectionManager::sendHandsetId(int number)
{
    writeFrame(wire::handsetId(number));
}

void connectionManager::takeBytes(const unsigned char *bytes, int length, qint64 atMs)
{
    takeFrames(framer.push(bytes, length, atMs));
}

void connectionManager::takeFrames(const std::vector<wire::Frame> &taken)
{
    const wire::Role asRole = wire::Role(role.load());
    bool fault = false;
    for (const wire::Frame &frame : taken) {
        // Read per frame, so a mode change halfway through a batch applies to the frames after it.
        const int mode = openMode.load(std::memory_order_relaxed);
        wire::Refusal why = wire::Refusal::None;
        if (const auto vote = wire::decodeVote(frame, mode, asRole, &why)) {
            emit sendRemoteCommand(vote->handset, vote->value, mode);
        } else {
            // Refusals are counted by reason: doubtful master in one counter, every other refusal
            // as out of range.
            ++(why == wire::Refusal::DoubtfulMaster ? doubtfulMasters : outOfRange);
            fault = true;
        }
    }
    // Counts every frame, decoded or refused.
    frames += taken.size();
    if (!taken.empty())
        lastSeenMs = QDateTime::currentMSecsSinceEpoch();
    // The framer counts on its own; the link's totals survive its resets after a loss.
    if (framer.droppedBytes() != framerDropped || framer.resyncs() != framerResyncs) {
        // Only the difference since the last look is added: framer at 5 dropped, last seen 3, adds
        // 2.
        strayBytes += framer.droppedBytes() - framerDropped;
        resyncs += framer.resyncs() - framerResyncs;
        framerDropped = framer.droppedBytes();
        framerResyncs = framer.resyncs();
        fault = true;
    }
    // Only faults are reported; onThreadReport folds them into one delayed log line.
    if (fault)
        emit threadReport(Health, QString());
}

QString connectionManager::healthText() const
{
    return QString("frames %1, dropped bytes %2, out of range %3, resyncs %4, doubtful master %5")
        .arg(frames.load())
        .arg(strayBytes.load())
        .arg(outOfRange.load())
        .arg(resyncs.load())
        .arg(doubtfulMasters.load());
}

// One line per change, at most one a second, however many bytes went astray meanwhile.
void connectionManager::logHealth()
{
    // Cleared first, so a Health report after this point schedules the next line.
    healthLinePending = false;
    // Frame counts are left out, so plain traffic never makes a new line.
    const QString faults = QString("%1/%2/%3/%4").arg(strayBytes.load()).arg(outOfRange.load()).arg(resyncs.load())
                               .arg(doubtfulMasters.load());
    if (faults == loggedFaults)
        return;
    loggedFaults = faults;
    qCWarning(linkLog).noquote() << label << "link:" << healthText();
    emit healthChanged();
}

void connectionManager::run()
{
    framer.reset();
    // Without detection the port is neither opened nor probed here; the loop starts at once.
    if (detect) {
        if (!openPort()) {
            emit threadReport(OpenFailed, QString::fromStdString(port.lastError()));
            return;
        }
        if (!probe()) {
            std::lock_guard<std::mutex> guard(portLock);
            port.close();
            // A stop during the probe reports Stopped, not silence.
            emit threadReport(stopping ? Stopped : NoReply, QString());
            return;
        }
        threadIdentity = SerialPort::identityOf(devicePath);
        emit threadReport(Answered, QString::fromStdString(threadIdentity));
    }
    pollLoop();
}

bool connectionManager::openPort()
{
    std::lock_guard<std::mutex> guard(portLock);
    if (!port.openPath(devicePath, baudRate))
        return false;
    if (!port.lowLatencyNote().empty())
        emit threadReport(Note, QString::fromStdString(port.lowLatencyNote()));
    return true;
}

// Sends the role's probe and waits for any reply; then lets the rest of the reply go by until the
// line has been quiet for a frame gap, so it never becomes a vote.
bool connectionManager::probe()
{
    writeFrame(wire::probe(wire::Role(role.load())));
    const qint64 deadline = nowMs() + probeWaitMs;
    bool answered = false;
    unsigned char discard[256];
    while (!stopping) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            break;
        // Before any reply the whole remaining time is waited. After one, the wait is capped at
        // the frame gap, so a quiet gap ends the probe.
        const int waitMs = answered ? int(qMin<qint64>(left, wire::Framer::idleGapMs)) : int(left);
        const SerialPort::Wait result = port.waitForBytes(waitMs);
        if (result == SerialPort::Wait::Bytes) {
            // Reply bytes are read and thrown away until none remain, so none reach the framer.
            while (port.read(discard, sizeof discard) > 0)
                answered = true;
            if (port.isLost())
                return false;
        } else if (result == SerialPort::Wait::Timeout) {
            if (answered)
                break;
        } else if (result != SerialPort::Wait::Woken) {
            // A wake only loops back to check stopping; any other result fails the probe.
            return false;
        }
    }
    return answered && !stopping;
}

void connectionManager::pollLoop()
{
    for (;;) {
        int waitMs = -1;
        // No read limit is given while running. Once stopping, reading goes on only until
        // readUntilMs, as set by stopPollingAfter.
        if (stopping) {
            const qint64 left = readUntilMs.load() - nowMs();
            if (left <= 0)
                break;
            waitMs = int(left);
        }
        const quint64 droppedBefore = framer.droppedBytes();
        const SerialPort::Wait result = wire::readStep(port, framer, waitMs, nowMs,
                                                       [this](const std::vector<wire::Frame> &taken) { takeFrames(taken); });
        // Bytes dropped without a completed frame still pass through takeFrames, so the counters
        // move and a Health report goes out.
        if (framer.droppedBytes() != droppedBefore)
            takeFrames({});
        if ((result == SerialPort::Wait::Bytes && port.isLost()) || result == SerialPort::Wait::Lost
            || result == SerialPort::Wait::Closed) {
            // recover returns false only when asked to stop, and the thread then ends.
            if (!recover())
                return;
        }
    }
}

bool connectionManager::waitUnlessStopping(int ms)
{
    std::unique_lock<std::mutex> guard(stopLock);
    // True only when the whole interval passed without a stop. The predicate is checked under
    // stopLock, so a stop set earlier is not slept through.
    return !stopSignal.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

// The device went away: close it, say so, and reopen and probe the same name with the same role
// until it answers again. False when asked to stop meanwhile.
bool connectionManager::recover()
{
    {
        std::lock_guard<std::mutex> guard(portLock);
        port.close();
    }
    // Bytes still waiting to complete a frame are lost with the device: count them.
    if (framer.pendingBytes() > 0) {
        strayBytes += quint64(framer.pendingBytes());
        emit threadReport(Health, QString());
    }
    framer.reset();
    emit threadReport(LostDevice, QString());
    // Stamped at the loss to compare with the link found later.
    const std::string linkAtLoss = linkStamp(devicePath);
    bool targetWasGone = false;
    bool otherDeviceNoted = false;
    while (waitUnlessStopping(reopenIntervalMs)) {
        if (!sameDeviceBack(targetWasGone, linkAtLoss)) {
            // Said at most once per loss: the path exists but is not taken as the same device.
            if (!otherDeviceNoted && QFileInfo::exists(QFile::decodeName(devicePath.c_str())))
                emit threadReport(Note, "leads to another device now; it is not probed, the receiver is awaited");
            otherDeviceNoted = otherDeviceNoted || QFileInfo::exists(QFile::decodeName(devicePath.c_str()));
            continue;
        }
        if (!openPort())
            continue;
        if (probe()) {
            wire::Bytes resume;
            {
                std::lock_guard<std::mutex> guard(portLock);
                resume = resumeFrame;
            }
            // An empty resume frame, when no voting was open, is refused by writeFrame and sends
            // nothing.
            writeFrame(resume);
            // Starts framing afresh once the probe reply has been thrown away.
            framer.reset();
            emit threadReport(Returned, QString());
            return true;
        }
        std::lock_guard<std::mutex> guard(portLock);
        // A failed probe closes the port before the next attempt.
        port.close();
    }
    return false;
}

// Before a lost slot's name is opened again: a device that has a name of its own must come back
// with it; else, when the name is a symlink, the link must have been made again if its device went
// away (the old link left behind now leads to whatever got the same device node, say a terminal).
bool connectionManager::sameDeviceBack(bool &targetWasGone, const std::string &linkAtLoss)
{
    if (!threadIdentity.empty())
        return SerialPort::identityOf(devicePath) == threadIdentity;
    if (linkAtLoss.empty())
        return true;
    if (!QFileInfo::exists(QFile::decodeName(devicePath.c_str()))) {
        targetWasGone = true;
        return false;
    }
    // A symlink whose target vanished must come back with a new stamp. One that never lost its
    // target is accepted even with the old stamp.
    return !(targetWasGone && linkStamp(devicePath) == linkAtLoss);
}

// Only a Lost link can be forgotten. stopPolling wakes recover's wait, so the thread ends and the
// slot returns to Free with its name and identities cleared.
bool connectionManager::forget()
{
    if (state != State::Lost)
        return false;
    stopPolling();
    qCWarning(linkLog).noquote() << "receiver on" << label << "forgotten; its"
                                 << (isMainDevice ? "main" : "extensive") << "role is free";
    connected = false;
    isMainDevice = false;
    deviceIndex = 0;
    state = State::Free;
    stopRequested = false;
    // Reports its thread queued before it ended are stale now.
    forgotten = true;
    device.clear();
    devicePath.clear();
    identity.clear();
    threadIdentity.clear();
    portNumber = -1;
    emit stateChanged();
    return true;
}

void connectionManager::onThreadReport(int report, const QString &detail)
{
    const bool asMain = wire::Role(role.load()) == wire::Role::Main;
    switch (report) {
    case Answered:
        state = State::Ready;
        connected = true;
        identity = detail;
        isMainDevice = asMain;
        deviceIndex = asMain ? 0 : 1;
        // A port number of 0 or less is passed on as 0.
        if (asMain)
            emit becameMain(portNumber > 0 ? portNumber : 0);
        qCInfo(linkLog).noquote() << (asMain ? "main" : "extensive") << "receiver on" << label;
        if (asMain)
            emit sendSignalToUi(0, "Main Device(1-400): " + label);
        else
            emit sendSignalToUi(2, "Extensive Device(401-800): " + label);
        // Detection no longer holds the window, so voting may have opened meanwhile.
        if (poll) {
            // poll supplies the current vote state; an open vote is sent to the new receiver.
            const PollView view = poll();
            if (view.open)
                writeOpenFrame(view.question.mode, view.question);
        }
        break;
    case NoReply:
        state = State::NoAnswer;
        problem = "no answer";
        qCWarning(linkLog).noquote() << label << "opened but did not answer the probe; not used";
        break;
    case OpenFailed:
        // A port that is not there is no news; one that is there but cannot be used is.
        state = QFileInfo::exists(device) ? State::Unavailable : State::Free;
        problem = detail;
        if (state == State::Unavailable)
            qCWarning(linkLog).noquote() << label << "cannot be used:" << detail;
        break;
    case LostDevice:
        // Reports queued before a forget are dropped, so a forgotten slot stays Free.
        if (forgotten)
            return;
        state = State::Lost;
        qCWarning(linkLog).noquote() << "receiver on" << label << "lost; waiting for it to come back";
        break;
    case Returned:
        if (forgotten)
            return;
        state = State::Ready;
        qCWarning(linkLog).noquote() << "receiver on" << label << "is back";
        break;
    case Stopped:
        state = State::Free;
        break;
    case Note:
        qCInfo(linkLog).noquote() << label << detail;
        return;
    case Health:
        if (!healthLinePending) {
            healthLinePending = true;
            // The first fault schedules one log a second later; later faults before then add
            // nothing, since logHealth reads the totals.
            QTimer::singleShot(1000, this, &connectionManager::logHealth);
        }
        return;
    }
    emit stateChanged();
    // detectionFinished comes only for reports that end a detection; Note and Health have already
    // returned.
    if (report == Answered || report == NoReply || report == OpenFailed || report == Stopped)
        emit detectionFinished(report == Answered);
}

QString connectionManager::statusText() const
{
    switch (state) {
    case State::Ready:
    case State::Lost: {
        const QString text = (isMainDevice ? "Main Device(1-400): " : "Extensive Device(401-800): ") + label;
        return state == State::Lost ? text + " lost" : text;
    }
    case State::NoAnswer:
    case State::Unavailable:
        return label + ": " + problem;
    case State::Free:
    case State::Detecting:
        break;
    }
    return QString();
}

connectionManager *connectionManager::receiverFor(const QList<connectionManager *> &links, int handset)
{
    // Handsets above 400 go to the extensive receiver: 401 picks the first connected link that is
    // not main.
    const bool extensive = handset > 400;
    for (connectionManager *link : links)
        if (link && link->connected && link->isMainDevice != extensive)
            return link;
    return nullptr;
}

QString connectionManager::programHandset(const QList<connectionManager *> &links, int number)
{
    // Range, connected receiver, Ready state and a written frame are checked in order; the first
    // to fail gives the reply.
    if (number < 1 || number > 800)
        return QString("Handset IDs run from 1 to 800; %1 was not sent").arg(number);
    const QString kind = number > 400 ? "extensive receiver (401-800)" : "main receiver (1-400)";
    connectionManager *link = receiverFor(links, number);
    if (!link)
        return QString("No %1 is connected; handset ID %2 was not sent").arg(kind).arg(number);
    if (link->state != State::Ready)
        return QString("The %1 on %2 is lost; handset ID %3 was not sent").arg(kind, link->label).arg(number);
    if (!link->writeFrame(wire::handsetId(number)))
        return QString("The %1 on %2 took nothing; handset ID %3 was not sent").arg(kind, link->label).arg(number);
    return QString("Handset ID %1 sent to the %2 on %3").arg(number).arg(kind, link->label);
}

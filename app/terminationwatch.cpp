#include "app/terminationwatch.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    // Only async-signal-safe work here: hand the number to the event loop.
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
}
} // namespace
#endif

#ifdef Q_OS_WIN
// Console close and Ctrl+C come through SetConsoleCtrlHandler on a thread of their own and take
// the same close path as the signals. Log-off and shutdown come as window messages (console
// control events never reach a program that has windows).
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace {
std::atomic<terminationWatch *> activeWatch {nullptr};
std::atomic<int> pendingSignal {0};
HANDLE closedEvent = nullptr; // set once the watch, and with it the console, has gone

void deliver(int number)
{
    terminationWatch *watch = activeWatch.load();
    if (!watch) {
        pendingSignal = number;
        return;
    }
    QMetaObject::invokeMethod(
        watch, [watch, number] { emit watch->terminationRequested(number); }, Qt::QueuedConnection);
}

BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        deliver(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        deliver(SIGTERM);
        // The process ends when this returns (and about 5 s after the event at the latest): give
        // the close path on the main thread the time there is.
        WaitForSingleObject(closedEvent, 4500);
        return TRUE;
    default:
        return FALSE;
    }
}

// Only translates: what to do is the gate's decision.
class sessionMessages : public QAbstractNativeEventFilter
{
public:
    explicit sessionMessages(terminationWatch *watch)
        : watch(watch)
    {
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            watch->sessionQuery();
            // Answered here: Qt 5's own answer first closes every window (its fallback session
            // management), which would start the close before the end is certain.
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION)
            watch->sessionEnd(msg->wParam != FALSE);
        return false;
    }

private:
    terminationWatch *watch;
};
sessionMessages *messageFilter = nullptr;
} // namespace
#endif

sessionEndGate::Step sessionEndGate::query()
{
    // Each window is asked in turn and presses may arrive in between: each query saves.
    if (phase == Phase::Closed)
        return Step::Nothing;
    phase = Phase::Saved;
    return Step::Save;
}

sessionEndGate::Step sessionEndGate::end(bool ending)
{
    if (phase == Phase::Closed)
        return Step::Nothing;
    if (ending) {
        // Also without a query first: a forced log-off sends only this.
        phase = Phase::Closed;
        return Step::Close;
    }
    if (phase == Phase::Running)
        return Step::Nothing;
    phase = Phase::Running;
    return Step::GoOn;
}

void terminationWatch::install()
{
#ifdef Q_OS_UNIX
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A closed terminal must not lose the presses of a console started from it.
    sigaction(SIGHUP, &action, nullptr);
#endif
#ifdef Q_OS_WIN
    if (closedEvent)
        return;
    closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

terminationWatch::terminationWatch(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    install();
    if (signalPipe[1] < 0)
        return;
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &terminationWatch::readSignal);
#endif
#ifdef Q_OS_WIN
    install();
    activeWatch = this;
    if (const int number = pendingSignal.exchange(0))
        deliver(number);
    if (QCoreApplication *app = QCoreApplication::instance()) {
        messageFilter = new sessionMessages(this);
        app->installNativeEventFilter(messageFilter);
    }
#endif
}

terminationWatch::~terminationWatch()
{
#ifdef Q_OS_UNIX
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
#endif
#ifdef Q_OS_WIN
    activeWatch = nullptr;
    if (messageFilter) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(messageFilter);
        delete messageFilter;
        messageFilter = nullptr;
    }
    if (closedEvent)
        SetEvent(closedEvent);
#endif
}

void terminationWatch::readSignal()
{
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    if (::read(signalPipe[1], &byte, 1) == 1)
        emit terminationRequested(byte);
#endif
}

void terminationWatch::sessionQuery()
{
    take(gate.query());
}

void terminationWatch::sessionEnd(bool ending)
{
    take(gate.end(ending));
}

void terminationWatch::take(sessionEndGate::Step step)
{
    switch (step) {
    case sessionEndGate::Step::Nothing:
        break;
    case sessionEndGate::Step::Save:
        emit saveRequested();
        break;
    case sessionEndGate::Step::Close:
        emit sessionEnding();
        break;
    case sessionEndGate::Step::GoOn:
        emit sessionEndCancelled();
        break;
    }
}

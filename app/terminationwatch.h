#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a normal close on the main thread, so a service manager or
// Ctrl+C ends the console through the same path as its "Close" button. On Windows the same holds
// for console close and Ctrl+C/Break (the number given is SIGINT or SIGTERM); the end of a Windows
// session (log-off, shutdown) saves first and closes only once it is certain.

#include <QObject>

class QSocketNotifier;

// What the console does at each of Windows' end-of-session messages. Every top-level window gets
// each message: the close happens once; a shutdown that another program cancels leaves the console
// running, and only a confirmed end closes it.
class sessionEndGate
{
public:
    enum class Step { Nothing, Save, Close, GoOn };
    // WM_QUERYENDSESSION: the session may end.
    Step query();
    // WM_ENDSESSION: it ends (true) or it was cancelled (false).
    Step end(bool ending);

private:
    enum class Phase { Running, Saved, Closed };
    Phase phase = Phase::Running;
};

class terminationWatch : public QObject
{
    Q_OBJECT
public:
    // Catches the signals from now on; call first thing in main. A signal caught before the
    // watch exists waits for it.
    static void install();

    explicit terminationWatch(QObject *parent = nullptr);
    ~terminationWatch() override;

    // The end-of-session messages, as Windows delivers them (its message filter calls these).
    void sessionQuery();
    void sessionEnd(bool ending);

signals:
    void terminationRequested(int signalNumber);
    // Receivers are called directly and must be done when they return: Windows may end the
    // process as soon as the message is answered.
    void saveRequested();
    void sessionEnding();
    void sessionEndCancelled();

private:
    void readSignal();
    void take(sessionEndGate::Step step);

    QSocketNotifier *notifier = nullptr;
    sessionEndGate gate;
};

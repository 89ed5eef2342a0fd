#pragma once
// The console as a process of its own, started on a profile folder prepared by the test, with its
// serial ports in a folder of the test's (receivers on pseudo-terminals). Its standard output
// and error are collected together. Run it inside scripts/netns: it listens for handsets.

#include <QByteArray>
#include <QProcess>
#include <QString>

class ConsoleProcess
{
public:
    // unprivileged: when the test runs as root, the console runs as user nobody, so that file
    // permissions apply to it (root ignores them); the folders it needs are opened up for that.
    ConsoleProcess(const QString &profileFolder, const QString &serialFolder, bool unprivileged = false);
    ~ConsoleProcess();
    Q_DISABLE_COPY(ConsoleProcess)

    // Starts and waits until the store has been opened; false with the output when it did not.
    bool start();
    // Waits until the output contains the text (true) or the time is up; the deadline allows for a
    // sanitized console on a busy machine and costs nothing when the text comes early.
    bool waitForOutput(const QString &text, int timeoutMs = 30000);
    QString output();
    bool isRunning() const { return process.state() == QProcess::Running; }
    void sendSignal(int number);
    // Waits for the end; true when it exited normally with status 0.
    bool finishedCleanly(int timeoutMs = 30000);
    // True when the test runs as root, so unprivileged consoles run as nobody.
    static bool dropsPrivileges();

private:
    QProcess process;
    QByteArray collected;
};

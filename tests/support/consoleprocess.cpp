/*
 * Runs the console binary as a child process for a test, with its profile, config and home folders
 * pointed at the test's folder, its serial folder set and Qt's offscreen platform chosen. Standard
 * output and error are merged. Every read is appended to `collected`, so `output()` and
 * `waitForOutput()` always see everything the console has printed since it started. When the test
 * runs as root and asks for it, the binary is started through setpriv as uid and gid 65534. The
 * destructor kills a console that is still running.
 */
#include "consoleprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// Lets user nobody into every folder from the root down to the given one.
void openUp(const QString &folder)
{
    // Walks upward from the folder, adding read and search rights for others to each directory;
    // the loop stops when cdUp fails or lands on the root, so the root itself is never changed.
    QDir dir(folder);
    do {
        QFile::setPermissions(dir.absolutePath(), QFile::permissions(dir.absolutePath()) | QFile::ExeOther |
                                                       QFile::ReadOther);
    } while (dir.cdUp() && !dir.isRoot());
}

} // namespace

ConsoleProcess::ConsoleProcess(const QString &profileFolder, const QString &serialFolder, bool unprivileged)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("USERPROFILE", profileFolder);
    env.insert("QUORIX_SERIAL_DIR", serialFolder);
    env.insert("HOME", profileFolder);
    env.insert("XDG_CONFIG_HOME", profileFolder + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Only a root test drops privileges; otherwise the unprivileged flag has no effect and the
    // binary runs directly.
    if (unprivileged && dropsPrivileges()) {
        openUp(profileFolder);
        openUp(serialFolder);
        openUp(QFileInfo(VANTIRO_BINARY).absolutePath());
        process.setProgram("setpriv");
        // setpriv sets real and effective uid and gid to 65534 and clears supplementary groups
        // before running the binary; "--" ends setpriv's own options.
        process.setArguments({"--reuid=65534", "--regid=65534", "--clear-groups", "--", VANTIRO_BINARY});
    } else {
        process.setProgram(VANTIRO_BINARY);
    }
}

ConsoleProcess::~ConsoleProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits up to 5 s so the killed child has ended before the QProcess member is destroyed.
        process.waitForFinished(5000);
    }
}

bool ConsoleProcess::dropsPrivileges()
{
    return ::geteuid() == 0;
}

bool ConsoleProcess::start()
{
    process.start();
    // Fails if the process has not started within 30 s, or if the text has not appeared within
    // waitForOutput's default of 30 s.
    return process.waitForStarted(30000) && waitForOutput("DB is openned!");
}

QString ConsoleProcess::output()
{
    // readAll drains QProcess's buffer, so `collected` is the only place that keeps earlier
    // output.
    collected += process.readAll();
    return QString::fromUtf8(collected);
}

bool ConsoleProcess::waitForOutput(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        // After the process has ended, one last read still catches its final lines before
        // deciding.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return output().contains(text);
        // Blocks at most 50 ms, so the deadline and the process state are checked often.
        process.waitForReadyRead(50);
    }
    return true;
}

void ConsoleProcess::sendSignal(int number)
{
    ::kill(pid_t(process.processId()), number);
}

bool ConsoleProcess::finishedCleanly(int timeoutMs)
{
    if (!process.waitForFinished(timeoutMs))
        return false;
    // Drains what was printed just before the exit, so output() holds it afterwards.
    output();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

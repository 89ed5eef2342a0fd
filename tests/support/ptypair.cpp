/*
 * Makes a pseudo-terminal for a serial port. It opens the master without blocking, then opens the
 * device side as `keeper` and makes it raw, then links <folder>/COM<n> to the device. Any failure
 * sets `problem` and closes both descriptors, so isValid turns false. write and read loop over the
 * non-blocking master, polling in slices of at most 50 ms until their deadline. closeMaster can be
 * called again and again, because it resets both descriptors to -1; after it, every loop returns
 * at once.
 */
#include "ptypair.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair(const QString &folder, int portNumber)
    : port(portNumber)
    , link(folder + "/COM" + QString::number(portNumber))
{
    // O_NONBLOCK makes read and write return EAGAIN instead of waiting; the loops below rely on
    // that and use poll for the waiting.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        problem = QString("cannot create a pseudo-terminal: ") + std::strerror(errno);
        closeMaster();
        return;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        problem = "no name for the pseudo-terminal";
        closeMaster();
        return;
    }
    device = QString::fromLocal8Bit(name);
    keeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keeper < 0) {
        problem = "cannot open " + device + ": " + std::strerror(errno);
        closeMaster();
        return;
    }
    // Raw from the start, so nothing written before the console configures the line is echoed.
    termios tio {};
    ::tcgetattr(keeper, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(keeper, TCSANOW, &tio);

    // An old link from an earlier run is removed first, because QFile::link does not overwrite an
    // existing file.
    QFile::remove(link);
    linked = QFile::link(device, link);
    if (!linked) {
        problem = "cannot make the link " + link;
        // closeMaster also closes `keeper`, so a failed link leaves no descriptors open.
        closeMaster();
    }
}

PtyPair::~PtyPair()
{
    closeMaster();
    // Only a link this object made is removed.
    if (linked)
        QFile::remove(link);
}

bool PtyPair::write(const QByteArray &bytes, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    int sent = 0;
    while (master >= 0 && sent < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        // EAGAIN means the terminal's buffer is full, so the code waits for room; other errors,
        // such as EIO after a hang-up, end the write.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        pollfd p {master, POLLOUT, 0};
        ::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
    }
    // False when the master was closed partway through.
    return sent == bytes.size();
}

QByteArray PtyPair::read(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray got;
    while (master >= 0 && got.size() < count) {
        got += readAvailable();
        // The result can hold more than count bytes, because readAvailable drains everything that
        // is there.
        if (got.size() >= count || deadline.hasExpired())
            break;
        pollfd p {master, POLLIN, 0};
        ::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
    }
    return got;
}

QByteArray PtyPair::readAvailable()
{
    QByteArray got;
    char buffer[4096];
    while (master >= 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        // 0, EAGAIN on an empty line and EIO after a hang-up all end the drain.
        if (n <= 0)
            break;
        got.append(buffer, int(n));
    }
    return got;
}

int PtyPair::queuedAtConsole() const
{
    int queued = 0;
    // FIONREAD on the device side counts bytes written by the master that no reader there has
    // taken yet; a failed call reads as 0.
    if (keeper < 0 || ::ioctl(keeper, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

void PtyPair::closeMaster()
{
    if (keeper >= 0)
        ::close(keeper);
    keeper = -1;
    if (master >= 0)
        ::close(master);
    master = -1;
}

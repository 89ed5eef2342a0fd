#include "link/serialport.h"

// The POSIX stand-in for the Windows serial API; a Windows build uses its own file instead.
#ifdef Q_OS_UNIX

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long a byte may wait for room in the line before it is dropped. The driver-level write
// time-out of 5000 ms is longer, so this is the limit that counts.
const int writeWaitMs = 1000;

bool speedFor(int baudRate, speed_t &speed)
{
    switch (baudRate) {
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    case 230400: speed = B230400; return true;
    default: return false;
    }
}

// Opens the device without sharing: the advisory lock is what also keeps out root (and a second
// open in this process), which TIOCEXCL alone lets through.
int openExclusive(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Raw 8-bit line at the given speed, as a Windows port is in binary mode: no echo, no line
// editing, no software flow control (it would swallow 0x11/0x13 inside vote chunks), no
// translation. Parity and stop bits stay as the port has them.
bool configureLine(int fd, speed_t speed)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_iflag &= ~(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    ::tcflush(fd, TCIOFLUSH);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // DTR on, RTS off. Pseudo-terminals have no modem lines, so the result is not checked.
    int line = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &line);
    line = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &line);
    // The tty layer's buffers are fixed (several KiB each way); there is no per-port size to set.
    return true;
}

} // namespace

SerialPort::~SerialPort()
{
    close();
}

QString SerialPort::deviceName(int portNumber)
{
    const QByteArray folder = qgetenv("QUORIX_SERIAL_DIR");
    if (!folder.isEmpty())
        return QFile::decodeName(folder) + "/COM" + QString::number(portNumber);
    const QString usb = "/dev/ttyUSB" + QString::number(portNumber);
    if (QFileInfo::exists(usb))
        return usb;
    return "/dev/ttyACM" + QString::number(portNumber);
}

bool SerialPort::open(int portNumber, int baudRate)
{
    if (isOpen)
        return true;
    speed_t speed;
    if (!speedFor(baudRate, speed))
        return false;
    handle = openExclusive(deviceName(portNumber));
    if (handle < 0)
        return false;
    if (::ioctl(handle, TIOCEXCL) != 0 || !configureLine(handle, speed)) {
        ::close(handle);
        handle = -1;
        return false;
    }
    isOpen = 1;
    return true;
}

bool SerialPort::close()
{
    if (isOpen && handle >= 0) {
        // The exclusive flag outlives this descriptor while anyone else holds the device open.
        ::ioctl(handle, TIOCNXCL);
        ::close(handle);
        isOpen = 0;
        handle = -1;
    }
    return true;
}

bool SerialPort::writeByte(unsigned char byte)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t written;
        do
            written = ::write(handle, &byte, 1);
        while (written < 0 && errno == EINTR);
        if (written == 1 || (written < 0 && errno != EAGAIN))
            return true;
        if (attempt == 0) {
            pollfd p { handle, POLLOUT, 0 };
            if (::poll(&p, 1, writeWaitMs) <= 0)
                return true;
        }
    }
    return true;
}

int SerialPort::write(const unsigned char *data, int length)
{
    if (!isOpen || handle < 0 || length <= 0)
        return 0;
    for (int i = 0; i < length; ++i)
        writeByte(data[i]);
    return length;
}

int SerialPort::bytesWaiting()
{
    if (!isOpen || handle < 0)
        return 0;
    int queued = 0;
    if (::ioctl(handle, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

int SerialPort::read(unsigned char *buffer, int capacity)
{
    if (!isOpen || handle < 0 || capacity <= 0)
        return 0;
    const int queued = bytesWaiting();
    if (queued <= 0)
        return 0;
    const ssize_t got = ::read(handle, buffer, queued < capacity ? queued : capacity);
    return got > 0 ? int(got) : 0;
}

bool SerialPort::probe(int portNumber)
{
    const int fd = openExclusive(deviceName(portNumber));
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

#endif // Q_OS_UNIX

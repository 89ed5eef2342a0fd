#include "serialport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

struct SerialPort::Platform
{
    int fd = -1;
    // A self-pipe: wake() writes a byte, so a waiting poll() returns whichever thread asked.
    int wakeRead = -1;
    int wakeWrite = -1;
};

namespace {

// How long a write may wait for room in the line before the rest is given up.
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

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Programs such as minicom announce a port they use with a UUCP lock file and no other lock; one whose
// owner still runs means the port is taken, even though the device itself would open.
std::string uucpLockHolder(const std::string &device)
{
    char resolved[4096];
    if (!::realpath(device.c_str(), resolved))
        return {};
    const char *base = std::strrchr(resolved, '/');
    base = base ? base + 1 : resolved;
    for (const char *folder : {"/var/lock", "/run/lock"}) {
        const std::string path = std::string(folder) + "/LCK.." + base;
        FILE *file = std::fopen(path.c_str(), "r");
        if (!file)
            continue;
        long pid = 0;
        char text[64] = {};
        const size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        if (got == 4 && std::strchr(text, '\n') == nullptr)
            std::memcpy(&pid, text, 4); // binary lock files hold a 4-byte pid
        else
            pid = std::strtol(text, nullptr, 10);
        if (pid > 0 && pid != long(::getpid()) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            return "busy: locked by process " + std::to_string(pid) + " (" + path + ")";
    }
    return {};
}

// Raw 8-bit line at the given speed, as a Windows port is in binary mode: no echo, no line
// editing, no software flow control (it would swallow 0x11/0x13 inside vote frames), no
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
    return true;
}

// USB-serial adapters hold received bytes up to 16 ms by default; low-latency mode hands them over at
// once. Only real serial drivers know the request; a refusal costs nothing but latency.
std::string askLowLatency(int fd)
{
#ifdef __linux__
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return {}; // not a serial driver (a pseudo-terminal): nothing to ask
    if (serial.flags & ASYNC_LOW_LATENCY)
        return "low-latency mode already on";
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0)
        return systemError("low-latency mode refused");
    return "low-latency mode on";
#else
    (void)fd;
    return {};
#endif
}

} // namespace

SerialPort::SerialPort()
    : platform(new Platform)
{
    int fds[2];
    if (::pipe(fds) == 0) {
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        platform->wakeRead = fds[0];
        platform->wakeWrite = fds[1];
    }
}

SerialPort::~SerialPort()
{
    close();
    if (platform->wakeRead >= 0)
        ::close(platform->wakeRead);
    if (platform->wakeWrite >= 0)
        ::close(platform->wakeWrite);
    delete platform;
}

std::string SerialPort::deviceName(int portNumber)
{
    const char *folder = std::getenv("QUORIX_SERIAL_DIR");
    const std::string number = std::to_string(portNumber);
    if (folder && *folder)
        return std::string(folder) + "/COM" + number;
    const std::string usb = "/dev/ttyUSB" + number;
    struct stat info {};
    if (::stat(usb.c_str(), &info) == 0)
        return usb;
    return "/dev/ttyACM" + number;
}

namespace {

std::vector<std::string> entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string resolved(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

const char *byIdFolder = "/dev/serial/by-id";

} // namespace

std::vector<SerialPort::Found> SerialPort::list()
{
    std::vector<Found> found;
    const char *folder = std::getenv("QUORIX_SERIAL_DIR");
    if (folder && *folder) {
        for (const std::string &name : entries(folder)) {
            if (name.size() < 4 || name.compare(0, 3, "COM") != 0
                || name.find_first_not_of("0123456789", 3) != std::string::npos || name.size() > 6)
                continue;
            const std::string device = std::string(folder) + "/" + name;
            if (!resolved(device).empty())
                found.push_back({name, device, std::atoi(name.c_str() + 3), ""});
        }
        std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.number < b.number; });
        return found;
    }
    std::vector<std::string> covered;
    for (const std::string &name : entries(byIdFolder)) {
        const std::string device = std::string(byIdFolder) + "/" + name;
        const std::string target = resolved(device);
        if (target.empty())
            continue;
        covered.push_back(target);
        found.push_back({device, device, -1, name});
    }
    for (const std::string &name : entries("/dev")) {
        const bool usb = name.compare(0, 6, "ttyUSB") == 0, acm = name.compare(0, 6, "ttyACM") == 0;
        if ((!usb && !acm) || name.size() == 6 || name.find_first_not_of("0123456789", 6) != std::string::npos)
            continue;
        const std::string device = "/dev/" + name;
        if (std::find(covered.begin(), covered.end(), resolved(device)) == covered.end())
            found.push_back({device, device, -1, ""});
    }
    return found;
}

namespace {

std::string firstLine(const std::string &file)
{
    std::string line;
    if (FILE *in = std::fopen(file.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, in))
            line = buffer;
        std::fclose(in);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// ttyUSB<n> and ttyACM<n> sit below a USB interface, which sits below the USB device that holds the
// serial number: "usb-VVVV_PPPP_SERIAL-ifNN", or empty when the device has no serial number (many
// cheap adapters), since then two of them could not be told apart.
std::string usbIdentity(const std::string &target, const std::string &sysRoot)
{
    const std::string name = target.substr(target.rfind('/') + 1);
    const bool usb = name.compare(0, 6, "ttyUSB") == 0, acm = name.compare(0, 6, "ttyACM") == 0;
    if ((!usb && !acm) || name.size() == 6 || name.find_first_not_of("0123456789", 6) != std::string::npos)
        return std::string();
    std::string dir = resolved(sysRoot + "/class/tty/" + name + "/device");
    std::string interfaceNumber;
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        if (interfaceNumber.empty())
            interfaceNumber = firstLine(dir + "/bInterfaceNumber");
        const std::string serial = firstLine(dir + "/serial");
        if (!serial.empty()) {
            std::string identity = "usb-" + firstLine(dir + "/idVendor") + "_" + firstLine(dir + "/idProduct") + "_" + serial;
            if (!interfaceNumber.empty())
                identity += "-if" + interfaceNumber;
            for (char &c : identity)
                if (c == ' ' || c == '/')
                    c = '_';
            return identity;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    return std::string();
}

} // namespace

std::string SerialPort::identityOf(const std::string &device, const std::string &sysRoot)
{
    const std::string target = resolved(device);
    if (target.empty())
        return std::string();
    for (const std::string &name : entries(byIdFolder))
        if (resolved(std::string(byIdFolder) + "/" + name) == target)
            return name;
    return usbIdentity(target, sysRoot);
}

bool SerialPort::open(int portNumber, int baudRate)
{
    return openPath(deviceName(portNumber), baudRate);
}

bool SerialPort::openPath(const std::string &device, int baudRate)
{
    if (openFlag)
        return true;
    speed_t speed;
    if (!speedFor(baudRate, speed)) {
        problem = "unsupported speed " + std::to_string(baudRate);
        return false;
    }
    problem = uucpLockHolder(device);
    if (!problem.empty())
        return false;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == EBUSY ? "busy: held exclusively by another program" : systemError(device);
        return false;
    }
    // Without sharing: the advisory lock also keeps out root and a second open in this program,
    // which TIOCEXCL alone lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = errno == EWOULDBLOCK ? "busy: locked by another program" : systemError("lock");
        ::close(fd);
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 || !configureLine(fd, speed)) {
        problem = systemError("line setup");
        ::close(fd);
        return false;
    }
    latencyNote = askLowLatency(fd);
    platform->fd = fd;
    problem.clear();
    lostFlag = false;
    openFlag = true;
    return true;
}

bool SerialPort::close()
{
    if (openFlag && platform->fd >= 0) {
        // The exclusive flag outlives this descriptor while anyone else holds the device open.
        ::ioctl(platform->fd, TIOCNXCL);
        ::close(platform->fd);
    }
    platform->fd = -1;
    openFlag = false;
    return true;
}

int SerialPort::write(const unsigned char *data, int length)
{
    if (!openFlag || length <= 0)
        return 0;
    int sent = 0;
    bool waited = false;
    while (sent < length) {
        const ssize_t n = ::write(platform->fd, data + sent, size_t(length - sent));
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if ((n < 0 && errno != EAGAIN) || waited)
            break;
        pollfd p {platform->fd, POLLOUT, 0};
        if (::poll(&p, 1, writeWaitMs) <= 0)
            break;
        waited = true;
    }
    return sent;
}

int SerialPort::bytesWaiting()
{
    if (!openFlag)
        return 0;
    int queued = 0;
    if (::ioctl(platform->fd, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

int SerialPort::read(unsigned char *buffer, int capacity)
{
    if (!openFlag || capacity <= 0)
        return 0;
    ssize_t got;
    do
        got = ::read(platform->fd, buffer, size_t(capacity));
    while (got < 0 && errno == EINTR);
    if (got < 0 && errno != EAGAIN)
        lostFlag = true; // EIO: the device is gone
    return got > 0 ? int(got) : 0;
}

SerialPort::Wait SerialPort::waitForBytes(int timeoutMs)
{
    pollfd fds[2] = {{platform->fd, POLLIN, 0}, {platform->wakeRead, POLLIN, 0}};
    if (!openFlag)
        fds[0].fd = -1; // still waits for wake() or the timeout
    int ready;
    do
        ready = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (fds[1].revents & POLLIN) {
        unsigned char drain[64];
        while (::read(platform->wakeRead, drain, sizeof drain) > 0) {
        }
        return Wait::Woken;
    }
    if (!openFlag)
        return Wait::Closed;
    // A hung-up line may still hold the last bytes it received: those come first.
    const bool hungUp = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
    if ((fds[0].revents & POLLIN) && (!hungUp || bytesWaiting() > 0))
        return Wait::Bytes;
    if (hungUp) {
        lostFlag = true;
        return Wait::Lost;
    }
    return Wait::Timeout;
}

void SerialPort::wake()
{
    const unsigned char byte = 1;
    if (platform->wakeWrite >= 0 && ::write(platform->wakeWrite, &byte, 1) < 0) {
        // A full pipe already holds a wake-up.
    }
}

// The receiver link on real pseudo-terminals: the serial port, the frames as they arrive at the
// far end, decoding, the polling thread, and detection from the main window.

#include <QAction>
#include <QCommandLinkButton>
#include <QDesktopWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <termios.h>
#include <thread>

#include "app/home.h"
#include "app/receiverspanel.h"
#include "app/state.h"
#include "app/terminationwatch.h"
#include "dialogs/receiverports.h"
#include "boxanswerer.h"
#include "logcapture.h"
#include "link/connectionmanager.h"
#include "link/core/serialport.h"
#include "link/receiverscan.h"
#include "ptypair.h"
#include "receiverstub.h"
#include "testprofile.h"

namespace {

// One vote chunk as a receiver sends it for a handset it serves.
QByteArray chunk(int handset, int value)
{
    QByteArray bytes(5, '\0');
    bytes[0] = char(handset >> 4);
    bytes[1] = char(handset & 0x0F);
    bytes[4] = char(value);
    return bytes;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Writes each step's bytes to the console's side after its delay, from a thread of its own with
// absolute deadlines, so that spacing of microseconds holds while the test thread takes votes.
struct Step
{
    QByteArray bytes;
    int delayUs; // after the previous step
};

// Returns false when the machine broke the spacing across the framer's idle gap: a pause meant to
// be shorter came out longer, or one meant to be longer came out shorter.
bool playSteps(PtyPair &pty, const QList<Step> &steps)
{
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const qint64 gapUs = qint64(wire::Framer::idleGapMs) * 1000;
    qint64 lastUs = -1;
    bool kept = true;
    for (const Step &step : steps) {
        next.tv_nsec += long(step.delayUs) * 1000;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        pty.write(step.bytes, 1000);
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 nowUs = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        if (lastUs >= 0 && (step.delayUs < gapUs) != (nowUs - lastUs < gapUs))
            kept = false;
        lastUs = nowUs;
    }
    return kept;
}

// Frames for the given receiver numbers (value: number mod 100), and the votes they give.
QByteArray framesFor(const QList<int> &numbers)
{
    QByteArray bytes;
    for (int n : numbers)
        bytes += chunk(n, n % 100);
    return bytes;
}

QStringList votesFor(const QList<int> &numbers, int offset, int mode)
{
    QStringList votes;
    for (int n : numbers)
        votes << QString("%1,%2,%3").arg(n + offset).arg(n % 100).arg(mode);
    return votes;
}

// The bytes cut into pieces of the given sizes (cycled), each after delayUs.
QList<Step> cut(const QByteArray &bytes, const QList<int> &sizes, int delayUs)
{
    QList<Step> steps;
    for (int at = 0, i = 0; at < bytes.size(); ++i) {
        const int size = sizes[i % sizes.size()];
        steps.append({bytes.mid(at, size), delayUs});
        at += size;
    }
    return steps;
}

QList<int> numbers(int first, int count)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list << first + i * 7 % 400;
    return list;
}

template <typename T>
T *child(QObject &parent, const char *name)
{
    T *found = parent.findChild<T *>(name);
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// The scan that home starts, once it has finished.
bool scanFinished(home &window)
{
    auto *scan = window.findChild<receiverScan *>();
    return scan && !scan->isRunning();
}

connectionManager *slotOnPort(int portNumber)
{
    for (connectionManager *link : receiverLinks)
        if (link->connected && link->portNumber == portNumber)
            return link;
    return nullptr;
}

int connectedSlots()
{
    int count = 0;
    for (connectionManager *link : receiverLinks)
        count += link->connected;
    return count;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

// Takes a link's votes on the main thread, the way the main window and the store do.
class VoteCollector : public QObject
{
    Q_OBJECT
public:
    // countEmissions: also count on the emitting thread, so a test can tell emitted from
    // delivered; only while the polling thread has not started yet.
    explicit VoteCollector(connectionManager *link, bool countEmissions = false)
    {
        connect(link, &connectionManager::sendRemoteCommand, this, &VoteCollector::take);
        if (countEmissions)
            connect(link, &connectionManager::sendRemoteCommand, this, [this](int, int, int) { ++emitted; },
                    Qt::DirectConnection);
    }

    QStringList votes;
    bool allOnMainThread = true;
    std::atomic<int> emitted {0};

public slots:
    void take(int handset, int value, int mode)
    {
        votes << QString("%1,%2,%3").arg(handset).arg(value).arg(mode);
        allOnMainThread = allOnMainThread && QThread::currentThread() == thread();
    }
};

class tst_link : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void portNames();
    void usbSerialNumberIdentity_data();
    void usbSerialNumberIdentity();
    void openAndClosedPortResults();
    void lineSettings();
    void readTakesAtMostCapacity();
    void openIsExclusive();
    void waitForBytes();

    void framesOnTheWire_data();
    void framesOnTheWire();

    void byteArrival_data();
    void byteArrival();
    void votesArriveQueuedInOrder();
    void queuedBurstGivesEveryFrame();
    void randomBurstsKeepPolling();
    void stopJoinsPromptly();

    void detection_data();
    void detection();
    void receiverPortsSetting();
    void receiverPortsDialog();
    void receiversPanelListsEveryPort();
    void handsetIdsByRole();
    void handsetIdNoticeWholeAndAside_data();
    void handsetIdNoticeWholeAndAside();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void reconnectSkipsHeldPorts();
    void backUnderAnotherName_data();
    void backUnderAnotherName();
    void forgetReleasesTheRole();
    void staleLinkIsNotTheReceiver();
    void shutdownStopsReceivers();
    void sessionEndReadsTheStopPause();
    void closingDuringDetectionEndsTheScan();

private:
    std::unique_ptr<QTemporaryDir> serialDir;
    QString folder() const { return serialDir->path(); }
};

void tst_link::init()
{
    serialDir.reset(new QTemporaryDir);
    QVERIFY(serialDir->isValid());
    qputenv("QUORIX_SERIAL_DIR", folder().toLocal8Bit());
}

void tst_link::cleanup()
{
    qunsetenv("QUORIX_SERIAL_DIR");
    serialDir.reset();
}

void tst_link::portNames()
{
    QCOMPARE(QString::fromStdString(SerialPort::deviceName(3)), folder() + "/COM3");
    qunsetenv("QUORIX_SERIAL_DIR");
    const QString usb = "/dev/ttyUSB3";
    QCOMPARE(QString::fromStdString(SerialPort::deviceName(3)),
             QFileInfo::exists(usb) ? usb : QString("/dev/ttyACM3"));
}

void tst_link::usbSerialNumberIdentity_data()
{
    // A fake sysfs: the tty's "device" link leads into the USB device's folder as on a real system
    // (usb-serial: tty folder below the interface; cdc-acm: the interface itself).
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("deviceLink"); // below devices/usb1, "" for no tty folder in sysfs
    QTest::addColumn<QString>("serial");     // of the USB device, "" for none
    QTest::addColumn<QString>("identity");
    QTest::newRow("ttyUSB") << "ttyUSB0" << "1-2/1-2:1.0/ttyUSB0" << "A50285BI" << "usb-0403_6001_A50285BI-if00";
    QTest::newRow("second port of the same adapter")
        << "ttyUSB3" << "1-2/1-2:1.1/ttyUSB3" << "A50285BI" << "usb-0403_6001_A50285BI-if01";
    QTest::newRow("ttyACM") << "ttyACM1" << "1-3/1-3:1.0" << "0001 X" << "usb-0403_6001_0001_X-if00";
    QTest::newRow("no serial number") << "ttyUSB1" << "1-4/1-4:1.0/ttyUSB1" << "" << "";
    QTest::newRow("not a USB tty") << "ttyS0" << "serial8250/ttyS0" << "" << "";
    QTest::newRow("not in sysfs") << "ttyUSB9" << "" << "" << "";
}

// Where no by-id name exists, a USB receiver is still known by its serial number.
void tst_link::usbSerialNumberIdentity()
{
    QFETCH(QString, tty);
    QFETCH(QString, deviceLink);
    QFETCH(QString, serial);
    QFETCH(QString, identity);
    QTemporaryDir root;
    const QString sys = root.path() + "/sys", usb = sys + "/devices/usb1";
    QVERIFY(QDir().mkpath(root.path() + "/dev"));
    QFile node(root.path() + "/dev/" + tty);
    QVERIFY(node.open(QIODevice::WriteOnly));
    auto write = [](const QString &file, const QString &text) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write((text + "\n").toUtf8()) > 0;
    };
    if (!deviceLink.isEmpty()) {
        QVERIFY(QDir().mkpath(usb + "/" + deviceLink));
        QVERIFY(QDir().mkpath(sys + "/class/tty/" + tty));
        QVERIFY(QFile::link(usb + "/" + deviceLink, sys + "/class/tty/" + tty + "/device"));
        const QString device = usb + "/" + deviceLink.section('/', 0, 0);
        QVERIFY(write(device + "/idVendor", "0403") && write(device + "/idProduct", "6001"));
        if (!serial.isEmpty())
            QVERIFY(write(device + "/serial", serial));
        const QString interface = usb + "/" + deviceLink.section('/', 0, 1);
        if (interface.contains(':'))
            QVERIFY(write(interface + "/bInterfaceNumber", "0" + interface.section('.', -1)));
    }
    // Through a link, as a receiver ports entry may name it.
    QVERIFY(QFile::link(node.fileName(), root.path() + "/receiver"));
    QCOMPARE(QString::fromStdString(SerialPort::identityOf(QString(root.path() + "/receiver").toStdString(), sys.toStdString())),
             identity);
}

void tst_link::openAndClosedPortResults()
{
    SerialPort port;
    unsigned char buffer[8];
    const unsigned char byte = 0x41;
    QVERIFY(!port.open(4, 115200));
    QVERIFY(!port.lastError().empty());
    QCOMPARE(port.write(&byte, 1), 0);
    QCOMPARE(port.bytesWaiting(), 0);
    QCOMPARE(port.read(buffer, 8), 0);
    QVERIFY(port.close());

    PtyPair pty(folder(), 4);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    QVERIFY(!port.open(4, 12345));
    QVERIFY(port.open(4, 115200));
    QVERIFY(port.open(4, 115200));
    QCOMPARE(port.read(buffer, 8), 0);
    QCOMPARE(port.write(&byte, 0), 0);
    QCOMPARE(port.write(&byte, -1), 0);
    QCOMPARE(port.write(&byte, 1), 1);
    QCOMPARE(pty.read(2, 300), QByteArray("A"));
    QVERIFY(port.close());
    QVERIFY(port.close());
    QCOMPARE(port.write(&byte, 1), 0);
    // By name as well as by number.
    QVERIFY(port.openPath(pty.devicePath().toStdString(), 115200));
    QCOMPARE(port.write(&byte, 1), 1);
    QCOMPARE(pty.read(2, 300), QByteArray("A"));
}
void tst_link::lineSettings()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    // The port's own parity and stop bits survive; everything else becomes a raw 8-bit line.
    termios before {};
    QCOMPARE(tcgetattr(pty.masterFd(), &before), 0);
    before.c_cflag |= PARODD | CSTOPB;
    before.c_iflag |= IXON | ICRNL;
    before.c_lflag |= ICANON | ECHO;
    QCOMPARE(tcsetattr(pty.masterFd(), TCSANOW, &before), 0);

    SerialPort port;
    QVERIFY(port.open(1, 115200));
    termios after {};
    QCOMPARE(tcgetattr(pty.masterFd(), &after), 0);
    QCOMPARE(after.c_cflag & CSIZE, tcflag_t(CS8));
    // A pseudo-terminal clears PARENB (and forces CS8) by itself, so only these two can show it.
    QCOMPARE(after.c_cflag & (PARODD | CSTOPB), tcflag_t(PARODD | CSTOPB));
    QCOMPARE(cfgetispeed(&after), speed_t(B115200));
    QCOMPARE(cfgetospeed(&after), speed_t(B115200));
    QCOMPARE(after.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));
    QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(after.c_oflag & OPOST, tcflag_t(0));

    // Bytes that a cooked line would swallow or translate arrive as sent, and nothing echoes.
    const QByteArray awkward = QByteArray::fromHex("110d130a037f00ff");
    QVERIFY(pty.write(awkward));
    QTRY_COMPARE(port.bytesWaiting(), awkward.size());
    unsigned char buffer[16];
    QCOMPARE(port.read(buffer, 16), awkward.size());
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), awkward.size()), awkward);
    QCOMPARE(pty.read(1, 100), QByteArray());
}

void tst_link::readTakesAtMostCapacity()
{
    PtyPair pty(folder(), 2);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    QVERIFY(pty.write("stale bytes before the open"));
    QTRY_VERIFY(pty.queuedAtConsole() > 0);
    SerialPort port;
    QVERIFY(port.open(2, 115200));
    // Opening purges whatever was queued before.
    QCOMPARE(port.bytesWaiting(), 0);

    QByteArray forty;
    for (int i = 0; i < 40; ++i)
        forty.append(char(i));
    QVERIFY(pty.write(forty));
    QTRY_COMPARE(port.bytesWaiting(), 40);
    unsigned char buffer[64];
    QCOMPARE(port.read(buffer, 30), 30);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 30), forty.left(30));
    QCOMPARE(port.bytesWaiting(), 10);
    QCOMPARE(port.read(buffer, 30), 10);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 10), forty.mid(30));
    QCOMPARE(port.read(buffer, 30), 0);
}

void tst_link::openIsExclusive()
{
    PtyPair pty(folder(), 3);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    // Another process tries the port with this same code (see main()); as root TIOCEXCL alone
    // would let it in.
    auto otherProcess = [this] {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--try-port", folder(), "3"});
        return child.waitForFinished(10000) ? child.exitCode() : -1;
    };
    SerialPort holder;
    QVERIFY(holder.open(3, 115200));

    // The one who cannot have it is told why.
    SerialPort second;
    QVERIFY(!second.open(3, 115200));
    QVERIFY2(QString::fromStdString(second.lastError()).startsWith("busy"), second.lastError().c_str());
    QCOMPARE(otherProcess(), 0);

    // Closing gives the port back, to this process and to others.
    holder.close();
    QVERIFY(second.open(3, 115200));
    second.close();
    QCOMPARE(otherProcess(), 1);
}

void tst_link::waitForBytes()
{
    PtyPair pty(folder(), 2);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    SerialPort port;
    QCOMPARE(port.waitForBytes(0), SerialPort::Wait::Closed);
    QVERIFY(port.open(2, 115200));
    QCOMPARE(port.waitForBytes(20), SerialPort::Wait::Timeout);
    QVERIFY(pty.write("ab"));
    QCOMPARE(port.waitForBytes(5000), SerialPort::Wait::Bytes);
    unsigned char buffer[8];
    QCOMPARE(port.read(buffer, 8), 2);

    // A wake-up from another thread ends a wait without limit; one that came first ends the next.
    std::thread waker([&port] { port.wake(); });
    QCOMPARE(port.waitForBytes(-1), SerialPort::Wait::Woken);
    waker.join();
    port.wake();
    QCOMPARE(port.waitForBytes(-1), SerialPort::Wait::Woken);
    QCOMPARE(port.waitForBytes(0), SerialPort::Wait::Timeout);

    // The far end going away is a loss, not bytes, and stays so until the next open.
    QVERIFY(!port.isLost());
    pty.closeMaster();
    QCOMPARE(port.waitForBytes(5000), SerialPort::Wait::Lost);
    QCOMPARE(port.read(buffer, 8), 0);
    QCOMPARE(port.waitForBytes(5000), SerialPort::Wait::Lost);
    QVERIFY(port.isLost());
}
void tst_link::framesOnTheWire_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("argument");
    QTest::addColumn<int>("choices");
    QTest::addColumn<int>("minVal");
    QTest::addColumn<int>("maxVal");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("handset id 5") << "id" << 5 << 0 << 0 << 0 << QByteArray::fromHex("6580e5");
    QTest::newRow("handset id 291") << "id" << 291 << 0 << 0 << 0 << QByteArray::fromHex("6392f1");
    QTest::newRow("handset id 401 on slot 1") << "id" << 401 << 0 << 0 << 0 << QByteArray::fromHex("6180e1");
    QTest::newRow("open mode 0, 4 choices") << "open" << 0 << 4 << 0 << 0 << QByteArray::fromHex("5284d65a80da");
    QTest::newRow("open mode 1, 6 choices") << "open" << 1 << 6 << 0 << 0 << QByteArray::fromHex("5286d45a81db");
    // Past 15 choices the third byte keeps its D high nibble, unlike the general check byte.
    QTest::newRow("open mode 0, 20 choices") << "open" << 0 << 20 << 0 << 0 << QByteArray::fromHex("5294d65a80da");
    QTest::newRow("open mode 2, 100 choices")
        << "open" << 2 << 100 << 7 << 9 << QByteArray::fromHex("5380d354e4b05a82d8");
    QTest::newRow("open mode 3, limits 1 and 10")
        << "open" << 3 << 4 << 1 << 10 << QByteArray::fromHex("5381d2548ade5a82d8");
    QTest::newRow("open unknown mode") << "open" << 7 << 4 << 1 << 10 << QByteArray();
    QTest::newRow("stop") << "stop" << 0 << 0 << 0 << 0 << QByteArray::fromHex("5b80db");
}

void tst_link::framesOnTheWire()
{
    QFETCH(QString, action);
    QFETCH(int, argument);
    QFETCH(int, choices);
    QFETCH(int, minVal);
    QFETCH(int, maxVal);
    QFETCH(QByteArray, frame);

    TestProfile profile;
    ActiveQuestion question;
    question.choices = choices;
    question.minVal = minVal;
    question.maxVal = maxVal;
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager *link = receiverLinks[1];
    QVERIFY(link->port.open(1, 115200));

    if (action == "id")
        link->sendHandsetId(argument);
    else if (action == "open")
        link->writeOpenFrame(argument, question);
    else
        link->writeStopFrame();

    QCOMPARE(pty.read(frame.size() + 1, 300).toHex(' '), frame.toHex(' '));
    if (action == "open")
        QCOMPARE(link->openMode.load(), argument);
}


void tst_link::byteArrival_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("votes");

    const int main = int(wire::Role::Main);
    const QList<int> twenty = numbers(1, 20);
    const QByteArray stream = framesFor(twenty);
    const QStringList expected = votesFor(twenty, 0, 1);

    QTest::newRow("whole chunks") << main << cut(stream, {5}, 2000) << expected;
    QTest::newRow("2-6 chunks per write") << main << cut(stream, {10, 15, 20, 25, 30}, 3000) << expected;
    QTest::newRow("split 3+2") << main << cut(stream, {3, 2}, 1000) << expected;
    QTest::newRow("split 1+1+1+1+1") << main << cut(stream, {1}, 1000) << expected;
    QTest::newRow("bytes 87 us apart") << main << cut(stream, {1}, 87) << expected;
    // A USB adapter hands over what came in each 16 ms: odd pieces, frames cut anywhere.
    QTest::newRow("16 ms batches") << main << cut(stream, {11, 7, 13, 9}, 16000) << expected;
    QTest::newRow("split 2+3 at the USB latency") << main << cut(stream, {2, 3}, 16000) << expected;

    // Noise of 1-4 bytes, each after a pause, between whole frames; and a 5-byte noise frame
    // naming handset 4095, which no main receiver serves.
    QList<Step> noisy;
    QRandomGenerator random(77);
    for (int n : twenty) {
        QByteArray noise(int(random.bounded(1, 5)), Qt::Uninitialized);
        for (char &c : noise)
            c = char(random.bounded(256));
        noisy << Step {noise, 40000} << Step {chunk(n, n % 100), 40000};
    }
    noisy << Step {QByteArray::fromHex("ff0f000001"), 40000};
    QTest::newRow("noise between frames") << main << noisy << expected;

    // A chunk longer than a frame, alone: its first five bytes, as before.
    QList<Step> six;
    for (int n : twenty.mid(0, 5))
        six << Step {chunk(n, n % 100) + char(0x77), 40000};
    QTest::newRow("a 6-byte chunk") << main << six << votesFor(twenty.mid(0, 5), 0, 1);

    // Burst traffic, 1-3 ms between writes (well under the 25 ms gap), after five clean frames.
    // Each row: every press that no noise touches is stored with its own handset and value, and no
    // master-remote command appears that nobody pressed.
    QList<Step> trailed;
    for (int n : twenty)
        trailed << Step {chunk(n, n % 100) + char(0x0D), 10000};
    QTest::newRow("6-byte chunks 10 ms apart") << main << trailed << expected;
    for (Step &step : trailed)
        step.delayUs = 2000;
    QTest::newRow("6-byte chunks 2 ms apart") << main << trailed << expected;

    QList<Step> strays;
    for (int i = 0; i < twenty.size(); ++i) {
        strays << Step {chunk(twenty[i], twenty[i] % 100), 3000};
        if (i == 6 || i == 13)
            strays << Step {QByteArray(1, char(0x07)), 1000};
    }
    QTest::newRow("stray byte 1 ms after frames 7 and 14") << main << strays << expected;

    QList<Step> burstNoise;
    QRandomGenerator burstRandom(2312);
    for (int i = 0; i < twenty.size(); ++i) {
        if (i >= 5) {
            QByteArray noise(int(burstRandom.bounded(1, 5)), Qt::Uninitialized);
            for (char &c : noise)
                c = char(burstRandom.bounded(256));
            burstNoise << Step {noise, 1000};
        }
        burstNoise << Step {chunk(twenty[i], twenty[i] % 100), 2000};
    }
    QTest::newRow("1-4 noise bytes between frames") << main << burstNoise << expected;

    // A byte inside frame 10 costs that frame only.
    QList<Step> inside;
    for (int i = 0; i < twenty.size(); ++i) {
        QByteArray bytes = chunk(twenty[i], twenty[i] % 100);
        if (i == 9)
            bytes.insert(2, char(0x5A));
        inside << Step {bytes, 2000};
    }
    QStringList withoutTenth = expected;
    withoutTenth.removeAt(9);
    QTest::newRow("noise inside a frame") << main << inside << withoutTenth;

    // Zero bytes (a line break reads as 00) before handset 1's frame could read as the master
    // remote's; a real master press in step is kept.
    QList<Step> zeros;
    for (int n : twenty.mid(0, 6))
        zeros << Step {chunk(n, n % 100), 2000};
    zeros << Step {QByteArray(3, '\0'), 1000} << Step {chunk(1, 3), 1000} << Step {chunk(0, 5), 2000};
    for (int n : twenty.mid(6, 4))
        zeros << Step {chunk(n, n % 100), 2000};
    QTest::newRow("zero bytes before a low handset; a real master press")
        << main << zeros
        << votesFor(twenty.mid(0, 6), 0, 1) + QStringList {"1,3,1", "0,5,1"} + votesFor(twenty.mid(6, 4), 0, 1);

    // An extensive receiver's numbers 1-400 are handsets 401-800; 0 and 401 are nobody's.
    const QList<int> upper = {1, 17, 399, 400};
    QTest::newRow("extensive receiver, out-of-range numbers dropped")
        << int(wire::Role::Extensive)
        << cut(chunk(0, 5) + framesFor(upper.mid(0, 2)) + chunk(401, 5) + framesFor(upper.mid(2)), {3, 4}, 500)
        << votesFor(upper, 400, 1);
}

void tst_link::byteArrival()
{
    QFETCH(int, role);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, votes);

    // The rows are about timing: a run in which a busy machine moved a pause across the idle gap
    // says nothing about the framer, and is played again.
    for (int attempt = 1;; ++attempt) {
        PtyPair pty(folder(), 1);
        QVERIFY2(pty.isValid(), qPrintable(pty.error()));
        connectionManager link;
        QVERIFY(link.port.open(1, 115200));
        link.openMode = 1;
        VoteCollector collector(&link);
        link.startPolling(wire::Role(role));
        bool spacingKept = true;
        std::thread writer([&] { spacingKept = playSteps(pty, steps); });
        // Compared whole below, after the writer is joined whatever happened.
        static_cast<void>(QTest::qWaitFor([&] { return collector.votes.size() >= votes.size(); }, 10000));
        writer.join();
        // Whatever is still pending can only be stray bytes: nothing more may turn into a vote.
        QTRY_VERIFY(pty.queuedAtConsole() == 0);
        QTest::qWait(2 * wire::Framer::idleGapMs);
        link.stopPolling();
        QCoreApplication::sendPostedEvents();
        if (collector.votes != votes && !spacingKept && attempt < 5) {
            qInfo("attempt %d: the machine broke the spacing; played again", attempt);
            continue;
        }
        QCOMPARE(collector.votes, votes);
        break;
    }
}
void tst_link::votesArriveQueuedInOrder()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    VoteCollector collector(&link, true);
    link.startPolling(wire::Role::Main);

    // The main thread takes no events meanwhile: the votes must wait for it, queued.
    QStringList expected;
    for (int i = 1; i <= 20; ++i) {
        QVERIFY(pty.write(chunk(i * 13, i % 10)));
        expected << QString("%1,%2,0").arg(i * 13).arg(i % 10);
        QDeadlineTimer deadline(20000);
        while (collector.emitted < i && !deadline.hasExpired())
            QThread::msleep(1);
        QCOMPARE(collector.emitted.load(), i);
    }
    QVERIFY(collector.votes.isEmpty());
    QTRY_COMPARE(collector.votes, expected);
    QVERIFY(collector.allOnMainThread);
    link.stopPolling();
    QVERIFY(link.isFinished());
}


void tst_link::queuedBurstGivesEveryFrame()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    VoteCollector collector(&link);

    // 800 frames queued before the thread looks: every one is a vote, in order.
    QList<int> many;
    for (int i = 0; i < 800; ++i)
        many << (i * 37) % 401;
    const QByteArray burst = framesFor(many);
    QVERIFY(pty.write(burst));
    QTRY_COMPARE(pty.queuedAtConsole(), burst.size());

    link.openMode = 2;
    link.startPolling(wire::Role::Main);
    QTRY_COMPARE(collector.votes.size(), many.size());
    link.stopPolling();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(collector.votes, votesFor(many, 0, 2));
    QCOMPARE(link.outOfRange.load(), quint64(0));
    QCOMPARE(link.strayBytes.load(), quint64(0));
}
void tst_link::randomBurstsKeepPolling()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    link.writeOpenFrame(2, ActiveQuestion());
    QCOMPARE(pty.read(9, 1000).size(), 9);
    VoteCollector collector(&link);
    link.startPolling(wire::Role::Main);

    QRandomGenerator random(20240611);
    int total = 0;
    while (total < 256 * 1024) {
        QByteArray noise(int(random.bounded(1, 2000)), '\0');
        for (char &c : noise)
            c = char(random.bounded(256));
        QVERIFY(pty.write(noise));
        total += noise.size();
    }
    // The queue count reads 0 whenever the reader catches up, even while the terminal
    // still holds bytes it has yet to hand over, so wait until it stays 0. A slow machine
    // may take its time: only a queue that stops shrinking is a fault.
    int queued = pty.queuedAtConsole();
    for (int idle = 0, quiet = 0; quiet < 10 && idle < 500; ++idle) {
        QTest::qWait(20);
        const int now = pty.queuedAtConsole();
        if (now < queued)
            idle = 0;
        quiet = now == 0 ? quiet + 1 : 0;
        queued = now;
    }
    QVERIFY2(queued == 0, qPrintable(QString("%1 bytes left unread for 10 s; polling thread %2, %3 votes so far")
                                         .arg(queued)
                                         .arg(link.isRunning() ? "running" : "ended")
                                         .arg(collector.votes.size())));

    // Still polling and decoding afterwards.
    QVERIFY(pty.write(chunk(321, 42)));
    QTRY_COMPARE(collector.votes.value(collector.votes.size() - 1), QString("321,42,2"));
    link.stopPolling();
    QCoreApplication::sendPostedEvents();

    // Every vote came from a read of at least five bytes, so there are at most total/5.
    QVERIFY(collector.votes.size() <= total / 5 + 1);
    QVERIFY(link.outOfRange > 0);
    for (const QString &vote : collector.votes) {
        const QStringList parts = vote.split(',');
        QVERIFY2(parts[1].toInt() >= 0 && parts[1].toInt() <= 127 && parts[2] == "2", qPrintable(vote));
        QVERIFY2(parts[0].toInt() >= 0 && parts[0].toInt() <= 400, qPrintable(vote));
    }
}


void tst_link::stopJoinsPromptly()
{
    // An idle thread blocks in its wait, a lost one between attempts to reopen: stopping ends
    // either at once, and neither spins meanwhile.
    for (const bool lose : {false, true}) {
        ReceiverStub receiver(folder(), 2);
        QVERIFY2(receiver.pty().isValid(), qPrintable(receiver.pty().error()));
        connectionManager link;
        QVERIFY(link.port.open(2, 115200));
        VoteCollector collector(&link);
        QSignalSpy changes(&link, &connectionManager::stateChanged);
        link.startPolling(wire::Role::Main);
        QVERIFY(receiver.pty().write(chunk(7, 1) + QByteArray::fromHex("0102")));
        QTRY_COMPARE(collector.votes, QStringList {"7,1,0"});
        if (lose) {
            receiver.disappear();
            QVERIFY(changes.wait());
            QCOMPARE(link.state, connectionManager::State::Lost);
        }
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(500);
        const double cpuUsed = processCpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.1, qPrintable(QString("%1 s of CPU in 0.5 s").arg(cpuUsed)));

        // Commands to a vanished receiver neither block nor fail loudly.
        link.writeStopFrame();
        QElapsedTimer clock;
        clock.start();
        link.stopPolling();
        QVERIFY(link.isFinished());
        // A thread that missed the wake-up would block for good; a busy machine only slows the join.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString("stopping took %1 ms").arg(clock.elapsed())));
        QCOMPARE(collector.votes, QStringList {"7,1,0"});
        QCOMPARE(link.strayBytes.load(), quint64(2));
    }
}

void tst_link::detection_data()
{
    QTest::addColumn<QList<int>>("answering");
    QTest::addColumn<QList<int>>("late");   // answer 150 ms after the probe
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QList<int>>("held");   // opened by another program first
    QTest::addColumn<QString>("status");
    // Per slot: "port:deviceIndex:main", for the connected slots in order.
    QTest::addColumn<QStringList>("links");
    // Per port with a device: the probe it received.
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<int>("mainPort");

    const QList<int> none;
    QTest::newRow("no device") << none << none << none << none << "" << QStringList {} << QStringList {} << 0;
    QTest::newRow("main COM2, extensive COM3")
        << QList<int> {2, 3} << none << none << none
        << "Main Device(1-400): COM2, Extensive Device(401-800): COM3" << QStringList {"2:0:1", "3:1:0"}
        << QStringList {"2=7099e9", "3=4099d9"} << 2;
    QTest::newRow("silent port") << none << none << QList<int> {1} << none << "COM1: no answer" << QStringList {}
                                 << QStringList {"1=7099e9"} << 0;
    QTest::newRow("silent COM1, then a main receiver on COM4")
        << QList<int> {4} << none << QList<int> {1} << none << "Main Device(1-400): COM4, COM1: no answer"
        << QStringList {"4:0:1"} << QStringList {"1=7099e9", "4=7099e9"} << 4;
    // Port 0 leaves mainDevicePort at 0; the next receiver must still be the extensive one.
    QTest::newRow("main COM0, extensive COM1")
        << QList<int> {0, 1} << none << none << none
        << "Main Device(1-400): COM0, Extensive Device(401-800): COM1" << QStringList {"0:0:1", "1:1:0"}
        << QStringList {"0=7099e9", "1=4099d9"} << 0;
    QTest::newRow("late answers still count")
        << QList<int> {1} << QList<int> {3} << none << none
        << "Main Device(1-400): COM1, Extensive Device(401-800): COM3" << QStringList {"1:0:1", "3:1:0"}
        << QStringList {"1=7099e9", "3=4099d9"} << 1;
    QTest::newRow("held port reported, not shared")
        << QList<int> {2} << none << none << QList<int> {1}
        << "Main Device(1-400): COM2, COM1: busy: locked by another program" << QStringList {"2:0:1"}
        << QStringList {"1=", "2=7099e9"} << 2;
}

void tst_link::detection()
{
    QFETCH(QList<int>, answering);
    QFETCH(QList<int>, late);
    QFETCH(QList<int>, silent);
    QFETCH(QList<int>, held);
    QFETCH(QString, status);
    QFETCH(QStringList, links);
    QFETCH(QStringList, probes);
    QFETCH(int, mainPort);

    std::vector<std::unique_ptr<ReceiverStub>> receivers;
    for (int port : answering)
        receivers.emplace_back(new ReceiverStub(folder(), port, true));
    for (int port : late)
        receivers.emplace_back(new ReceiverStub(folder(), port, true, 150));
    for (int port : silent + held)
        receivers.emplace_back(new ReceiverStub(folder(), port, false));
    std::vector<std::unique_ptr<SerialPort>> holders;
    for (int port : held) {
        holders.emplace_back(new SerialPort);
        QVERIFY(holders.back()->open(port, 115200));
    }
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    // Detection runs on the slots' threads: the window is up before it ends.
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);

    auto *line = window.findChild<QLabel *>("connectionStatus");
    QVERIFY(line);
    QCOMPARE(line->text(), status);
    // The worst finding colours the line: busy red, no answer amber, else green while one serves.
    const QString colour = !held.isEmpty() ? "#c00000" : !silent.isEmpty() ? "#b36b00" : !links.isEmpty() ? "#008000" : "";
    QCOMPARE(line->styleSheet(), colour.isEmpty() ? QString() : "color: " + colour + ";");
    QCOMPARE(mainDevicePort, mainPort);
    QStringList found;
    for (connectionManager *link : receiverLinks) {
        QCOMPARE(link->isRunning(), link->connected);
        if (link->connected)
            found << QString("%1:%2:%3").arg(link->portNumber).arg(link->deviceIndex).arg(int(link->isMainDevice));
    }
    QCOMPARE(found, links);
    QStringList sent;
    for (const auto &receiver : receivers)
        sent << QString("%1=%2").arg(receiver->pty().portNumber()).arg(QString(receiver->received().toHex()));
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, probes);

    // Only answering receivers are polled; an extensive receiver adds 400.
    for (connectionManager *link : receiverLinks) {
        if (!link->connected)
            continue;
        VoteCollector collector(link);
        for (const auto &receiver : receivers)
            if (receiver->pty().portNumber() == link->portNumber)
                QVERIFY(receiver->pty().write(chunk(18, 3)));
        QTRY_COMPARE(collector.votes, QStringList {QString("%1,3,0").arg(18 + 400 * link->deviceIndex)});
    }
}

void tst_link::receiverPortsSetting()
{
    // Named ports, in the setting's order, replace the scan of 0-4: COM1 is not in the list.
    ReceiverStub unlisted(folder(), 1);
    ReceiverStub numbered(folder(), 3);
    ReceiverStub named(folder(), 7);
    const QString byId = folder() + "/usb-receiver-if00";
    QVERIFY(QFile::link(named.pty().devicePath(), byId));
    TestProfile profile;
    appSettings->setValue("receiver ports", QStringList {byId, "COM3"});
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);

    QCOMPARE(window.findChild<QLabel *>("connectionStatus")->text(),
             "Main Device(1-400): " + byId + ", Extensive Device(401-800): COM3");
    QCOMPARE(unlisted.received(), QByteArray());
    QCOMPARE(named.received().toHex(), QByteArray("7099e9"));
    QCOMPARE(numbered.received().toHex(), QByteArray("4099d9"));
    QCOMPARE(connectedSlots(), 2);
    QCOMPARE(receiverLinks[0]->portNumber, -1);
    QCOMPARE(receiverLinks[1]->portNumber, 3);
    appSettings->remove("receiver ports");
}

// The dialog edits the setting by its own widgets: ticked ports, in the order shown.
void tst_link::receiverPortsDialog()
{
    ReceiverStub one(folder(), 1);
    ReceiverStub three(folder(), 3);
    TestProfile profile;
    appSettings->setValue("receiver ports", QStringList {"COM3", "/dev/named"});
    const auto unset = qScopeGuard([] { appSettings->remove("receiver ports"); });
    auto texts = [](QListWidget *list) {
        QStringList shown;
        for (int row = 0; row < list->count(); ++row)
            shown << list->item(row)->text() + (list->item(row)->checkState() == Qt::Checked ? " +" : " -");
        return shown;
    };

    {
        receiverPorts dialog;
        auto *list = child<QListWidget>(dialog, "portList");
        // Named ports first, ticked and in order (one that is not there stays); listed ones after.
        QCOMPARE(texts(list), QStringList({"COM3 +", "/dev/named +", "COM1 -"}));
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Space); // untick /dev/named
        list->setCurrentRow(2);
        QTest::keyClick(list, Qt::Key_Space); // tick COM1
        QTest::mouseClick(child<QPushButton>(dialog, "moveUp"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(dialog, "moveUp"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(dialog, "moveUp"), Qt::LeftButton); // stays at the top
        QCOMPARE(texts(list), QStringList({"COM1 +", "COM3 +", "/dev/named -"}));
        QTest::mouseClick(child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(appSettings->value("receiver ports").toStringList(), QStringList({"COM1", "COM3"}));
    QCOMPARE(receiverScan::configuredPorts(appSettings).size(), 2);

    {
        // Cancel keeps the setting; nothing ticked removes it, and the scan tries the listed ports.
        receiverPorts dialog;
        auto *list = child<QListWidget>(dialog, "portList");
        QTest::keyClick(list, Qt::Key_Space);
        QTest::mouseClick(child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(appSettings->value("receiver ports").toStringList(), QStringList({"COM1", "COM3"}));
    }
    {
        receiverPorts dialog;
        auto *list = child<QListWidget>(dialog, "portList");
        QTest::keyClick(list, Qt::Key_Space);
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Space);
        QTest::mouseClick(child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
    QVERIFY(!appSettings->contains("receiver ports"));
    QCOMPARE(receiverScan::configuredPorts(appSettings).size(), 2);
}

void tst_link::receiversPanelListsEveryPort()
{
    // A ready receiver, one that never answers, and a configured port that does not exist: a line
    // each, in its colour; then the link's health and a loss show there and in the log.
    ReceiverStub ready(folder(), 1);
    ReceiverStub silent(folder(), 2, false);
    TestProfile profile;
    appSettings->setValue("receiver ports", QStringList {"COM1", "COM2", "COM7"});
    LogCapture log;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    auto *status = window.findChild<QLabel *>("connectionStatus");

    auto lineTexts = [] {
        QStringList texts;
        for (const receiversPanel::Line &line : receiversPanel::lines())
            texts << line.colour.name() + " " + line.text.section(';', 0, 0);
        return texts;
    };
    QCOMPARE(lineTexts(), (QStringList {"#008000 COM1: main receiver (1-400), ready",
                                        "#b36b00 COM2: no receiver, no answer", "#707070 COM7: absent (no such port)"}));
    QVERIFY(status->styleSheet().contains("#b36b00"));
    QVERIFY(status->toolTip().contains("COM7: absent"));

    // One stray byte: counted, and one log line for it, however long the wait.
    connectionManager *link = slotOnPort(1);
    QVERIFY(link);
    QVERIFY(ready.pty().write(chunk(18, 3) + char(0x07)));
    QTRY_VERIFY_WITH_TIMEOUT(status->toolTip().contains("dropped bytes 1"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines().filter("COM1 link:").isEmpty(), 10000);
    QTest::qWait(1200);
    QCOMPARE(log.lines().filter("COM1 link:").size(), 1);

    ready.disappear();
    QTRY_VERIFY(receiversPanel::lines().value(0).text.startsWith("COM1: main receiver (1-400), lost"));
    QCOMPARE(receiversPanel::lines().value(0).colour.name(), QString("#c00000"));
    QTRY_VERIFY(status->styleSheet().contains("#c00000"));
    appSettings->remove("receiver ports");
}

void tst_link::handsetIdsByRole()
{
    ReceiverStub silent(folder(), 0, false);
    ReceiverStub mainReceiver(folder(), 1);
    ReceiverStub extensiveReceiver(folder(), 2);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    silent.clearReceived();
    mainReceiver.clearReceived();
    extensiveReceiver.clearReceived();

    auto *spin = child<QSpinBox>(window, "spinBox");
    auto *button = child<QPushButton>(window, "pushButton_3");
    const struct
    {
        int number;
        ReceiverStub *to;
        QByteArray frame;
        QString message;
    } cases[] = {
        {5, &mainReceiver, "6580e5", "Handset ID 5 sent to the main receiver (1-400) on COM1"},
        {405, &extensiveReceiver, "6580e5", "Handset ID 405 sent to the extensive receiver (401-800) on COM2"},
        {400, &mainReceiver, "6099f9", "Handset ID 400 sent to the main receiver (1-400) on COM1"},
        {800, &extensiveReceiver, "6099f9", "Handset ID 800 sent to the extensive receiver (401-800) on COM2"},
        {801, nullptr, "", "Handset IDs run from 1 to 800; 801 was not sent"},
    };
    for (const auto &c : cases) {
        spin->setValue(c.number);
        LogCapture log;
        button->click();
        QCOMPARE(log.lines().filter("Handset ID"), QStringList(c.message));
        if (c.to) {
            QTRY_COMPARE(c.to->received().toHex(), c.frame);
            c.to->clearReceived();
        }
    }
    QCOMPARE(silent.received(), QByteArray());
    QCOMPARE(mainReceiver.received(), QByteArray());
    QCOMPARE(extensiveReceiver.received(), QByteArray());
    // Reported without a status bar, which would shrink the fixed window's content and cut "Close".
    QVERIFY(!window.findChild<QStatusBar *>());
}

void tst_link::handsetIdNoticeWholeAndAside_data()
{
    QTest::addColumn<QString>("portName");
    QTest::newRow("COM1") << "COM1";
    QTest::newRow("long by-id path") << "serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D_"
                                        "0123456789ABCDEF0123-if00-port0";
}

// The notice names the port whole, inside the screen, and leaves the number and "Change" usable.
void tst_link::handsetIdNoticeWholeAndAside()
{
    QFETCH(QString, portName);
    ReceiverStub receiver(folder(), 1);
    TestProfile profile;
    const bool named = portName != "COM1";
    if (named) {
        portName = folder() + "/" + portName;
        QVERIFY(QDir().mkpath(QFileInfo(portName).path()));
        QVERIFY(QFile::link(receiver.pty().devicePath(), portName));
        appSettings->setValue("receiver ports", QStringList {portName});
    }
    const auto unset = qScopeGuard([] { appSettings->remove("receiver ports"); });
    BoxAnswerer answerer;
    home window;
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    QVERIFY(slotOnPort(named ? -1 : 1));

    child<QSpinBox>(window, "spinBox")->setValue(5);
    auto *button = child<QPushButton>(window, "pushButton_3");
    button->click();
    QWidget *notice = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowFlags().testFlag(Qt::FramelessWindowHint) && top->findChild<QLabel *>())
            notice = top;
    QVERIFY(notice);
    const QRect screen = QApplication::desktop()->geometry();
    QVERIFY2(screen.contains(notice->frameGeometry()),
             qPrintable(QString("notice %1,%2 %3x%4 on a %5x%6 screen")
                            .arg(notice->x()).arg(notice->y()).arg(notice->width()).arg(notice->height())
                            .arg(screen.width()).arg(screen.height())));
    for (QWidget *control : {static_cast<QWidget *>(button), static_cast<QWidget *>(child<QSpinBox>(window, "spinBox"))}) {
        const QRect where(control->mapToGlobal(QPoint(0, 0)), control->size());
        QVERIFY2(!notice->frameGeometry().intersects(where), control->objectName().toLatin1().constData());
    }
    // Text cut by the picture's edge leaves ink on its border columns.
    const QImage picture = notice->findChild<QLabel *>()->pixmap(Qt::ReturnByValue).toImage();
    const QRgb ground = qRgb(200, 255, 255) & 0xFFFFFF;
    for (int y = 0; y < picture.height(); ++y)
        for (int x : {0, 1, 2, 3, picture.width() - 4, picture.width() - 3, picture.width() - 2, picture.width() - 1})
            QVERIFY2((picture.pixel(x, y) & 0xFFFFFF) == ground, qPrintable(QString("ink at %1,%2").arg(x).arg(y)));
    QTRY_COMPARE(receiver.received().right(3).toHex(), QByteArray("6580e5"));
}

void tst_link::unplugAndReplug_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("lostLine");
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<int>("offset");

    QTest::newRow("main receiver")
        << 1 << "Main Device(1-400): COM1 lost, Extensive Device(401-800): COM2" << QByteArray("7099e9") << 0;
    QTest::newRow("extensive receiver")
        << 2 << "Main Device(1-400): COM1, Extensive Device(401-800): COM2 lost" << QByteArray("4099d9") << 400;
}

void tst_link::unplugAndReplug()
{
    QFETCH(int, port);
    QFETCH(QString, lostLine);
    QFETCH(QByteArray, probe);
    QFETCH(int, offset);

    std::unique_ptr<ReceiverStub> receivers[3];
    receivers[1].reset(new ReceiverStub(folder(), 1));
    receivers[2].reset(new ReceiverStub(folder(), 2));
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    connectionManager *link = slotOnPort(port);
    QVERIFY(link);
    auto *line = child<QLabel>(window, "connectionStatus");
    const QString readyLine = line->text();

    // The window keeps handling events throughout: the longest gap between ticks tells.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] {
        longestGap = qMax(longestGap, sinceTick.restart());
    });
    sinceTick.start();
    ticker.start(10);

    receivers[port].reset(); // far end closed, device gone
    QTRY_COMPARE(line->text(), lostLine);
    QCOMPARE(line->styleSheet(), QString("color: #c00000;"));
    // Reconnect while it is away takes no other slot and probes nothing.
    child<QCommandLinkButton>(window, "commandLinkButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    QCOMPARE(connectedSlots(), 2);

    receivers[port].reset(new ReceiverStub(folder(), port));
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), readyLine, 15000);
    QCOMPARE(line->styleSheet(), QString("color: #008000;"));
    QCOMPARE(slotOnPort(port), link);
    // The role's probe and nothing else; a busy machine may answer one late, and the link then
    // probes again.
    const QByteArray received = receivers[port]->received().toHex();
    QVERIFY2(!received.isEmpty() && received == probe.repeated(received.size() / probe.size()), received);
    QCOMPARE(connectedSlots(), 2);

    VoteCollector collector(link);
    QVERIFY(receivers[port]->pty().write(chunk(18, 3)));
    QTRY_COMPARE(collector.votes, QStringList {QString("%1,3,0").arg(18 + offset)});
    QVERIFY2(longestGap < 1000, qPrintable(QString("the window stood still for %1 ms").arg(longestGap)));
}

void tst_link::backUnderAnotherName_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("backLine");
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<int>("offset");

    QTest::newRow("main receiver")
        << 1 << "Main Device(1-400): COM3, Extensive Device(401-800): COM2" << QByteArray("7099e9") << 0;
    QTest::newRow("extensive receiver")
        << 2 << "Main Device(1-400): COM1, Extensive Device(401-800): COM3" << QByteArray("4099d9") << 400;
}

// Unplugged from one port and plugged into another: the receiver keeps its role with no operator
// action, and its handsets keep their numbers.
void tst_link::backUnderAnotherName()
{
    QFETCH(int, port);
    QFETCH(QString, backLine);
    QFETCH(QByteArray, probe);
    QFETCH(int, offset);

    std::unique_ptr<ReceiverStub> receivers[3];
    receivers[1].reset(new ReceiverStub(folder(), 1));
    receivers[2].reset(new ReceiverStub(folder(), 2));
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    auto *line = child<QLabel>(window, "connectionStatus");
    const int other = 3 - port;
    receivers[other]->clearReceived();

    receivers[port].reset();
    QTRY_VERIFY(line->text().endsWith(" lost") || line->text().contains(" lost,"));
    ReceiverStub moved(folder(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), backLine, 15000);
    QCOMPARE(line->styleSheet(), QString("color: #008000;"));
    QCOMPARE(moved.received().toHex(), probe);
    QCOMPARE(receivers[other]->received(), QByteArray());
    QCOMPARE(connectedSlots(), 2);
    QVERIFY(!slotOnPort(port));
    connectionManager *link = slotOnPort(3);
    QVERIFY(link);
    QCOMPARE(link->deviceIndex, port - 1);
    QCOMPARE(line->actions().size(), 1); // "Receiver ports...", no Forget

    VoteCollector collector(link);
    QVERIFY(moved.pty().write(chunk(18, 3)));
    QTRY_COMPARE(collector.votes, QStringList {QString("%1,3,0").arg(18 + offset)});
    // The forgotten old slot no longer tries its old name.
    ReceiverStub oldPort(folder(), port);
    QTest::qWait(600);
    QCOMPARE(oldPort.received(), QByteArray());
}

// A lost receiver keeps its role until the operator forgets it; then the next receiver found takes it.
void tst_link::forgetReleasesTheRole()
{
    std::unique_ptr<ReceiverStub> mainReceiver(new ReceiverStub(folder(), 1));
    ReceiverStub extensiveReceiver(folder(), 2);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    auto *line = child<QLabel>(window, "connectionStatus");
    auto forgetActions = [line] {
        QList<QAction *> found;
        for (QAction *action : line->actions())
            if (action->objectName() == "forgetReceiver")
                found << action;
        return found;
    };
    QVERIFY(forgetActions().isEmpty());

    mainReceiver.reset();
    QTRY_COMPARE(line->text(), QString("Main Device(1-400): COM1 lost, Extensive Device(401-800): COM2"));
    QCOMPARE(line->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(forgetActions().size(), 1);
    QAction *forget = forgetActions().first();
    QCOMPARE(forget->text(), QString("Forget the lost receiver on COM1"));
    LogCapture log;
    forget->trigger();
    QTRY_COMPARE(line->text(), QString("Extensive Device(401-800): COM2"));
    QVERIFY(!log.lines().filter("COM1 forgotten").isEmpty());
    QTRY_VERIFY(forgetActions().isEmpty());
    QCOMPARE(connectedSlots(), 1);

    // Its slot's thread has stopped: the port coming back is not reopened by it, only by a scan,
    // which gives the main role to whatever answers first.
    ReceiverStub newcomer(folder(), 1);
    QTest::qWait(600);
    QCOMPARE(newcomer.received(), QByteArray());
    child<QCommandLinkButton>(window, "commandLinkButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    QTRY_COMPARE(line->text(), QString("Main Device(1-400): COM1, Extensive Device(401-800): COM2"));
    QCOMPARE(newcomer.received().toHex(), QByteArray("7099e9"));
    QTRY_COMPARE_WITH_TIMEOUT(extensiveReceiver.received().toHex(), QByteArray("4099d9"), 10000);
}

// The link of a lost receiver's port, left behind, leads to a terminal made since under the same
// device number: that is not the receiver, so it is neither opened nor probed.
void tst_link::staleLinkIsNotTheReceiver()
{
    std::unique_ptr<ReceiverStub> receiver(new ReceiverStub(folder(), 1));
    const QString oldDevice = receiver->pty().devicePath();
    TestProfile profile;
    appSettings->setValue("receiver ports", QStringList {"COM1"});
    const auto unset = qScopeGuard([] { appSettings->remove("receiver ports"); });
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    auto *line = child<QLabel>(window, "connectionStatus");
    QCOMPARE(line->text(), QString("Main Device(1-400): COM1"));

    LogCapture log;
    receiver->disappear(); // the link COM1 stays, leading nowhere
    QTRY_COMPARE(line->text(), QString("Main Device(1-400): COM1 lost"));
    QTest::qWait(300);
    ReceiverStub unrelated(folder(), 8);
    if (unrelated.pty().devicePath() != oldDevice)
        QSKIP("the system gave the new terminal another number");
    QTest::qWait(1000);
    // The link's next try finds the other device; a busy machine may make it late.
    QTRY_VERIFY_WITH_TIMEOUT(!log.lines().filter("COM1 leads to another device now").isEmpty(), 10000);
    QCOMPARE(unrelated.received(), QByteArray());
    QCOMPARE(line->text(), QString("Main Device(1-400): COM1 lost"));

    // A receiver whose link is made again is taken back.
    receiver.reset();
    receiver.reset(new ReceiverStub(folder(), 1));
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), QString("Main Device(1-400): COM1"), 15000);
}

void tst_link::reconnectSkipsHeldPorts()
{
    ReceiverStub mainReceiver(folder(), 2);
    ReceiverStub silentReceiver(folder(), 0, false);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    connectionManager *mainLink = slotOnPort(2);
    QVERIFY(mainLink && mainLink->isMainDevice);
    QCOMPARE(connectedSlots(), 1);

    // A receiver plugged in later lands in a free slot, and joins the voting already open; held
    // ports are not probed again, a port that did not answer is asked again.
    ReceiverStub lateReceiver(folder(), 4);
    mainReceiver.clearReceived();
    silentReceiver.clearReceived();
    votingIsOpen = true;
    votingMode = 0;
    currentChoiceCount = 4;
    child<QCommandLinkButton>(window, "commandLinkButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    votingIsOpen = false;

    QCOMPARE(mainReceiver.received(), QByteArray());
    QCOMPARE(silentReceiver.received().toHex(), QByteArray("4099d9"));
    QTRY_COMPARE(lateReceiver.received().toHex(), QByteArray("4099d9" "5284d65a80da"));
    QCOMPARE(slotOnPort(2), mainLink);
    connectionManager *lateLink = slotOnPort(4);
    QVERIFY(lateLink);
    QCOMPARE(lateLink->deviceIndex, 1);
    QVERIFY(lateLink->isRunning());
    QCOMPARE(connectedSlots(), 2);
    QCOMPARE(child<QLabel>(window, "connectionStatus")->text(),
             QString("Main Device(1-400): COM2, Extensive Device(401-800): COM4, COM0: no answer"));

    // Nothing new: another run changes nothing but asking the silent port again.
    lateReceiver.clearReceived();
    child<QCommandLinkButton>(window, "commandLinkButton")->click();
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    QCOMPARE(lateReceiver.received(), QByteArray());
    QCOMPARE(connectedSlots(), 2);
}

void tst_link::shutdownStopsReceivers()
{
    ReceiverStub mainReceiver(folder(), 1);
    ReceiverStub extensiveReceiver(folder(), 3);
    ReceiverStub silentReceiver(folder(), 4, false);
    TestProfile profile;
    {
        BoxAnswerer answerer;
        home window;
        QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
        QCOMPARE(connectedSlots(), 2);
        mainReceiver.clearReceived();
        extensiveReceiver.clearReceived();
        silentReceiver.clearReceived();
    }
    // Written as the window ends; each stub's thread reads them on its own time.
    for (ReceiverStub *receiver : {&mainReceiver, &extensiveReceiver})
        QTRY_COMPARE_WITH_TIMEOUT(receiver->received().toHex(' '), QByteArray("5b 80 db"), 10000);
    // A port that never answered gets no frames at all.
    QCOMPARE(silentReceiver.received(), QByteArray());
    for (connectionManager *link : receiverLinks)
        QVERIFY(!link->isRunning());
}

// At a Windows session's end the close runs before the message is answered, without timers: a press
// the receiver sends just after its stop frame is still read and stored.
void tst_link::sessionEndReadsTheStopPause()
{
    ReceiverStub mainReceiver(folder(), 1);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY_WITH_TIMEOUT(scanFinished(window), 20000);
    currentQuestionID = 0;
    currentChoiceCount = 4;
    terminationWatch watch;
    window.followTermination(&watch);
    // The press follows the stop frame as soon as the receiver has it, not after a guessed delay.
    std::thread late([&mainReceiver] {
        QDeadlineTimer deadline(20000);
        while (!mainReceiver.received().endsWith(QByteArray::fromHex("5b80db")) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mainReceiver.pty().write(chunk(18, 3));
    });
    watch.sessionEnd(true);
    late.join();
    QVERIFY(window.hasFinished());
    QVERIFY(mainReceiver.received().endsWith(QByteArray::fromHex("5b80db")));
    // No poll was open: the press is kept apart, as after the poll.
    const QStringList votes = TestProfile::dumpTable(profile.storeFile(), "latepresses");
    QCOMPARE(votes.size(), 1);
    QVERIFY2(votes.at(0).startsWith("18|"), qPrintable(votes.at(0)));
}

void tst_link::closingDuringDetectionEndsTheScan()
{
    // COM0 keeps the scan waiting for its answer while the console closes: COM1 is never tried.
    ReceiverStub silentReceiver(folder(), 0, false);
    ReceiverStub mainReceiver(folder(), 1);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QTRY_VERIFY(silentReceiver.received().size() == 3);
    QSignalSpy finished(&window, &home::finishedClosing);
    child<QPushButton>(window, "closeBtn")->click();
    QVERIFY(finished.wait(30000));
    // Longer than the probe wait: a scan going on would have opened COM1 by now.
    QTest::qWait(connectionManager::probeWaitMs + 200);
    QCOMPARE(mainReceiver.received(), QByteArray());
    for (connectionManager *link : receiverLinks)
        QVERIFY(!link->isRunning());
}

// "--try-port FOLDER N": the second process of openIsExclusive. Exit code: 1 if it could open
// the port, 0 if not.
static int tryPort(const char *folder, const char *number)
{
    qputenv("QUORIX_SERIAL_DIR", folder);
    const int port = QByteArray(number).toInt();
    SerialPort serial;
    return serial.open(port, 115200) ? 1 : 0;
}

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--try-port") == 0)
        return tryPort(argv[2], argv[3]);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_link test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_link.moc"

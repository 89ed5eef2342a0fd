// The receiver link on real pseudo-terminals: the serial port, the frames as they arrive at the
// far end, decoding, the polling thread, and detection from the main window.

#include <QCommandLinkButton>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <termios.h>

#include "app/home.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "link/connectionmanager.h"
#include "link/serialport.h"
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

} // namespace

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
    void openAndClosedPortResults();
    void lineSettings();
    void readTakesAtMostCapacity();
    void openIsExclusive();

    void framesOnTheWire_data();
    void framesOnTheWire();
    void decodeChunk_data();
    void decodeChunk();

    void votesArriveQueuedInOrder();
    void queuedBurstGivesOneVotePerRead();
    void randomBurstsKeepPolling();
    void farEndClosedIsCalm();

    void detection_data();
    void detection();
    void reconnectSkipsHeldPorts();
    void shutdownStopsReceivers();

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
    QCOMPARE(SerialPort::deviceName(3), folder() + "/COM3");
    qunsetenv("QUORIX_SERIAL_DIR");
    const QString usb = "/dev/ttyUSB3";
    QCOMPARE(SerialPort::deviceName(3), QFileInfo::exists(usb) ? usb : QString("/dev/ttyACM3"));
}

void tst_link::openAndClosedPortResults()
{
    SerialPort port;
    unsigned char buffer[8];
    const unsigned char byte = 0x41;
    QVERIFY(!port.open(4, 115200));
    QCOMPARE(port.write(&byte, 1), 0);
    QCOMPARE(port.bytesWaiting(), 0);
    QCOMPARE(port.read(buffer, 8), 0);
    QVERIFY(port.close());

    PtyPair pty(folder(), 4);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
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
    QVERIFY(holder.probe(3));
    QVERIFY(holder.open(3, 115200));

    SerialPort second;
    QVERIFY(!second.probe(3));
    QVERIFY(!second.open(3, 115200));
    QCOMPARE(otherProcess(), 0);

    // Closing gives the port back, to this process and to others.
    holder.close();
    QVERIFY(second.probe(3));
    QVERIFY(second.open(3, 115200));
    second.close();
    QCOMPARE(otherProcess(), 3);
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
    currentChoiceCount = choices;
    currentMinVal = minVal;
    currentMaxVal = maxVal;
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager *link = receiverLinks[1];
    QVERIFY(link->port.open(1, 115200));

    if (action == "id")
        link->sendHandsetId(argument);
    else if (action == "open")
        link->sendOpenVoting(argument);
    else
        link->sendStopVoting();

    QCOMPARE(pty.read(frame.size() + 1, 300).toHex(' '), frame.toHex(' '));
    if (action == "open")
        QCOMPARE(link->openMode.load(), argument);
}

void tst_link::decodeChunk_data()
{
    QTest::addColumn<int>("deviceIndex");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("vote");

    QTest::newRow("main receiver, mode 0") << 0 << 0 << QByteArray::fromHex("0102000003") << "18,3,0";
    QTest::newRow("extensive receiver, mode 1") << 1 << 1 << QByteArray::fromHex("0102000003") << "418,3,1";
    QTest::newRow("value 0x93 in mode 0") << 0 << 0 << QByteArray::fromHex("0102000093") << "18,3,0";
    QTest::newRow("value 0x93 in mode 2") << 0 << 2 << QByteArray::fromHex("0102000093") << "18,19,2";
    QTest::newRow("value 0xff in mode 3") << 0 << 3 << QByteArray::fromHex("01020000ff") << "18,127,3";
    QTest::newRow("unknown mode gives value 0") << 0 << 9 << QByteArray::fromHex("0102000003") << "18,0,9";
    QTest::newRow("high nibble of byte 1 ignored") << 0 << 0 << QByteArray::fromHex("19f7aabb02") << "407,2,0";
    QTest::newRow("master remote") << 0 << 0 << QByteArray::fromHex("0000000005") << "0,5,0";
    QTest::newRow("four bytes") << 0 << 0 << QByteArray::fromHex("01020000") << "";
    QTest::newRow("two frames, one vote from the first") << 0 << 0 << QByteArray::fromHex("01020000030204000005")
                                                         << "18,3,0";
}

void tst_link::decodeChunk()
{
    QFETCH(int, deviceIndex);
    QFETCH(int, mode);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, vote);

    connectionManager link;
    link.deviceIndex = deviceIndex;
    link.openMode = mode;
    VoteCollector collector(&link);
    link.decodeChunk(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    QCOMPARE(collector.votes, vote.isEmpty() ? QStringList() : QStringList {vote});
}

void tst_link::votesArriveQueuedInOrder()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    VoteCollector collector(&link, true);
    link.start();

    // The main thread takes no events meanwhile: the votes must wait for it, queued.
    QStringList expected;
    for (int i = 1; i <= 20; ++i) {
        QVERIFY(pty.write(chunk(i * 13, i % 10)));
        expected << QString("%1,%2,0").arg(i * 13).arg(i % 10);
        QDeadlineTimer deadline(5000);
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

void tst_link::queuedBurstGivesOneVotePerRead()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    VoteCollector collector(&link);

    // 133 reads of 30 bytes and a 4-byte tail; each 30-byte block names its own handset.
    QByteArray burst;
    QStringList expected;
    for (int block = 1; block <= 133; ++block) {
        QByteArray bytes(30, char(0xEE));
        bytes[0] = char(block >> 4);
        bytes[1] = char(block & 0x0F);
        bytes[4] = char(block % 6);
        burst += bytes;
        expected << QString("%1,%2,0").arg(block).arg(block % 6);
    }
    burst += QByteArray::fromHex("01020304");
    QVERIFY(pty.write(burst));
    QTRY_COMPARE(pty.queuedAtConsole(), burst.size());

    link.start();
    QTRY_COMPARE(pty.queuedAtConsole(), 0);
    link.stopPolling();
    QTRY_COMPARE(collector.votes.size(), expected.size());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(collector.votes, expected);
}

void tst_link::randomBurstsKeepPolling()
{
    PtyPair pty(folder(), 1);
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    connectionManager link;
    QVERIFY(link.port.open(1, 115200));
    link.sendOpenVoting(2);
    QCOMPARE(pty.read(9, 1000).size(), 9);
    VoteCollector collector(&link);
    link.start();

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
    for (const QString &vote : collector.votes) {
        const QStringList parts = vote.split(',');
        QVERIFY2(parts[1].toInt() >= 0 && parts[1].toInt() <= 127 && parts[2] == "2", qPrintable(vote));
        QVERIFY2(parts[0].toInt() >= 0 && parts[0].toInt() < 4096, qPrintable(vote));
    }
}

void tst_link::farEndClosedIsCalm()
{
    ReceiverStub receiver(folder(), 2);
    QVERIFY2(receiver.pty().isValid(), qPrintable(receiver.pty().error()));
    connectionManager link;
    QVERIFY(link.port.open(2, 115200));
    VoteCollector collector(&link);
    link.start();
    QVERIFY(receiver.pty().write(chunk(7, 1) + QByteArray::fromHex("0102")));
    QTRY_COMPARE(collector.votes, QStringList {"7,1,0"});

    receiver.disappear();
    // A spinning poll would eat a whole core here; the 1 ms cadence stays far below a half.
    const double cpuBefore = processCpuSeconds();
    QTest::qWait(1000);
    const double cpuUsed = processCpuSeconds() - cpuBefore;
    QVERIFY2(cpuUsed < 0.5, qPrintable(QString("%1 s of CPU in 1 s").arg(cpuUsed)));

    // Commands to the vanished receiver neither block nor fail loudly; stopping still works.
    link.sendStopVoting();
    link.stopPolling();
    QVERIFY(link.isFinished());
    QCOMPARE(collector.votes, QStringList {"7,1,0"});
}

void tst_link::detection_data()
{
    QTest::addColumn<QList<int>>("answering");
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QString>("status");
    // Per slot: "port:deviceIndex:main", for the connected slots in order.
    QTest::addColumn<QStringList>("links");
    // Per port with a device: the probe it received.
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<int>("mainPort");

    QTest::newRow("no device") << QList<int> {} << QList<int> {} << "" << QStringList {} << QStringList {} << 0;
    QTest::newRow("main COM2, extensive COM3")
        << QList<int> {2, 3} << QList<int> {}
        << "Main Device(1-400): COM2, Extensive Device(401-800): COM3" << QStringList {"2:0:1", "3:1:0"}
        << QStringList {"2=7099e9", "3=4099d9"} << 2;
    QTest::newRow("silent port") << QList<int> {} << QList<int> {1} << "" << QStringList {"1:0:0"}
                                 << QStringList {"1=7099e9"} << 0;
    QTest::newRow("silent COM1, then a main receiver on COM4")
        << QList<int> {4} << QList<int> {1} << "Main Device(1-400): COM4" << QStringList {"1:0:0", "4:0:1"}
        << QStringList {"1=7099e9", "4=7099e9"} << 4;
    // Port 0 leaves mainDevicePort at 0; the next receiver must still be the extensive one.
    QTest::newRow("main COM0, extensive COM1")
        << QList<int> {0, 1} << QList<int> {}
        << "Main Device(1-400): COM0, Extensive Device(401-800): COM1" << QStringList {"0:0:1", "1:1:0"}
        << QStringList {"0=7099e9", "1=4099d9"} << 0;
}

void tst_link::detection()
{
    QFETCH(QList<int>, answering);
    QFETCH(QList<int>, silent);
    QFETCH(QString, status);
    QFETCH(QStringList, links);
    QFETCH(QStringList, probes);
    QFETCH(int, mainPort);

    std::vector<std::unique_ptr<ReceiverStub>> receivers;
    for (int port : answering)
        receivers.emplace_back(new ReceiverStub(folder(), port, true));
    for (int port : silent)
        receivers.emplace_back(new ReceiverStub(folder(), port, false));
    TestProfile profile;
    BoxAnswerer answerer;
    home window;

    auto *line = window.findChild<QLabel *>("connectionStatus");
    QVERIFY(line);
    QCOMPARE(line->text(), status);
    QCOMPARE(line->styleSheet(), status.isEmpty() ? QString() : QString("color: green;"));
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

    // Every connected port is polled, answering or not; an extensive receiver adds 400.
    for (int slot = 0; slot < found.size(); ++slot) {
        connectionManager *link = receiverLinks[slot];
        VoteCollector collector(link);
        for (const auto &receiver : receivers)
            if (receiver->pty().portNumber() == link->portNumber)
                QVERIFY(receiver->pty().write(chunk(18, 3)));
        QTRY_COMPARE(collector.votes, QStringList {QString("%1,3,0").arg(18 + 400 * link->deviceIndex)});
    }
}

void tst_link::reconnectSkipsHeldPorts()
{
    ReceiverStub mainReceiver(folder(), 2);
    ReceiverStub silentReceiver(folder(), 0, false);
    TestProfile profile;
    BoxAnswerer answerer;
    home window;
    QCOMPARE(receiverLinks[0]->portNumber, 0);
    QCOMPARE(receiverLinks[1]->portNumber, 2);
    QVERIFY(receiverLinks[1]->isMainDevice);

    // A receiver plugged in later lands in the first free slot; held ports are not probed again.
    ReceiverStub lateReceiver(folder(), 4);
    mainReceiver.clearReceived();
    silentReceiver.clearReceived();
    window.findChild<QCommandLinkButton *>("commandLinkButton")->click();

    QCOMPARE(mainReceiver.received(), QByteArray());
    QCOMPARE(silentReceiver.received(), QByteArray());
    QCOMPARE(lateReceiver.received().toHex(), QByteArray("4099d9"));
    QCOMPARE(receiverLinks[0]->portNumber, 0);
    QCOMPARE(receiverLinks[1]->portNumber, 2);
    QVERIFY(receiverLinks[2]->connected);
    QCOMPARE(receiverLinks[2]->portNumber, 4);
    QCOMPARE(receiverLinks[2]->deviceIndex, 1);
    QVERIFY(receiverLinks[2]->isRunning());
    QVERIFY(!receiverLinks[3]->connected);
    QCOMPARE(window.findChild<QLabel *>("connectionStatus")->text(),
             QString("Main Device(1-400): COM2, Extensive Device(401-800): COM4"));

    // Nothing new: a third run changes nothing.
    lateReceiver.clearReceived();
    window.findChild<QCommandLinkButton *>("commandLinkButton")->click();
    QCOMPARE(lateReceiver.received(), QByteArray());
    QVERIFY(!receiverLinks[3]->connected);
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
        for (int slot = 0; slot < 3; ++slot)
            QVERIFY(receiverLinks[slot]->isRunning());
        mainReceiver.clearReceived();
        extensiveReceiver.clearReceived();
        silentReceiver.clearReceived();
    }
    for (ReceiverStub *receiver : {&mainReceiver, &extensiveReceiver, &silentReceiver})
        QCOMPARE(receiver->received().toHex(' '), QByteArray("5b 80 db"));
    for (connectionManager *link : receiverLinks)
        QVERIFY(!link->isRunning());
}

// "--try-port FOLDER N": the second process of openIsExclusive. Exit code: 1 if the probe
// succeeded, plus 2 if a full open did.
static int tryPort(const char *folder, const char *number)
{
    qputenv("QUORIX_SERIAL_DIR", folder);
    const int port = QByteArray(number).toInt();
    SerialPort serial;
    return (serial.probe(port) ? 1 : 0) | (serial.open(port, 115200) ? 2 : 0);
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

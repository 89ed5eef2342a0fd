#include "link/connectionmanager.h"

#include <cstring>
#include <exception>
#include <iostream>

#include "app/state.h"

namespace {

const int baudRate = 115200;
const int chunkCapacity = 30;

const unsigned char mainProbe[3] = {0x70, 0x99, 0xE9};
const unsigned char extensiveProbe[3] = {0x40, 0x99, 0xD9};
const unsigned char stopFrame[3] = {0x5B, 0x80, 0xDB};

unsigned char valueByte(int x)
{
    return static_cast<unsigned char>((x + 0x80) & 0xFF);
}

unsigned char checkByte(unsigned char tag, unsigned char value)
{
    return static_cast<unsigned char>(((value & 0xF0) ^ 0x50) | ((value ^ tag) & 0x0F));
}

// A main receiver found on port 0 leaves mainDevicePort at 0, which alone would make every
// later port look like a second main receiver and shift its handsets by 400.
bool mainReceiverFound()
{
    if (mainDevicePort != 0)
        return true;
    for (connectionManager *link : receiverLinks)
        if (link && link->isMainDevice)
            return true;
    return false;
}

} // namespace

connectionManager::connectionManager(QObject *parent)
    : QThread(parent)
{
}

connectionManager::~connectionManager()
{
    stopPolling();
    port.close();
}

void connectionManager::stopPolling()
{
    requestInterruption();
    wait();
}

void connectionManager::connectDevice(int number)
{
    portNumber = number;
    if (!port.open(number, baudRate)) {
        connected = false;
        return;
    }
    connected = true;
    const bool asMain = !mainReceiverFound();
    std::memcpy(probeBytes, asMain ? mainProbe : extensiveProbe, sizeof probeBytes);
    port.write(probeBytes, sizeof probeBytes);
    QThread::msleep(100);

    // Only the presence of a reply matters, not what it says.
    unsigned char reply[100];
    if (port.read(reply, sizeof reply) == 0)
        return;
    if (asMain) {
        isMainDevice = true;
        deviceIndex = 0;
        mainDevicePort = portNumber;
        emit sendSignalToUi(0, QString("Main Device(1-400): COM") + QString::number(portNumber));
    } else {
        deviceIndex = 1;
        emit sendSignalToUi(2, QString("Extensive Device(401-800): COM") + QString::number(portNumber));
    }
}

void connectionManager::sendOpenVoting(int mode)
{
    writeOpenFrame(mode);
    QThread::msleep(10);
}

void connectionManager::writeOpenFrame(int mode)
{
    openMode.store(mode, std::memory_order_relaxed);
    const unsigned char count = valueByte(currentChoiceCount);
    switch (mode) {
    case 0:
    case 1: {
        // The receiver expects D in the high nibble of the third byte whatever the count.
        const unsigned char frame[6] = {0x52, count, static_cast<unsigned char>(0xD0 + ((count ^ 0x52) & 0x0F)),
                                        0x5A, static_cast<unsigned char>(0x80 + mode),
                                        static_cast<unsigned char>(mode == 0 ? 0xDA : 0xDB)};
        port.write(frame, 6);
        break;
    }
    case 2:
    case 3: {
        const unsigned char low = mode == 2 ? valueByte(0) : valueByte(currentMinVal);
        const unsigned char high = mode == 2 ? count : valueByte(currentMaxVal);
        const unsigned char frame[9] = {0x53, low, checkByte(0x53, low), 0x54, high, checkByte(0x54, high),
                                        0x5A, 0x82, 0xD8};
        port.write(frame, 9);
        break;
    }
    default:
        break;
    }
}

void connectionManager::sendStopVoting()
{
    writeStopFrame();
    QThread::msleep(stopPauseMs);
}

void connectionManager::writeStopFrame()
{
    port.write(stopFrame, sizeof stopFrame);
}

void connectionManager::sendHandsetId(int number)
{
    const int n = number % 400;
    const unsigned char b0 = static_cast<unsigned char>(0x60 + (n & 0x0F));
    const unsigned char b1 = static_cast<unsigned char>((0x80 + (n >> 4)) & 0xFF);
    const unsigned char b2 = static_cast<unsigned char>((((0x0E + (n >> 8)) << 4) + ((b0 ^ b1) & 0x0F)) & 0xFF);
    const unsigned char frame[3] = {b0, b1, b2};
    port.write(frame, 3);
}

void connectionManager::decodeChunk(const unsigned char *bytes, int length)
{
    if (length < 5)
        return;
    const int handset = (bytes[0] << 4) + (bytes[1] & 0x0F) + 400 * deviceIndex;
    const int mode = openMode.load(std::memory_order_relaxed);
    int value = 0;
    if (mode == 0)
        value = bytes[4] & 0x0F;
    else if (mode >= 1 && mode <= 3)
        value = bytes[4] & 0x7F;
    emit sendRemoteCommand(handset, value, mode);
}

void connectionManager::run()
{
    unsigned char buffer[chunkCapacity];
    while (!isInterruptionRequested()) {
        try {
            while (!isInterruptionRequested() && port.bytesWaiting() != 0) {
                const int got = port.read(buffer, chunkCapacity);
                // A line that reports bytes but delivers none must not keep us from sleeping.
                if (got == 0)
                    break;
                decodeChunk(buffer, got);
            }
        } catch (const std::exception &e) {
            std::cout << e.what() << std::endl;
        }
        QThread::msleep(1);
    }
}

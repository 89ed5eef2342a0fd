/*
 * Gives a test the handsets' side of the UDP service. The constructor binds the shared port 8887,
 * and every datagram reaching readyRead is appended to `frames`. waitForFrame only spins the event
 * loop, so frames arrive only while it, or some other event processing, runs; readPending can also
 * be called directly. broadcastCopies counts IPv4 address entries that have a broadcast address,
 * so an interface with two such addresses counts twice.
 */
#include "handsetsocket.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTest>

HandsetSocket::HandsetSocket(QObject *parent)
    : QObject(parent)
{
    // Several test handsets, and a handset simulator, may listen at once.
    socket.bind(QHostAddress::AnyIPv4, 8887, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    // Floods answer faster than a test reads.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 * 1024 * 1024);
    connect(&socket, &QUdpSocket::readyRead, this, &HandsetSocket::readPending);
}

bool HandsetSocket::insidePrivateNetwork()
{
    return qgetenv("VANTIRO_NETNS") == "inside";
}

int HandsetSocket::broadcastCopies()
{
    int copies = 0;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull())
                ++copies;
    return copies;
}

void HandsetSocket::send(const QByteArray &datagram)
{
    socket.writeDatagram(datagram, QHostAddress::LocalHost, 8888);
}

bool HandsetSocket::waitForFrame(const QByteArray &frame, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Compares whole datagrams, so a frame matches only byte for byte, and a frame received
    // earlier in the test also counts.
    while (!frames.contains(frame)) {
        if (deadline.hasExpired())
            return false;
        // qWait processes events, which is what delivers readyRead to readPending.
        QTest::qWait(5);
    }
    return true;
}

void HandsetSocket::readPending()
{
    while (socket.hasPendingDatagrams())
        frames << socket.receiveDatagram().data();
}

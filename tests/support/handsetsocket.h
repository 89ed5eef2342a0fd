#pragma once
// The handset end of the UDP service for tests: listens on the handsets' port 8887 for what the
// console broadcasts and sends datagrams to the console's port 8888 on 127.0.0.1.
// Anything that uses it must run inside scripts/netns (see insidePrivateNetwork()).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUdpSocket>

class HandsetSocket : public QObject
{
    Q_OBJECT
public:
    explicit HandsetSocket(QObject *parent = nullptr);

    // True when this process runs inside the private namespace of scripts/netns.
    static bool insidePrivateNetwork();

    bool isBound() const { return socket.state() == QAbstractSocket::BoundState; }
    void send(const QByteArray &datagram);

    // Every datagram received so far, in order of arrival. Broadcasts to the interfaces'
    // addresses arrive once per interface (here 127.255.255.255 and 10.77.0.255).
    QList<QByteArray> frames;
    // How many copies of one console broadcast arrive here: one per IPv4 broadcast address.
    static int broadcastCopies();
    // Processes events until the frame has arrived (true) or the time is up (false).
    bool waitForFrame(const QByteArray &frame, int timeoutMs = 5000);
    // Reads what is waiting without going through the event loop.
    void readPending();

private:
    QUdpSocket socket;
};

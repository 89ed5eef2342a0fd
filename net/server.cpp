#include "net/server.h"

#include <cctype>
#include <climits>

#include <QDebug>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QUdpSocket>

#ifdef Q_OS_LINUX
#include <sys/socket.h>
#endif

#include "store/database.h"

namespace {

Q_LOGGING_CATEGORY(handsetLog, "vantiro.handsets")

// By HandsetCommand index. Statistics is U+0081, two bytes once encoded as UTF-8.
const ushort commandTable[10] = {0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x76, 0x81, 0x77, 0x78, 0x75};

// Datagrams handled per readiness notification. The store commits on its own thread, so the
// socket only has to hold what arrives while the window does other work: a burst is read a few
// hundred at a time, and timers, buttons and acknowledgements get their turn in between. The rest
// is read at the next notification, which follows at once.
const int datagramsPerNotification = 100;

// A lecture hall's burst of presses must fit in the socket while a batch is committed.
const int wantedReceiveBuffer = 8 * 1024 * 1024;

// Linux doubles the size it is given (room for its own bookkeeping) and reports the doubled
// figure: a limit of 4 MiB reads back as 8 MiB, yet holds half of what was asked for.
#ifdef Q_OS_LINUX
const int reportedScale = 2;
#else
const int reportedScale = 1;
#endif

// The only instance that holds port 8888 in this program (see the constructor).
server *portHolder = nullptr;

QByteArray untilZero(const QByteArray &bytes)
{
    const int end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

// Base 10, leading blanks and a sign allowed; anything else, an empty field or a value outside
// the 32-bit range reads as 0.
int readDecimal(const QByteArray &field)
{
    int start = 0;
    while (start < field.size() && isspace(static_cast<unsigned char>(field.at(start))))
        ++start;
    const QByteArray number = field.mid(start);
    if (number.isEmpty() || isspace(static_cast<unsigned char>(number.back())))
        return 0;
    bool ok = false;
    const int value = number.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

int server::nextLeaseNumber = 3000;

server::server(QObject *parent)
    : QObject(parent)
    , separator('~')
{
    receiveSocket = new QUdpSocket(this);
    // Only one instance per program listens: the statistics chart's short-lived instance only
    // sends, and a second socket on 8888 would take datagrams meant for the main instance into a
    // socket that is destroyed unread (on platforms whose default bind mode shares the port).
    if (!portHolder) {
        if (receiveSocket->bind(QHostAddress::Any, receivePort, QAbstractSocket::DefaultForPlatform)) {
            portHolder = this;
            enlargeReceiveBuffer();
        } else
            qCWarning(handsetLog) << "cannot bind port" << receivePort << ":" << receiveSocket->errorString();
    }
    connect(receiveSocket, &QUdpSocket::readyRead, this, &server::newConnection);

    sendSocket = new QUdpSocket(this);
    sendSocket->connectToHost(QHostAddress::Broadcast, handsetPort, QIODevice::ReadWrite);
}

server::~server()
{
    if (portHolder == this)
        portHolder = nullptr;
}

QByteArray server::buildFrame(const QByteArray &payload, int command) const
{
    const QString text = QString::fromUtf8(untilZero(payload));
    const QChar character = (command >= 0 && command < 10) ? QChar(commandTable[command]) : QChar(0);
    // One multi-argument arg(): place markers inside the payload text stay as they are.
    return QString("%1%2%3%2%4").arg(QString("0000"), QString(QChar(separator)), QString(character), text).toUtf8();
}

QByteArray server::questionPayload(const ActiveQuestion &question)
{
    QString text = QString::number(question.number) + "@" + QString::number(question.mode) + "@" + question.text + "@";
    int n = 0;
    for (QString choice : database::choiceTexts(question.session, question.number))
        text += QString::number(++n) + "- " + choice.replace("@", "[_AT]") + "@";
    return text.toUtf8();
}

void server::sendToHandsets(const QByteArray &payload, int command)
{
    if (!sendSocket) {
        qCDebug(handsetLog) << "handset service closed: nothing sent";
        return;
    }
    const QByteArray frame = buildFrame(payload, command);
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.broadcast().toString().isEmpty())
                continue;
            sendSocket->writeDatagram(frame, entry.broadcast(), handsetPort);
        }
    }
}

void server::answer(int command, const QByteArray &payload)
{
    // Towards the socket's fixed destination, 255.255.255.255 port 8887.
    if (sendSocket)
        sendSocket->write(buildFrame(payload, command));
}

void server::enlargeReceiveBuffer()
{
    receiveSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, wantedReceiveBuffer);
#ifdef Q_OS_LINUX
    // Above net.core.rmem_max only a process with CAP_NET_ADMIN may go; try, and keep what we got.
    const int descriptor = int(receiveSocket->socketDescriptor());
    int granted = receiveSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    if (granted < wantedReceiveBuffer * reportedScale) {
        const int wanted = wantedReceiveBuffer;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
            qCDebug(handsetLog) << "receive buffer cannot pass the system limit (net.core.rmem_max)";
    }
#endif
    grantedBuffer = receiveSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt() /
                    reportedScale;
    qCInfo(handsetLog) << "receive buffer:" << grantedBuffer << "bytes";
}

QString server::receiveBufferNotice() const
{
    if (grantedBuffer <= 0 || grantedBuffer >= wantedReceiveBuffer)
        return QString();
    return QString("Handset receive buffer: %1 KiB granted of %2 KiB asked for, so a burst of network votes may "
                   "be lost. Raise the limit: sysctl -w net.core.rmem_max=%3")
        .arg(grantedBuffer / 1024)
        .arg(wantedReceiveBuffer / 1024)
        .arg(wantedReceiveBuffer);
}

void server::setStore(database *target)
{
    store = target;
}

void server::newConnection()
{
    readDatagrams(datagramsPerNotification);
}

void server::drainPending()
{
    readDatagrams(INT_MAX);
}

void server::acknowledgeVotes(const QList<QByteArray> &deviceIds)
{
    for (const QByteArray &id : deviceIds)
        answer(VoteAccepted, id);
}

void server::readDatagrams(int limit)
{
    for (int handled = 0; handled < limit; ++handled) {
        if (!receiveSocket || receiveSocket->state() != QAbstractSocket::BoundState ||
            !receiveSocket->hasPendingDatagrams())
            return;
        QByteArray datagram;
        datagram.resize(int(qMax<qint64>(receiveSocket->pendingDatagramSize(), 0)));
        const qint64 read = receiveSocket->readDatagram(datagram.data(), datagram.size());
        if (read < 0) {
            qCDebug(handsetLog) << "datagram read failed:" << receiveSocket->errorString();
            return;
        }
        datagram.resize(int(read));
        if (!handleDatagram(datagram))
            return;
    }
}

int server::parseDatagram(const QByteArray &datagram)
{
    const QByteArray text = untilZero(datagram);
    if (text.size() < 5) {
        deviceId.clear();
        payload.clear();
        return 0;
    }
    deviceId = text.left(4);
    payload = text.mid(7);
    return text.size() >= 6 ? static_cast<unsigned char>(text.at(5)) : 0;
}

QStringList server::unescapeFields(const QString &text)
{
    QStringList fields = text.split('@', Qt::KeepEmptyParts);
    for (QString &field : fields)
        field.replace("[_AT]", "@");
    return fields;
}

bool server::handleDatagram(const QByteArray &datagram)
{
    const int command = parseDatagram(datagram);
    const PollView view = poll ? poll() : PollView();

    if (command == commandTable[Lease]) {
        qCDebug(handsetLog) << "SERVER CMD";
        sendToHandsets(deviceId + "@" + QByteArray::number(nextLeaseNumber) + "@3600000", Lease);
        ++nextLeaseNumber;
        deviceId.clear();
        payload.clear();
        return false;
    }
    if (command == commandTable[LeaseRenewal]) {
        qCDebug(handsetLog).noquote() << QString("DEVICE ID :" + QString::fromUtf8(deviceId) + " needs to renew its lease");
        sendToHandsets(deviceId + "@2323@3600000", LeaseRenewal);
        deviceId.clear();
        payload.clear();
        return false;
    }
    if (command == commandTable[Register]) {
        const QStringList fields = unescapeFields(QString::fromUtf8(payload));
        // Queued with the votes: written under the run's session, retried with them, never waited for here.
        if (store)
            store->queueRegistration(view.session, fields, deviceId, readDecimal(deviceId));
        qCDebug(handsetLog) << fields;
    }

    if (!view.open) {
        answer(VotingClosed, deviceId);
        const int address = readDecimal(deviceId);
        if (command == commandTable[Question] && address >= 1) {
            const int value = readDecimal(payload);
            emit lateVote(address, value);
            if (store)
                store->queueLatePress(address, value, view.question.mode, view.question);
        }
    } else if (command == commandTable[Question]) {
        // Handset 0 is the presenter's master remote in the store: a device ID that is not a
        // handset number from 1 up must never drive the console from the network.
        const int address = readDecimal(deviceId);
        if (address < 1) {
            qCWarning(handsetLog) << "vote ignored: device ID" << deviceId << "is not a handset number";
        } else {
            const int value = readDecimal(payload);
            // The communication log sees the press before the store does.
            const int mode = view.question.mode;
            emit voteRecieved(address, value, mode);
            // Acknowledged by acknowledgeVotes once it is on disk; a refused vote never is.
            if (!store || !store->queueNetworkVote(address, value, mode, deviceId, view.question))
                qCInfo(handsetLog) << "vote of" << deviceId << "refused: not acknowledged";
        }
    }

    qCDebug(handsetLog).nospace() << payload << '\t' << deviceId << '\t';
    deviceId.clear();
    payload.clear();
    return true;
}

void server::closeSocket()
{
    if (portHolder == this)
        portHolder = nullptr;
    if (receiveSocket)
        receiveSocket->close();
    if (sendSocket)
        sendSocket->close();
    delete sendSocket;
    sendSocket = nullptr;
    delete receiveSocket;
    receiveSocket = nullptr;
}

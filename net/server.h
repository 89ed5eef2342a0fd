#pragma once
// The UDP service for handsets on the local network: leases, attendant registration and votes
// come in on port 8888; answers and the console's question, close and statistics notices go out
// as broadcasts to port 8887. Main thread only: the sockets notify on the main event loop and
// every caller of sendToHandsets runs there. Votes go to the store's queue; a vote is acknowledged
// only once the store has committed it.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "store/activequestion.h"

class QUdpSocket;
class database;

class server : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(server)
public:
    // Index into the command table; the frame carries the table's character, not the index.
    enum HandsetCommand {
        CloseVoting = 0,
        Question = 1,
        VoteAccepted = 2,
        Lease = 3,
        VotingClosed = 4,
        Statistics = 6,
        LeaseRenewal = 8,
        Register = 9,
    };

    static constexpr quint16 receivePort = 8888;
    static constexpr quint16 handsetPort = 8887;

    explicit server(QObject *parent = nullptr);
    ~server() override;

    // Sends one frame to every IPv4 broadcast address of the machine.
    void sendToHandsets(const QByteArray &payload, int command);
    // The payload of a Question frame: the question and its stored choices.
    static QByteArray questionPayload(const ActiveQuestion &question);
    // 0000 ~ command character ~ payload text, as UTF-8.
    QByteArray buildFrame(const QByteArray &payload, int command) const;

    // Program-wide lease counter, shared by every instance; starts at 3000 and is never reset.
    static int nextLeaseNumber;

    // Handles every datagram already waiting in the socket (closing time).
    void drainPending();
    // Receive buffer the kernel granted, in the units asked for (without Linux's doubling); 0 when
    // this instance does not listen.
    int receiveBufferBytes() const { return grantedBuffer; }
    // What to tell the operator when the kernel granted less than asked for; empty otherwise.
    QString receiveBufferNotice() const;
    // The store votes and registrations go to (the console's wiring sets it). Without one a vote
    // is refused and never acknowledged.
    void setStore(database *target);
    // Where the service reads whether a poll is open and on which question (the console's wiring
    // sets it). Without one voting is closed.
    void setPollSource(PollSource source) { poll = std::move(source); }

signals:
    void voteRecieved(int address, int command, int mode);
    // A vote that came while no poll was open: answered "closed" and kept apart from the answers.
    void lateVote(int address, int value);

public slots:
    void newConnection();
    void closeSocket();
    // Tells each handset that its vote is on disk.
    void acknowledgeVotes(const QList<QByteArray> &deviceIds);

private:
    // Handles one datagram; false when the rest must wait for the next notification.
    bool handleDatagram(const QByteArray &datagram);
    void readDatagrams(int limit);
    void enlargeReceiveBuffer();
    // Fills deviceId and payload from this datagram alone and returns its command byte.
    int parseDatagram(const QByteArray &datagram);
    static QStringList unescapeFields(const QString &text);
    void answer(int command, const QByteArray &payload);

    QPointer<database> store;
    PollSource poll;
    QUdpSocket *receiveSocket = nullptr;
    QUdpSocket *sendSocket = nullptr;
    QByteArray deviceId;
    QByteArray payload;
    char separator;
    int grantedBuffer = 0;

    friend class serverProbe;
};

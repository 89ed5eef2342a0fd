#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the sync tests: it records every request, splits
// multipart form bodies into their parts as a web server would, and answers with a chosen status
// and body, or never answers, or drops the connection (after the request, or halfway through its
// body). It can read slowly, like a slow uplink, and stop reading altogether. Runs on the test's
// own event loop, so it serves while the code under test waits in a local event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;
class QTimer;

class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    enum Behaviour { Answer, NeverAnswer, CloseConnection, CutMidBody };

    struct Part {
        QList<QByteArray> headerLines; // as sent, without line ends
        QByteArray disposition;        // value of the Content-Disposition header
        QString name;                  // the name="..." parameter of that header
        QByteArray body;
    };

    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        bool multipart = false; // the body parsed as multipart/form-data
        QList<Part> parts;
        int answered = 0;       // the status sent in reply; 0 while none was sent

        QStringList partNames() const;
        QByteArray field(const QString &name) const; // body of the first part so named
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    quint16 port() const { return listener.serverPort(); }
    // "http://127.0.0.1:<port>", no trailing slash.
    QString baseUrl() const;

    void setBehaviour(Behaviour b) { behaviour = b; }
    void setReply(int status, const QByteArray &body);
    // One more header line in every answer, e.g. a redirect's "Location".
    void setReplyHeader(const QByteArray &name, const QByteArray &value) { extraHeaders.insert(name, value); }
    // Answers this long after the request has come in full (a slow web server).
    void setDelay(int ms) { delayMs = ms; }
    // Reads requests at most this fast (bytes per second, 0 for no limit), with a small receive
    // buffer so that the sender's bytes really wait; and stops reading for good once a request
    // has this many bytes in (-1 for never), so the transfer stalls.
    void setReadRate(int bytesPerSecond) { readRate = bytesPerSecond; }
    void setStallAfter(qint64 bytes) { stallAfter = bytes; }
    // Requests cut halfway through their body (CutMidBody): never in `requests`.
    int cutRequests = 0;

    QList<Request> requests;

    // A port on 127.0.0.1 where nothing listens (bound, then released).
    static quint16 closedPort();

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket);
    void answer(QTcpSocket *socket, int index);
    void trickle();

    QTcpServer listener;
    QHash<QTcpSocket *, QByteArray> pending;
    Behaviour behaviour = Answer;
    int status = 200;
    QByteArray replyBody = "OK";
    QHash<QByteArray, QByteArray> extraHeaders;
    int delayMs = 0;
    int readRate = 0;
    qint64 stallAfter = -1;
    QHash<QTcpSocket *, qint64> taken; // bytes read so far from each slow socket
    QTimer *trickleTimer = nullptr;
};

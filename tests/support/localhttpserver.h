#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the sync tests: it records every request, splits
// multipart form bodies into their parts as a web server would, and answers with a chosen status
// and body, or never answers, or drops the connection. Runs on the test's own event loop, so it
// serves while the code under test waits in a local event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    enum Behaviour { Answer, NeverAnswer, CloseConnection };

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

    QList<Request> requests;

    // A port on 127.0.0.1 where nothing listens (bound, then released).
    static quint16 closedPort();

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket);
    void answer(QTcpSocket *socket);

    QTcpServer listener;
    QHash<QTcpSocket *, QByteArray> pending;
    Behaviour behaviour = Answer;
    int status = 200;
    QByteArray replyBody = "OK";
    QHash<QByteArray, QByteArray> extraHeaders;
    int delayMs = 0;
};

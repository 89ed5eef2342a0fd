#include "localhttpserver.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

// The boundary parameter of a multipart Content-Type, with any quotes taken off.
QByteArray boundaryOf(const QByteArray &contentType)
{
    // Example: `multipart/form-data; boundary="abc"` gives the trimmed piece `boundary="abc"`,
    // mid(9) gives `"abc"`, and the quotes come off to leave `abc`; only the parameter name is
    // matched case-insensitively.
    for (const QByteArray &piece : contentType.split(';')) {
        const QByteArray p = piece.trimmed();
        if (p.toLower().startsWith("boundary=")) {
            QByteArray value = p.mid(9);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

QString nameOf(const QByteArray &disposition)
{
    // Returns the text between the first `name="` and the next quote, or empty when either is
    // missing.
    const int at = disposition.indexOf("name=\"");
    if (at < 0)
        return {};
    const int start = at + 6;
    const int end = disposition.indexOf('"', start);
    return end < 0 ? QString() : QString::fromUtf8(disposition.mid(start, end - start));
}

// Splits a multipart body (RFC 2046); false when it is not well formed.
bool parseMultipart(const QByteArray &body, const QByteArray &boundary, QList<LocalHttpServer::Part> &parts)
{
    if (boundary.isEmpty())
        return false;
    // Anything before the first delimiter is skipped, as a preamble is.
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    pos += delimiter.size();
    for (;;) {
        // Two dashes right after a delimiter mark the closing one, so parsing ends successfully
        // there; anything after it is ignored.
        if (body.mid(pos, 2) == "--")
            return true;
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        // The CRLF before each delimiter belongs to the delimiter, so it is not part of the
        // preceding part's body.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return false;
        const QByteArray raw = body.mid(pos, next - pos);
        // A part without a blank line between headers and body makes the whole body invalid, even
        // when earlier parts were fine.
        const int split = raw.indexOf("\r\n\r\n");
        if (split < 0)
            return false;
        LocalHttpServer::Part part;
        // Splitting on LF and trimming each line drops the CR.
        part.headerLines = raw.left(split).split('\n');
        for (QByteArray &line : part.headerLines) {
            line = line.trimmed();
            if (line.toLower().startsWith("content-disposition:"))
                part.disposition = line.mid(20).trimmed();
        }
        part.name = nameOf(part.disposition);
        part.body = raw.mid(split + 4);
        parts << part;
        // Example with boundary "b" and body "--b\r\nH\r\n\r\nx\r\n--b--": pos becomes 3 and then
        // 5; next is 11; raw is "H\r\n\r\nx", giving header "H" and body "x"; pos becomes 11+2+3 =
        // 16, where "--" ends the parse.
        pos = next + 2 + delimiter.size();
    }
}

// Any code not listed gets the generic reason "Status"; the numeric code is still sent unchanged.
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

QStringList LocalHttpServer::Request::partNames() const
{
    QStringList names;
    for (const Part &part : parts)
        names << part.name;
    return names;
}

// Only the first part with that name counts; a missing part and an empty one both give an empty
// result.
QByteArray LocalHttpServer::Request::field(const QString &name) const
{
    for (const Part &part : parts)
        if (part.name == name)
            return part.body;
    return {};
}

LocalHttpServer::LocalHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&listener, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    // No port is given, so the system picks a free one; if listening fails, qFatal ends the whole
    // test run.
    if (!listener.listen(QHostAddress::LocalHost))
        qFatal("local HTTP server cannot listen: %s", qPrintable(listener.errorString()));
}

QString LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + QString::number(port());
}

void LocalHttpServer::setReply(int code, const QByteArray &body)
{
    behaviour = Answer;
    status = code;
    replyBody = body;
}

quint16 LocalHttpServer::closedPort()
{
    // Listening without a port takes a free one; once it is closed, nothing listens there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        socket->setParent(this);
        pending.insert(socket, {});
        // The read mode is fixed when a connection is accepted, so changing the rate or stall
        // limit later affects only later connections.
        if (readRate > 0 || stallAfter >= 0) {
            // A small kernel buffer: what this server has not read stays with the sender.
            const int size = 16 * 1024;
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            // The kernel buffer and Qt's own read buffer are both kept small, so unread bytes
            // really stay with the sender instead of being pulled into Qt.
            socket->setReadBufferSize(size);
            // An entry in `taken` marks the socket as slow; readFrom then leaves reading to
            // trickle.
            taken.insert(socket, 0);
            // One timer is created lazily, serves every slow socket and runs for the rest of the
            // server's life.
            if (!trickleTimer) {
                trickleTimer = new QTimer(this);
                connect(trickleTimer, &QTimer::timeout, this, &LocalHttpServer::trickle);
                trickleTimer->start(20);
            }
        } else {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
        // Both maps drop the socket, and deleteLater is used because the signal comes from the
        // socket itself.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending.remove(socket);
            taken.remove(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::trickle()
{
    // The timer fires 50 times a second, so readRate/50 is read per tick, but at least 1 byte:
    // 1000 bytes/s gives 20 per tick. With no rate limit, 1<<30 is effectively unbounded.
    const qint64 share = readRate > 0 ? qMax(1, readRate / 50) : (1 << 30);
    // Iterates over a copy, because readFrom removes finished sockets from `taken` inside the
    // loop.
    const QList<QTcpSocket *> sockets = taken.keys();
    for (QTcpSocket *socket : sockets) {
        qint64 allowed = share;
        if (stallAfter >= 0)
            allowed = qMin(allowed, stallAfter - taken.value(socket));
        // A socket missing from `pending` has already finished or been cut, so nothing more is
        // read from it.
        if (allowed <= 0 || !pending.contains(socket))
            continue;
        const QByteArray bytes = socket->read(allowed);
        if (bytes.isEmpty())
            continue;
        taken[socket] += bytes.size();
        pending[socket] += bytes;
        readFrom(socket);
    }
}

void LocalHttpServer::readFrom(QTcpSocket *socket)
{
    // Bytes arriving after a request has completed or been cut are ignored.
    if (!pending.contains(socket))
        return;
    QByteArray &buffer = pending[socket];
    // Slow sockets get their bytes only through trickle, which has already appended them.
    if (!taken.contains(socket))
        buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Example: "POST /up HTTP/1.1" gives method "POST" and path "/up"; a missing field becomes
    // empty.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // colon > 0 skips lines with no header name.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length counts as 0, so the request is complete as soon as
    // its headers are.
    const int length = request.headers.value("content-length").toInt();
    // Example: headerEnd 200 and length 1000 cut the connection once 204 + 500 = 704 bytes are in;
    // such requests only increase cutRequests.
    if (behaviour == CutMidBody && buffer.size() >= headerEnd + 4 + length / 2) {
        pending.remove(socket);
        ++cutRequests;
        socket->abort();
        return;
    }
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    pending.remove(socket);

    const QByteArray contentType = request.headers.value("content-type");
    if (contentType.toLower().startsWith("multipart/form-data"))
        request.multipart = parseMultipart(request.body, boundaryOf(contentType), request.parts);
    // The request is recorded before respond, which relies on it being the last entry in
    // `requests`.
    requests << request;
    taken.remove(socket);
    respond(socket);
    emit requestReceived();
}

void LocalHttpServer::respond(QTcpSocket *socket)
{
    switch (behaviour) {
    case NeverAnswer:
        return; // the socket stays open until the client gives up or the server goes
    case CloseConnection:
    case CutMidBody:
        socket->abort();
        return;
    case Answer:
        break;
    }
    // The index is taken now because more requests may be recorded during the delay.
    const int index = requests.size() - 1;
    if (delayMs <= 0) {
        answer(socket, index);
        return;
    }
    // The socket may be deleted by its disconnect handler before the timer fires; QPointer then
    // becomes null and no answer is sent.
    QPointer<QTcpSocket> later(socket);
    QTimer::singleShot(delayMs, this, [this, later, index] {
        if (later)
            answer(later, index);
    });
}

void LocalHttpServer::answer(QTcpSocket *socket, int index)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return; // the client gave up: it gets no answer, so the server keeps nothing
    // Set only when a reply is actually written, so 0 means the client got nothing.
    requests[index].answered = status;
    QByteArray headers;
    for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it)
        headers += it.key() + ": " + it.value() + "\r\n";
    // Extra headers go between the fixed Content-Type and Content-Length lines; "Connection:
    // close" matches the disconnect that follows the body.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) +
                  "\r\nContent-Type: text/html; charset=UTF-8\r\n" + headers + "Content-Length: " +
                  QByteArray::number(replyBody.size()) + "\r\nConnection: close\r\n\r\n");
    socket->write(replyBody);
    socket->disconnectFromHost();
}

/*
 * Runs the HTTP service on the httplib server. Each accepted socket first passes a gate, which
 * reads and checks the request head itself, caps connections per address, limits failed download
 * codes and checks a bearer or Basic token against a table that a background thread refreshes.
 * Only then is the socket handed to a capped worker pool, where the library parses and routes the
 * request. Handlers take console uploads and removals as multipart forms, answer downloads with
 * JSON keyed by position, report health and render the results pages. Per-request facts (id,
 * address, credential) live in thread-local variables, which the gate copies from its thread into
 * the worker's job, and each request ends in one log line. bind() must come before serve(); stop()
 * ends serve(), which then drains both pools.
 */
#include "server/service.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/pages.h"
#include "format/rows.h"
#include "server/storage.h"

namespace {

// What the handler found, for the request's log line (never a token or an access code).
thread_local QString logNote;
// The connection being served by this thread: its request id, client address and credential.
thread_local quint64 requestId = 0;
// The address used for logs and failure buckets; the gate replaces it with X-Real-IP when the
// connection comes from the trusted proxy.
thread_local QString clientAddress;
// The installation named by the valid token the gate accepted; handlers read it only together with
// credentialChecked.
thread_local QString credentialRoom; // empty: no credential (no tokens in use)

// Client-supplied text on one log line: controls, backslash, quotes and non-ASCII bytes as \xNN.
QString escaped(const QByteArray &text, int max = 200, bool spaces = false)
{
    // Only the first max bytes are read. A byte below 0x20, at or above 0x7f, a backslash, a
    // quote, or (with spaces set) a space becomes four characters: a newline gives "\x0a" and a
    // space gives "\x20".
    QString out;
    for (int i = 0; i < text.size() && i < max; ++i) {
        const unsigned char c = uchar(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"' || (spaces && c == ' '))
            out += QString("\\x%1").arg(uint(c), 2, 16, QChar('0'));
        else
            out += QChar(c);
    }
    // For example, a 250-byte path with max 200 logs its first 200 bytes (escaped) followed by
    // "...".
    if (text.size() > max)
        out += "...";
    return out;
}

// Set once from the options in the constructor; every thread reads it before writing a line.
std::atomic<bool> logQuiet{false};

// Fields, in order: UTC time with milliseconds, request number, client address, method, path,
// status, the Content-Length of the request, and the note (or "-").
void logLine(const QString &method, const QByteArray &path, int status, qint64 bytes, const QString &note)
{
    if (logQuiet)
        return;
    // Paths only: query strings may carry codes; bodies carry rows. Notes may quote client text.
    const QString line = QString("%1 #%2 %3 %4 %5 %6 %7 bytes: %8")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs))
                             .arg(requestId)
                             .arg(clientAddress, escaped(method.toLatin1(), 16, true), escaped(path, 200, true))
                             .arg(status)
                             .arg(bytes)
                             .arg(note.isEmpty() ? QString("-") : escaped(note.toUtf8(), 600));
    // Each line is flushed at once, so lines from concurrent threads are not held back in a
    // buffer.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Appends a newline to the body. The text is also the log note unless a separate note is given,
// which lets the log say more than the client is told.
void reply(httplib::Response &res, int status, const QString &text, const QString &note = QString())
{
    res.status = status;
    res.set_content(text.toStdString() + "\n", "text/plain; charset=utf-8");
    // The logger reads this thread-local note after the handler returns and clears it again.
    logNote = note.isEmpty() ? text : note;
}

QByteArray bytes(const std::string &s)
{
    // A copy of exactly s.size() bytes, so embedded NUL bytes survive.
    return QByteArray(s.data(), int(s.size()));
}

// The fields of a multipart form; false with a status and reason for anything but exactly the
// allowed names, each once, none larger than the limit.
bool formFields(const httplib::Request &req, const QList<QByteArray> &allowed, size_t maxField,
                QHash<QByteArray, QByteArray> &fields, int &status, QString &why)
{
    // 400 unless a field is too large, which turns it to 413. The caller passes an empty fields
    // hash; a name already present counts as sent twice.
    status = 400;
    if (!req.is_multipart_form_data()) {
        why = "expected a multipart/form-data body";
        return false;
    }
    // Each multipart part is one entry, so the same name appearing twice is seen here and refused
    // rather than silently overwritten.
    for (const auto &entry : req.files) {
        const QByteArray name = bytes(entry.first);
        if (!allowed.contains(name)) {
            why = "unknown form field \"" + QString::fromLatin1(name.left(64)) + "\"";
            return false;
        }
        if (fields.contains(name)) {
            why = "form field \"" + QString::fromLatin1(name) + "\" sent twice";
            return false;
        }
        // For example, a field of maxField + 1 bytes ends the parse with 413, and fields read
        // before it are still in the hash.
        if (entry.second.content.size() > maxField) {
            status = 413;
            why = QString("form field \"%1\" is larger than %2 bytes").arg(QString::fromLatin1(name)).arg(maxField);
            return false;
        }
        fields.insert(name, bytes(entry.second.content));
    }
    // A body with no parts at all ends here: allowed names may be left out, but at least one must
    // be present.
    if (fields.isEmpty()) {
        why = "the form has none of the expected fields";
        return false;
    }
    return true;
}

QHash<QString, QString> parameters(const httplib::Request &req)
{
    // A name given twice keeps the value inserted last, since QHash::insert replaces the earlier
    // one.
    QHash<QString, QString> out;
    for (const auto &p : req.params)
        out.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
    return out;
}

// The token of an Authorization header: "Bearer TOKEN", or Basic with the token as password
// (what a browser sends for the pages).
QByteArray presentedToken(const QByteArray &header)
{
    // The scheme is matched without regard to case. A header that is exactly "Bearer " (7 bytes)
    // yields no token.
    if (header.size() > 7 && header.left(7).toLower() == "bearer ")
        return header.mid(7).trimmed();
    if (header.size() > 6 && header.left(6).toLower() == "basic ") {
        // For example, Basic with base64 of "user:abc" gives "abc": the user name is ignored. A
        // decoded pair with no colon yields no token.
        const QByteArray pair = QByteArray::fromBase64(header.mid(6).trimmed());
        const int colon = pair.indexOf(':');
        return colon >= 0 ? pair.mid(colon + 1) : QByteArray();
    }
    return QByteArray();
}

// Threads made on demand up to a cap and kept for the next job.
class ElasticPool : public httplib::TaskQueue
{
public:
    // The cap on threads. Jobs beyond it wait in the deque until a thread becomes free.
    explicit ElasticPool(size_t max)
        : max(max)
    {
    }
    ~ElasticPool() override { shutdown(); }
    // A new thread starts only when none is waiting for work and the cap is not reached. Otherwise
    // a waiting thread is woken, or the job stays queued for the next thread that finishes.
    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.push_back(std::move(fn));
        if (idle == 0 && threads.size() < max)
            threads.emplace_back([this] { run(); });
        else
            cond.notify_one();
    }
    // Runs what was queued, then ends the threads.
    void shutdown() override
    {
        {
            // The flag is set under the mutex, so a thread between its predicate check and its
            // wait cannot miss the wake-up.
            std::unique_lock<std::mutex> lock(mutex);
            stopping = true;
        }
        cond.notify_all();
        // Joining here lets each thread empty the deque before it returns, because run() leaves
        // only once no jobs remain.
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }
    // Counts jobs not yet taken by a thread, not the ones running; the gate compares this to
    // maxWaiting.
    size_t queued()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return jobs.size();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // idle counts threads blocked in the wait, which is what enqueue uses to decide
                // whether to start another thread.
                ++idle;
                cond.wait(lock, [this] { return stopping || !jobs.empty(); });
                --idle;
                // Reached with an empty deque only once stopping is set, so queued jobs are always
                // run before a thread ends.
                if (jobs.empty())
                    return;
                fn = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs outside the lock, so other threads can queue and take jobs while this one
            // works.
            fn();
        }
    }
    const size_t max;
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
};

// The library's connection handling, entered only after the gate. This file is built with
// -fno-access-control: the library (0.11) offers no public way to serve an accepted socket.
class GatedServer : public httplib::Server
{
public:
    // Set by the Service constructor to call Service::gate; the gate-pool thread runs it for each
    // accepted socket.
    std::function<void(socket_t)> gate;
    // Enters the library's own head parsing, routing and close. It is called from a work-pool job
    // after the gate has passed the socket on.
    void serveSocket(socket_t sock) { httplib::Server::process_and_close_socket(sock); }

private:
    // The library calls this for every accepted socket. Diverting it to the gate means no request
    // is parsed by the library before the checks.
    bool process_and_close_socket(socket_t sock) override
    {
        gate(sock);
        // The gate or the work-pool job always closes the socket itself, so the library is told
        // the socket was handled.
        return true;
    }
};

// Letters, digits and the listed punctuation count as header-name characters; a space, colon or
// other separator fails the check.
bool isToken(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

} // namespace

// Works on the exact bytes peeked from the socket, ending in CRLF CRLF. status is 400 for every
// refusal except a declared body over maxBody, which gives 413.
bool Service::checkHead(const QByteArray &head, Head &out, int &status, QString &why, size_t maxBody)
{
    // The scan runs before any split, so an LF without its CR cannot make a header look like a
    // separate line.
    status = 400;
    // Lines end in CRLF only; a bare CR or LF is where parsers disagree.
    for (int i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))
            return (why = "a bare CR in the head"), false;
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            return (why = "a bare LF in the head"), false;
    }
    const QList<QByteArray> lines = head.split('\n');
    // The request line loses its trailing CR and must be exactly three space-separated parts. For
    // example, "GET /a HTTP/1.1" passes, while "GET  /a HTTP/1.1" with two spaces has four parts
    // and fails.
    const QList<QByteArray> request = lines.value(0).chopped(lines.value(0).isEmpty() ? 0 : 1).split(' ');
    if (request.size() != 3 || request[0].isEmpty() || !request[1].startsWith('/') ||
        (request[2] != "HTTP/1.1" && request[2] != "HTTP/1.0"))
        return (why = "a malformed request line"), false;
    // A method may use only A to Z, so "get" or "M-SEARCH" are refused.
    for (char c : request[0])
        if (c < 'A' || c > 'Z')
            return (why = "a malformed method"), false;
    out.method = request[0];
    out.target = request[1];
    // Duplicate and conflicting framing headers are counted, so an ambiguous body length can be
    // refused after the loop.
    int lengths = 0;
    bool chunked = false;
    out.contentLength = 0;
    // The head ends in an empty line: the last two entries of the split are empty.
    for (int i = 1; i < lines.size() - 2; ++i) {
        const QByteArray line = lines[i].chopped(1);
        if (line.isEmpty())
            return (why = "an empty line inside the head"), false;
        if (line[0] == ' ' || line[0] == '\t')
            return (why = "a folded header line"), false;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return (why = "a header line without a name"), false;
        for (int k = 0; k < colon; ++k)
            if (!isToken(line[k]))
                return (why = "a header name with a space or a separator"), false;
        for (int k = colon + 1; k < line.size(); ++k)
            if ((uchar(line[k]) < 0x20 && line[k] != '\t') || line[k] == 0x7f)
                return (why = "a control character in a header value"), false;
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            ++lengths;
            // At most 18 digits keeps the value below 10^18, which toULongLong holds without
            // overflow. A sign, a space or a hex digit fails the check.
            bool digits = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                digits = digits && c >= '0' && c <= '9';
            if (!digits)
                return (why = "a malformed Content-Length"), false;
            out.contentLength = value.toULongLong();
        } else if (name == "transfer-encoding") {
            // Only one Transfer-Encoding header is accepted, and its value must be "chunked" in
            // any case; "gzip, chunked" or a second header are refused.
            if (chunked || value.toLower() != "chunked")
                return (why = "a transfer coding other than one chunked"), false;
            chunked = true;
        } else if (name == "authorization") {
            // Only the last Authorization or X-Real-IP header is kept; an earlier one is
            // overwritten.
            out.authorization = value;
        } else if (name == "x-real-ip") {
            out.realIp = value;
        }
    }
    if (lengths > 1)
        return (why = "more than one Content-Length"), false;
    if (lengths && chunked)
        return (why = "both Content-Length and Transfer-Encoding"), false;
    // Only a declared length is compared here; the library's payload limit, set in the
    // constructor, covers chunked bodies.
    if (out.contentLength > maxBody) {
        status = 413;
        why = QString("a body of %1 bytes, over the limit of %2").arg(out.contentLength).arg(maxBody);
        return false;
    }
    return true;
}

namespace {
// Copied into the work job with the other thread-locals; the upload and page handlers use it to
// tie requests to one installation.
thread_local bool credentialChecked = false; // tokens are in use and this request showed a valid one
}

struct Service::State {
    GatedServer server;
    // Threads that wait for heads; up to 1024 slow clients can be read at the same time.
    ElasticPool gatePool{1024};
    // Threads that run the library and the database handlers; its size comes from the threads
    // option, with at least one.
    std::unique_ptr<ElasticPool> workPool;
    // Request ids, raised once for each accepted connection, so the first connection gets 1.
    std::atomic<quint64> ids{0};
    std::atomic<bool> closing{false}; // stop(): heads still arriving are given up
    std::mutex mutex; // guards everything below
    // Keyed by the socket's own address, not X-Real-IP, and the entry is removed once its count
    // returns to zero.
    std::map<QString, int> open; // connections per client address
    // Keyed by Storage::hashOf of the token, so the token itself is never held as a key.
    QHash<QByteArray, Storage::TokenEntry> tokens;
    // Failed downloads per address: a bucket of attempts that refills over time.
    struct Bucket {
        // Attempts still allowed, from 0 to failureBurst; it is refilled from the time since at
        // whenever it is read.
        double left = 0;
        std::chrono::steady_clock::time_point at;
    };
    std::map<QString, Bucket> failures;
    // The token table is read by one thread: every second, and at once when a request shows a
    // token it does not know (or none exists yet); such requests wait for a read begun after them.
    std::thread refresher;
    // stopRefresher wakes the refresher early, and reloaded wakes gates waiting for a newer read.
    std::condition_variable stopRefresher, reloaded;
    bool stopping = false, wanted = false;
    // Generation counters: started is raised when a read begins and finished is set to that number
    // when the read ends. A gate waits until finished reaches the started value it saw plus one.
    quint64 started = 0, finished = 0;
};

// Wrong or unknown download codes: 10 at once, then one every 6 s per client address.
static constexpr double failureBurst = 10;
// The refill is 1/6 of an attempt per second, so an address left with no attempts gets one back
// after 6 s and is full again after 60 s.
static constexpr double failureRefillSeconds = 6;

namespace {

void sendAll(int sock, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        pollfd p{sock, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the process.
        const ssize_t n = ::send(sock, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Answers from the gate and closes; what the client still sends is read and dropped for a moment,
// so that closing does not reset the connection before the answer is read.
void refuseAndClose(int sock, int status, const QByteArray &extraHeaders, const QString &text)
{
    // Any status not listed, such as 503, is sent with the reason "Service Unavailable".
    const char *reason = status == 400   ? "Bad Request"
                         : status == 401 ? "Unauthorized"
                         : status == 408 ? "Request Timeout"
                         : status == 413 ? "Payload Too Large"
                         : status == 429 ? "Too Many Requests"
                         : status == 431 ? "Request Header Fields Too Large"
                                         : "Service Unavailable";
    const QByteArray body = text.toUtf8() + "\n";
    sendAll(sock,
            "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    ::shutdown(sock, SHUT_WR);
    // Input is drained for at most 500 ms after the write side is shut, then the socket is closed
    // whether or not the peer has finished sending.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    char scratch[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 || ::recv(sock, scratch, sizeof scratch, 0) <= 0)
            break;
    }
    ::close(sock);
}

QString peerAddress(int sock)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Stays "?" when getpeername fails or the family is neither IPv4 nor IPv6.
    char text[INET6_ADDRSTRLEN] = "?";
    if (::getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
        if (addr.ss_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&addr)->sin_addr, text, sizeof text);
        else if (addr.ss_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr, text, sizeof text);
    }
    return QString::fromLatin1(text);
}

enum class Route { Upload, Download, Page, Other };

// Compares the path with its query already cut off, and only by exact match. "/health" and unknown
// paths are Other and need no token.
Route routeOf(const QByteArray &path)
{
    if (path == "/recieveVotersData.php" || path == "/removeSession.php")
        return Route::Upload;
    if (path == "/syncAttendants.php" || path == "/zelmar/project2/syncQuestions.php" ||
        path == "/zelmar/project2/syncRemotes.php")
        return Route::Download;
    if (path == "/" || path == "/room" || path == "/session" || path == "/session.csv")
        return Route::Page;
    return Route::Other;
}

} // namespace

void Service::refreshTokens()
{
    // The new table is read outside the mutex, so gates are not blocked by a slow database read;
    // only the swap happens under the lock.
    QHash<QByteArray, Storage::TokenEntry> table;
    QString why;
    // A failed read keeps the tokens known so far.
    if (!storage.tokenTable(table, why))
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->tokens.swap(table);
}

void Service::gate(int sock)
{
    State &st = *state;
    // Set on this gate-pool thread now and copied into the work job later, because the library
    // serves the request on another thread.
    requestId = ++st.ids;
    clientAddress = peerAddress(sock);
    credentialChecked = false;
    credentialRoom.clear();
    // A plain string compare of the socket address with the configured proxy address; with no
    // proxy configured, no connection counts as from the proxy.
    const bool fromProxy = !options.trustedProxy.isEmpty() && clientAddress == options.trustedProxy;

    // Connections per address, counted until the library has closed this one.
    const QString socketAddress = clientAddress;
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        // With perAddress 4, the fifth concurrent connection from one address makes now 5, is
        // refused, and the count drops back to 4. Connections from the proxy and a perAddress of 0
        // are never refused here.
        const int now = ++st.open[socketAddress];
        over = options.perAddress > 0 && !fromProxy && now > options.perAddress;
        if (over && --st.open[socketAddress] == 0)
            st.open.erase(socketAddress);
    }
    if (over) {
        logLine("-", "-", 503, 0, QString("over %1 connections from this address").arg(options.perAddress));
        refuseAndClose(sock, 503, "Retry-After: 5\r\n", "too many connections from your address");
        return;
    }
    // Every path after the count was taken must call this exactly once. It captures the socket
    // address, so the decrement matches the increment even after X-Real-IP replaces clientAddress.
    auto release = [this, socketAddress] {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (--state->open[socketAddress] == 0)
            state->open.erase(socketAddress);
    };

    // The head: complete within the deadline however slowly it trickles in. The bytes stay
    // queued (peeked); the receive low-water mark makes poll wait for more than is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.headerTimeout);
    // A head that does not fit in 16 KiB is refused with 431.
    static constexpr int maxHead = 16384;
    QByteArray peek(maxHead, Qt::Uninitialized);
    int headEnd = -1;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            logLine("-", "-", 408, 0, "the head did not arrive in time");
            refuseAndClose(sock, 408, {}, "the request head did not arrive in time");
            return release();
        }
        // Checked on each pass, and the poll below lasts at most 250 ms, so stop() drops a waiting
        // client within about a quarter second.
        if (st.closing) {
            ::close(sock);
            return release();
        }
        pollfd p{sock, short(POLLIN | POLLRDHUP), 0};
        if (::poll(&p, 1, int(qMin<qint64>(left, 250))) <= 0)
            continue;
        // Peeking leaves the bytes in the socket, so the library later reads the whole request
        // from its start.
        const ssize_t n = ::recv(sock, peek.data(), maxHead, MSG_PEEK);
        if (n <= 0) {
            ::close(sock);
            return release();
        }
        // For example, a first peek of 30 bytes without CRLF CRLF sets the low-water mark to 31,
        // and the next poll wakes only once a 31st byte arrives.
        const int end = QByteArray::fromRawData(peek.constData(), int(n)).indexOf("\r\n\r\n");
        if (end >= 0) {
            headEnd = end + 4;
            break;
        }
        if (n >= maxHead) {
            logLine("-", "-", 431, 0, "head over 16 KiB");
            refuseAndClose(sock, 431, {}, "the request head is too large");
            return release();
        }
        // The peer closed its side with the head still unfinished, so nothing more can arrive.
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            ::close(sock);
            return release();
        }
        const int lowat = int(n) + 1;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
    }
    // The low-water mark goes back to one byte so the library's own reads are not held until more
    // data arrives.
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);

    Head head;
    int status = 400;
    QString why;
    const bool wellFormed = checkHead(peek.left(headEnd), head, status, why, options.maxBody);
    // X-Real-IP is trusted only from the proxy and capped at 64 characters. From here on, logs and
    // failure buckets use it.
    if (fromProxy && !head.realIp.isEmpty())
        clientAddress = QString::fromLatin1(head.realIp.left(64));
    const QString method = QString::fromLatin1(head.method);
    // The target up to the first '?'; query strings never reach routing or the log.
    const QByteArray path = head.target.left(head.target.indexOf('?') < 0 ? head.target.size() : head.target.indexOf('?'));
    if (!wellFormed) {
        // A failed check may leave the method and target empty, in which case the log shows "-".
        logLine(method.isEmpty() ? "-" : method, path.isEmpty() ? "-" : path, status, qint64(head.contentLength), why);
        refuseAndClose(sock, status, {}, status == 413 ? QString("the request is too large") : "malformed request: " + why);
        return release();
    }

    // Credentials, from the head alone.
    const Route route = routeOf(path);
    // Only addresses that already have a bucket are checked; one with no recorded failure passes
    // without an entry being made.
    if (route == Route::Download) {
        bool blocked = false;
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            auto found = st.failures.find(clientAddress);
            if (found != st.failures.end()) {
                State::Bucket &b = found->second;
                const auto now = std::chrono::steady_clock::now();
                // The refill is applied here too. For example, 0 attempts left and 12 s since the
                // last failure gives 2, so the request proceeds.
                b.left = qMin(failureBurst,
                              b.left + std::chrono::duration<double>(now - b.at).count() / failureRefillSeconds);
                b.at = now;
                blocked = b.left < 1;
            }
        }
        if (blocked) {
            logLine(method, path, 429, qint64(head.contentLength), "too many failed download attempts");
            refuseAndClose(sock, 429, "Retry-After: 6\r\n", "too many failed attempts; try again later");
            return release();
        }
    }
    // Uploads, downloads and pages need a token once any token exists. The lock is held until the
    // check ends, apart from the wait below, which releases it.
    if (route != Route::Other) {
        std::unique_lock<std::mutex> lock(st.mutex);
        const QByteArray token = presentedToken(head.authorization);
        const QByteArray hash = token.isEmpty() ? QByteArray() : Storage::hashOf(token);
        // Asks for a read that begins after this moment; one already running may predate a newly
        // issued token. The wait ends after 5 s even if that read has not finished.
        if (st.tokens.isEmpty() || (!token.isEmpty() && !st.tokens.contains(hash))) {
            st.wanted = true;
            const quint64 need = st.started + 1;
            st.stopRefresher.notify_all();
            st.reloaded.wait_for(lock, std::chrono::seconds(5), [&st, need] { return st.stopping || st.finished >= need; });
        }
        // With the table still empty, tokens are not in use and every request passes without a
        // credential.
        if (!st.tokens.isEmpty()) {
            const auto entry = token.isEmpty() ? st.tokens.constEnd() : st.tokens.constFind(hash);
            // A viewer token opens pages only; uploads and downloads need a token that is not a
            // viewer's.
            const bool valid = entry != st.tokens.constEnd() && (route == Route::Page || !entry->viewer);
            if (!valid) {
                // Unlocked before the slow refusal and before countFailure, which takes the same
                // mutex.
                lock.unlock();
                if (route == Route::Download)
                    countFailure();
                logLine(method, path, 401, qint64(head.contentLength), token.isEmpty() ? "no token" : "token not valid");
                // Pages get a Basic challenge so a browser prompts for a password; the other
                // routes get a Bearer challenge.
                refuseAndClose(sock, 401,
                               route == Route::Page ? "WWW-Authenticate: Basic realm=\"vantiro results\"\r\n"
                                                    : "WWW-Authenticate: Bearer\r\n",
                               "a valid token is required");
                return release();
            }
            credentialChecked = true;
            credentialRoom = entry->installation;
        }
    }

    // Work waits for one of the database workers; beyond the queue's limit, shed at once.
    const size_t queued = st.workPool->queued();
    if (queued > size_t(qMax(0, options.maxWaiting))) {
        logLine(method, path, 503, qint64(head.contentLength), QString("busy: %1 connections waiting").arg(queued));
        refuseAndClose(sock, 503, "Retry-After: 5\r\n", "the server is busy; try again shortly");
        return release();
    }
    // The gate's thread-locals are copied by value into the job, since the worker is another
    // thread and this one moves on to the next connection.
    const quint64 id = requestId;
    const QString address = clientAddress;
    const bool checked = credentialChecked;
    const QString room = credentialRoom;
    st.workPool->enqueue([this, sock, id, address, checked, room, release] {
        requestId = id;
        clientAddress = address;
        credentialChecked = checked;
        credentialRoom = room;
        state->server.serveSocket(sock);
        // Runs once the library has closed the socket, so the address count covers the whole time
        // the request is served.
        release();
    });
}

void Service::countFailure()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const auto now = std::chrono::steady_clock::now();
    // Past 100000 addresses, every bucket is dropped, which also clears the counts of addresses
    // already blocked.
    if (state->failures.size() > 100000)
        state->failures.clear(); // a flood of addresses: start over rather than grow
    auto found = state->failures.find(clientAddress);
    if (found == state->failures.end())
        found = state->failures.emplace(clientAddress, State::Bucket{failureBurst, now}).first;
    State::Bucket &b = found->second;
    b.left = qMin(failureBurst, b.left + std::chrono::duration<double>(now - b.at).count() / failureRefillSeconds);
    b.at = now;
    // The count never goes below 0, so a blocked address waits at most 6 s for its next attempt.
    b.left = qMax(0.0, b.left - 1);
}

Service::Service(Storage &store, const ServiceOptions &opts)
    : storage(store)
    , options(opts)
    , state(new State)
{
    // The log line of a database failure; the thread's connection is renewed for its next request.
    auto databaseFailure = [this](const QString &why) {
        // Called for each database error a handler reports; the log note it returns starts with
        // "database: ".
        storage.dropConnection();
        return "database: " + why;
    };
    httplib::Server &svr = state->server;
    logQuiet = opts.quiet;
    // At least one worker, even if the threads option is zero or negative.
    state->workPool.reset(new ElasticPool(size_t(qMax(1, opts.threads))));
    state->server.gate = [this](socket_t sock) { gate(int(sock)); };
    // The library asks for a task queue when it starts serving. Every accepted socket is queued on
    // it and then reaches GatedServer::process_and_close_socket on a gate-pool thread.
    svr.new_task_queue = [this] {
        // The library deletes what this returns: hand it a forwarder to the gate's pool.
        struct Forward : httplib::TaskQueue {
            ElasticPool &pool;
            explicit Forward(ElasticPool &pool)
                : pool(pool)
            {
            }
            void enqueue(std::function<void()> fn) override { pool.enqueue(std::move(fn)); }
            // Does nothing, because gatePool belongs to State and is shut down by serve() and the
            // destructor.
            void shutdown() override {}
        };
        return new Forward(state->gatePool);
    };
    // Read once before serving starts, so the first requests do not each have to wait for a read.
    refreshTokens();
    state->refresher = std::thread([this] {
        State &st = *state;
        std::unique_lock<std::mutex> lock(st.mutex);
        while (!st.stopping) {
            // Wakes every second, or sooner when a gate sets wanted; many gates asking together
            // share one read.
            st.stopRefresher.wait_for(lock, std::chrono::seconds(1), [&st] { return st.stopping || st.wanted; });
            if (st.stopping)
                break;
            st.wanted = false;
            const quint64 generation = ++st.started;
            // The mutex is released during the read, so gates can check tokens and queue further
            // requests meanwhile.
            lock.unlock();
            refreshTokens();
            lock.lock();
            st.finished = generation;
            st.reloaded.notify_all();
        }
        // Wakes gates still waiting once stopping is set, since their wait predicate also checks
        // stopping.
        st.reloaded.notify_all();
    });
    // The library's body limit applies also to chunked bodies, which carry no Content-Length for
    // the gate to check.
    svr.set_payload_max_length(opts.maxBody);
    svr.set_read_timeout(30);
    svr.set_write_timeout(30);
    // One request per connection: every request passes the gate.
    svr.set_keep_alive_max_count(1);

    // Uploads.
    svr.Post("/recieveVotersData.php", [this, databaseFailure](const httplib::Request &req, httplib::Response &res) {
        // Taken before parsing, so the time does not depend on how long parsing and storing take.
        const QDateTime received = QDateTime::currentDateTimeUtc();
        QHash<QByteArray, QByteArray> fields;
        int status = 400;
        QString why;
        // The four names a console may send; any other name, or one sent twice, refuses the whole
        // request.
        if (!formFields(req, {"rollcallData", "voterData", "sendQuestions", "sendSessionInfo"}, this->options.maxField,
                        fields, status, why))
            return reply(res, status, why);

        Storage::Upload upload;
        upload.received = received;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            rows::Field field;
            rows::fieldFromName(it.key(), field);
            QVector<rows::Row> parsed;
            // One unparsable field refuses the request before anything is stored.
            if (!rows::parse(field, it.value(), parsed, why))
                return reply(res, 400, why);
            switch (field) {
            case rows::Field::Rollcall:
                upload.rollcall = parsed;
                break;
            case rows::Field::Votes:
                upload.votes = parsed;
                break;
            case rows::Field::Questions:
                upload.questions = parsed;
                break;
            case rows::Field::Sessions:
                upload.sessions = parsed;
                break;
            }
        }

        // Attendance rows carry no installation code: the other rows of the request or the token name it.
        QStringList codes;
        // Collects distinct non-empty codes from the given column, in the order first seen.
        auto collect = [&codes](const QVector<rows::Row> &rows, int column) {
            for (const rows::Row &row : rows) {
                const QString code = row[column].toString();
                if (!code.isEmpty() && !codes.contains(code))
                    codes << code;
            }
        };
        collect(upload.votes, rows::votes::installation);
        collect(upload.questions, rows::questions::installation);
        collect(upload.sessions, rows::sessions::installation);
        // A request whose rows name two installations is refused whole; none of its rows are
        // stored.
        if (codes.size() > 1)
            return reply(res, 400, "the rows name more than one installation code");
        const bool anyRows = !upload.rollcall.isEmpty() || !upload.votes.isEmpty() || !upload.questions.isEmpty() ||
                             !upload.sessions.isEmpty();
        // The gate checked the token from the head; it names the installation.
        const QString tokenRoom = credentialChecked ? credentialRoom : QString();
        // Checked before the empty-upload reply, so a wrong token is refused with 403 even when
        // nothing would be stored.
        if (credentialChecked && !codes.isEmpty() && codes.first() != tokenRoom)
            return reply(res, 403, "the token belongs to another installation",
                         "token of " + tokenRoom + " used for " + codes.first());
        if (!anyRows)
            return reply(res, 200, "nothing to store");
        // Rows sent without a code belong to the token's installation.
        if (codes.isEmpty() && !tokenRoom.isEmpty())
            codes << tokenRoom;
        // For example, attendance rows sent alone with no token and no other rows give no code and
        // end here with 400.
        if (codes.isEmpty() && !upload.rollcall.isEmpty() && upload.votes.isEmpty() && upload.questions.isEmpty() &&
            upload.sessions.isEmpty())
            return reply(res, 400, "attendance rows name no installation: send them with the votes or with a token");
        // The only code in the list, or an empty string when there is none.
        upload.installation = codes.value(0);

        // The whole upload is stored by one call, and a failure reports that nothing was stored.
        if (!storage.store(upload, why))
            return reply(res, 500, "nothing was stored: the database refused the upload", databaseFailure(why));
        const QString summary = QString("stored %1 attendance, %2 vote, %3 question and %4 session rows")
                                    .arg(upload.rollcall.size())
                                    .arg(upload.votes.size())
                                    .arg(upload.questions.size())
                                    .arg(upload.sessions.size());
        reply(res, 200, summary, "installation " + upload.installation + ": " + summary);
    });

    // A console that merged a session into another (or removed it) asks for the copy to go.
    svr.Post("/removeSession.php", [this, databaseFailure](const httplib::Request &req, httplib::Response &res) {
        QHash<QByteArray, QByteArray> fields;
        int status = 400;
        QString why;
        if (!formFields(req, {"installation", "sessionID"}, this->options.maxField, fields, status, why))
            return reply(res, status, why);
        bool number = false;
        // A value that is not a whole number, such as "12a", sets number false and is refused.
        const qint64 session = QString::fromLatin1(fields.value("sessionID")).toLongLong(&number);
        if (!number || !fields.contains("sessionID"))
            return reply(res, 400, "sessionID must be a session number");
        const QString tokenRoom = credentialChecked ? credentialRoom : QString();
        // With the installation field left out, the token's installation is used.
        QString installation = QString::fromUtf8(fields.value("installation"));
        if (!fields.contains("installation"))
            installation = tokenRoom;
        // With a token, only that token's installation can be named; without one, any installation
        // can be named.
        if (credentialChecked && installation != tokenRoom)
            return reply(res, 403, "the token belongs to another installation",
                         "token of " + tokenRoom + " used for " + installation);
        qint64 removed = 0;
        // The count of rows deleted comes back in removed and goes into both the reply and the
        // log.
        if (!storage.removeSession(installation, session, removed, why))
            return reply(res, 500, "nothing was removed: the database refused", databaseFailure(why));
        const QString summary = QString("removed session %1: %2 rows").arg(session).arg(removed);
        reply(res, 200, summary, "installation " + installation + ": " + summary);
    });

    // Downloads: one field holding the access code; the reply is {"list": {"1": [...], ...}}.
    auto download = [this, databaseFailure](const char *field, const httplib::Request &req, httplib::Response &res,
                           const std::function<bool(const QString &, QJsonObject &, QString &)> &fill) {
        QHash<QByteArray, QByteArray> fields;
        int status = 400;
        QString why;
        // Exactly one field, named after the route, is allowed.
        if (!formFields(req, {field}, this->options.maxField, fields, status, why))
            return reply(res, status, why);
        const QByteArray code = fields.value(field);
        // The database is asked only about nine-digit codes; a code of any other form keeps known
        // false and counts as a failure.
        bool digits = code.size() == 9;
        for (char c : code)
            digits = digits && c >= '0' && c <= '9';
        bool known = false;
        // A database error answers 503 and does not count against the address.
        if (digits && !storage.accessCodeKnown(QString::fromLatin1(code), known, why))
            return reply(res, 503, "the database cannot be read", databaseFailure(why));
        // One answer for a malformed, an unknown and a wrong code; each counts against the address.
        if (!known) {
            countFailure();
            return reply(res, 403, "no access code of that kind here", digits ? "unknown access code" : "malformed access code");
        }
        QJsonObject list;
        // fill builds the numbered entries; on a database error it leaves why set for the log.
        if (!fill(QString::fromLatin1(code), list, why))
            return reply(res, 503, "the database cannot be read", databaseFailure(why));
        res.status = 200;
        res.set_content(QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json");
        logNote = QString("%1 entries").arg(list.size());
    };

    svr.Post("/syncAttendants.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncDataReq", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::Person> people;
            if (!storage.roster(code, people, why))
                return false;
            // The console reads entries from "2" on; "1" names the columns.
            list.insert("1", QJsonArray{"first name", "last name", "unique ID"});
            // Person i gets key i + 2, so the first person is "2".
            for (int i = 0; i < people.size(); ++i)
                list.insert(QString::number(i + 2), QJsonArray{people[i].firstName, people[i].lastName, people[i].id});
            return true;
        });
    });
    svr.Post("/zelmar/project2/syncQuestions.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncQuestsReq", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::SetQuestion> questions;
            if (!storage.questionSet(code, questions, why))
                return false;
            for (int i = 0; i < questions.size(); ++i) {
                const Storage::SetQuestion &q = questions[i];
                QJsonArray entry{QString::number(q.number), QString::number(q.session),
                                 QString::number(q.choices.size()), q.text};
                // Each entry always has six choice slots, with an empty string where a choice is
                // missing. A question with three choices gives a count of 3, three choices and
                // three empty strings.
                for (int option = 0; option < 6; ++option)
                    entry.append(q.choices.value(option));
                list.insert(QString::number(i + 1), entry);
            }
            return true;
        });
    });
    svr.Post("/zelmar/project2/syncRemotes.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncRemotesBack", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::Person> people;
            if (!storage.roster(code, people, why))
                return false;
            // Only people with a handset are listed, numbered from 1 without gaps, so the keys do
            // not match their roster positions.
            int key = 0;
            for (const Storage::Person &p : qAsConst(people))
                if (!p.handset.isNull())
                    list.insert(QString::number(++key), QJsonArray{p.id, QString::number(p.handset.toLongLong())});
            return true;
        });
    });

    svr.Get("/health", [this, databaseFailure](const httplib::Request &, httplib::Response &res) {
        QString why;
        if (!storage.probeWrite(why)) {
            // Which part fails, for the operator's monitor; the reason stays in the log.
            const QString part = why.section(':', 0, 0);
            res.status = 503;
            QJsonObject health{{"status", "failing"}, {"failing", part}, {"error", why.left(300)}};
            res.set_content(QJsonDocument(health).toJson(QJsonDocument::Compact).toStdString(), "application/json");
            logNote = databaseFailure(why);
            return;
        }
        res.status = 200;
        QJsonObject health;
        health.insert("status", "ok");
        // Any backend other than SQLite is reported as "postgresql".
        health.insert("database", storage.backend() == Storage::Backend::SQLite ? "sqlite" : "postgresql");
        health.insert("schema", storage.schemaVersion());
        res.set_content(QJsonDocument(health).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        logNote = "ok";
    });

    // Results for people; with tokens in use, a credential's own room only.
    auto page = [this](const httplib::Request &req, httplib::Response &res) {
        // With a credential, "/" redirects to the token's own room instead of listing rooms.
        if (credentialChecked && req.path == "/") {
            res.status = 303;
            res.set_header("Location", "/room?code=" + QUrl::toPercentEncoding(credentialRoom).toStdString());
            logNote = "to the credential's room";
            return;
        }
        QHash<QString, QString> params = parameters(req);
        // Another room reads as an unknown one.
        if (credentialChecked && params.value("code") != credentialRoom)
            params.insert("code", QString(QChar(0xFFFF)));
        pages::Page page = pages::render(storage, QString::fromStdString(req.path), params);
        // A 503 from render gets a fresh database connection on this thread before the next
        // request.
        if (page.status == 503)
            storage.dropConnection();
        res.status = page.status;
        res.set_content(page.body.toStdString(), page.contentType.toStdString());
        // A download name makes the browser save the body (the session CSV) as a file.
        if (!page.fileName.isEmpty())
            res.set_header("Content-Disposition", QString("attachment; filename=\"" + page.fileName + "\"").toStdString());
        logNote = page.note;
    };
    for (const char *path : {"/", "/room", "/session", "/session.csv"})
        svr.Get(path, page);

    svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // A body set by a handler is kept; only empty bodies get this text, and the status is left
        // as it is.
        if (res.body.empty()) {
            const char *text = res.status == 413 ? "the request is too large"
                               : res.status == 404 ? "no such page"
                                                   : "the request cannot be served";
            res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
        }
    });
    // Any exception from a handler becomes a plain 500; the exception itself is not logged.
    svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain; charset=utf-8");
        logNote = "internal error";
    });

    svr.set_logger([this](const httplib::Request &req, const httplib::Response &res) {
        logLine(QString::fromStdString(req.method), bytes(req.path), res.status,
                    QString::fromStdString(req.get_header_value("Content-Length", 0)).toLongLong(), logNote);
        // Cleared because the thread serves other requests later and the note is thread-local.
        logNote.clear();
    });
}

Service::~Service()
{
    {
        // The refresher is stopped first; the same flag releases gates waiting for a token read.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopping = true;
    }
    state->stopRefresher.notify_all();
    state->refresher.join();
    // Served connections may still wait for a token read: stopping releases them.
    state->gatePool.shutdown();
    // Stopped after the gate pool, so a job that a finishing gate queues is still run.
    state->workPool->shutdown();
}

bool Service::bind(QString &error)
{
    const std::string host = options.host.toStdString();
    // The library listens with a backlog of 5: many consoles connecting at once overflow it and
    // some lose their request. Listening again on the same socket raises the backlog.
    int listening = -1;
    // The library calls this with its listening socket while binding, which is how the socket
    // number becomes known.
    state->server.set_socket_options([&listening](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof(yes));
        listening = int(sock);
    });
    const auto raiseBacklog = [&listening] {
        // A second listen on the same socket raises the backlog to SOMAXCONN.
        if (listening >= 0)
            ::listen(listening, SOMAXCONN);
    };
    if (options.port == 0) {
        // With port 0, the port the system picked is stored in port.
        port = state->server.bind_to_any_port(host);
        if (port <= 0) {
            error = "cannot listen on " + options.host;
            return false;
        }
        raiseBacklog();
        return true;
    }
    if (!state->server.bind_to_port(host, options.port)) {
        error = QString("cannot listen on %1:%2").arg(options.host).arg(options.port);
        return false;
    }
    port = options.port;
    raiseBacklog();
    return true;
}

bool Service::serve()
{
    // Blocks until stop() or a listen failure.
    const bool served = state->server.listen_after_bind();
    // Connections the gate passed on are served before the end.
    state->gatePool.shutdown();
    state->workPool->shutdown();
    return served;
}

void Service::stop()
{
    // Set before the library stops, so gates still waiting for a head close their sockets instead
    // of passing them on.
    state->closing = true;
    state->server.stop();
}

#pragma once
// The HTTP side: the console's upload and download endpoints, the results pages, the CSV
// downloads and /health, served by cpp-httplib's thread pool over one Storage.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class Storage;
namespace httplib {
class Server;
}

struct ServiceOptions {
    QString host = "127.0.0.1";
    int port = 8080; // 0: any free port
    size_t maxBody = 16u << 20;  // whole request, bytes: about 450,000 votes
    size_t maxField = 16u << 20; // one form field, bytes
    int threads = 16;            // requests served at once; further connections wait
    int maxWaiting = 256;        // beyond this many waiting connections, requests get 503 at once
    int perAddress = 32;         // connections open at once from one client address (0: no cap)
    int headerTimeout = 10;      // seconds for the whole request head, however it trickles in
    QString trustedProxy;        // connections from here name the client in X-Real-IP
    bool quiet = false;          // no per-request log line
};

class Service
{
public:
    // What the gate reads from a request's head before any body byte.
    struct Head {
        QByteArray method, target, authorization, realIp;
        unsigned long long contentLength = 0;
    };
    // Strict framing (CRLF lines, no folding, no space before a colon, one length, not both a
    // length and chunked); false with 400 or 413 and the reason otherwise. head ends in CRLF CRLF.
    static bool checkHead(const QByteArray &head, Head &out, int &status, QString &why, size_t maxBody);

    Service(Storage &storage, const ServiceOptions &options);
    ~Service();

    // Binds the address; false with the reason otherwise. boundPort() then tells the port.
    bool bind(QString &error);
    int boundPort() const { return port; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

private:
    struct State;
    void gate(int sock);
    void refreshTokens();
    void countFailure();

    Storage &storage;
    ServiceOptions options;
    int port = 0;
    std::unique_ptr<State> state;
};

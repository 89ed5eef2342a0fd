#pragma once
// The HTTP side: the console's upload and download endpoints, the results pages, the CSV
// downloads and /health, served by cpp-httplib's thread pool over one Storage.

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
    size_t maxBody = 64u << 20;  // whole request, bytes
    size_t maxField = 32u << 20; // one form field, bytes
    int threads = 16;            // requests served at once; further connections wait
    int maxWaiting = 256;        // beyond this many waiting connections, requests get 503 at once
    bool quiet = false;          // no per-request log line
};

class Service
{
public:
    Service(Storage &storage, const ServiceOptions &options);
    ~Service();

    // Binds the address; false with the reason otherwise. boundPort() then tells the port.
    bool bind(QString &error);
    int boundPort() const { return port; }
    // Serves until stop(); returns false when serving failed.
    bool serve();
    void stop();

private:
    Storage &storage;
    ServiceOptions options;
    std::unique_ptr<httplib::Server> http;
    int port = 0;
    std::atomic<int> waiting{0};
};

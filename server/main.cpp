// vantiro-server: collects the consoles' uploads from many rooms and shows their results.

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "server/admin.h"
#include "server/pages.h"
#include "server/service.h"
#include "server/storage.h"

namespace {

// Printed to out with exit code 0 for --help, and to err with exit code 2 after a bad argument.
const char *const usage =
    "usage: vantiro-server [--listen HOST:PORT] [--db sqlite:PATH|postgresql://...] [--max-body BYTES]\n"
    "                      [--max-field BYTES] [--threads N] [--max-waiting N] [--per-address N]\n"
    "                      [--header-timeout SECONDS] [--trusted-proxy ADDRESS] [--time-zone ZONE]\n"
    "                      [--open] [--quiet]\n"
    "       vantiro-server [--db URL] token|import-roster|import-questions|list|export ...\n";

// Splits at the last colon so that bracketed IPv6 works: "[::1]:8080" gives host "::1" and port
// 8080. ":8080" (empty host) and "8080" (no colon) are refused, as is any port outside 0..65535.
bool parseListen(const QString &text, ServiceOptions &options)
{
    const int colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return false;
    options.host = text.left(colon);
    if (options.host.startsWith('[') && options.host.endsWith(']'))
        options.host = options.host.mid(1, options.host.size() - 2);
    options.port = port;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM end the server in order; blocked here so every thread inherits that.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a closed connection reports an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vantiro-server");
    QTextStream out(stdout);
    QTextStream err(stderr);

    ServiceOptions options;
    // The default database is results.sqlite in the platform's writable application-data
    // directory; --db replaces it.
    QString database = "sqlite:" + QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                       .filePath("results.sqlite");
    QStringList rest;
    bool openAllowed = false;
    const QStringList arguments = app.arguments();
    // Options are read until the first command word. From there on every word, options included,
    // goes into rest for admin::run, so --db applies to a command only when it comes before it.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Takes the next argument as the option's value and moves i past it; returns false when
        // the option is the last argument.
        auto value = [&](QString &into) {
            if (i + 1 >= arguments.size())
                return false;
            into = arguments[++i];
            return true;
        };
        QString v;
        bool ok = true;
        if (!rest.isEmpty()) {
            rest << a; // the command's own arguments
        } else if (a == "--listen") {
            ok = value(v) && parseListen(v, options);
        } else if (a == "--db") {
            ok = value(database);
        } else if (a == "--max-body") {
            // If value fails, v stays empty, so toULongLong fails too and ok ends false. Zero is
            // refused as a limit.
            ok = value(v);
            options.maxBody = size_t(v.toULongLong(&ok));
            ok = ok && options.maxBody > 0;
        } else if (a == "--max-field") {
            ok = value(v);
            options.maxField = size_t(v.toULongLong(&ok));
            ok = ok && options.maxField > 0;
        } else if (a == "--threads") {
            ok = value(v);
            options.threads = v.toInt(&ok);
            ok = ok && options.threads > 0 && options.threads <= 1024;
        } else if (a == "--max-waiting") {
            ok = value(v);
            options.maxWaiting = v.toInt(&ok);
            ok = ok && options.maxWaiting >= 0;
        } else if (a == "--per-address") {
            ok = value(v);
            options.perAddress = v.toInt(&ok);
            ok = ok && options.perAddress >= 0;
        } else if (a == "--header-timeout") {
            ok = value(v);
            options.headerTimeout = v.toInt(&ok);
            ok = ok && options.headerTimeout > 0 && options.headerTimeout <= 600;
        } else if (a == "--trusted-proxy") {
            ok = value(options.trustedProxy);
        } else if (a == "--time-zone") {
            ok = value(v) && pages::setTimeZone(v.toUtf8());
        } else if (a == "--open") {
            openAllowed = true;
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--help" || a == "-h") {
            out << usage;
            return 0;
        } else if (admin::isCommand(a)) {
            rest << a;
        } else {
            ok = false;
        }
        if (!ok) {
            err << "vantiro-server: bad argument " << a << "\n" << usage;
            return 2;
        }
    }

    QString problem;
    // The database is opened before either mode starts, so both the commands and the server exit
    // with 1 when it cannot be opened.
    std::unique_ptr<Storage> storage = Storage::open(database, problem);
    if (!storage) {
        err << "vantiro-server: " << problem << Qt::endl;
        return 1;
    }
    if (!rest.isEmpty())
        return admin::run(*storage, rest, out, err);

    // Beyond loopback without any token, anyone on the network could upload into any room.
    const bool loopback = options.host == "127.0.0.1" || options.host == "::1" || options.host == "localhost" ||
                          options.host.startsWith("127.");
    // Listening beyond loopback needs at least one stored token or --open. A failure to read the
    // tokens exits 1, and having none exits 2.
    if (!loopback && !openAllowed) {
        bool anyToken = false;
        if (!storage->anyToken(anyToken, problem)) {
            err << "vantiro-server: " << problem << Qt::endl;
            return 1;
        }
        if (!anyToken) {
            err << "vantiro-server: refusing to listen on " << options.host
                << " without any token: add one with \"token add ROOM\", or pass --open to accept anyone"
                << Qt::endl;
            return 2;
        }
    }

    Service service(*storage, options);
    if (!service.bind(problem)) {
        err << "vantiro-server: " << problem << Qt::endl;
        return 1;
    }
    // The first line tells scripts and tests where it listens.
    out << "vantiro-server listening on http://" << options.host << ":" << service.boundPort() << " with "
        << storage->shownAddress() << Qt::endl;

    // Waits for SIGINT or SIGTERM, then calls service.stop().
    std::thread stopper([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (signal != 0)
            service.stop();
    });
    const bool served = service.serve();
    // A stop for another reason leaves the signal thread waiting: wake it.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Joining before main returns keeps service alive for as long as the stopper thread can still
    // use it.
    stopper.join();
    err << "vantiro-server: stopped" << Qt::endl;
    // Exits 0 when serve returned true and 1 otherwise; "stopped" goes to err either way.
    return served ? 0 : 1;
}

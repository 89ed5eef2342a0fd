// Starts vantiro-server on 127.0.0.1 and lets simulated consoles upload to it all at once, each
// its session's votes in the console's own request, each twice; prints the rows stored, votes per
// second for each round and the server's peak memory.
//   serverbench [--db URL] [--consoles 50] [--votes 4000] [--threads 16] [--log]
// Only 127.0.0.1 is ever addressed.

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <unistd.h>
#include <cstdio>
#include <thread>
#include <vector>

#include "server/storage.h"

namespace {

// The console's "voterData" text for one room: handsets 1..400 answering questions 1.. in turn.
std::string votesOf(int console, int votes)
{
    // Vote i goes to handset 1 + i % 400, question 1 + i / 400, answer i % 6. For example, i = 401
    // gives handset 2, question 2, answer 5. Each i gives its own handset and question pair within
    // a console.
    std::string text;
    const std::string code = "Room-" + std::to_string(console);
    for (int i = 0; i < votes; ++i) {
        if (i > 0)
            text += ',';
        text += "(\"" + std::to_string(1 + i % 400) + "\" , 1," + std::to_string(1 + i / 400) + "," +
                std::to_string(i % 6) + ",0 , now() ,\"" + code + "\")";
    }
    return text;
}

QString statusLine(qint64 pid, const char *key)
{
    QFile file(QString("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    // The value is whatever follows the key, with whitespace simplified. "?" means the file could
    // not be read or the key was not found.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(int(qstrlen(key)))).simplified();
    return "?";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir scratch;
    QString database = "sqlite:" + scratch.path() + "/bench.sqlite";
    int consoles = 50, votes = 4000, threads = 16;
    const QStringList args = app.arguments();
    // Options are read in pairs. --log takes no value, so --i makes the next pass move on by one.
    // A --log given last is never reached here and is caught by args.contains below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--log")
            --i;
        else if (args[i] == "--db")
            database = args[i + 1];
        else if (args[i] == "--consoles")
            consoles = args[i + 1].toInt();
        else if (args[i] == "--votes")
            votes = args[i + 1].toInt();
        else if (args[i] == "--threads")
            threads = args[i + 1].toInt();
    }
    // The cap of 400 × 1000 votes keeps the handset and question numbering of votesOf in a bounded
    // range.
    if (consoles < 1 || votes < 1 || votes > 400 * 1000 || threads < 1) {
        std::fprintf(stderr, "usage: serverbench [--db URL] [--consoles N] [--votes N] [--threads N] [--log]\n");
        return 2;
    }

    QProcess server;
    // The server's stderr goes straight to the terminal, while stdout stays readable here for its
    // first line.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Every simulated console comes from 127.0.0.1: the cap per address would turn most away.
    QStringList serverArguments = {"--listen", "127.0.0.1:0", "--db", database, "--threads", QString::number(threads),
                                   "--per-address", "0"};
    // The server's log lines only with --log (they cost time of their own).
    if (!args.contains("--log"))
        serverArguments << "--quiet";
    server.start(VANTIRO_SERVER_BINARY, serverArguments);
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "serverbench: vantiro-server did not start\n");
        return 1;
    }
    const QByteArray first = server.readLine();
    const int port = first.mid(first.lastIndexOf(':', first.indexOf(" with")) + 1).split(' ').first().toInt();
    out << "server: " << first.trimmed() << "\n"
        << consoles << " consoles x " << votes << " votes, each uploaded twice, " << threads << " server threads\n";
    out.flush();

    std::vector<std::string> bodies;
    for (int c = 0; c < consoles; ++c)
        bodies.push_back(votesOf(c + 1, votes));

    // Both rounds send identical bodies. The final check expects consoles × votes rows, so the
    // second upload must replace rows, not add to them.
    for (int round = 1; round <= 2; ++round) {
        // Atomic because every client thread may increment it at once.
        std::atomic<int> failures{0};
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> clients;
        for (int c = 0; c < consoles; ++c) {
            // c is captured by value so each thread keeps its own console index; bodies, port and
            // failures are shared by reference.
            clients.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(600);
                client.set_write_timeout(600);
                const httplib::MultipartFormDataItems items = {{"rollcallData", "", "", ""},
                                                               {"voterData", bodies[size_t(c)], "", ""}};
                const auto reply = client.Post("/recieveVotersData.php", items);
                if (!reply || reply->status != 200) {
                    std::fprintf(stderr, "console %d: %s\n", c + 1,
                                 reply ? reply->body.c_str() : httplib::to_string(reply.error()).c_str());
                    ++failures;
                }
            });
        }
        for (std::thread &t : clients)
            t.join();
        // The time includes starting and joining the threads, not only the requests.
        const double seconds = timer.nsecsElapsed() / 1e9;
        out << QString("round %1: %2 votes in %3 s = %4 votes/s, %5 failed uploads\n")
                   .arg(round)
                   .arg(qint64(consoles) * votes)
                   .arg(seconds, 0, 'f', 2)
                   .arg(qint64(consoles) * votes / seconds, 0, 'f', 0)
                   .arg(failures.load());
        out.flush();
    }
    // CPU time of the server process (PostgreSQL's own is not in it): less at the mercy of other load.
    {
        QFile stat(QString("/proc/%1/stat").arg(server.processId()));
        if (stat.open(QIODevice::ReadOnly)) {
            // Splitting after the last ')' skips the command name, which may hold spaces. The
            // remainder starts with a space, so index k is stat field k + 2: index 12 is utime and
            // index 13 is stime, both in clock ticks.
            const QList<QByteArray> fields = stat.readAll().split(')').last().split(' ');
            const double ticks = double(sysconf(_SC_CLK_TCK));
            if (fields.size() > 14)
                out << QString("server CPU: %1 s user, %2 s system\n")
                           .arg(fields[12].toLongLong() / ticks, 0, 'f', 2)
                           .arg(fields[13].toLongLong() / ticks, 0, 'f', 2);
        }
    }
    out << "server memory: peak " << statusLine(server.processId(), "VmHWM:") << ", now "
        << statusLine(server.processId(), "VmRSS:") << "\n";
    // The server is stopped and awaited before the store is opened, so the count sees only
    // finished writes.
    server.terminate();
    server.waitForFinished(10000);

    QString error;
    std::unique_ptr<Storage> storage = Storage::open(database, error);
    qint64 rows = -1;
    if (!storage || !storage->count("votes", rows, error)) {
        std::fprintf(stderr, "serverbench: %s\n", qPrintable(error));
        return 1;
    }
    out << "vote rows stored: " << rows << " (expected " << qint64(consoles) * votes << ")\n";
    // Exit code 0 only when every uploaded vote is stored exactly once.
    return rows == qint64(consoles) * votes ? 0 : 1;
}

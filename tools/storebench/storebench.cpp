// Measures the store's cost of one vote committed on its own (saveVote, then flushVotes) on a
// fresh store file: votes per second and the latency of each. Then runs storebench_plain, the
// same statement through the SQLite C interface alone with the same journal and durability
// settings, on the same disk. Batched intake is measured end to end by handsetbench.
// Usage: storebench [VOTES [SECONDS]]   (defaults: 2000 votes, at most 60 s each)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/activation.h"
#include "app/state.h"
#include "store/database.h"

namespace {

int failedVotes = 0;

void countFailures(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith("vote insertion: "))
        ++failedVotes;
}

QString pragma(const QString &statement)
{
    QSqlQuery query(storeConnection);
    return query.exec(statement) && query.next() ? query.value(0).toString() : QString("?");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int votes = args.size() > 1 ? args.at(1).toInt() : 2000;
    const double limitSeconds = args.size() > 2 ? args.at(2).toDouble() : 60.0;
    QTextStream out(stdout);

    QTemporaryDir profile;
    qputenv("USERPROFILE", profile.path().toUtf8());
    std::vector<double> latency;
    latency.reserve(votes > 0 ? votes : 1);
    double totalMs = 0;
    QString journal, synchronous, version;
    {
        database store;
        currentSessionID = 1;
        currentChoiceCount = 4;
        journal = pragma("pragma journal_mode");
        synchronous = pragma("pragma synchronous");
        version = pragma("select sqlite_version()");

        qInstallMessageHandler(countFailures);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < votes && total.elapsed() < limitSeconds * 1000; ++i) {
            currentQuestionID = 1 + i / 400;
            QElapsedTimer one;
            one.start();
            store.saveVote(1 + i % 400, 1 + i % 4, 0, pollQuestion());
            store.flushVotes();
            latency.push_back(one.nsecsElapsed() / 1e6);
        }
        totalMs = total.nsecsElapsed() / 1e6;
        qInstallMessageHandler(nullptr);
    }

    const int done = int(latency.size());
    if (done > 0) {
        std::sort(latency.begin(), latency.end());
        double sum = 0;
        for (double ms : latency)
            sum += ms;
        out << QString::asprintf("store saveVote:  %d votes (%d failed) in %.2f s: %.0f votes/s; latency ms: mean "
                                 "%.3f median %.3f p95 %.3f max %.3f; journal_mode=%s synchronous=%s; SQLite %s",
                                 done, failedVotes, totalMs / 1e3, done / (totalMs / 1e3), sum / done,
                                 latency[done / 2], latency[size_t(done * 0.95)], latency[done - 1],
                                 qPrintable(journal), qPrintable(synchronous), qPrintable(version))
            << Qt::endl;
    }

    QProcess plain;
    plain.setProcessChannelMode(QProcess::ForwardedChannels);
    plain.start(app.applicationDirPath() + "/storebench_plain",
                {profile.path(), QString::number(votes), QString::number(limitSeconds)});
    if (!plain.waitForFinished(int(limitSeconds * 1000) + 30000)) {
        out << "storebench_plain did not run: " << plain.errorString() << Qt::endl;
        plain.kill();
        return 1;
    }
    return failedVotes || plain.exitCode() ? 1 : 0;
}

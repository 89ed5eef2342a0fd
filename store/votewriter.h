#pragma once
// The thread that commits queued presses, with a connection of its own, so that a commit (its
// statements and its syncs) never holds up the window. One batch at a time, in the order given;
// the window's thread keeps the queue, the alarm and every decision, and learns each outcome
// through a queued call (or by waiting for it, where a caller needs the presses on disk now).

#include <QByteArray>
#include <QSqlError>
#include <QString>
#include <QThread>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "store/database.h"

class voteWriter : public QThread
{
public:
    struct Batch {
        quint64 id = 0;
        QString file;
        QString options;    // the window's connection's options (busy timeout, read-only), followed here
        int generation = 0; // a new number makes the writer open its connection afresh
        bool startRow = false;
        int runSessionId = 0;
        // Once a batch is refused, the later ones of its epoch fail untried: they go back to the
        // window's queue behind it, so nothing overtakes it.
        int epoch = 0;
        QVector<database::Press> entries;
    };
    struct Outcome {
        quint64 id = 0;
        bool ok = false;
        QSqlError error;
        QString rollCallError; // the presence rows could not be written (the votes were)
    };

    // Rows per transaction: long enough to make a burst cheap, short enough to keep a commit brief.
    static constexpr int rowsPerTransaction = 1000;

    // done runs on the window's thread for each outcome nobody waited for.
    voteWriter(QObject *context, std::function<void(const Outcome &)> done);
    ~voteWriter() override;

    void submit(Batch batch);
    // Waits until the batch has been written or refused; its queued outcome is then dropped.
    Outcome waitFor(quint64 id);

protected:
    void run() override;

private:
    bool write(QSqlDatabase &db, const Batch &batch, Outcome &outcome);

    QObject *context;
    std::function<void(const Outcome &)> done;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Batch> queue;
    QVector<Outcome> finished; // outcomes not yet taken by waitFor or the queued call
    quint64 waitedFor = 0;
    bool stopping = false;
};

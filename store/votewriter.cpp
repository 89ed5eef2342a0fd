/*
 * Commits batches of presses to the SQLite store on a thread of its own, over a connection that
 * thread creates and owns. submit adds a batch to the locked queue and wakes run. run merges
 * neighbouring batches into one transaction and hands it to write. Each batch then gets its own
 * Outcome in finished. That outcome goes either to a caller blocked in waitFor or, through a
 * queued call, to done on the context's thread, whichever takes it first. After a refusal, later
 * batches of that epoch get the same error without being tried.
 */
#include "store/votewriter.h"

#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <utility>

#include "store/participants.h"

namespace {

// The connection's name: run adds the database under it and removes it under the same name when it
// ends.
const char *const writerConnection = "vantiro-store-writer";
// With fewer queued rows than this, the writer waits up to gatherMicroseconds for more before
// taking them: 10 queued rows wait at most 100 µs, or until 64 are queued.
const int gatherBelowRows = 64;
const int gatherMicroseconds = 100;

const char *const insertVote = "insert or replace into sessionvotes (voterID,questionID,sessionID, questionMode,vote,"
                               "submissionTime) VALUES(?,?,?,?,?,?)";
const char *const insertAttendant =
    "insert or replace into attendantsInfo (sessionID,uniqueID,firstName,lastName) VALUES (?,?,?,?)";
const char *const insertSessionRow = "insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (?,?,?)";
const char *const insertPollVote =
    "insert or replace into pollvotes (voterID,questionID,sessionID,pollID) VALUES(?,?,?,?)";
// A plain insert, unlike the others: a row that conflicts with a constraint fails the statement
// instead of replacing the stored row.
const char *const insertLatePress = "insert into latepresses (voterID,questionID,sessionID,questionMode,vote,"
                                    "submissionTime) VALUES(?,?,?,?,?,?)";
const char *const insertPoll = "insert or replace into polls (pollID,sessionID,questionID,mode,choices,minVal,maxVal,"
                               "opened) VALUES(?,?,?,?,?,?,?,?)";
const char *const closePoll = "update polls set closed=? where pollID=?";

// Runs a statement without parameters and returns false on failure, with the driver's error copied
// into error. Used for begin and rollback.
bool execute(QSqlDatabase &db, const QString &statement, QSqlError &error)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    error = query.lastError();
    return false;
}

} // namespace

voteWriter::voteWriter(QObject *context, std::function<void(const Outcome &)> done)
    : context(context)
    , done(std::move(done))
{
    setObjectName("vote writer");
    start();
}

// Because stopping is set under the lock, the writer cannot miss it between checking its condition
// and waiting. run still writes every batch already queued, since it ends only once the queue is
// empty.
voteWriter::~voteWriter()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    changed.notify_all();
    // Bounded: at most the batch in hand, whose statements give up on a lock after the busy timeout.
    wait();
}

void voteWriter::submit(Batch batch)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(batch));
    }
    // All waiters are woken because waitFor callers wait on the same condition variable as the
    // writer.
    changed.notify_all();
}

// Checks finished on each wake-up; run notifies after appending a group's outcomes. An outcome
// taken here leaves the queued call nothing, so done is not called for it. An id that was never
// submitted is never found, and the call never returns.
voteWriter::Outcome voteWriter::waitFor(quint64 id)
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        for (int i = 0; i < finished.size(); ++i) {
            if (finished.at(i).id == id)
                return finished.takeAt(i);
        }
        changed.wait(guard);
    }
}

void voteWriter::run()
{
    // Both start at -1, so the first batch (generation 0 by default) sets up the connection, and
    // no epoch counts as refused until a batch fails.
    int generation = -1;
    int refusedEpoch = -1;
    QSqlError refusal;
    {
        // Added on this thread, the only one that uses it; the enclosing block ends db's life
        // before removeDatabase.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", writerConnection);
        for (;;) {
            // What queued up during the last commit goes in one transaction, as it would have on
            // the window's thread: fewer, larger commits (each costs the same syncs).
            QVector<Batch> group;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [this] { return stopping || !queue.empty(); });
                // The queue is empty on waking only when stopping is set, so the writer exits once
                // everything submitted has been written.
                if (queue.empty())
                    break;
                // A few rows wait a moment for the presses right behind them (handsets answer an
                // acknowledgement with their next vote): a commit costs the same syncs for one row
                // as for a thousand.
                auto queuedRows = [this] {
                    int rows = 0;
                    for (const Batch &queued : queue)
                        rows += queued.entries.size();
                    return rows;
                };
                if (queuedRows() < gatherBelowRows)
                    changed.wait_for(guard, std::chrono::microseconds(gatherMicroseconds),
                                     [&] { return stopping || queuedRows() >= gatherBelowRows; });
                int rows = 0;
                while (!queue.empty()) {
                    const Batch &next = queue.front();
                    // The first batch is always taken, even if it has more than rowsPerTransaction
                    // rows. Later batches join only with the same epoch, generation, file and
                    // options, and only while the total stays within the limit: 600 rows then 500
                    // more make 1100, so the 500 wait for the next round.
                    if (!group.isEmpty() &&
                        (next.epoch != group.first().epoch || next.generation != group.first().generation ||
                         next.file != group.first().file || next.options != group.first().options ||
                         rows + next.entries.size() > rowsPerTransaction))
                        break;
                    rows += next.entries.size();
                    group.append(std::move(queue.front()));
                    queue.pop_front();
                }
            }
            // The merged batch keeps the first batch's id and fields, carries every entry in queue
            // order, and asks for the start row if any batch did.
            Batch batch = group.first();
            for (int i = 1; i < group.size(); ++i) {
                batch.entries += group.at(i).entries;
                batch.startRow = batch.startRow || group.at(i).startRow;
            }
            Outcome outcome;
            // The window's connection was opened afresh (a file that became writable, a fresh file
            // after a damaged one was set aside): so is this one.
            if (batch.generation != generation || db.databaseName() != batch.file || db.connectOptions() != batch.options) {
                db.close();
                db.setDatabaseName(batch.file);
                db.setConnectOptions(batch.options);
                generation = batch.generation;
            }
            // A batch of an epoch already refused gets the earlier error without touching the
            // store.
            if (batch.epoch == refusedEpoch) {
                outcome.error = refusal;
            } else if (!db.isOpen()) {
                // Per connection: the folder is synced after the journal goes, as on the window's connection.
                if (db.open())
                    QSqlQuery(db).exec("PRAGMA synchronous=EXTRA");
                else
                    outcome.error = db.lastError();
            }
            if (batch.epoch != refusedEpoch && db.isOpen())
                outcome.ok = write(db, batch, outcome);
            // A failed open and a failed write both refuse the epoch, so its later batches cannot
            // overtake this one.
            if (!outcome.ok) {
                refusedEpoch = batch.epoch;
                refusal = outcome.error;
            }
            for (const Batch &each : group) {
                Outcome result = outcome;
                result.id = each.id;
                // Every batch in the group shares ok and error, but the presence-row error goes
                // only with the first, so it is reported once.
                if (each.id != group.first().id)
                    result.rollCallError.clear();
                {
                    // Appended before the queued call is posted, so either waitFor or that call
                    // can find it.
                    std::lock_guard<std::mutex> guard(lock);
                    finished.append(result);
                }
                const quint64 id = each.id;
                // The call runs on context's thread and looks the outcome up by id. Whichever of
                // it and waitFor takes the outcome first delivers it, so it reaches exactly one
                // taker.
                QMetaObject::invokeMethod(
                    context,
                    [this, id] {
                        Outcome taken;
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            int i = 0;
                            while (i < finished.size() && finished.at(i).id != id)
                                ++i;
                            if (i == finished.size())
                                return; // taken by waitFor
                            taken = finished.takeAt(i);
                        }
                        done(taken);
                    },
                    Qt::QueuedConnection);
            }
            changed.notify_all();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(writerConnection);
}

// Writes the whole batch in one transaction: the optional start row, each entry, the presence
// rows, then the commit. Any failure before the commit rolls everything back and returns false,
// with the first error in outcome.error. Only a presence-row failure lets the commit go ahead.
bool voteWriter::write(QSqlDatabase &db, const Batch &batch, Outcome &outcome)
{
    QSqlError &error = outcome.error;
    // Taking the write lock up front keeps a lock held elsewhere from failing us half-way.
    if (!execute(db, "begin immediate", error))
        return false;
    bool done = true;
    const int count = batch.entries.size();
    // The run's own session row, titled from its number and timed at the current local time:
    // runSessionId 12 gives 'temporary stack_12'.
    if (batch.startRow) {
        QSqlQuery start(db);
        const QString n = QString::number(batch.runSessionId);
        if (!start.exec("insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (" + n +
                        ",'temporary stack_" + n + "',datetime(CURRENT_TIMESTAMP,'localtime'))")) {
            error = start.lastError();
            done = false;
        }
    }
    if (done && count > 0) {
        QSqlQuery insert(db);
        QSqlQuery attendant(db);
        QSqlQuery sessionRow(db);
        QSqlQuery pollVote(db);
        QSqlQuery late(db);
        QSqlQuery pollOpened(db);
        QSqlQuery pollClosed(db);
        const std::pair<QSqlQuery *, const char *> statements[] = {
            {&insert, insertVote},         {&attendant, insertAttendant}, {&sessionRow, insertSessionRow},
            {&pollVote, insertPollVote},   {&late, insertLatePress},      {&pollOpened, insertPoll},
            {&pollClosed, closePoll}};
        for (const auto &statement : statements) {
            // Preparing stops at the first statement that fails and keeps that statement's error.
            if (done && !statement.first->prepare(statement.second)) {
                error = statement.first->lastError();
                done = false;
            }
        }
        // Stops at the first entry that fails; later entries are not tried, and the rollback below
        // undoes the ones before it.
        for (int i = 0; done && i < count; ++i) {
            const database::Press &press = batch.entries.at(i);
            // A negative session means the run's session: session -1 with runSessionId 12 writes
            // to session 12.
            const int session = press.session < 0 ? batch.runSessionId : press.session;
            QSqlQuery *query = &insert;
            if (press.kind == database::Press::Attendant) {
                query = &attendant;
                attendant.bindValue(0, session);
                // Missing texts become empty strings: texts ["A1"] binds "A1" and two empty names.
                for (int field = 0; field < 3; ++field)
                    attendant.bindValue(1 + field, press.texts.value(field, QString("")));
            } else if (press.kind == database::Press::SessionRow) {
                query = &sessionRow;
                sessionRow.bindValue(0, session);
                sessionRow.bindValue(1, press.texts.value(0, QString("")));
                sessionRow.bindValue(2, press.arrival);
            } else if (press.kind == database::Press::PollOpened) {
                query = &pollOpened;
                const QVariantList values{press.poll,     session,       press.question, press.mode,
                                          press.choices, press.minVal, press.maxVal,   press.arrival};
                for (int v = 0; v < values.size(); ++v)
                    pollOpened.bindValue(v, values.at(v));
            } else if (press.kind == database::Press::PollClosed) {
                query = &pollClosed;
                pollClosed.bindValue(0, press.arrival);
                pollClosed.bindValue(1, press.poll);
            } else if (press.kind == database::Press::Late) {
                query = &late;
                const QVariantList values{press.voter, press.question, session, press.mode, press.choice, press.arrival};
                for (int v = 0; v < values.size(); ++v)
                    late.bindValue(v, values.at(v));
            } else {
                insert.bindValue(0, press.voter);
                insert.bindValue(1, press.question);
                insert.bindValue(2, session);
                insert.bindValue(3, press.mode);
                insert.bindValue(4, press.choice);
                insert.bindValue(5, press.arrival);
            }
            done = query->exec();
            if (!done)
                error = query->lastError();
            if (done && press.kind == database::Press::Vote && press.poll != 0) {
                pollVote.bindValue(0, press.voter);
                pollVote.bindValue(1, press.question);
                pollVote.bindValue(2, session);
                pollVote.bindValue(3, press.poll);
                done = pollVote.exec();
                if (!done)
                    error = pollVote.lastError();
            }
            // A network handset's number goes with the person for this session, in the same transaction.
            if (done && press.kind == database::Press::Attendant && press.voter > 0) {
                QSqlQuery device(db);
                done = participants::recordDevice(device, session, press.texts.value(0), press.deviceId, press.voter);
                if (!done)
                    error = device.lastError();
            }
        }
    }
    if (done && count > 0) {
        // A handset that pressed is present in that session; the roll call upload reads these rows.
        // They can be written again from the votes, so a table that refuses them (an odd layout left
        // by another tool) costs a log line, never the votes.
        QSqlQuery present(db);
        bool written = present.prepare("insert or replace into sessionAttendants (id,attendantID,isReady) values (?,?,1)");
        // Each session and voter pair is written once per transaction: three votes from voter 7 in
        // session 12 give one row.
        QSet<QPair<int, int>> seen;
        for (int i = 0; written && i < count; ++i) {
            const database::Press &press = batch.entries.at(i);
            if (press.kind != database::Press::Vote)
                continue;
            const QPair<int, int> row(press.session < 0 ? batch.runSessionId : press.session, press.voter);
            if (seen.contains(row))
                continue;
            seen.insert(row);
            present.bindValue(0, row.first);
            present.bindValue(1, row.second);
            written = present.exec();
        }
        // done is left as it was, so the presses still commit.
        if (!written)
            outcome.rollCallError = present.lastError().text();
    }
    if (done) {
        QSqlQuery commit(db);
        done = commit.exec("commit");
        if (!done)
            error = commit.lastError();
    }
    // A failed commit is rolled back too. The rollback's own error is dropped, since outcome.error
    // already holds the cause.
    if (!done) {
        QSqlError ignored;
        execute(db, "rollback", ignored);
        return false;
    }
    return true;
}

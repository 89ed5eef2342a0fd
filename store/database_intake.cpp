// Opening the store and taking presses in: the file's checks and conversion at start-up, the
// run's session rows, and the queue that writes votes many per transaction.

#include "store/database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "store/storesql.h"
#include "store/votewriter.h"

namespace {

const char *const createSessionVotes =
    "create table if not exists sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID,sessionID))";
const char *const createSessionInfo =
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))";
const char *const createSessionQuestions =
    "create table if not exists sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,"
    "text varchar(100),  parent int ,mode int, validityTime int, minVal int, maxVal int , "
    "primary key(questionID,sessionID,choiceno))";
const char *const createAttendantsInfo =
    "create table if not exists attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), lastname varchar(30) , "
    "sessionID int, time datetime , primary key(uniqueID,sessionID))";
const char *const createSessionAttendants =
    "create table if not exists sessionAttendants (id INTEGER, attendantID int  primary key,  isReady int)";

// Handset assignments downloaded from the web server, in a table of their own so the tables that
// earlier files carry stay as they are.
const char *const createHandsetAssignments =
    "create table if not exists handsetAssignments (uniqueID varchar(100) primary key, handsetNumber int)";

// A poll's record, the poll each stored vote was taken in (beside sessionvotes, whose columns and
// key earlier files, uploads and servers read), and the presses that came after a poll.
const char *const createPolls =
    "create table if not exists polls (pollID integer primary key, sessionID int, questionID int, mode int, "
    "choices int, minVal int, maxVal int, opened datetime, closed datetime)";
const char *const createPollVotes =
    "create table if not exists pollvotes (voterID int, questionID int, sessionID int, pollID int, "
    "primary key(voterID,questionID,sessionID))";
const char *const createLatePresses =
    "create table if not exists latepresses (voterID int, questionID int, sessionID int, questionMode int, "
    "vote int, submissionTime datetime)";
// A vote that moves (questions swapped, sessions merged, handsets merged) or goes keeps its poll.
const char *const createPollVoteMoved =
    "create trigger if not exists pollVoteMoved after update of voterID,questionID,sessionID on sessionvotes begin "
    "update or replace pollvotes set voterID=new.voterID, questionID=new.questionID, sessionID=new.sessionID "
    "where voterID=old.voterID and questionID=old.questionID and sessionID=old.sessionID; end";
const char *const createPollVoteRemoved =
    "create trigger if not exists pollVoteRemoved after delete on sessionvotes begin "
    "delete from pollvotes where voterID=old.voterID and questionID=old.questionID and sessionID=old.sessionID; end";

const char *const insertStartRow = "insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (?,?,"
                                   "datetime(CURRENT_TIMESTAMP,'localtime'))";

// A lock held by another program must not freeze the window: statements give up after this
// long and the queue tries again later.
const int busyTimeoutMs = 40;
const int retryIntervalMs = 500;
const int maxHandedBatches = 16;

const char *const timeFormat = "yyyy-MM-dd HH:mm:ss";

void logLine(const QString &text)
{
    qDebug().noquote() << text;
}

using namespace storesql;

// What the operator can do about a reason, as the alarm's last words.
QString actionFor(const QString &reason)
{
    if (reason.contains("locked"))
        return "Close the program that holds the file.";
    if (reason.contains("read-only") || reason.contains("opened for writing"))
        return "Make the file writable; the console retries.";
    if (reason.contains("folder"))
        return "Make its folder writable; the console retries.";
    if (reason.contains("disk is full"))
        return "Free disk space.";
    if (reason.contains("corrupt") || reason.contains("converted"))
        return "Set the damaged file aside (click here), or move it away and restart.";
    if (reason.contains("input/output"))
        return "Check the disk, then restart.";
    return "See the log.";
}

// The local time to the second, formatted once per second: converting to local time costs more
// than the rest of taking a press in.
QString arrivalTime()
{
    static qint64 second = -1;
    static QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (now != second) {
        second = now;
        text = QDateTime::fromSecsSinceEpoch(now).toString(timeFormat);
    }
    return text;
}

QString bound(const QString &text)
{
    return text.isNull() ? QString("") : text;
}

// The connection's name: every statement of the program names it, so none can run elsewhere.
const char *const connectionName = "vantiro-store";

} // namespace

QSqlDatabase storeConnection;

database::database(QObject *parent)
    : QThread(parent)
{
    flushTimer = new QTimer(this);
    flushTimer->setSingleShot(true);
    flushTimer->setInterval(0);
    connect(flushTimer, &QTimer::timeout, this, &database::writeNext);
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(retryIntervalMs);
    connect(retryTimer, &QTimer::timeout, this, &database::retry);

    storeConnection = QSqlDatabase::addDatabase("QSQLITE", connectionName);
    storeConnection.setDatabaseName(storeFolder() + "quorix.db");
    storeConnection.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (openConnection())
        QTextStream(stdout) << "DB is openned!" << Qt::endl;

    // Until the file has told us its highest session, runSessionId (1) is only a display value:
    // nothing is written under it.
    if (storeConnection.isOpen()) {
        const Readiness readiness = prepare();
        if (readiness == Readiness::Retry)
            retryLater();
    }
    announceAlarm();
}

bool database::openConnection()
{
    // The folder only: a missing profile (an unmounted drive) is not created in its place.
    const QString folder = storeFolder();
    if (!QDir(folder).exists() && !QDir().mkdir(folder)) {
        const QString text = QString("cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
        logFinding(text);
        noteProblem("its folder cannot be created", text);
        return false;
    }
    if (!storeConnection.isOpen() && !storeConnection.open()) {
        const QSqlError error = storeConnection.lastError();
        logFinding("opening the store: " + error.text());
        noteProblem(reasonFor(error), error.text());
        return false;
    }
    // Per connection, so again after every reopening.
    QSqlQuery(storeConnection).exec("PRAGMA synchronous=EXTRA");
    ++connectionGeneration;
    return true;
}

bool database::reopenForWriting()
{
    // SQLite keeps a file that was read-only when opened read-only for the connection's life: only
    // a fresh connection sees that it has become writable.
    storeConnection.close();
    return openConnection();
}

void database::logFinding(const QString &text)
{
    // Each retry meets the same finding again; the log hears it once per change.
    if (text == loggedFinding)
        return;
    loggedFinding = text;
    logLine(text);
}

QString database::migrationBackupFile()
{
    return storeFolder() + "quorix-before-migration.db";
}

database::Readiness database::prepare()
{
    QSqlError error;
    auto failed = [&](const QString &step) {
        const QString text = step + ": " + error.text().trimmed();
        logFinding(text);
        noteProblem(reasonFor(error), text);
        if (!isTransient(error))
            unusable = true;
        return unusable ? Readiness::Unusable : Readiness::Retry;
    };

    // A damaged file is left exactly as it is: nothing is created or written in it.
    {
        QSqlQuery check(storeConnection);
        if (!check.exec("PRAGMA quick_check")) {
            error = check.lastError();
            return failed("integrity check");
        }
        QStringList findings;
        while (check.next())
            findings << check.value(0).toString();
        if (findings != QStringList("ok")) {
            unusable = true;
            logFinding("integrity check: " + findings.join("; "));
            noteProblem("the file is corrupt", "integrity check: " + findings.join("; "));
            return Readiness::Unusable;
        }
    }
    // The rollback journal alone does not survive a power cut right after a commit: the
    // directory must be synced too, or the deleted journal can come back and undo the commit.
    if (!execute("PRAGMA synchronous=EXTRA", error))
        return failed("synchronous");
    const Readiness upgraded = upgradeSchema();
    if (upgraded != Readiness::Ready)
        return upgraded;
    QSqlQuery query(storeConnection);
    // The run's number is past every session number the file ever held, so a removed or merged
    // session's number never comes back with someone else's uploads or titles.
    if (!query.exec("select " + highestSessionEver() + ", coalesce((select max(sessionID) from sessioninfo),0)") ||
        !query.next()) {
        error = query.lastError();
        return failed("session number");
    }
    runSessionId = query.value(0).toInt() + 1;
    runTitle = "temporary stack_" + QString::number(runSessionId); // what the start row says
    // Taken at once, not with the start row: Add session must not hand out the run's number while
    // that row waits (a file that refuses writes has nothing to hand out either).
    if (storeConnection.tables().contains("usedNumbers", Qt::CaseInsensitive) &&
        !execute(QString("insert or ignore into usedNumbers (sessionID) values (%1)").arg(runSessionId), error))
        logLine("the run's session number is not recorded yet: " + error.text());
    adoptPreparedSession(query.value(1).toInt() + 1);
    ready = true;
    problemReason.clear();
    problemDetail.clear();
    loggedFinding.clear();
    return Readiness::Ready;
}

database::Readiness database::upgradeSchema()
{
    QSqlError error;
    int version = 0;
    {
        QSqlQuery query(storeConnection);
        if (!query.exec("PRAGMA user_version") || !query.next()) {
            error = query.lastError();
            logFinding("schema version: " + error.text());
            noteProblem(reasonFor(error), "schema version: " + error.text());
            return isTransient(error) ? Readiness::Retry : Readiness::Unusable;
        }
        version = query.value(0).toInt();
    }
    if (version >= schemaVersion)
        return Readiness::Ready;
    QStringList steps;
    if (version < 1) {
        // Version 0 is every file written before the version was kept: its votes may be keyed
        // without the session, and tables may be missing. Converted first, so that the copy is the
        // file exactly as the earlier version left it.
        const Readiness migrated = migrateEarlierLayout();
        if (migrated != Readiness::Ready)
            return migrated;
        steps << createSessionVotes << createSessionInfo << createSessionQuestions << createAttendantsInfo
              << createSessionAttendants << createHandsetAssignments;
    }
    // 2: the tables that hang on a session or question exist in every file, and the numbers ever
    // used are recorded, so that removing a session or question cannot make its number come back.
    // 2 also: every poll is a record, its answers name it, and presses outside a poll are kept apart.
    steps << createQuestionKeys << createSessionSettings << createSessionHandsets << createPolls << createPollVotes
          << createLatePresses << createPollVoteMoved << createPollVoteRemoved << usedNumbersSteps()
          << QString("PRAGMA user_version=%1").arg(schemaVersion);
    // Only missing tables are created, so a file that cannot be written still opens; its writes
    // then fail one by one and raise the alarm, while everything stored can be read.
    for (const QString &statement : qAsConst(steps)) {
        if (!execute(statement, error)) {
            const int code = resultCode(error);
            if (code != ReadOnly && code != CantOpen) {
                const QString text = "create table: " + error.text().trimmed();
                logFinding(text);
                noteProblem(reasonFor(error), text);
                if (!isTransient(error))
                    unusable = true;
                return unusable ? Readiness::Unusable : Readiness::Retry;
            }
            // The later steps build on the earlier ones and could not be written either; the
            // version is not recorded, so a start that can write brings the file up to date.
            logLine("create table: " + error.text());
            break;
        }
    }
    return Readiness::Ready;
}

void database::adoptPreparedSession(int prepared)
{
    // Earlier runs took the highest session row plus one as their number, so questions (and their
    // keys) downloaded or imported for "the next session" waited under that number without a
    // session row. The run now has a number of its own: they are moved into it.
    if (prepared >= runSessionId)
        return;
    const QString p = QString::number(prepared);
    QSqlQuery query(storeConnection);
    if (!query.exec("select exists (select 1 from sessionquestions where sessionID=" + p +
                    "), exists (select 1 from sessionvotes where sessionID=" + p + ")") ||
        !query.next() || !query.value(0).toBool() || query.value(1).toBool())
        return;
    QStringList moves;
    for (const char *table : {"sessionquestions", "questionKeys", "sessionSettings", "sessionHandsets", "attendantsInfo"})
        if (storeConnection.tables().contains(table, Qt::CaseInsensitive))
            moves << QString("update %1 set sessionID=%2 where sessionID=%3").arg(table).arg(runSessionId).arg(p);
    const storeOutcome moved = runTogether(moves);
    if (moved.ok())
        logLine(QString("questions prepared under session %1 now belong to this run's session %2").arg(p).arg(runSessionId));
    else
        logLine(QString("questions prepared under session %1 stay there: %2").arg(p, moved.reason()));
}

database::Readiness database::migrateEarlierLayout()
{
    // Files of earlier versions key votes by handset and question alone, so a vote in a new
    // session would replace one of an earlier session. Convert once, after a copy of the file.
    QSqlError error;
    {
        QSqlQuery columns(storeConnection);
        if (!columns.exec("PRAGMA table_info(sessionvotes)")) {
            error = columns.lastError();
            logFinding("vote table layout: " + error.text());
            noteProblem(reasonFor(error), "vote table layout: " + error.text());
            return isTransient(error) ? Readiness::Retry : Readiness::Unusable;
        }
        bool sessionInKey = true; // no table yet: it is created with the session key
        while (columns.next()) {
            if (columns.at() == 0)
                sessionInKey = false;
            if (columns.value(1).toString().compare("sessionID", Qt::CaseInsensitive) == 0 && columns.value(5).toInt() > 0)
                sessionInKey = true;
        }
        if (sessionInKey)
            return Readiness::Ready;
    }

    // A lock held elsewhere passes; anything else would fail the same way again, so the file is
    // left alone (votes wait in memory) until the operator has seen the alarm.
    auto fail = [&](const QString &text, bool transient) {
        QSqlError ignored;
        execute("rollback", ignored);
        logFinding("converting the vote table: " + text);
        if (!transient) {
            unusable = true;
            noteProblem("the vote table of an earlier version could not be converted",
                        "converting the vote table: " + text);
            return Readiness::Unusable;
        }
        noteProblem(reasonFor(error), "converting the vote table: " + text);
        return Readiness::Retry;
    };
    // The exclusive lock keeps every other program out while the copy is taken, so the copy is
    // the file exactly as it stands.
    if (!execute("begin exclusive", error))
        return fail(error.text(), isTransient(error));
    const QString backup = migrationBackupFile();
    const QString partial = backup + ".part";
    QFile::remove(partial);
    const bool copied = QFile::copy(storeFile(), partial) &&
                        QFileInfo(partial).size() == QFileInfo(storeFile()).size() &&
                        (!QFile::exists(backup) || QFile::remove(backup)) && QFile::rename(partial, backup);
    if (!copied) {
        QFile::remove(partial);
        return fail("cannot write the copy " + QDir::toNativeSeparators(backup), false);
    }
    const QString created = QString(createSessionVotes).replace("if not exists sessionvotes", "sessionvotes_migrated");
    for (const QString &statement :
         {created,
          QString("insert into sessionvotes_migrated (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                  "select voterID,questionID,sessionID,questionMode,vote,submissionTime from sessionvotes"),
          QString("drop table sessionvotes"), QString("alter table sessionvotes_migrated rename to sessionvotes"),
          QString("commit")}) {
        if (!execute(statement, error))
            return fail(error.text(), resultCode(error) == Busy || resultCode(error) == Locked);
    }
    logLine("vote table converted to the session key; the earlier file is kept as " +
            QDir::toNativeSeparators(backup));
    return Readiness::Ready;
}

database::~database()
{
    // Ended without closeStore (a window simply destroyed): nothing queued may vanish.
    if (!flushVotes()) {
        // Whoever owns the store closes it into the session the run ends in; failing that, into the run's own.
        const storeOutcome closed = closeStore(runSessionId);
        if (!closed.ok())
            qWarning().noquote() << closed.reason();
    }
    delete writer;
}

void database::noteProblem(const QString &reason, const QString &detail)
{
    // The first failure explains the rest: a file that did not open fails every statement after it.
    if (problemReason.isEmpty()) {
        problemReason = reason.trimmed();
        problemDetail = detail.trimmed();
    }
}

QString database::openProblem() const
{
    if (problemReason.isEmpty())
        return QString();
    QString text = QString("The vote store %1 cannot be used: %2").arg(QDir::toNativeSeparators(storeFile()), problemReason);
    if (!problemDetail.isEmpty())
        text += " (" + problemDetail + ")";
    return text;
}

void database::startTemporarySession()
{
    startRowWanted = true;
    flushVotes();
}

storeOutcome database::saveSessionInfo(int sessionId, const QString &title)
{
    // Only under a number the file has confirmed as this run's: never over a stored session.
    if (!ready || unusable)
        return storeOutcome::failed("the store is not usable");
    QSqlQuery query(storeConnection);
    if (query.prepare(insertStartRow)) {
        query.addBindValue(sessionId);
        query.addBindValue(title.isNull() ? QString("") : title);
        if (query.exec())
            return storeOutcome::done();
    }
    logLine(query.lastError().text());
    return failure(query.lastError());
}

void database::saveVote(int voterId, int choice, int mode, const ActiveQuestion &poll)
{
    queuePress(voterId, choice, mode, QByteArray(), poll);
}

bool database::queueNetworkVote(int voterId, int choice, int mode, const QByteArray &deviceId,
                                const ActiveQuestion &poll)
{
    return queuePress(voterId, choice, mode, deviceId, poll);
}

QString database::pressRefusal(int choice, const ActiveQuestion &poll)
{
    int low = 0;
    int high = 0;
    QString range;
    switch (poll.mode) {
    case 0:
    case 1:
        // Value 0 is choice A.
        high = poll.choices - 1;
        range = QString("A-") + QChar('A' + qBound(0, high, 25));
        break;
    case 3:
        low = poll.minVal;
        high = poll.maxVal;
        range = QString("%1-%2").arg(low).arg(high);
        break;
    default:
        low = 1;
        high = poll.choices;
        range = QString("1-%1").arg(high);
        break;
    }
    if (choice >= low && choice <= high)
        return QString();
    if (high < low)
        return poll.mode == 3 ? "its limits are reversed" : "the question has no choices";
    return "outside " + range;
}

bool database::queuePress(int voterId, int choice, int mode, const QByteArray &deviceId, const ActiveQuestion &question)
{
    if (voterId == 0) {
        // The votes before a command are counted under the state they arrived in, and are on disk
        // before the command changes anything.
        flushVotes();
        emit masterCommand(choice);
        emit updateDemonstrativePanels();
        return false;
    }
    // Not an answer whatever its value: kept apart as it came, for the operator to judge.
    if (question.poll == 0) {
        queueLatePress(voterId, choice, mode, question);
        return false;
    }
    const QString refusal = pressRefusal(choice, question);
    if (!refusal.isEmpty()) {
        emit illegalVote(voterId, choice, refusal);
        return false;
    }
    Press press{voterId, choice, mode, ready ? question.session : -1, question.number, arrivalTime(), deviceId, {}};
    press.poll = question.poll;
    pending.append(press);
    scheduleFlush();
    return true;
}

bool database::queueLatePress(int voterId, int choice, int mode, const ActiveQuestion &question)
{
    if (voterId == 0)
        return false;
    Press press{voterId, choice, mode, ready ? question.session : -1, question.number, arrivalTime(), {}, {}};
    press.kind = Press::Late;
    pending.append(press);
    scheduleFlush();
    return true;
}

storeOutcome database::queuePollOpened(const ActiveQuestion &poll)
{
    if (poll.poll == 0)
        return storeOutcome::failed("the poll has no number");
    Press row{0, 0, poll.mode, ready ? poll.session : -1, poll.number, arrivalTime(), {}, {}};
    row.kind = Press::PollOpened;
    row.poll = poll.poll;
    row.choices = poll.choices;
    row.minVal = poll.minVal;
    row.maxVal = poll.maxVal;
    pending.append(row);
    scheduleFlush();
    return storeOutcome::done();
}

storeOutcome database::queuePollClosed(qint64 poll)
{
    if (poll == 0)
        return storeOutcome::failed("the poll has no number");
    Press row{0, 0, 0, 0, 0, arrivalTime(), {}, {}};
    row.kind = Press::PollClosed;
    row.poll = poll;
    pending.append(row);
    scheduleFlush();
    return storeOutcome::done();
}

bool database::queueRegistration(int sessionId, const QStringList &fields, const QByteArray &deviceId, int handset)
{
    // Written on every call: it is how a short registration shows up at all.
    QString quoted;
    QDebug(&quoted).nospace() << fields;
    logLine("Short length Exception" + quoted + " , size: " + QString::number(fields.size()));
    if (fields.size() <= 2)
        return false;
    // Under the session of the moment, or the run's own once its number is known, as votes.
    Press entry{qMax(handset, 0), 0, 0, ready ? sessionId : -1, 0, arrivalTime(),
                deviceId, {bound(fields.at(0)), bound(fields.at(1)), bound(fields.at(2))}};
    entry.kind = Press::Attendant;
    pending.append(entry);
    scheduleFlush();
    return true;
}

void database::scheduleFlush()
{
    // While the file refuses writes, the next retry writes this entry too and updates the count
    // in the alarm; trying at every press would only stall the window.
    if (ready && !retryTimer->isActive() && !flushTimer->isActive())
        flushTimer->start();
}

bool database::flushVotes()
{
    flushTimer->stop();
    if (!ready) {
        // An unusable file is not touched again, but the alarm's count still follows the presses.
        if (!pending.isEmpty() || startRowWanted)
            retryLater();
        announceAlarm();
        return pending.isEmpty();
    }
    // The batches the writer has first: presses reach the file in the order they came.
    bool written = true;
    while (written && !inFlight.isEmpty()) {
        const voteWriter::Outcome outcome = writer->waitFor(inFlight.first().id);
        written = finishBatch(outcome.ok, outcome.error, outcome.rollCallError);
    }
    while (written && (!pending.isEmpty() || startRowWanted)) {
        const quint64 id = submitBatch(); // starts the writer the first time
        const voteWriter::Outcome outcome = writer->waitFor(id);
        written = finishBatch(outcome.ok, outcome.error, outcome.rollCallError);
    }
    announceAlarm();
    return written && pending.isEmpty();
}

void database::writeNext()
{
    flushTimer->stop();
    if (!ready) {
        if (!pending.isEmpty() || startRowWanted)
            retryLater();
        announceAlarm();
        return;
    }
    // Handed over at once, even while the writer commits: it takes what queued up meanwhile in one
    // transaction. The bound only keeps a stalled writer from collecting a batch per turn.
    if (inFlight.size() >= maxHandedBatches || (pending.isEmpty() && !startRowWanted))
        return;
    submitBatch();
}

quint64 database::submitBatch()
{
    if (!writer)
        writer = new voteWriter(this, [this](const voteWriter::Outcome &outcome) {
            batchWritten(outcome.id, outcome.ok, outcome.error, outcome.rollCallError);
        });
    const int count = qMin(pending.size(), voteWriter::rowsPerTransaction);
    voteWriter::Batch batch;
    batch.id = ++lastBatchId;
    batch.file = storeConnection.databaseName();
    batch.options = storeConnection.connectOptions();
    batch.generation = connectionGeneration;
    batch.startRow = startRowWanted;
    batch.runSessionId = runSessionId;
    batch.epoch = epoch;
    batch.entries = pending.mid(0, count);
    pending.remove(0, count);
    inFlight.append(Handed{batch.id, batch.entries, startRowWanted});
    handedPresses += count;
    startRowWanted = false;
    writer->submit(std::move(batch));
    return lastBatchId;
}

void database::batchWritten(quint64 id, bool ok, const QSqlError &error, const QString &rollCallError)
{
    // Outcomes come in the order the batches went; one already taken, or of a batch put back after
    // an earlier one was refused, is not the oldest in hand.
    if (inFlight.isEmpty() || inFlight.first().id != id)
        return;
    if (finishBatch(ok, error, rollCallError))
        writeNext();
    announceAlarm();
}

bool database::finishBatch(bool ok, const QSqlError &error, const QString &rollCallError)
{
    const Handed batch = inFlight.takeFirst();
    handedPresses -= batch.entries.size();
    static QString lastRollCallError;
    if (rollCallError != lastRollCallError && !rollCallError.isEmpty())
        logLine("roll call: " + rollCallError);
    if (ok && !batch.entries.isEmpty())
        lastRollCallError = rollCallError;
    if (!ok) {
        // Back in front, in order, with the batches handed after it (the writer skips those): they
        // are retried before anything that came after them.
        QVector<Press> back = batch.entries;
        bool startRow = batch.startRow;
        for (const Handed &later : qAsConst(inFlight)) {
            back += later.entries;
            startRow = startRow || later.startRow;
        }
        inFlight.clear();
        handedPresses = 0;
        ++epoch;
        pending = back + pending;
        startRowWanted = startRowWanted || startRow;
        const QString reason = reasonFor(error);
        if (writeFailure != reason)
            logLine("vote insertion: " + error.text());
        const bool locked = resultCode(error) == Busy || resultCode(error) == Locked;
        // A lock that began with this batch (another program reading, an export) usually ends
        // before the retry: the alarm shows only when the retry meets it too.
        lockGrace = locked && writeFailure.isEmpty() && !lockGrace;
        writeCode = resultCode(error);
        writeDetail = "vote insertion: " + error.text().trimmed();
        setWriteFailure(reason);
        retryLater();
        emit updateDemonstrativePanels();
        return false;
    }
    QList<QByteArray> acknowledged;
    for (const Press &press : batch.entries)
        if (!press.deviceId.isEmpty())
            acknowledged << press.deviceId;
    lockGrace = false;
    setWriteFailure(QString());
    if (!acknowledged.isEmpty())
        emit votesStored(acknowledged);
    if (!batch.entries.isEmpty())
        emit updateDemonstrativePanels();
    return true;
}

void database::retryLater()
{
    // Before the application object exists there is no event loop to time it: the window's first
    // flush (its start-up row) asks again.
    if (QCoreApplication::instance() && !retryTimer->isActive())
        retryTimer->start();
}

void database::retry()
{
    if (!ready && !unusable) {
        // The alarm shows the cause of this round, not the first one met.
        problemReason.clear();
        problemDetail.clear();
        if (!openConnection()) {
            retryLater();
            announceAlarm();
            return;
        }
        if (prepare() != Readiness::Ready) {
            retryLater(); // an unusable file is not read again: the next round only counts presses
            announceAlarm();
            return;
        }
        logLine("the vote store is usable again");
        emit runSessionKnown(runSessionId, runTitle);
    } else if (ready && !writeFailure.isEmpty() && (writeCode == ReadOnly || writeCode == CantOpen)) {
        // Tables a read-only file could not be given at start-up are added once it can be written.
        if (reopenForWriting())
            upgradeSchema();
    }
    writeNext();
}

void database::setWriteFailure(const QString &reason)
{
    writeFailure = reason;
    announceAlarm();
}

QString database::alarmText() const
{
    // One line, as the window has room for: the cause, the count, what to do. The finding behind
    // the cause and the file's name are in alarmDetail and the log.
    QString reason = lockGrace ? QString() : writeFailure;
    if (!ready || unusable)
        reason = problemReason.isEmpty() ? QString("the file cannot be used") : problemReason;
    if (reason.isEmpty())
        return QString();
    const int registrations = waitingRegistrations();
    const int presses = waitingPresses() - registrations;
    QString text = "Votes not stored: " + reason;
    if (presses > 0)
        text += QString(", %1 press%2 waiting").arg(presses).arg(presses == 1 ? "" : "es");
    if (registrations > 0)
        text += QString(", %1 registration%2 waiting").arg(registrations).arg(registrations == 1 ? "" : "s");
    return text + ". " + actionFor(reason);
}

int database::waitingRegistrations() const
{
    int registrations = 0;
    for (const Handed &batch : inFlight)
        for (const Press &entry : batch.entries)
            if (entry.kind == Press::Attendant)
                ++registrations;
    for (const Press &entry : pending)
        if (entry.kind == Press::Attendant)
            ++registrations;
    return registrations;
}

int database::waitingPollRows() const
{
    auto isPollRow = [](const Press &entry) {
        return entry.kind == Press::PollOpened || entry.kind == Press::PollClosed;
    };
    int rows = int(std::count_if(pending.begin(), pending.end(), isPollRow));
    for (const Handed &batch : inFlight)
        rows += int(std::count_if(batch.entries.begin(), batch.entries.end(), isPollRow));
    return rows;
}

QString database::readProblem() const
{
    if (!storeConnection.isOpen())
        return problemReason.isEmpty() ? QString("the file cannot be opened") : problemReason;
    QSqlQuery query(storeConnection);
    if (query.exec("select 1 from sessionquestions limit 1"))
        return QString();
    return reasonFor(query.lastError());
}

QString database::alarmDetail() const
{
    const QString text = alarmText();
    const QString detail = (!ready || unusable) ? problemDetail : writeDetail;
    return detail.isEmpty() || text.isEmpty() ? text : text + "\n" + detail;
}

void database::announceAlarm()
{
    const QString text = alarmText();
    if (text == shownAlarm)
        return;
    shownAlarm = text;
    emit alarmChanged(text);
}

// Opening the store and taking presses in: the file's checks and conversion at start-up, the
// run's session rows, and the queue that writes votes many per transaction.

#include "store/database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include "app/state.h"
#include "store/storesql.h"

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

const char *const insertVote = "insert or replace into sessionvotes (voterID,questionID,sessionID, questionMode,vote,"
                               "submissionTime) VALUES(?,?,?,?,?,?)";
const char *const insertStartRow = "insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (?,?,"
                                   "datetime(CURRENT_TIMESTAMP,'localtime'))";

// A lock held by another program must not freeze the window: statements give up after this
// long and the queue tries again later.
const int busyTimeoutMs = 40;
const int retryIntervalMs = 500;
// Rows per transaction: long enough to make a burst cheap, short enough to keep a commit brief.
const int batchLimit = 1000;

const char *const timeFormat = "yyyy-MM-dd HH:mm:ss";

void logLine(const QString &text)
{
    qDebug().noquote() << text;
}

using namespace storesql;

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
    connect(flushTimer, &QTimer::timeout, this, [this] { flushVotes(false); });
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(retryIntervalMs);
    connect(retryTimer, &QTimer::timeout, this, &database::retry);

    const QString folder = storeFolder();
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkdir(folder))
        noteProblem(QString("cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));

    storeConnection = QSqlDatabase::addDatabase("QSQLITE", connectionName);
    storeConnection.setDatabaseName(folder + "quorix.db");
    storeConnection.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (storeConnection.open()) {
        QTextStream(stdout) << "DB is openned!" << Qt::endl;
    } else {
        qDebug() << storeConnection.lastError();
        noteProblem(storeConnection.lastError().text());
    }

    // Until the file has told us its highest session, the number below is only a display value:
    // nothing is written under it.
    currentSessionID = 1;
    if (storeConnection.isOpen()) {
        const Readiness readiness = prepare();
        if (readiness == Readiness::Retry)
            retryLater();
    }
    announceAlarm();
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
        logLine(text);
        noteProblem(reasonFor(error) + " (" + text + ")");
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
            logLine("integrity check: " + findings.join("; "));
            noteProblem("the file is corrupt (integrity check: " + findings.value(0) + ")");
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
    // The run's number follows the highest session row: questions prepared (or downloaded) for
    // the next session are found under it.
    if (!query.exec("select max(sessionID),sessionTitle from sessioninfo")) {
        error = query.lastError();
        return failed("session number");
    }
    int highest = 0;
    QString title;
    while (query.next()) {
        highest = query.value(0).toInt();
        title = query.value(1).toString();
    }
    currentSessionID = highest + 1;
    currentSessionTitle = title;
    runSessionId = currentSessionID;
    ready = true;
    problemReason.clear();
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
            logLine("schema version: " + error.text());
            noteProblem(reasonFor(error));
            return isTransient(error) ? Readiness::Retry : Readiness::Unusable;
        }
        version = query.value(0).toInt();
    }
    if (version >= schemaVersion)
        return Readiness::Ready;
    // Version 0 is every file written before the version was kept: its votes may be keyed
    // without the session, and tables may be missing. Converted first, so that the copy is the
    // file exactly as the earlier version left it.
    const Readiness migrated = migrateEarlierLayout();
    if (migrated != Readiness::Ready)
        return migrated;
    // Only missing tables are created, so a file that cannot be written still opens; its writes
    // then fail one by one and raise the alarm, while everything stored can be read.
    const QStringList steps{createSessionVotes,      createSessionInfo,        createSessionQuestions,
                            createAttendantsInfo,    createSessionAttendants,  createHandsetAssignments,
                            QString("PRAGMA user_version=%1").arg(schemaVersion)};
    for (const QString &statement : steps) {
        if (!execute(statement, error)) {
            const int code = resultCode(error);
            if (code != ReadOnly && code != CantOpen) {
                const QString text = "create table: " + error.text().trimmed();
                logLine(text);
                noteProblem(reasonFor(error) + " (" + text + ")");
                if (!isTransient(error))
                    unusable = true;
                return unusable ? Readiness::Unusable : Readiness::Retry;
            }
            logLine("create table: " + error.text());
        }
    }
    return Readiness::Ready;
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
            logLine("vote table layout: " + error.text());
            noteProblem(reasonFor(error));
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
        logLine("converting the vote table: " + text);
        if (!transient) {
            unusable = true;
            noteProblem("the vote table of an earlier version could not be converted (" + text + ")");
            return Readiness::Unusable;
        }
        noteProblem(reasonFor(error));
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
    // Presses still queued at the very end are written if the file takes them, and counted loudly if not.
    if (!flushVotes())
        qWarning().noquote() << QString("%1 presses could not be stored").arg(pending.size());
}

void database::noteProblem(const QString &text)
{
    // The first failure explains the rest: a file that did not open fails every statement after it.
    if (problemReason.isEmpty())
        problemReason = text.trimmed();
}

QString database::openProblem() const
{
    if (problemReason.isEmpty())
        return QString();
    return QString("The vote store %1 cannot be used: %2").arg(QDir::toNativeSeparators(storeFile()), problemReason);
}

void database::startTemporarySession()
{
    startRowWanted = true;
    flushVotes();
}

storeOutcome database::saveSessionInfo()
{
    // Only under a number the file has confirmed as this run's: never over a stored session.
    if (!ready || unusable)
        return storeOutcome::failed("the store is not usable");
    QSqlQuery query(storeConnection);
    if (query.prepare(insertStartRow)) {
        query.addBindValue(currentSessionID);
        query.addBindValue(currentSessionTitle.isNull() ? QString("") : currentSessionTitle);
        if (query.exec())
            return storeOutcome::done();
    }
    logLine(query.lastError().text());
    return failure(query.lastError());
}

void database::saveVote(int voterId, int choice, int mode)
{
    queuePress(voterId, choice, mode, QByteArray());
}

bool database::queueNetworkVote(int voterId, int choice, int mode, const QByteArray &deviceId)
{
    return queuePress(voterId, choice, mode, deviceId);
}

bool database::queuePress(int voterId, int choice, int mode, const QByteArray &deviceId)
{
    const ActiveQuestion question = pollQuestion();
    if (choice > question.choices && mode <= 2 && voterId != 0) {
        emit illegalVote(voterId, choice);
        return false;
    }
    if (voterId == 0) {
        // The votes before a command are counted under the state they arrived in, and are on disk
        // before the command changes anything.
        flushVotes();
        emit masterCommand(choice);
        emit updateDemonstrativePanels();
        return false;
    }
    pending.append(Press{voterId, choice, mode, ready ? question.session : -1, question.number,
                         QDateTime::currentDateTime().toString(timeFormat), deviceId});
    // While the file refuses writes, the next retry writes this press too and updates the count
    // in the alarm; trying at every press would only stall the window.
    if (ready && !retryTimer->isActive() && !flushTimer->isActive())
        flushTimer->start();
    return true;
}

bool database::flushVotes(bool all)
{
    flushTimer->stop();
    emit aboutToStore();
    if (!ready) {
        // An unusable file is not touched again, but the alarm's count still follows the presses.
        if (!pending.isEmpty() || startRowWanted)
            retryLater();
        announceAlarm();
        return pending.isEmpty();
    }
    do {
        if (pending.isEmpty() && !startRowWanted)
            break;
        const int count = qMin(pending.size(), batchLimit);
        QSqlError error;
        if (!writeBatch(count, error)) {
            const QString reason = reasonFor(error);
            if (writeFailure != reason)
                logLine("vote insertion: " + error.text());
            setWriteFailure(reason);
            retryLater();
            emit updateDemonstrativePanels();
            return false;
        }
        QList<QByteArray> acknowledged;
        for (int i = 0; i < count; ++i)
            if (!pending.at(i).deviceId.isEmpty())
                acknowledged << pending.at(i).deviceId;
        pending.remove(0, count);
        setWriteFailure(QString());
        if (!acknowledged.isEmpty())
            emit votesStored(acknowledged);
        if (count > 0)
            emit updateDemonstrativePanels();
    } while (all);
    if (!pending.isEmpty())
        flushTimer->start();
    announceAlarm();
    return pending.isEmpty();
}

bool database::writeBatch(int count, QSqlError &error)
{
    // Taking the write lock up front keeps a lock held elsewhere from failing us half-way.
    if (!execute("begin immediate", error))
        return false;
    bool done = true;
    if (startRowWanted) {
        QSqlQuery start(storeConnection);
        const QString n = QString::number(runSessionId);
        if (!start.exec("insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (" + n +
                        ",'temporary stack_" + n + "',datetime(CURRENT_TIMESTAMP,'localtime'))")) {
            error = start.lastError();
            done = false;
        }
    }
    if (done && count > 0) {
        QSqlQuery insert(storeConnection);
        done = insert.prepare(insertVote);
        for (int i = 0; done && i < count; ++i) {
            const Press &press = pending.at(i);
            insert.bindValue(0, press.voter);
            insert.bindValue(1, press.question);
            insert.bindValue(2, press.session < 0 ? runSessionId : press.session);
            insert.bindValue(3, press.mode);
            insert.bindValue(4, press.choice);
            insert.bindValue(5, press.arrival);
            done = insert.exec();
        }
        if (!done)
            error = insert.lastError();
    }
    if (done) {
        QSqlQuery commit(storeConnection);
        done = commit.exec("commit");
        if (!done)
            error = commit.lastError();
    }
    if (!done) {
        QSqlError ignored;
        execute("rollback", ignored);
        return false;
    }
    startRowWanted = false;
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
        if (!storeConnection.isOpen() && !storeConnection.open()) {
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
    }
    flushVotes(false);
}

void database::setWriteFailure(const QString &reason)
{
    writeFailure = reason;
    announceAlarm();
}

QString database::alarmText() const
{
    // The reason first: the window has room for one line, and the file's name is in the log.
    QString reason = writeFailure;
    if (!ready || unusable)
        reason = problemReason.isEmpty() ? QString("the file cannot be used") : problemReason;
    if (reason.isEmpty())
        return QString();
    QString text = "Votes are not being stored: " + reason + ".";
    if (!pending.isEmpty())
        text += QString(" %1 press%2 waiting to be stored.").arg(pending.size()).arg(pending.size() == 1 ? "" : "es");
    return text;
}

void database::announceAlarm()
{
    const QString text = alarmText();
    if (text == shownAlarm)
        return;
    shownAlarm = text;
    emit alarmChanged(text);
}

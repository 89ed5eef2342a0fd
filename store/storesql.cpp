/*
 * Write-side helpers on storeConnection. execute runs one statement, and runTogether wraps a list
 * in begin immediate and commit, rolling back on the first failure. failure and reasonFor turn a
 * QSqlError into operator wording. The rest builds schema text: create statements for extra
 * tables, the triggers and backfill that fill usedNumbers, and expressions for the highest session
 * and question numbers that read only the tables the file has.
 */
#include "store/storesql.h"

#include <QFileInfo>
#include <QSqlQuery>

#include "store/database.h"

namespace storesql {

int resultCode(const QSqlError &error)
{
    return error.nativeErrorCode().toInt() & 0xFF;
}

QString reasonFor(const QSqlError &error)
{
    // The folder of the database file is checked because a journal beside the file needs a
    // writable folder. The check runs on every call, whatever the code.
    const bool folderWritable = QFileInfo(QFileInfo(storeConnection.databaseName()).absolutePath()).isWritable();
    switch (resultCode(error)) {
    case Busy:
    case Locked:
        return "the file is locked by another program";
    case ReadOnly:
        // SQLite says read-only also when the journal cannot be created beside the file.
        return folderWritable ? "the file is read-only" : "its folder cannot be written";
    case Full:
        return "the disk is full";
    case Corrupt:
    case NotADb:
        return "the file is corrupt";
    case CantOpen:
        // CantOpen with a writable folder means the file itself is the obstacle.
        return folderWritable ? "the file cannot be opened for writing" : "its folder cannot be written";
    case IoError:
        return "the disk reports an input/output error";
    default:
        return error.text().trimmed();
    }
}

bool isTransient(const QSqlError &error)
{
    const int code = resultCode(error);
    // Every code other than corrupt or not-a-database counts as passing, including unknown codes
    // and 0.
    return code != Corrupt && code != NotADb;
}

bool execute(const QString &statement, QSqlError &error)
{
    QSqlQuery query(storeConnection);
    if (query.exec(statement))
        return true;
    error = query.lastError();
    return false;
}

storeOutcome failure(const QSqlError &error)
{
    // Checked first, since an error from a closed connection would not say that the store is
    // closed.
    if (!storeConnection.isOpen())
        return storeOutcome::failed("the vote store is not open");
    return storeOutcome::failed(reasonFor(error));
}

storeOutcome runTogether(const QStringList &statements)
{
    // The write lock up front: a lock held elsewhere fails the edit before anything is half done.
    QSqlError error;
    if (!execute("begin immediate", error))
        return failure(error);
    for (const QString &statement : statements) {
        // Statements after the first failure are not run. The rollback's own error is ignored so
        // the first failure is the one reported.
        if (!execute(statement, error)) {
            QSqlError ignored;
            execute("rollback", ignored);
            return failure(error);
        }
    }
    // Commit can itself fail, e.g. when busy, and is then rolled back like a failed statement.
    if (!execute("commit", error)) {
        QSqlError ignored;
        execute("rollback", ignored);
        return failure(error);
    }
    return storeOutcome::done();
}

} // namespace storesql

namespace storesql {

const char *const createQuestionKeys = "create table if not exists questionKeys (sessionID int, questionID int, "
                                       "correctChoices varchar(100), lowest int, highest int, "
                                       "primary key(sessionID,questionID))";
const char *const createSessionSettings =
    "create table if not exists sessionSettings (sessionID int primary key, anonymous int, pointsCorrect real, "
    "pointsAnswered real, showNames int)";
const char *const createSessionHandsets =
    "create table if not exists sessionHandsets (sessionID int, handsetNumber int, uniqueID varchar(100), "
    "deviceID varchar(16), primary key(sessionID,handsetNumber))";
const char *const createUsedNumbers =
    "create table if not exists usedNumbers (sessionID integer primary key, highestQuestion integer not null default -1)";

namespace {

struct Naming {
    const char *table;
    bool question;
};
// Every table that names a session; those that also name a question say so.
const Naming namingTables[] = {{"sessioninfo", false},   {"sessionvotes", true},     {"sessionquestions", true},
                               {"attendantsInfo", false}, {"questionKeys", true},     {"sessionSettings", false},
                               {"sessionHandsets", false}, {"polls", true},            {"latepresses", true}};

} // namespace

bool hasTable(const QString &table)
{
    return storeConnection.tables().contains(table, Qt::CaseInsensitive);
}

QStringList usedNumbersSteps()
{
    QStringList steps{createUsedNumbers};
    for (const Naming &naming : namingTables) {
        const QString t = naming.table;
        // Question tables record the new row's questionID cast to integer, with null as -1. Other
        // tables pass -1, so they only register the session.
        const QString question = naming.question ? "coalesce(cast(new.questionID as integer),-1)" : "-1";
        // Written without upsert, so that tools with an older SQLite can still read the schema.
        const QString body = " when new.sessionID is not null and not exists (select 1 from usedNumbers where "
                             "sessionID=cast(new.sessionID as integer) and highestQuestion>=" + question + ") begin "
                             "insert or ignore into usedNumbers (sessionID,highestQuestion) values "
                             "(cast(new.sessionID as integer),-1); "
                             "update usedNumbers set highestQuestion=max(highestQuestion," + question +
                             ") where sessionID=cast(new.sessionID as integer); end";
        // Triggers for insert and update, then a backfill of every session the table already names
        // at -1. Because of "if not exists", insert or ignore and max, running the steps again
        // changes nothing.
        steps << "create trigger if not exists usedNumbers_" + t + "_insert after insert on " + t + body
              << "create trigger if not exists usedNumbers_" + t + "_update after update on " + t + body
              << "insert or ignore into usedNumbers (sessionID,highestQuestion) select distinct "
                 "cast(sessionID as integer),-1 from " + t + " where sessionID is not null";
        if (naming.question)
            steps << "update usedNumbers set highestQuestion=max(highestQuestion,coalesce((select "
                     "max(cast(questionID as integer)) from " + t + " as T where cast(T.sessionID as integer)="
                     "usedNumbers.sessionID),-1))";
    }
    return steps;
}

QString highestSessionEver()
{
    // The 0 floor keeps the expression valid when none of the tables exist.
    QStringList parts{"0"};
    for (const Naming &naming : namingTables)
        if (hasTable(naming.table))
            parts << QString("coalesce((select max(cast(sessionID as integer)) from %1),0)").arg(naming.table);
    if (hasTable("usedNumbers"))
        parts << "coalesce((select max(sessionID) from usedNumbers),0)";
    return "max(" + parts.join(',') + ")";
}

// session is pasted into the SQL as text, not bound, so the caller supplies it already written as
// SQL.
QString highestQuestionEver(const QString &session)
{
    QStringList parts{"-1"};
    for (const Naming &naming : namingTables)
        if (naming.question && hasTable(naming.table))
            parts << QString("coalesce((select max(cast(questionID as integer)) from %1 where sessionID=%2),-1)")
                         .arg(naming.table, session);
    if (hasTable("usedNumbers"))
        parts << "coalesce((select highestQuestion from usedNumbers where sessionID=" + session + "),-1)";
    return "max(" + parts.join(',') + ")";
}

} // namespace storesql

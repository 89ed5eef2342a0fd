#include "store/uploadqueue.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "store/database.h"

namespace uploadQueue {

namespace {

const char *const createQueue =
    "create table if not exists uploadQueue (sessionID integer primary key, "
    "votesAsked integer not null default 0, votesDone integer not null default 0, "
    "votesUpTo integer not null default 0, questionsAsked integer not null default 0, "
    "questionsDone integer not null default 0, turn integer not null default 0, lastTry text, lastReason text)";

// A vote changed in place (merging sessions, moving questions) keeps its row number: the mark of
// its session goes back below it, so the next upload of that session sends it again.
const char *const createVoteTrigger =
    "create trigger if not exists uploadQueueVoteChanged after update on sessionvotes begin "
    "update uploadQueue set votesUpTo=min(votesUpTo,old.rowid-1) where sessionID=old.sessionID; "
    "update uploadQueue set votesUpTo=min(votesUpTo,new.rowid-1) where sessionID=new.sessionID; end";

const char *const waitingRows = "(votesAsked>votesDone or questionsAsked>questionsDone)";

bool run(QSqlQuery &query, const QString &statement, const QVariantList &values = {})
{
    if (!query.prepare(statement)) {
        qDebug().noquote() << "upload queue:" << query.lastError().text();
        return false;
    }
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    qDebug().noquote() << "upload queue:" << query.lastError().text();
    return false;
}

bool runOnce(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(storeConnection);
    return prepare() && run(query, statement, values);
}

Entry entryOf(const QSqlQuery &q)
{
    Entry e;
    e.sessionID = q.value(0).toInt();
    e.votesAsked = q.value(1).toInt();
    e.questionsAsked = q.value(3).toInt();
    e.parts = (e.votesAsked > q.value(2).toInt() ? Votes : 0) | (e.questionsAsked > q.value(4).toInt() ? Questions : 0);
    e.votesUpTo = q.value(5).toLongLong();
    e.lastTry = q.value(6).toString();
    e.lastReason = q.value(7).toString();
    return e;
}

// Until the first request the file has no queue table, and nothing waits.
bool queueExists()
{
    return storeConnection.tables().contains("uploadQueue", Qt::CaseInsensitive);
}

const char *const entryColumns =
    "select sessionID,votesAsked,votesDone,questionsAsked,questionsDone,votesUpTo,lastTry,lastReason from uploadQueue ";

} // namespace

bool prepare()
{
    QSqlQuery query(storeConnection);
    return run(query, createQueue) && run(query, createVoteTrigger);
}

bool request(int session, int parts)
{
    QSqlQuery query(storeConnection);
    if (!prepare() || !run(query, "insert or ignore into uploadQueue (sessionID) values (?)", {session}))
        return false;
    // A session that was not waiting joins the end of the line.
    if (!run(query,
             QString("update uploadQueue set turn=(select coalesce(max(turn),0)+1 from uploadQueue) "
                     "where sessionID=? and not ") +
                 waitingRows,
             {session}))
        return false;
    return run(query, "update uploadQueue set votesAsked=votesAsked+?, questionsAsked=questionsAsked+? where sessionID=?",
               {(parts & Votes) ? 1 : 0, (parts & Questions) ? 1 : 0, session});
}

QList<Entry> waiting()
{
    QList<Entry> entries;
    if (!queueExists())
        return entries;
    QSqlQuery query(storeConnection);
    query.setForwardOnly(true);
    if (!run(query, QString(entryColumns) + "where " + waitingRows + " order by turn,sessionID"))
        return entries;
    while (query.next())
        entries << entryOf(query);
    return entries;
}

bool next(Entry &entry)
{
    const QList<Entry> entries = waiting();
    if (entries.isEmpty())
        return false;
    entry = entries.first();
    return true;
}

bool votesAccepted(int session, int asked, qint64 upTo)
{
    return runOnce("update uploadQueue set votesDone=max(votesDone,?), votesUpTo=max(votesUpTo,?), lastTry=null, "
                   "lastReason=null where sessionID=?",
                   {asked, upTo, session});
}

bool questionsAccepted(int session, int asked)
{
    return runOnce("update uploadQueue set questionsDone=max(questionsDone,?), lastTry=null, lastReason=null "
                   "where sessionID=?",
                   {asked, session});
}

bool failed(int session, const QString &when, const QString &reason)
{
    return runOnce("update uploadQueue set lastTry=?, lastReason=? where sessionID=?", {when, reason, session});
}

bool toBack(int session)
{
    return runOnce("update uploadQueue set turn=(select coalesce(max(turn),0)+1 from uploadQueue) where sessionID=?",
                   {session});
}

bool drop(int session)
{
    QSqlQuery query(storeConnection);
    return !queueExists() || run(query, "delete from uploadQueue where sessionID=?", {session});
}

bool known(int session)
{
    QSqlQuery query(storeConnection);
    return queueExists() && run(query, "select 1 from uploadQueue where sessionID=?", {session}) && query.next();
}

qint64 votesNotUploaded()
{
    if (!queueExists())
        return 0;
    QSqlQuery query(storeConnection);
    if (!run(query, QString("select count(*) from sessionvotes as v join uploadQueue as q on v.sessionID=q.sessionID "
                            "where q.votesAsked>q.votesDone and v.rowid>q.votesUpTo")) ||
        !query.next())
        return -1;
    return query.value(0).toLongLong();
}

int readVotes(int session, qint64 after, qint64 upTo, int limit,
              const std::function<void(const QVariant &, const QVariant &, const QVariant &, const QVariant &, qint64)> &row)
{
    QSqlQuery query(storeConnection);
    query.setForwardOnly(true);
    if (!run(query,
             "select voterID,questionID,vote,questionMode,rowid from sessionvotes where sessionID=? and rowid>? "
             "and rowid<=? order by rowid limit ?",
             {session, after, upTo, limit}))
        return -1;
    int rows = 0;
    while (query.next()) {
        row(query.value(0), query.value(1), query.value(2), query.value(3), query.value(4).toLongLong());
        ++rows;
    }
    return rows;
}

qint64 lastVoteRow(int session)
{
    QSqlQuery query(storeConnection);
    if (!run(query, "select coalesce(max(rowid),0) from sessionvotes where sessionID=?", {session}) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

} // namespace uploadQueue

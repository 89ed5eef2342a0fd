#include "store/uploadqueue.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "store/database.h"
#include "store/storesql.h"

namespace uploadQueue {

namespace {

// Marks per server and session. The table uploadQueue of earlier versions (one row per session,
// for whichever server was set) is left as it was; its rows are taken over by the first server
// that uses the queue.
const char *const createMarks =
    "create table if not exists uploadMarks (server text not null, sessionID integer not null, "
    "votesAsked integer not null default 0, votesDone integer not null default 0, "
    "votesUpTo integer not null default 0, questionsAsked integer not null default 0, "
    "questionsDone integer not null default 0, turn integer not null default 0, lastTry text, lastReason text, "
    "primary key(server,sessionID))";

// A vote changed in place (merging sessions, moving questions) keeps its row number, and a new
// vote may get a row number at or below a mark (the table hands out the highest plus one, so after
// its highest rows are removed it gives their numbers again): either way the mark of its session
// goes back below it, so the next upload of that session sends it.
const char *const createVoteChanged =
    "create trigger if not exists uploadMarksVoteChanged after update on sessionvotes begin "
    "update uploadMarks set votesUpTo=min(votesUpTo,old.rowid-1) where sessionID=old.sessionID; "
    "update uploadMarks set votesUpTo=min(votesUpTo,new.rowid-1) where sessionID=new.sessionID; end";
const char *const createVoteAdded =
    "create trigger if not exists uploadMarksVoteAdded after insert on sessionvotes begin "
    "update uploadMarks set votesUpTo=new.rowid-1 where sessionID=new.sessionID and votesUpTo>=new.rowid; end";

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

// Until the first request the file has no marks, and nothing waits.
bool queueExists()
{
    return storesql::hasTable("uploadMarks");
}

// The marks an earlier version kept belong to the server it uploaded to, the one set then.
bool takeOverEarlierMarks(const QString &server)
{
    QSqlQuery query(storeConnection);
    if (!storesql::hasTable("uploadQueue"))
        return true;
    if (!run(query, "select exists (select 1 from uploadMarks)") || !query.next())
        return false;
    if (query.value(0).toBool())
        return true;
    // Taken over once: emptied, the earlier table cannot hand its marks to a later server. (An
    // earlier version opening the file then sends its sessions again, which servers take.)
    return run(query,
               "insert or ignore into uploadMarks (server,sessionID,votesAsked,votesDone,votesUpTo,questionsAsked,"
               "questionsDone,turn,lastTry,lastReason) select ?,sessionID,votesAsked,votesDone,votesUpTo,questionsAsked,"
               "questionsDone,turn,lastTry,lastReason from uploadQueue",
               {server}) &&
           run(query, "delete from uploadQueue");
}

const char *const entryColumns =
    "select sessionID,votesAsked,votesDone,questionsAsked,questionsDone,votesUpTo,lastTry,lastReason from uploadMarks ";

} // namespace

bool prepare()
{
    QSqlQuery query(storeConnection);
    return run(query, createMarks) && run(query, createVoteChanged) && run(query, createVoteAdded);
}

bool request(const QString &server, int session, int parts)
{
    QSqlQuery query(storeConnection);
    if (!prepare() || !takeOverEarlierMarks(server) ||
        !run(query, "insert or ignore into uploadMarks (server,sessionID) values (?,?)", {server, session}))
        return false;
    // A session that was not waiting joins the end of the line.
    if (!run(query,
             QString("update uploadMarks set turn=(select coalesce(max(turn),0)+1 from uploadMarks where server=?) "
                     "where server=? and sessionID=? and not ") +
                 waitingRows,
             {server, server, session}))
        return false;
    return run(query,
               "update uploadMarks set votesAsked=votesAsked+?, questionsAsked=questionsAsked+? where server=? and "
               "sessionID=?",
               {(parts & Votes) ? 1 : 0, (parts & Questions) ? 1 : 0, server, session});
}

int requestEverything(const QString &server)
{
    QSqlQuery query(storeConnection);
    if (!prepare() || !takeOverEarlierMarks(server) ||
        !run(query, "select distinct sessionID from sessionvotes union select sessionID from sessionquestions "
                    "union select sessionID from sessioninfo order by 1"))
        return -1;
    QList<int> sessions;
    while (query.next())
        sessions << query.value(0).toInt();
    // Forgotten first: the server's copy is no longer trusted to be complete.
    if (!run(query, "update uploadMarks set votesUpTo=0 where server=?", {server}))
        return -1;
    for (int session : sessions)
        if (!request(server, session, Votes | Questions))
            return -1;
    return sessions.size();
}

bool requestWherever(int session, const QList<int> &knownBy, int parts)
{
    if (!queueExists())
        return true;
    QSqlQuery query(storeConnection);
    QStringList marks;
    for (int known : knownBy)
        marks << QString::number(known);
    if (!run(query, "select distinct server from uploadMarks where sessionID in (" + marks.join(',') + ")"))
        return false;
    QStringList servers;
    while (query.next())
        servers << query.value(0).toString();
    for (const QString &server : servers)
        if (!request(server, session, parts))
            return false;
    return true;
}

QList<Entry> waiting(const QString &server)
{
    QList<Entry> entries;
    if (storesql::hasTable("uploadQueue") && (!prepare() || !takeOverEarlierMarks(server)))
        return entries;
    if (!queueExists())
        return entries;
    QSqlQuery query(storeConnection);
    query.setForwardOnly(true);
    if (!run(query, QString(entryColumns) + "where server=? and " + waitingRows + " order by turn,sessionID", {server}))
        return entries;
    while (query.next())
        entries << entryOf(query);
    return entries;
}

bool next(const QString &server, Entry &entry)
{
    const QList<Entry> entries = waiting(server);
    if (entries.isEmpty())
        return false;
    entry = entries.first();
    return true;
}

bool votesAccepted(const QString &server, int session, int asked, qint64 upTo)
{
    return runOnce("update uploadMarks set votesDone=max(votesDone,?), votesUpTo=max(votesUpTo,?), lastTry=null, "
                   "lastReason=null where server=? and sessionID=?",
                   {asked, upTo, server, session});
}

bool questionsAccepted(const QString &server, int session, int asked)
{
    return runOnce("update uploadMarks set questionsDone=max(questionsDone,?), lastTry=null, lastReason=null "
                   "where server=? and sessionID=?",
                   {asked, server, session});
}

bool failed(const QString &server, int session, const QString &when, const QString &reason)
{
    return runOnce("update uploadMarks set lastTry=?, lastReason=? where server=? and sessionID=?",
                   {when, reason, server, session});
}

bool toBack(const QString &server, int session)
{
    return runOnce("update uploadMarks set turn=(select coalesce(max(turn),0)+1 from uploadMarks where server=?) "
                   "where server=? and sessionID=?",
                   {server, server, session});
}

bool drop(int session)
{
    QSqlQuery query(storeConnection);
    if (storesql::hasTable("uploadQueue") && !run(query, "delete from uploadQueue where sessionID=?", {session}))
        return false;
    return !queueExists() || run(query, "delete from uploadMarks where sessionID=?", {session});
}

qint64 votesNotUploaded(const QString &server)
{
    if (!queueExists())
        return 0;
    QSqlQuery query(storeConnection);
    if (!run(query,
             "select count(*) from sessionvotes as v join uploadMarks as q on v.sessionID=q.sessionID "
             "where q.server=? and q.votesAsked>q.votesDone and v.rowid>q.votesUpTo",
             {server}) ||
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

/*
 * Reads questions, vote counts and participant numbers of a session through whatever connection is
 * passed in. Every statement goes through run, which prepares it and binds values by position.
 * Every row loop ends with readAll, because next() alone cannot tell an error from the end of the
 * rows. readProblem turns a failure into operator wording from SQLite's primary result code, and
 * isLocked and isReadOnly later recognise that wording. Question objects are assembled from
 * sessionquestions rows by addQuestionRow.
 */
#include "store/results.h"

#include <QMap>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace results {

namespace {

// Values bind positionally in list order, so they must match the ? marks. On success the query is
// left positioned before its first row for the caller's next() loop.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QString &error)
{
    bool done = query.prepare(sql);
    if (done) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done)
        error = readProblem(query);
    return done;
}

// Adds one sessionquestions row (choiceno, text, parent, mode at columns from `first` on) to its
// question. Choices without their question row still say how their values read.
void addQuestionRow(Question &question, bool &hasQuestionRow, const QSqlQuery &query, int first)
{
    // Parent 0 is the question row and parent 1 is a choice; rows with any other parent are
    // skipped. Callers order by parent, so a question row always comes before its choices. Without
    // one, each choice overwrites the mode, so the last choice's mode stands.
    const int parent = query.value(first + 2).toInt();
    if (parent == 0) {
        question.text = query.value(first + 1).toString();
        question.mode = query.value(first + 3).toInt();
        hasQuestionRow = true;
    } else if (parent == 1) {
        question.choices.append({query.value(first).toInt(), query.value(first + 1).toString()});
        if (!hasQuestionRow)
            question.mode = query.value(first + 3).toInt();
    }
}

} // namespace

// Must be called after the loop has run to its end, since it only inspects lastError.
bool readAll(const QSqlQuery &query, QString &error)
{
    // next() answers false both at the end and when a page cannot be read.
    if (!query.lastError().isValid())
        return true;
    error = readProblem(query);
    return false;
}

namespace {
const QString lockedReason = QStringLiteral("the file is locked by another program");
const QString readOnlyReason = QStringLiteral("the file is read-only");
} // namespace

// A prefix test, because readProblem appends SQLite's own text in parentheses after the reason.
bool isLocked(const QString &problem)
{
    return problem.startsWith(lockedReason);
}

bool isReadOnly(const QString &problem)
{
    return problem.startsWith(readOnlyReason);
}

QString readProblem(const QSqlQuery &query)
{
    const QSqlError error = query.lastError();
    // SQLite's primary result codes an operator can act on.
    enum { Busy = 5, Locked = 6, ReadOnly = 8, IoError = 10, Corrupt = 11, CantOpen = 14, NotADb = 26 };
    const QString said = error.text().trimmed();
    // The native code is text; toInt then & 0xFF keeps the primary code of an extended one, e.g.
    // 261 & 0xFF = 5, read as Busy. Non-numeric text gives 0 and falls to the default.
    switch (error.nativeErrorCode().toInt() & 0xFF) {
    case Busy:
    case Locked:
        return lockedReason + " (" + said + ")";
    case Corrupt:
    case NotADb:
        return "the file is damaged (" + said + ")";
    case ReadOnly:
        return readOnlyReason + " (" + said + ")";
    case IoError:
        return "the disk reports an input/output error (" + said + ")";
    case CantOpen:
        return "the file cannot be opened (" + said + ")";
    default:
        return said;
    }
}

// Folds a failed read into "missing": the error is dropped and false comes back.
bool tableExists(const QSqlDatabase &db, const QString &table)
{
    bool exists = false;
    QString error;
    return tableExists(db, table, exists, error) && exists;
}

bool tableExists(const QSqlDatabase &db, const QString &table, bool &exists, QString &error)
{
    QSqlQuery query(db);
    // collate nocase matches the name regardless of case, like storesql::hasTable.
    if (!run(query, "select 1 from sqlite_master where type='table' and name=? collate nocase", {table}, error))
        return false;
    exists = query.next();
    return readAll(query, error);
}

bool sessionExists(const QSqlDatabase &db, int session, bool &exists, QString &error)
{
    QSqlQuery query(db);
    // union all with limit 1 stops at the first row from any of the three tables. A session with
    // only votes, only questions or only info all count as existing.
    if (!run(query,
             "select 1 from sessioninfo where sessionID=? union all select 1 from sessionquestions where sessionID=? "
             "union all select 1 from sessionvotes where sessionID=? limit 1",
             {session, session, session}, error))
        return false;
    exists = query.next();
    return readAll(query, error);
}

bool readQuestions(const QSqlDatabase &db, int session, QVector<Question> &questions, QString &error)
{
    // A QMap keyed by question number, so the result comes out ascending by number.
    QMap<int, Question> byNumber;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select questionID,choiceno,text,parent,mode from sessionquestions where sessionID=? "
             "order by questionID,parent,choiceno",
             {session}, error))
        return false;
    // operator[] below inserts false for a new id, so each question starts with no question row
    // seen.
    QMap<int, bool> hasQuestionRow;
    while (query.next()) {
        const int id = query.value(0).toInt();
        Question &question = byNumber[id];
        question.id = id;
        addQuestionRow(question, hasQuestionRow[id], query, 1);
    }
    if (!readAll(query, error))
        return false;
    // The same query object is reused; prepare replaces the first statement.
    if (!run(query, "select distinct questionID from sessionvotes where sessionID=?", {session}, error))
        return false;
    while (query.next()) {
        const int id = query.value(0).toInt();
        // Numbers known only from votes get an entry holding just the id. Numbers that already
        // have rows keep what they have.
        if (!byNumber.contains(id))
            byNumber[id].id = id;
    }
    if (!readAll(query, error))
        return false;
    questions = byNumber.values().toVector();
    return true;
}

bool readQuestion(const QSqlDatabase &db, int session, int questionId, Question &question, QString &error)
{
    QSqlQuery query(db);
    if (!run(query,
             "select choiceno,text,parent,mode from sessionquestions where sessionID=? and questionID=? "
             "order by parent,choiceno",
             {session, questionId}, error))
        return false;
    // Reset before the loop, so with no rows the result is an empty question carrying only
    // questionId, and the call still returns true.
    question = Question();
    question.id = questionId;
    bool hasQuestionRow = false;
    while (query.next())
        addQuestionRow(question, hasQuestionRow, query, 0);
    return readAll(query, error);
}

bool readValues(const QSqlDatabase &db, int session, int questionId, QVector<StoredValue> &values, QString &error)
{
    QSqlQuery query(db);
    if (!run(query, "select vote,count(*) from sessionvotes where sessionID=? and questionID=? group by vote",
             {session, questionId}, error))
        return false;
    // Cleared only after the statement ran, so a failed prepare leaves the caller's values
    // untouched.
    values.clear();
    while (query.next()) {
        StoredValue value = storedValue(query.value(0));
        value.count = query.value(1).toLongLong();
        values.append(value);
    }
    return readAll(query, error);
}

// Questions without votes get no key in values.
bool readSessionValues(const QSqlDatabase &db, int session, QHash<int, QVector<StoredValue>> &values,
                       QString &error)
{
    // One pass over the votes: the table has no index that finds a question's votes.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query, "select questionID,vote,count(*) from sessionvotes where sessionID=? group by questionID,vote",
             {session}, error))
        return false;
    values.clear();
    while (query.next()) {
        StoredValue value = storedValue(query.value(1));
        value.count = query.value(2).toLongLong();
        values[query.value(0).toInt()].append(value);
    }
    return readAll(query, error);
}

bool sessionParticipants(const QSqlDatabase &db, int session, qint64 &count, QString &error)
{
    QSqlQuery query(db);
    if (!run(query, "select count(*) from attendantsInfo where sessionID=?", {session}, error))
        return false;
    // count(*) always yields one row; the 0 fallback applies only when that row cannot be fetched.
    count = query.next() ? query.value(0).toLongLong() : 0;
    return readAll(query, error);
}

bool sessionVoters(const QSqlDatabase &db, int session, QVector<qint64> &voters, QString &error)
{
    QSqlQuery query(db);
    if (!run(query, "select distinct voterID from sessionvotes where sessionID=? order by voterID", {session}, error))
        return false;
    voters.clear();
    while (query.next())
        voters << query.value(0).toLongLong();
    return readAll(query, error);
}

qint64 expectedVoters(const QSqlDatabase &db, int session)
{
    QSqlQuery query(db);
    QString error;
    // Attendants win only when there are more than zero. Otherwise distinct handsets across the
    // whole handsetAssignments table are counted, not filtered by session; e.g. 0 attendants and
    // 12 assigned handsets give 12.
    if (run(query, "select count(*) from attendantsInfo where sessionID=?", {session}, error) && query.next() &&
        query.value(0).toLongLong() > 0)
        return query.value(0).toLongLong();
    if (tableExists(db, "handsetAssignments") &&
        run(query, "select count(distinct handsetNumber) from handsetAssignments", {}, error) && query.next())
        return query.value(0).toLongLong();
    return 0;
}

} // namespace results

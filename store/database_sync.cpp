// What the web-server synchronisation reads for its uploads and stores from its downloads.

#include "store/database.h"

#include <QDebug>
#include <QSqlQuery>

#include "store/storesql.h"

namespace {

// Clears rows first, so a statement that fails leaves it empty and only error is set. Each row
// keeps the first columns values in the statement's column order, and any further columns are
// dropped.
bool readRows(const QString &statement, int columns, QVector<QVariantList> &rows, QString &error)
{
    rows.clear();
    QSqlQuery query(storeConnection);
    query.setForwardOnly(true);
    if (!query.exec(statement)) {
        error = query.lastError().text();
        return false;
    }
    while (query.next()) {
        QVariantList row;
        for (int c = 0; c < columns; ++c)
            row << query.value(c);
        rows << row;
    }
    return true;
}

// Every download stores its batch in one transaction: all of it or, on any failure, none.
class Batch
{
public:
    // "begin immediate" takes the write lock at the start, so a busy store fails here, before any
    // row is touched. The failure is kept in problem and isOpen() stays false.
    Batch()
    {
        QSqlError error;
        open = storesql::execute("begin immediate", error);
        if (!open)
            problem = storesql::failure(error);
    }
    // Rolls back whenever commit() has not succeeded. Every early return in a store method
    // therefore undoes the rows it had already written.
    ~Batch()
    {
        if (open) {
            QSqlError ignored;
            storesql::execute("rollback", ignored);
        }
    }
    bool isOpen() const { return open; }
    // Does not roll back itself; the rollback comes from the destructor once the Batch goes out of
    // scope.
    storeOutcome fail(const QSqlQuery &query)
    {
        qDebug().noquote() << query.lastError().text();
        return storesql::failure(query.lastError());
    }
    // open is cleared only after a successful commit, so a failed commit still gets its rollback
    // in the destructor.
    storeOutcome commit()
    {
        QSqlError error;
        if (!storesql::execute("commit", error))
            return storesql::failure(error);
        open = false;
        return storeOutcome::done();
    }
    storeOutcome problem = storeOutcome::done();

private:
    bool open = false;
};

} // namespace

bool database::attendanceRows(int sessionId, QVector<QVariantList> &rows, QString &error)
{
    // "select *" with three columns: only the first three columns of each row reach the caller.
    return readRows("select * from sessionAttendants where id=" + QString::number(sessionId), 3, rows, error);
}

bool database::voteRows(int sessionId, qint64 afterRow, int limit, QVector<QVariantList> &rows, QString &error)
{
    // Reads one page in rowid order: at most limit rows after afterRow. The sixth column is the
    // rowid, so the caller passes the last one back as the next afterRow. For example, afterRow 0
    // with limit 500 returns rowids 1–500 if all belong to the session; the next call starts after
    // 500.
    return readRows("select voterID,sessionID,questionID,vote,questionMode,rowid from sessionvotes where sessionID=" +
                        QString::number(sessionId) + " and rowid>" + QString::number(afterRow) +
                        " order by rowid limit " + QString::number(limit),
                    6, rows, error);
}

bool database::questionRowsForUpload(int sessionId, QVector<QVariantList> &rows, QString &error)
{
    return readRows("select questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal  from "
                    "sessionquestions where sessionID=" + QString::number(sessionId),
                    9, rows, error);
}

bool database::sessionRowsForUpload(int sessionId, QVector<QVariantList> &rows, QString &error)
{
    return readRows("select * from sessionInfo where sessionID=" + QString::number(sessionId), 3, rows, error);
}

storeOutcome database::storeAttendants(int sessionId, const QVector<Attendant> &attendants)
{
    Batch batch;
    if (!batch.isOpen())
        return batch.problem;
    QSqlQuery query(storeConnection);
    // A row that clashes with a key of attendantsInfo replaces the stored one instead of failing
    // the batch, so a repeated download does not abort.
    if (!query.prepare("insert or replace into attendantsInfo (uniqueID,sessionID,firstName,lastName) values (?,?,?,?)"))
        return batch.fail(query);
    for (const Attendant &a : attendants) {
        query.bindValue(0, a.uniqueId);
        query.bindValue(1, sessionId);
        query.bindValue(2, a.firstName);
        query.bindValue(3, a.lastName);
        if (!query.exec())
            return batch.fail(query);
    }
    return batch.commit();
}

storeOutcome database::replaceQuestions(const QVector<DownloadedQuestion> &questions)
{
    // Stored as the question editor would store a single-choice question without a count-down.
    Batch batch;
    if (!batch.isOpen())
        return batch.problem;
    QSqlQuery remove(storeConnection);
    QSqlQuery insert(storeConnection);
    // Each question's old rows are deleted first. A question downloaded with fewer choices than
    // before therefore keeps none of its former choice rows.
    if (!remove.prepare("delete from sessionquestions where questionID=? and sessionID=?"))
        return batch.fail(remove);
    // ID is the table's row count plus one, recounted at each insert. After the deletes leave 10
    // rows, the next inserts get IDs 11, 12 and so on.
    if (!insert.prepare("insert or replace into sessionquestions "
                        "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
                        "values ((select count(*) from sessionquestions)+1,?,?,?,?,?,0,-1,0,100)"))
        return batch.fail(insert);
    // Choice 0 with parent 0 is the question's own text. Choices 1 to n with parent 1 are its
    // answers. So a question with two choices becomes three rows.
    auto row = [&insert](const DownloadedQuestion &q, int choice, const QString &text, int parent) {
        insert.bindValue(0, q.questionId);
        insert.bindValue(1, q.sessionId);
        insert.bindValue(2, choice);
        insert.bindValue(3, text);
        insert.bindValue(4, parent);
        return insert.exec();
    };
    for (const DownloadedQuestion &q : questions) {
        remove.bindValue(0, q.questionId);
        remove.bindValue(1, q.sessionId);
        if (!remove.exec())
            return batch.fail(remove);
        if (!row(q, 0, q.text, 0))
            return batch.fail(insert);
        for (int c = 0; c < q.choices.size(); ++c)
            if (!row(q, c + 1, q.choices.at(c), 1))
                return batch.fail(insert);
    }
    return batch.commit();
}

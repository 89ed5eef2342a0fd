/*
 * Moves a session's questions between the store's sessionquestions table and CSV files. exportTo
 * turns each question row (parent 0) and its choice rows into one CSV line and writes the file
 * through QSaveFile. importFrom reads a file with readFile and passes the questions to store,
 * which inserts them in one transaction, numbered above any question the session has used.
 */
#include "store/questionset.h"

#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "format/csv.h"
#include "store/database.h"
#include "store/results.h"

namespace questionSet {

QString exportTo(const QString &file, int sessionId)
{
    QString problem;
    QSqlQuery query(storeConnection);
    // The ordering puts each question row before its choice rows, which the loop relies on.
    if (!query.exec("select questionID,parent,text,mode,validityTime,minVal,maxVal from sessionquestions where "
                    "sessionID=" + QString::number(sessionId) + " order by questionID,parent,choiceno"))
        return query.lastError().text();
    QString text = csv::line(header());
    QStringList fields;
    int question = 0;
    bool open = false;
    while (query.next()) {
        // A parent-0 row starts a new question and first flushes the previous one. Choice rows
        // join only when they match the open question and are dropped otherwise.
        if (query.value(1).toInt() == 0) {
            if (open)
                text += csv::line(fields);
            question = query.value(0).toInt();
            fields = QStringList{guard(query.value(2).toString()), modeName(query.value(3).toInt()),
                                 countDownText(query.value(4).toInt()), query.value(5).toString(),
                                 query.value(6).toString()};
            open = true;
        } else if (open && query.value(0).toInt() == question) {
            fields << guard(query.value(2).toString());
        }
    }
    if (!results::readAll(query, problem))
        return problem;
    if (open)
        text += csv::line(fields);

    // QSaveFile replaces the target only on commit, so a failed export leaves any earlier file as
    // it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // The byte order mark tells spreadsheet programs that the file is UTF-8.
    out.write("\xEF\xBB\xBF");
    out.write(text.toUtf8());
    if (!out.commit())
        return out.errorString();
    return QString();
}

QString importFrom(const QString &file, int sessionId, int *added, Encoding encoding, bool *notUtf8)
{
    QVector<Question> questions;
    const QString problem = readFile(file, &questions, encoding, notUtf8);
    // store runs only when readFile found no problem.
    return problem.isEmpty() ? store(questions, sessionId, added) : problem;
}

QString store(const QVector<Question> &questions, int sessionId, int *added)
{
    QSqlDatabase db = storeConnection;
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery query(db);
    const QString s = QString::number(sessionId);
    // Above every question number the session holds in any table: imported questions never
    // inherit the votes of a deleted one.
    bool done = query.exec("select max(coalesce((select max(questionID) from sessionquestions where sessionID=" + s +
                           "),-1),coalesce((select max(questionID) from sessionvotes where sessionID=" + s +
                           "),-1))+1") &&
                query.next();
    // Example: the highest question is 4 in sessionquestions and 7 in sessionvotes, so numbering
    // starts at 8. With neither table holding any, both are -1 and numbering starts at 0.
    int next = done ? query.value(0).toInt() : 0;
    // Rows are numbered on from the count, as the editor numbers them; counted once, since
    // counting for every row made a big file take minutes.
    done = done && query.exec("select count(*) from sessionquestions") && query.next();
    // The count covers every session. ++row makes the first new ID count+1.
    qint64 row = done ? query.value(0).toLongLong() : 0;
    // Many rows per statement: one statement per row kept the window's thread busy twice as long.
    // 90 rows of 10 values stay under SQLite's 999 parameters.
    struct Row
    {
        qint64 id;
        int question;
        int choice;
        const Question *q;
    };
    QVector<Row> rows;
    for (const Question &q : qAsConst(questions)) {
        // c=0 is the question row (parent 0, the question text). Each c≥1 is a choice row (parent
        // 1, text choices[c-1]). A question with three choices gives four rows with one question
        // number.
        for (int c = 0; c <= q.choices.size(); ++c)
            rows.append({++row, next, c, &q});
        ++next;
    }
    constexpr int perStatement = 90;
    const QString values = "(?,?,?,?,?,?,?,?,?,?)";
    const QString insert = "insert into sessionquestions "
                           "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) values ";
    int preparedFor = 0;
    for (int first = 0; done && first < rows.size(); first += perStatement) {
        const int count = qMin(perStatement, rows.size() - first);
        // Example: 200 rows run as batches of 90, 90 and 20, and the statement is prepared again
        // only for the shorter last batch.
        if (count != preparedFor) {
            QStringList all;
            for (int i = 0; i < count; ++i)
                all << values;
            done = query.prepare(insert + all.join(','));
            preparedFor = count;
        }
        for (int i = first; done && i < first + count; ++i) {
            const Row &r = rows.at(i);
            query.addBindValue(r.id);
            query.addBindValue(r.question);
            query.addBindValue(sessionId);
            query.addBindValue(r.choice);
            const QString rowText = r.choice == 0 ? r.q->text : r.q->choices.at(r.choice - 1);
            query.addBindValue(rowText.isNull() ? QString("") : rowText);
            query.addBindValue(r.choice == 0 ? 0 : 1);
            query.addBindValue(r.q->mode);
            query.addBindValue(r.q->validityTime);
            query.addBindValue(r.q->minVal);
            query.addBindValue(r.q->maxVal);
        }
        done = done && query.exec();
    }
    // added is set only after the commit succeeds.
    if (done && db.commit()) {
        if (added)
            *added = questions.size();
        return QString();
    }
    // The query's error is preferred, then the connection's. The rollback undoes every batch
    // already inserted, and added is left untouched.
    const QString error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
    db.rollback();
    return error.isEmpty() ? QString("the store refused the questions") : error;
}

} // namespace questionSet

/*
 * Provides helpers for store tests. They build the votes table schema, run a query and turn each
 * row into a pipe-joined string, and hold an exclusive SQLite lock on a second connection. They
 * also reopen `storeConnection` with new connect options and compute expected rows from a list of
 * changes. StoreLock's connection is named, so only one StoreLock can exist at a time.
 */
#include "storefixtures.h"

#include "app/activation.h"

#include <algorithm>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QVariant>

#include "app/state.h"
#include "store/database.h"

QString votesTable(bool keyedBySession)
{
    // With keyedBySession, the primary key includes sessionID, so the same voter and question can
    // have one row per session; the sessionID column has no declared type.
    return QString("create table sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
                   "submissionTime datetime, primary key(%1))")
        .arg(keyedBySession ? "voterID,questionID,sessionID" : "voterID,questionID");
}

QStringList storeRows(const QString &sql)
{
    return queryRows(storeConnection, sql);
}

QStringList queryRows(const QSqlDatabase &db, const QString &sql)
{
    QStringList rows;
    QSqlQuery query(db);
    // A failed query comes back as a single row starting "error: ", so a comparison shows the
    // reason.
    if (!query.exec(sql))
        return {"error: " + query.lastError().text()};
    while (query.next()) {
        QStringList cells;
        for (int i = 0; i < query.record().count(); ++i)
            cells << (query.value(i).isNull() ? QString("NULL") : query.value(i).toString());
        rows << cells.join('|');
    }
    return rows;
}

StoreLock::StoreLock(const QString &file)
    : name("lock-connection")
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
    db.setDatabaseName(file);
    if (db.open()) {
        QSqlQuery query(db);
        // "begin exclusive" holds the database lock until the destructor rolls it back; held stays
        // false if the file did not open or the lock could not be taken.
        held = query.exec("begin exclusive");
    }
}

StoreLock::~StoreLock()
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (held)
            QSqlQuery(db).exec("rollback");
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QStringList StoreLock::rows(const QString &table) const
{
    // "order by 1,2,3" requires the table to have at least three columns.
    return queryRows(QSqlDatabase::database(name, false), "select * from " + table + " order by 1,2,3");
}

bool reopenStore(const QString &options)
{
    storeConnection.close();
    storeConnection.setConnectOptions(options);
    return storeConnection.open();
}

// A leading "-" removes one matching row, and any other first character is dropped and the rest
// added. Example: rows {"a"} with changes {"+b","-a","-c"} give {"b","missing: c"}.
QStringList withChanges(QStringList rows, const QStringList &changes)
{
    for (const QString &change : changes) {
        if (!change.startsWith('-'))
            rows << change.mid(1);
        else if (!rows.removeOne(change.mid(1)))
            rows << "missing: " + change.mid(1);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void mustStore(const storeOutcome &outcome, const char *file, int line)
{
    // qFail records the failure at the caller's file and line but does not leave the calling test.
    if (!outcome.ok())
        QTest::qFail(qPrintable("store refused: " + outcome.reason()), file, line);
}

ActiveQuestion inPoll()
{
    ActiveQuestion question = pollQuestion();
    // A poll of 0 becomes 1; any other value is kept.
    if (question.poll == 0)
        question.poll = 1;
    return question;
}

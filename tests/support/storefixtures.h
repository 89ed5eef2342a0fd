#pragma once
// Fixtures for store tests: the two layouts of the votes table, reading rows back, and faults
// (a second connection holding the file locked, the store's connection reopened read-only).

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Votes keyed by handset, question and session (files this store creates) or, as in files of
// earlier runs, by handset and question only. A creation statement to seed a file with.
QString votesTable(bool keyedBySession);

// Rows of a query on the store's own connection, columns joined by '|', NULL as "NULL";
// a failed query gives one row "error: " and the error.
QStringList storeRows(const QString &sql);
// The same on another connection (a server's database, a second file).
QStringList queryRows(const QSqlDatabase &db, const QString &sql);

// The rows after a change given as "-row" (gone) and "+row" (added), sorted; a "-row" that is not
// there is kept as "missing: row", so that the comparison after it fails and names it.
QStringList withChanges(QStringList rows, const QStringList &changes);

// Holds an exclusive lock on the file through a connection of its own while it lives.
class StoreLock
{
public:
    explicit StoreLock(const QString &file);
    ~StoreLock();
    Q_DISABLE_COPY(StoreLock)

    bool isHeld() const { return held; }
    // Rows of a table as the lock's own connection sees them, as TestProfile::dumpTable gives
    // them: with the lock held no other connection can read, and once it is released the
    // writer may already have moved on.
    QStringList rows(const QString &table) const;

private:
    QString name;
    bool held = false;
};

// Closes the store's connection and opens it again with the given connect options, e.g.
// "QSQLITE_OPEN_READONLY" or "QSQLITE_BUSY_TIMEOUT=50" (the default waits five seconds on a lock).
bool reopenStore(const QString &options);

// A store edit a test relies on: a refusal fails the running test, with the store's reason.
#include "store/outcome.h"
void mustStore(const storeOutcome &outcome, const char *file, int line);
#define STORE_OK(call) mustStore((call), __FILE__, __LINE__)

// The active question as a running poll hands it to the store with each press: the store keeps a
// press without a poll apart from the answers.
#include "store/activequestion.h"
ActiveQuestion inPoll();

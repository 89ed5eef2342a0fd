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
        if (!execute(statement, error)) {
            QSqlError ignored;
            execute("rollback", ignored);
            return failure(error);
        }
    }
    if (!execute("commit", error)) {
        QSqlError ignored;
        execute("rollback", ignored);
        return failure(error);
    }
    return storeOutcome::done();
}

} // namespace storesql

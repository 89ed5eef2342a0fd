#pragma once
// Helpers shared by the store's own files; nothing outside store/ includes this.

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include "store/outcome.h"

namespace storesql {

// SQLite's primary result codes that say why a statement could not write.
enum SqliteCode { Busy = 5, Locked = 6, ReadOnly = 8, IoError = 10, Corrupt = 11, Full = 13, CantOpen = 14, NotADb = 26 };

int resultCode(const QSqlError &error);
// What an operator can act on, rather than SQLite's wording alone.
QString reasonFor(const QSqlError &error);
// A lock or a full disk may pass; a corrupt file does not.
bool isTransient(const QSqlError &error);
// Runs a statement on the store's connection; on failure fills error and returns false.
bool execute(const QString &statement, QSqlError &error);
// Runs the statements as one transaction: all of them take effect or none does.
storeOutcome runTogether(const QStringList &statements);
storeOutcome failure(const QSqlError &error);
// The version the tables are at; kept in the file's header so earlier tools still read the file.
constexpr int schemaVersion = 2;

} // namespace storesql

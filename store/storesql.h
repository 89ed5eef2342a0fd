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

// Tables that belong to a session or a question besides the four of every file; created by the
// upgrade so that moving and removing a session or question can always carry them along.
extern const char *const createQuestionKeys;
extern const char *const createSessionSettings;
extern const char *const createSessionHandsets;

// The numbers ever handed out: one row per session number any table ever held, with the highest
// question number it ever held. Rows are never removed, so a removed session or question cannot
// lower what the next one is numbered above. Filled by triggers on every table that names them.
extern const char *const createUsedNumbers;
// The statements that create those triggers and record what the file already holds.
QStringList usedNumbersSteps();
// Whether the store's file has the table (tables made by a later version may be missing).
bool hasTable(const QString &table);
// An expression for the highest session number ever used, and for the highest question number
// ever used in the given session (-1 when none); they read only the tables the file has.
QString highestSessionEver();
QString highestQuestionEver(const QString &session);

} // namespace storesql

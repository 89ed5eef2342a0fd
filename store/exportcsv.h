#pragma once
// Results of a session as CSV files for spreadsheets and scripts, by question or by participant,
// and the console's command line that writes them without a window. Qt Core and Sql only; reads
// through the connection it is given and changes nothing in the store.

#include <QString>
#include <QStringList>

class QSqlDatabase;

class QTextStream;

namespace exportcsv {

enum class Kind { ByQuestion, ByParticipant };

// One field as it goes into a line: quoted when it holds a comma, quote or line break, quotes
// doubled; a text field that a spreadsheet would run as a formula gets a leading apostrophe.
QByteArray field(const QString &value, bool isText);

// Writes the session's results into file, through a temporary file renamed at the end, so the
// file is either complete or untouched. False, with the reason in error, when the session is
// unknown, the store cannot be read or the file cannot be written. rows gets the data lines.
bool write(const QSqlDatabase &db, int session, Kind kind, const QString &file, QString &error,
           qint64 *rows = nullptr);

// The command line: --export-csv FILE --session N --by question|participant.
bool isCommand(const QStringList &arguments);
// Opens the store file read-only through a connection of its own and writes the export;
// 0 on success, 2 with the reason on errors.
int runCommand(const QStringList &arguments, QTextStream &errors);

} // namespace exportcsv

#pragma once
// Results of a session as CSV files for spreadsheets and scripts, by question or by participant
// (each field as format/csv.h writes it), and the console's command line that writes them without
// a window. Qt Core and Sql only; reads through the connection it is given and changes nothing in
// the store.

#include <QString>
#include <QStringList>

#include <functional>

#include "store/exportlms.h"

class QSqlDatabase;

class QTextStream;

namespace exportcsv {

enum class Kind { ByQuestion, ByParticipant, Grades, Attendance };

// Writes the session's results into file, through a temporary file renamed at the end, so the
// file is either complete or untouched. False, with the reason in error, when the session is
// unknown, the store cannot be read or the file cannot be written. rows gets the data lines.
// The format matters for grades and attendance only. progress, when given, hears the share of the votes read so far (0-100), on the caller's thread.
// The votes are read in short statements, so a console writing to the same file is never held up
// for long; a file locked longer than the connection's busy timeout fails the export.
using Progress = std::function<void(int percent)>;
bool write(const QSqlDatabase &db, int session, Kind kind, const QString &file, QString &error,
           qint64 *rows = nullptr, Format format = Format::Generic, const Progress &progress = Progress());

// Opens a read-only connection of the given name on the store file, waiting as long as a writer
// normally needs; false with the reason in error. The caller removes the connection.
bool openReader(const QString &connection, const QString &file, QString &error);
// write() through a read-only connection of its own on the store file: for any thread, also while
// the console writes to the same file.
bool writeFromFile(const QString &store, int session, Kind kind, const QString &file, QString &error,
                   qint64 *rows = nullptr, Format format = Format::Generic, const Progress &progress = Progress());

// The command line: --export-csv FILE --session N --by question|participant|grades|attendance
// [--format generic|moodle|canvas].
bool isCommand(const QStringList &arguments);
// Opens the store file read-only through a connection of its own and writes the export;
// 0 on success, 2 with the reason on errors.
int runCommand(const QStringList &arguments, QTextStream &errors);

} // namespace exportcsv

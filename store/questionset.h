#pragma once
// Question sets as CSV files in and out of the store; the file's rules are in
// format/questionfile.h. Store work runs on the store's connection (main thread).

#include <QString>
#include <QVector>

#include "format/questionfile.h"

namespace questionSet {

// Writes the questions of the session; empty on success, else the problem.
QString exportTo(const QString &file, int sessionId);
// Reads the whole file first and appends its questions after the session's highest number, all
// in one transaction: a file with any bad record stores nothing. Empty on success (count in
// *added), else the problem with its line number; *notUtf8 is set when the file is not UTF-8 and
// may be tried again as Windows-1252.
QString importFrom(const QString &file, int sessionId, int *added = nullptr, Encoding encoding = Encoding::Unicode,
                   bool *notUtf8 = nullptr);
// The second half of importFrom, after readFile (format/questionfile.h): writes on the store's
// connection (main thread).
QString store(const QVector<Question> &questions, int sessionId, int *added = nullptr);

} // namespace questionSet

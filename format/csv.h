#pragma once
// CSV as the console's files and the results server's downloads write and read it. Qt Core only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace csv {

// Whether a spreadsheet runs a cell that begins with this character as a formula.
bool formulaLead(QChar c);

// One exported field as it goes into a line: quoted when it holds a comma, quote or line break,
// quotes doubled; a text field that a spreadsheet would run as a formula gets a leading apostrophe.
QByteArray field(const QString &value, bool isText);

// A file's problem as its readers report it: "line N: what".
QString atLine(int line, const QString &text);

// The records of a CSV text, each a list of fields, with the line on which each record starts.
// An empty field is a null string unless it was quoted ("").
// False, with the problem and its line in *problem, on an unterminated quote or stray text
// after a closing quote. Fields are split at separator (a comma unless said otherwise).
bool parse(const QString &text, QVector<QStringList> *records, QVector<int> *lines, QString *problem,
           QChar separator = ',');
// One line of a file the console reads back: an empty field or one with outer spaces is quoted too.
QString line(const QStringList &fields);

// The length of a valid UTF-8 sequence at i, or 0 when it is not one (overlong forms, surrogates
// and values beyond U+10FFFF included).
int utf8Sequence(const QByteArray &bytes, int i);

} // namespace csv

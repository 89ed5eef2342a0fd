#pragma once
// The console uploads its rows as texts shaped like SQL value lists. The console writes them and
// the server reads them strictly from the same template of each field, so the two cannot drift
// apart; on the server nothing here ever becomes SQL text.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

namespace rows {

enum class Field { Rollcall, Votes, Questions, Sessions };

// The form field's name ("rollcallData", "voterData", "sendQuestions", "sendSessionInfo").
const char *fieldName(Field field);
// True, with the field, for one of the four names.
bool fieldFromName(const QByteArray &name, Field &field);

// One row's inserted values in template order (the literal now() carries none). Texts are
// QString, integers qint64, an integer the console sent empty (a null column) a null QVariant.
using Row = QVector<QVariant>;

// Value positions of each field's rows.
namespace rollcall { enum { attendant, session, ready }; }
namespace votes { enum { handset, session, question, vote, mode, installation }; }
namespace questions { enum { question, session, choice, text, parent, mode, installation, minVal, maxVal }; }
namespace sessions { enum { session, title, time, installation }; }

// Adds one row to a field's text, after a comma when it holds rows already. Values in template
// order, as parse gives them back: texts are written quoted (quotes and backslashes escaped),
// integers as they come (a null as nothing). Latin-1 for the attendance and vote fields, with '?'
// for a character it cannot hold; UTF-8 for the others.
void append(Field field, QByteArray &text, const Row &values);

// Parses a whole field: rows joined by single commas, or nothing. Latin-1 for the attendance and
// vote fields, UTF-8 for the others. False, with a reason naming the row, on anything else.
bool parse(Field field, const QByteArray &bytes, QVector<Row> &out, QString &error);

} // namespace rows

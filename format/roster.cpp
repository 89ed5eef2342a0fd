/*
 * Parses a roster CSV into Rows. After dropping a UTF-8 byte order mark, it refuses the file at
 * the line of its first non-UTF-8 byte, picks the separator from the header and splits with
 * csv::parse. Each header name is mapped to a column through columnFor, and each later record
 * fills a Row by column. Two hashes keep the line of every ID and handset number seen so far, so a
 * repeat is reported together with the line that first had it.
 */
#include "format/roster.h"

#include <QHash>

#include <climits>

#include "format/csv.h"

namespace rosterFile {

namespace {

// First line of the bytes that is not UTF-8; 0 when all of it is.
int firstNonUtf8Line(const QByteArray &bytes)
{
    // Lines are counted from 1 by the newlines passed, to name the line of the first bad sequence.
    int line = 1;
    for (int i = 0; i < bytes.size();) {
        const int length = csv::utf8Sequence(bytes, i);
        if (length == 0)
            return line;
        if (bytes.at(i) == '\n')
            ++line;
        i += length;
    }
    return 0;
}

enum Column { IdColumn, FirstColumn, LastColumn, EmailColumn, HandsetColumn, Ignored };

Column columnFor(QString name)
{
    // Names are lowercased and stripped of spaces, underscores, hyphens and dots, so "Student ID",
    // "student_id" and "STUDENT-ID" all become "studentid".
    name = name.trimmed().toLower();
    name.remove(' ').remove('_').remove('-').remove('.');
    static const QHash<QString, Column> names {
        {"id", IdColumn},          {"idnumber", IdColumn},       {"uniqueid", IdColumn},
        {"identifier", IdColumn},  {"studentid", IdColumn},      {"userid", IdColumn},
        {"firstname", FirstColumn}, {"givenname", FirstColumn},  {"forename", FirstColumn},
        {"first", FirstColumn},    {"lastname", LastColumn},     {"surname", LastColumn},
        {"familyname", LastColumn}, {"last", LastColumn},        {"email", EmailColumn},
        {"emailaddress", EmailColumn}, {"mail", EmailColumn},    {"handset", HandsetColumn},
        {"handsetnumber", HandsetColumn}, {"remote", HandsetColumn}, {"clicker", HandsetColumn},
    };
    // An unknown header name is Ignored, and so is its column in every record.
    return names.value(name, Ignored);
}

} // namespace

QString parse(const QByteArray &bytes, QVector<Row> &rows)
{
    rows.clear();
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    if (const int line = firstNonUtf8Line(data))
        return csv::atLine(line, "the file is not UTF-8 (a legacy 8-bit encoding?); save it as CSV UTF-8 "
                                 "and import it again");
    const QString text = QString::fromUtf8(data);

    // The header tells the separator: whichever of the two it holds more of.
    const QString head = text.left(text.indexOf('\n'));
    // A tie goes to comma. For example, "ID;Name,Mail" has one of each and is split at commas.
    const QChar separator = head.count(';') > head.count(',') ? ';' : ',';
    QVector<QStringList> records;
    QVector<int> lines;
    QString problem;
    if (!csv::parse(text, &records, &lines, &problem, separator))
        return problem;
    if (records.isEmpty())
        return "the file is empty";

    QVector<Column> columns;
    for (const QString &name : records.first())
        columns << columnFor(name);
    // ID is the only required column. Every other column may be absent.
    if (!columns.contains(IdColumn))
        return csv::atLine(lines.first(), "no ID column; the first line names the columns: "
                                          "ID, first name, last name, email, handset");

    QHash<QString, int> idLines;
    QHash<int, int> handsetLines;
    for (int r = 1; r < records.size(); ++r) {
        Row row;
        row.line = lines.at(r);
        const QStringList &fields = records.at(r);
        // Fields beyond the header's columns are skipped, and a short record leaves the missing
        // members at their defaults. When two columns map to the same member, the later column's
        // value is kept.
        for (int c = 0; c < fields.size() && c < columns.size(); ++c) {
            const QString value = fields.at(c).trimmed();
            switch (columns.at(c)) {
            case IdColumn: row.id = value; break;
            case FirstColumn: row.firstName = value; break;
            case LastColumn: row.lastName = value; break;
            case EmailColumn: row.email = value; break;
            case HandsetColumn:
                // An empty handset means none, so the Row keeps 0.
                if (!value.isEmpty()) {
                    bool ok = false;
                    const qlonglong number = value.toLongLong(&ok);
                    // The range is checked on the 64-bit value before narrowing: "0", "-3", "12a"
                    // and any number above INT_MAX are refused.
                    if (!ok || number < 1 || number > INT_MAX)
                        return csv::atLine(row.line, "the handset must be a number from 1 up, not \"" + value + "\"");
                    row.handset = static_cast<int>(number);
                }
                break;
            case Ignored: break;
            }
        }
        if (row.id.isEmpty())
            return csv::atLine(row.line, "the ID is empty");
        // IDs are compared after trimming and are case-sensitive.
        if (idLines.contains(row.id))
            return csv::atLine(row.line, QString("ID %1 is already on line %2").arg(row.id).arg(idLines.value(row.id)));
        idLines.insert(row.id, row.line);
        // Rows without a handset are not entered in the hash, so any number of rows may have none.
        if (row.handset > 0) {
            if (handsetLines.contains(row.handset))
                return csv::atLine(row.line, QString("handset %1 is already given on line %2")
                                                 .arg(row.handset)
                                                 .arg(handsetLines.value(row.handset)));
            handsetLines.insert(row.handset, row.line);
        }
        rows << row;
    }
    return QString();
}

} // namespace rosterFile

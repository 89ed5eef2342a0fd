/*
 * Writes and reads CSV text. field and line quote values for output. parse splits a text into
 * records and records the line on which each record starts. utf8Sequence checks one UTF-8
 * sequence, so callers can validate bytes before decoding them. parse keeps its state in a few
 * flags, and the endRecord closure resets them at each line break. line also quotes empty fields
 * and fields with outer spaces, so parse returns them as written, and an empty one comes back as
 * non-null.
 */
#include "format/csv.h"

namespace csv {

bool formulaLead(QChar c)
{
    static const QString leads = QStringLiteral("=+-@\t\r");
    return leads.contains(c);
}

QByteArray field(const QString &value, bool isText)
{
    QString out = value;
    // The guard comes before quoting, so the apostrophe ends up inside the quotes: the text =1,2
    // becomes "'=1,2".
    if (isText && !out.isEmpty() && formulaLead(out.at(0)))
        out.prepend('\'');
    if (out.contains(',') || out.contains('"') || out.contains('\n') || out.contains('\r'))
        out = '"' + out.replace('"', "\"\"") + '"';
    return out.toUtf8();
}

QString atLine(int line, const QString &text)
{
    return QString("line %1: %2").arg(line).arg(text);
}

bool parse(const QString &text, QVector<QStringList> *records, QVector<int> *lines, QString *problem,
           QChar separator)
{
    // line counts every line break, including those inside quoted fields. recordLine stays at the
    // line where the current record began.
    int line = 1;
    int recordLine = 1;
    QStringList fields;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool afterQuote = false; // a quoted field just closed: only a separator may follow
    bool empty = true;       // nothing read yet on this record
    auto endRecord = [&] {
        fields << field;
        // A line with nothing before its break yields one null field and is dropped. A line
        // holding only a separator yields two fields and is kept.
        if (!(empty && fields.size() == 1)) { // blank lines carry no record
            *records << fields;
            *lines << recordLine;
        }
        fields.clear();
        field.clear();
        afterQuote = false;
        empty = true;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == '"') {
                // Inside a quoted field, a doubled quote stands for one literal quote and does not
                // end the field.
                if (i + 1 < text.size() && text.at(i + 1) == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // Breaks inside quotes still advance line, so later problems name the right line.
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        // CR LF counts as one break: the CR is skipped and the LF ends the record. A lone CR also
        // ends a record.
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            continue;
        if (c == '\n' || c == '\r') {
            endRecord();
            ++line;
            recordLine = line;
            continue;
        }
        if (c == separator) {
            fields << field;
            field.clear();
            afterQuote = false;
            empty = false;
            continue;
        }
        // Text after a closing quote, as in "ab"c, is refused. Only a separator or a line break
        // may follow it.
        if (afterQuote) {
            *problem = atLine(line, "text after a closing quote");
            return false;
        }
        empty = false;
        // A quote opens a quoted field only at the field's start. A quote inside unquoted text
        // stays a literal character.
        if (c == '"' && field.isEmpty()) {
            quoted = true;
            field = QString(""); // quoted, so not null even when empty: padding is told from ""
            continue;
        }
        field += c;
    }
    // The problem names the line where the unclosed field's record began.
    if (quoted) {
        *problem = atLine(recordLine, "a quoted field is not closed");
        return false;
    }
    // The last record needs no final break. A text ending in a break has already closed its
    // record, so nothing more is added.
    if (!empty || !field.isEmpty() || !fields.isEmpty())
        endRecord();
    return true;
}

QString line(const QStringList &fields)
{
    QStringList out;
    // The field is taken by value so it can be quoted in place.
    for (QString field : fields) {
        // An empty text is written quoted, so that it is not taken for a spreadsheet's padding.
        if (field.isEmpty() || field.contains(',') || field.contains('"') || field.contains('\n') ||
            field.contains('\r') || field != field.trimmed()) {
            field.replace('"', "\"\"");
            field = '"' + field + '"';
        }
        out << field;
    }
    return out.join(',') + "\r\n";
}

int utf8Sequence(const QByteArray &bytes, int i)
{
    // Past the end, byte gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the array is refused.
    const auto byte = [&](int k) { return k < bytes.size() ? quint8(bytes[k]) : 0; };
    const quint8 lead = byte(i);
    if (lead < 0x80)
        return 1;
    int length = 0;
    quint32 low = 0;
    quint32 value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        const quint8 next = byte(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // This catches overlong forms, surrogates and values beyond U+10FFFF. For example, F4 90 80 80
    // builds 4, then 0x110, 0x4400 and 0x110000, which is above 0x10FFFF, so the result is 0.
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace csv

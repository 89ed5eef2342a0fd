/*
 * Writes and reads the comma-separated row lists of four wire fields. Each field's row layout is a
 * template compiled once into Pieces: literal bytes to match exactly, and placeholders for values.
 * append fills a template from a Row's values in order, escaping texts with backslashes. parse
 * runs a Reader that walks the same template over the bytes with one shared position, so each
 * layout is written down once for both directions. Rollcall and Votes texts are Latin-1 on the
 * wire; the other two fields are UTF-8.
 */
#include "format/rows.h"

#include <QTextCodec>

namespace rows {

namespace {

// A template: literal bytes and values. 'q' a quoted text, 'Q' one that must not be empty, 'k' an integer that must be there (part
// of a row's key), 'i' an integer that may be empty.
struct Piece {
    char kind; // 'l' literal, or a value kind
    QByteArray literal;
};

QVector<Piece> compile(const char *text)
{
    QVector<Piece> pieces;
    QByteArray literal;
    for (const char *p = text; *p; ++p) {
        // A placeholder is exactly one character in braces. For example, "({k},{i})" compiles to
        // the literal "(", then k, the literal ",", i and the literal ")".
        if (*p == '{' && p[1] && p[2] == '}') {
            if (!literal.isEmpty())
                pieces.append(Piece{'l', literal});
            literal.clear();
            pieces.append(Piece{p[1], {}});
            p += 2;
        } else {
            literal += *p;
        }
    }
    if (!literal.isEmpty())
        pieces.append(Piece{'l', literal});
    return pieces;
}

const QVector<Piece> &pieces(Field field)
{
    // Compiled on first use only. The spaces inside the literals must appear exactly as written in
    // the bytes being read.
    static const QVector<Piece> rollcall = compile("({Q} , {k},{i} , now())");
    static const QVector<Piece> votes = compile("({Q} , {k},{k},{i},{i} , now() ,{q})");
    static const QVector<Piece> questions = compile("({k},{k} , {k}, {q},{i} , {i} , -1,{q},{i},{i})");
    static const QVector<Piece> sessions = compile("({k},{q} , {q},{q})");
    switch (field) {
    case Field::Rollcall:
        return rollcall;
    case Field::Votes:
        return votes;
    case Field::Questions:
        return questions;
    case Field::Sessions:
        // Sessions breaks out to the final return, so every path returns a template.
        break;
    }
    return sessions;
}

// The fields whose texts are Latin-1 on the wire.
bool isLatin1(Field field)
{
    return field == Field::Rollcall || field == Field::Votes;
}

// A column as text; a null value is empty text.
QString plain(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// Latin-1, with "?" for each character that Latin-1 cannot hold.
QByteArray latin1(const QString &text)
{
    QByteArray bytes;
    const QVector<uint> codePoints = text.toUcs4();
    bytes.reserve(codePoints.size());
    // toUcs4 turns a surrogate pair into one code point, so a character outside Latin-1 gives one
    // "?" rather than two. For example, "é" stays 0xE9.
    for (uint c : codePoints)
        bytes += c < 256 ? char(c) : '?';
    return bytes;
}

// What the byte at a position looks like in a reason.
QString shown(const QByteArray &bytes, int at)
{
    if (at >= bytes.size())
        return "the end of the field";
    const unsigned char c = static_cast<unsigned char>(bytes.at(at));
    // Printable ASCII is shown in quotes; any other byte is shown in hex.
    if (c >= 0x20 && c < 0x7f)
        return QString("'%1'").arg(QChar(c));
    return QString("byte 0x%1").arg(c, 2, 16, QChar('0'));
}

class Reader
{
public:
    // bytes is held by reference, so the Reader must not outlive the array it was given.
    Reader(Field field, const QByteArray &bytes)
        : field(field)
        , bytes(bytes)
        , latin1(isLatin1(field))
    {
    }

    bool run(QVector<Row> &out, QString &error)
    {
        out.clear();
        // An empty field holds no rows.
        if (bytes.isEmpty())
            return true;
        // UTF-8 fields are validated whole before reading begins. Latin-1 fields accept any byte.
        if (!latin1) {
            QTextCodec::ConverterState state;
            QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
            // remainingChars catches a multibyte sequence cut off at the end of the bytes.
            if (state.invalidChars > 0 || state.remainingChars > 0) {
                error = QString("%1: not valid UTF-8").arg(fieldName(field));
                return false;
            }
        }
        // Rows are numbered from 1 for messages. After each row, the bytes must either end or
        // continue with a comma and the next row.
        for (int number = 1;; ++number) {
            Row row;
            if (!readRow(row)) {
                error = QString("%1 row %2: %3").arg(fieldName(field)).arg(number).arg(problem);
                return false;
            }
            out.append(row);
            if (at == bytes.size())
                return true;
            if (bytes.at(at) != ',') {
                error = QString("%1 row %2: expected ',' or the end of the field after the row, found %3 at byte %4")
                            .arg(fieldName(field)).arg(number).arg(shown(bytes, at)).arg(at);
                return false;
            }
            ++at;
        }
    }

private:
    bool fail(const QString &why)
    {
        // fail records the reason with the current byte position and returns false, so each read
        // step can return its result directly.
        problem = why + QString(" at byte %1").arg(at);
        return false;
    }

    bool readRow(Row &row)
    {
        for (const Piece &piece : pieces(field)) {
            switch (piece.kind) {
            case 'l':
                if (bytes.mid(at, piece.literal.size()) != piece.literal)
                    return fail(QString("expected \"%1\", found %2").arg(QString::fromLatin1(piece.literal), shown(bytes, at)));
                at += piece.literal.size();
                break;
            case 'q':
            case 'Q':
                if (!readText(row, piece.kind == 'Q'))
                    return false;
                break;
            default:
                if (!readInteger(row, piece.kind == 'k'))
                    return false;
            }
        }
        return true;
    }

    bool readText(Row &row, bool required)
    {
        if (at >= bytes.size() || bytes.at(at) != '"')
            return fail("expected a quoted text, found " + shown(bytes, at));
        QByteArray value;
        for (++at; at < bytes.size(); ++at) {
            const char c = bytes.at(at);
            if (c == '"') {
                // A 'Q' text is refused when empty, once its closing quote is reached.
                if (required && value.isEmpty())
                    return fail("an identifier is empty");
                ++at;
                // fromUtf8 and fromLatin1 of an empty array give a null string, which the next
                // step replaces with an empty one.
                QString text = latin1 ? QString::fromLatin1(value) : QString::fromUtf8(value);
                if (text.isNull())
                    text = QString(""); // an empty text is a value, not a null
                row.append(text);
                return true;
            }
            if (c == '\0')
                return fail("a text holds a NUL byte");
            if (c == '\\') {
                ++at;
                if (at >= bytes.size() || (bytes.at(at) != '"' && bytes.at(at) != '\\'))
                    return fail("a backslash in a text must escape '\"' or '\\'");
            }
            value += bytes.at(at);
        }
        return fail("a quoted text does not end");
    }

    bool readInteger(Row &row, bool required)
    {
        const int start = at;
        if (at < bytes.size() && bytes.at(at) == '-')
            ++at;
        const int digitsStart = at;
        while (at < bytes.size() && bytes.at(at) >= '0' && bytes.at(at) <= '9')
            ++at;
        const int digits = at - digitsStart;
        // When nothing was consumed, an optional integer becomes a null LongLong QVariant, which
        // append writes back as nothing through plain.
        if (digits == 0 && at == start) {
            if (required)
                return fail("expected a number, found " + shown(bytes, at));
            row.append(QVariant(QVariant::LongLong));
            return true;
        }
        if (digits == 0)
            return fail("expected digits after '-'");
        // The console writes numbers one way only; any other spelling is not its row.
        if (bytes.at(digitsStart) == '0' && (digits > 1 || digitsStart > start)) {
            at = start;
            return fail("a number has a leading zero");
        }
        // 18 digits always fit 64 bits; nothing the console stores is longer.
        if (digits > 18) {
            at = start;
            return fail("a number is too long");
        }
        row.append(bytes.mid(start, at - start).toLongLong());
        return true;
    }

    const Field field;
    const QByteArray &bytes;
    const bool latin1;
    int at = 0;
    QString problem;
};

} // namespace

const char *fieldName(Field field)
{
    switch (field) {
    case Field::Rollcall:
        return "rollcallData";
    case Field::Votes:
        return "voterData";
    case Field::Questions:
        return "sendQuestions";
    case Field::Sessions:
        break;
    }
    return "sendSessionInfo";
}

bool fieldFromName(const QByteArray &name, Field &field)
{
    for (Field f : {Field::Rollcall, Field::Votes, Field::Questions, Field::Sessions}) {
        // Names must match exactly, including case.
        if (name == fieldName(f)) {
            field = f;
            return true;
        }
    }
    return false;
}

void append(Field field, QByteArray &text, const Row &values)
{
    QString row;
    int next = 0;
    for (const Piece &piece : pieces(field)) {
        if (piece.kind == 'l') {
            row += QString::fromLatin1(piece.literal);
            continue;
        }
        // A Row with fewer values than placeholders gives null QVariants for the rest, which are
        // written as empty.
        const QString value = plain(values.value(next++));
        if (piece.kind == 'q' || piece.kind == 'Q') {
            // Backslashes first, so that the quotes' own escapes stay single.
            row += '"' + QString(value).replace('\\', "\\\\").replace('"', "\\\"") + '"';
        } else {
            row += value;
        }
    }
    // Rows are separated by commas, and the first row gets none.
    if (!text.isEmpty())
        text += ',';
    // Literals are ASCII, so the Latin-1 conversion changes only the texts.
    text += isLatin1(field) ? latin1(row) : row.toUtf8();
}

bool parse(Field field, const QByteArray &bytes, QVector<Row> &out, QString &error)
{
    return Reader(field, bytes).run(out, error);
}

} // namespace rows

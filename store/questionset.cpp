#include "store/questionset.h"

#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextCodec>
#include <QVariant>

#include <algorithm>

#include "store/database.h"
#include "store/results.h"

namespace questionSet {

namespace {

const QStringList header = {"question", "mode", "count-down", "minimum", "maximum", "choices"};

QString atLine(int line, const QString &text)
{
    return QString("line %1: %2").arg(line).arg(text);
}

int readMode(const QString &field)
{
    const QString text = field.trimmed();
    for (int mode = 0; mode <= 3; ++mode)
        if (text.compare(modeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    return -1;
}

int lineAt(const QString &text, int position)
{
    return 1 + int(std::count(text.constBegin(), text.constBegin() + position, QChar('\n')));
}

// The length of a valid UTF-8 sequence at i, or 0 when it is not one (overlong forms, surrogates
// and values beyond U+10FFFF included).
int utf8Sequence(const QByteArray &bytes, int i)
{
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
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool readCountDown(const QString &field, int *seconds)
{
    const QString text = field.trimmed();
    if (text.compare("manual", Qt::CaseInsensitive) == 0) {
        *seconds = -1;
        return true;
    }
    const QStringList parts = text.split(':');
    const auto digits = [](const QString &part) {
        return !part.isEmpty() && part.size() <= 6 &&
               std::all_of(part.begin(), part.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    };
    if (parts.size() == 1 && digits(parts.at(0))) {
        *seconds = parts.at(0).toInt();
        return true;
    }
    if (parts.size() != 2 || parts.at(1).size() != 2 || !digits(parts.at(0)) || !digits(parts.at(1)))
        return false;
    const int rest = parts.at(1).toInt();
    if (rest > 59)
        return false;
    *seconds = parts.at(0).toInt() * 60 + rest;
    return true;
}

QString guard(const QString &text)
{
    int i = 0;
    while (i < text.size() && text.at(i) == '\'')
        ++i;
    static const QString formulaLeads = QStringLiteral("=+-@\t\r");
    return i < text.size() && formulaLeads.contains(text.at(i)) ? '\'' + text : text;
}

QString unguard(const QString &text)
{
    return text.startsWith('\'') && guard(text.mid(1)) == text ? text.mid(1) : text;
}

bool decode(const QByteArray &bytes, Encoding encoding, QString *text, QString *problem, bool *notUtf8)
{
    if (notUtf8)
        *notUtf8 = false;
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        if (bytes.size() % 2 != 0) {
            *problem = "the file ends in the middle of a UTF-16 character";
            return false;
        }
        QVector<char16_t> units;
        units.reserve(bytes.size() / 2);
        for (int i = 2; i + 1 < bytes.size(); i += 2) {
            const quint8 a = quint8(bytes[i]);
            const quint8 b = quint8(bytes[i + 1]);
            units.append(char16_t(littleEndian ? (b << 8) | a : (a << 8) | b));
        }
        *text = QString::fromUtf16(units.constData(), units.size());
        for (int i = 0; i < text->size(); ++i) {
            const QChar c = text->at(i);
            const bool paired = c.isHighSurrogate() ? i + 1 < text->size() && text->at(i + 1).isLowSurrogate()
                                                    : !c.isLowSurrogate();
            if (!paired) {
                *problem = QString("line %1: a UTF-16 character is cut in half").arg(lineAt(*text, i));
                return false;
            }
            if (c.isHighSurrogate())
                ++i;
        }
    } else {
        const bool mark = bytes.startsWith("\xEF\xBB\xBF");
        int line = 1;
        int bad = -1;
        for (int i = mark ? 3 : 0; i < bytes.size();) {
            const int length = utf8Sequence(bytes, i);
            if (length == 0) {
                bad = i;
                break;
            }
            if (bytes[i] == '\n')
                ++line;
            i += length;
        }
        if (bad < 0) {
            *text = QString::fromUtf8(bytes.constData() + (mark ? 3 : 0), bytes.size() - (mark ? 3 : 0));
        } else if (encoding == Encoding::Windows1252 && !mark) {
            QTextCodec *codec = QTextCodec::codecForName("windows-1252");
            if (!codec) {
                *problem = "this system cannot read Windows-1252";
                return false;
            }
            *text = codec->toUnicode(bytes);
        } else {
            *problem = QString("line %1: the file is not UTF-8 (byte 0x%2 at position %3)")
                           .arg(line)
                           .arg(quint8(bytes[bad]), 2, 16, QChar('0'))
                           .arg(bad + 1);
            if (notUtf8)
                *notUtf8 = !mark;
            return false;
        }
    }
    const int nul = text->indexOf(QChar(0));
    if (nul >= 0) {
        *problem = QString("line %1: the file holds a NUL character (a UTF-16 file needs its byte order mark)")
                       .arg(lineAt(*text, nul));
        return false;
    }
    return true;
}

QString modeName(int mode)
{
    // The results' names; a question set knows no others.
    return mode >= 0 && mode <= 3 ? results::modeName(mode) : QString();
}

QString countDownText(int seconds)
{
    if (seconds < 0)
        return "manual";
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

bool parseCsv(const QString &text, QVector<QStringList> *records, QVector<int> *lines, QString *problem,
              QChar separator)
{
    int line = 1;
    int recordLine = 1;
    QStringList fields;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool afterQuote = false; // a quoted field just closed: only a separator may follow
    bool empty = true;       // nothing read yet on this record
    auto endRecord = [&] {
        fields << field;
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
                if (i + 1 < text.size() && text.at(i + 1) == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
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
        if (afterQuote) {
            *problem = atLine(line, "text after a closing quote");
            return false;
        }
        empty = false;
        if (c == '"' && field.isEmpty()) {
            quoted = true;
            field = QString(""); // quoted, so not null even when empty: see importFrom
            continue;
        }
        field += c;
    }
    if (quoted) {
        *problem = atLine(recordLine, "a quoted field is not closed");
        return false;
    }
    if (!empty || !field.isEmpty() || !fields.isEmpty())
        endRecord();
    return true;
}

QString csvLine(const QStringList &fields)
{
    QStringList out;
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

QString checkQuestion(const Question &q)
{
    if (q.mode < 0 || q.mode > 3)
        return "the mode must be A-F single, A-F multiple, 1-100 or Average";
    const QString countDown = checkCountDown(q.validityTime);
    if (!countDown.isEmpty())
        return countDown;
    if (q.minVal < lowestLimit || q.maxVal > highestLimit || q.minVal > q.maxVal)
        return QString("the limits must lie between %1 and %2, the minimum not above the maximum")
            .arg(lowestLimit)
            .arg(highestLimit);
    if (q.mode != 2 && q.choices.size() > choicesOutsideOneTo100)
        return QString("at most %1 choices outside mode 1-100").arg(choicesOutsideOneTo100);
    QString wrong = checkText(q.text);
    for (int c = 0; wrong.isEmpty() && c < q.choices.size(); ++c) {
        wrong = checkText(q.choices.at(c));
        if (!wrong.isEmpty())
            wrong = QString("choice %1: %2").arg(c + 1).arg(wrong);
    }
    return wrong;
}

QString checkCountDown(int seconds)
{
    if (seconds != -1 && (seconds < shortestCountDown || seconds > longestCountDown))
        return QString("the count-down must be manual or between %1 and %2")
            .arg(countDownText(shortestCountDown), countDownText(longestCountDown));
    return QString();
}

QString checkText(const QString &text)
{
    if (text.size() > longestText)
        return QString("a text may hold at most %1 characters, this one has %2").arg(longestText).arg(text.size());
    return QString();
}

QString exportTo(const QString &file, int sessionId)
{
    QString problem;
    QSqlQuery query(storeConnection);
    if (!query.exec("select questionID,parent,text,mode,validityTime,minVal,maxVal from sessionquestions where "
                    "sessionID=" + QString::number(sessionId) + " order by questionID,parent,choiceno"))
        return query.lastError().text();
    QString text = csvLine(header);
    QStringList fields;
    int question = 0;
    bool open = false;
    while (query.next()) {
        if (query.value(1).toInt() == 0) {
            if (open)
                text += csvLine(fields);
            question = query.value(0).toInt();
            fields = QStringList{guard(query.value(2).toString()), modeName(query.value(3).toInt()),
                                 countDownText(query.value(4).toInt()), query.value(5).toString(),
                                 query.value(6).toString()};
            open = true;
        } else if (open && query.value(0).toInt() == question) {
            fields << guard(query.value(2).toString());
        }
    }
    if (!results::readAll(query, problem))
        return problem;
    if (open)
        text += csvLine(fields);

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    // The byte order mark tells spreadsheet programs that the file is UTF-8.
    out.write("\xEF\xBB\xBF");
    out.write(text.toUtf8());
    if (!out.commit())
        return out.errorString();
    return QString();
}

QString importFrom(const QString &file, int sessionId, int *added, Encoding encoding, bool *notUtf8)
{
    QVector<Question> questions;
    const QString problem = readFile(file, &questions, encoding, notUtf8);
    return problem.isEmpty() ? store(questions, sessionId, added) : problem;
}

QString readFile(const QString &file, QVector<Question> *questions, Encoding encoding, bool *notUtf8,
                 std::atomic<int> *percent)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QString text;
    QString problem;
    if (!decode(in.readAll(), encoding, &text, &problem, notUtf8))
        return problem;

    QVector<QStringList> records;
    QVector<int> lines;
    if (!parseCsv(text, &records, &lines, &problem))
        return problem;
    if (records.isEmpty() || records.first().mid(0, 5) != header.mid(0, 5))
        return atLine(1, "the first line must name the columns: " + header.join(','));

    if (percent)
        *percent = 50; // decoding and splitting took about half of the reading
    for (int r = 1; r < records.size(); ++r) {
        if (percent && r % 1000 == 0)
            *percent = 50 + 50 * r / records.size();
        QStringList fields = records.at(r);
        if (fields.size() < 5)
            return atLine(lines.at(r), "a question needs text, mode, count-down, minimum and maximum");
        // Spreadsheets pad short rows with empty, unquoted (null) fields: those are no choices.
        while (fields.size() > 5 && fields.last().isNull())
            fields.removeLast();
        Question q;
        q.text = unguard(fields.at(0));
        q.mode = readMode(fields.at(1));
        if (!readCountDown(fields.at(2), &q.validityTime))
            return atLine(lines.at(r), "the count-down must be manual, minutes:seconds (2:30) or seconds (150)");
        bool minOk = false;
        bool maxOk = false;
        q.minVal = fields.at(3).trimmed().toInt(&minOk);
        q.maxVal = fields.at(4).trimmed().toInt(&maxOk);
        if (!minOk || !maxOk)
            return atLine(lines.at(r), "minimum and maximum must be whole numbers");
        q.choices = fields.mid(5);
        for (QString &choice : q.choices)
            if (!choice.isNull())
                choice = unguard(choice);
        const QString wrong = checkQuestion(q);
        if (!wrong.isEmpty())
            return atLine(lines.at(r), wrong);
        *questions << q;
    }
    return QString();
}

QString store(const QVector<Question> &questions, int sessionId, int *added)
{
    QSqlDatabase db = storeConnection;
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery query(db);
    const QString s = QString::number(sessionId);
    // Above every question number the session holds in any table: imported questions never
    // inherit the votes of a deleted one.
    bool done = query.exec("select max(coalesce((select max(questionID) from sessionquestions where sessionID=" + s +
                           "),-1),coalesce((select max(questionID) from sessionvotes where sessionID=" + s +
                           "),-1))+1") &&
                query.next();
    int next = done ? query.value(0).toInt() : 0;
    // Rows are numbered on from the count, as the editor numbers them; counted once, since
    // counting for every row made a big file take minutes.
    done = done && query.exec("select count(*) from sessionquestions") && query.next();
    qint64 row = done ? query.value(0).toLongLong() : 0;
    // Many rows per statement: one statement per row kept the window's thread busy twice as long.
    // 90 rows of 10 values stay under SQLite's 999 parameters.
    struct Row
    {
        qint64 id;
        int question;
        int choice;
        const Question *q;
    };
    QVector<Row> rows;
    for (const Question &q : qAsConst(questions)) {
        for (int c = 0; c <= q.choices.size(); ++c)
            rows.append({++row, next, c, &q});
        ++next;
    }
    constexpr int perStatement = 90;
    const QString values = "(?,?,?,?,?,?,?,?,?,?)";
    const QString insert = "insert into sessionquestions "
                           "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) values ";
    int preparedFor = 0;
    for (int first = 0; done && first < rows.size(); first += perStatement) {
        const int count = qMin(perStatement, rows.size() - first);
        if (count != preparedFor) {
            QStringList all;
            for (int i = 0; i < count; ++i)
                all << values;
            done = query.prepare(insert + all.join(','));
            preparedFor = count;
        }
        for (int i = first; done && i < first + count; ++i) {
            const Row &r = rows.at(i);
            query.addBindValue(r.id);
            query.addBindValue(r.question);
            query.addBindValue(sessionId);
            query.addBindValue(r.choice);
            const QString rowText = r.choice == 0 ? r.q->text : r.q->choices.at(r.choice - 1);
            query.addBindValue(rowText.isNull() ? QString("") : rowText);
            query.addBindValue(r.choice == 0 ? 0 : 1);
            query.addBindValue(r.q->mode);
            query.addBindValue(r.q->validityTime);
            query.addBindValue(r.q->minVal);
            query.addBindValue(r.q->maxVal);
        }
        done = done && query.exec();
    }
    if (done && db.commit()) {
        if (added)
            *added = questions.size();
        return QString();
    }
    const QString error = query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
    db.rollback();
    return error.isEmpty() ? QString("the store refused the questions") : error;
}

} // namespace questionSet

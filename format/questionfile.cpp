/*
 * Reads question-set files and checks question values. readFile opens the file, decode turns its
 * bytes into text, and csv::parse splits the text into records. Each record after the header is
 * then read through readMode, readCountDown and unguard, and checked by checkQuestion before it is
 * kept. Each check function returns an empty string for acceptable values and a readable reason
 * otherwise. For every text t, unguard(guard(t)) gives t back.
 */
#include "format/questionfile.h"

#include <QFile>
#include <QTextCodec>

#include <algorithm>

#include "format/csv.h"
#include "format/tally.h"

namespace questionSet {

namespace {

// Counts the newlines before the position, numbering lines from 1.
int lineAt(const QString &text, int position)
{
    return 1 + int(std::count(text.constBegin(), text.constBegin() + position, QChar('\n')));
}

} // namespace

int readMode(const QString &field)
{
    const QString text = field.trimmed();
    // The file names a mode exactly as modeName does, so only indices 0 to 3 can match.
    for (int mode = 0; mode <= 3; ++mode)
        if (text.compare(modeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    return -1;
}

QStringList header()
{
    return {"question", "mode", "count-down", "minimum", "maximum", "choices"};
}


bool readCountDown(const QString &field, int *seconds)
{
    const QString text = field.trimmed();
    if (text.compare("manual", Qt::CaseInsensitive) == 0) {
        *seconds = -1;
        return true;
    }
    const QStringList parts = text.split(':');
    const auto digits = [](const QString &part) {
        // At most six digits and no sign or spaces, which keeps toInt within int.
        return !part.isEmpty() && part.size() <= 6 &&
               std::all_of(part.begin(), part.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    };
    // A single number is whole seconds: "150" gives 150.
    if (parts.size() == 1 && digits(parts.at(0))) {
        *seconds = parts.at(0).toInt();
        return true;
    }
    // The seconds part must be exactly two digits: "2:30" gives 150, while "2:5" and "2:60" are
    // refused.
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
    // Leading apostrophes are skipped before the formula test: "'=x" becomes "''=x", while "'abc"
    // stays as it is.
    return i < text.size() && csv::formulaLead(text.at(i)) ? '\'' + text : text;
}

QString unguard(const QString &text)
{
    // Removes one apostrophe only when guard would have added it: "''=x" gives "'=x", while "'abc"
    // stays, because guard("abc") is "abc".
    return text.startsWith('\'') && guard(text.mid(1)) == text ? text.mid(1) : text;
}

bool decode(const QByteArray &bytes, Encoding encoding, QString *text, QString *problem, bool *notUtf8)
{
    if (notUtf8)
        *notUtf8 = false;
    // A byte order mark of FF FE means little-endian and FE FF means big-endian. The two mark
    // bytes are skipped when the text is built.
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    if (littleEndian || bytes.startsWith("\xFE\xFF")) {
        // An odd byte count cannot be whole 16-bit units.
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
        // Each high surrogate must be followed by a low one, and a low surrogate may not stand
        // alone. On a valid pair, i skips past the low half.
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
        // A UTF-8 byte order mark is skipped and is not part of the text.
        const bool mark = bytes.startsWith("\xEF\xBB\xBF");
        int line = 1;
        int bad = -1;
        for (int i = mark ? 3 : 0; i < bytes.size();) {
            const int length = csv::utf8Sequence(bytes, i);
            if (length == 0) {
                bad = i;
                break;
            }
            // line counts newlines only up to the first bad byte, for the problem message.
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
            // A marked file sets notUtf8 to false, because retrying it as Windows-1252 would be
            // refused again.
            if (notUtf8)
                *notUtf8 = !mark;
            return false;
        }
    }
    // This runs after every branch. A UTF-16 file without its mark often passes as UTF-8 but
    // carries NULs between its ASCII characters, hence the hint in the message.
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
    // The seconds are padded to two digits: 150 gives "2:30" and 6 gives "0:06".
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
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
    // Mode 2 (1-100) has no limit on its number of choices.
    if (q.mode != 2 && q.choices.size() > choicesOutsideOneTo100)
        return QString("at most %1 choices outside mode 1-100").arg(choicesOutsideOneTo100);
    QString wrong = checkText(q.text);
    // The question's text is checked first, then the choices in order. The first failure stops the
    // loop, and choices are numbered from 1 in the message.
    for (int c = 0; wrong.isEmpty() && c < q.choices.size(); ++c) {
        wrong = checkText(q.choices.at(c));
        if (!wrong.isEmpty())
            wrong = QString("choice %1: %2").arg(c + 1).arg(wrong);
    }
    return wrong;
}

QString checkCountDown(int seconds)
{
    // -1 means manual. Any other value must lie between 6 and 5999 seconds.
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
    if (!csv::parse(text, &records, &lines, &problem))
        return problem;
    // Only the first five column names are compared, so the name of the choices column is not
    // checked.
    if (records.isEmpty() || records.first().mid(0, 5) != header().mid(0, 5))
        return csv::atLine(1, "the first line must name the columns: " + header().join(','));

    if (percent)
        *percent = 50; // decoding and splitting took about half of the reading
    for (int r = 1; r < records.size(); ++r) {
        // Progress is updated every 1000 records as 50 + 50*r/size. For example, record 1000 of
        // 4000 gives 62.
        if (percent && r % 1000 == 0)
            *percent = 50 + 50 * r / records.size();
        QStringList fields = records.at(r);
        if (fields.size() < 5)
            return csv::atLine(lines.at(r), "a question needs text, mode, count-down, minimum and maximum");
        // Spreadsheets pad short rows with empty, unquoted (null) fields: those are no choices.
        while (fields.size() > 5 && fields.last().isNull())
            fields.removeLast();
        Question q;
        q.text = unguard(fields.at(0));
        // An unknown mode gives -1, which checkQuestion then refuses.
        q.mode = readMode(fields.at(1));
        if (!readCountDown(fields.at(2), &q.validityTime))
            return csv::atLine(lines.at(r), "the count-down must be manual, minutes:seconds (2:30) or seconds (150)");
        bool minOk = false;
        bool maxOk = false;
        // Outer spaces are trimmed before conversion, so " 10 " reads as 10.
        q.minVal = fields.at(3).trimmed().toInt(&minOk);
        q.maxVal = fields.at(4).trimmed().toInt(&maxOk);
        if (!minOk || !maxOk)
            return csv::atLine(lines.at(r), "minimum and maximum must be whole numbers");
        q.choices = fields.mid(5);
        for (QString &choice : q.choices)
            if (!choice.isNull())
                choice = unguard(choice);
        const QString wrong = checkQuestion(q);
        if (!wrong.isEmpty())
            return csv::atLine(lines.at(r), wrong);
        *questions << q;
    }
    return QString();
}

} // namespace questionSet

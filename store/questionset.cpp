#include "store/questionset.h"

#include <QFile>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "app/state.h"
#include "store/results.h"

namespace questionSet {

namespace {

const QStringList header = {"question", "mode", "count-down", "minimum", "maximum", "choices"};

QString atLine(int line, const QString &text)
{
    return QString("line %1: %2").arg(line).arg(text);
}

// "manual", or minutes:seconds with two digits of seconds.
bool readCountDown(const QString &field, int *seconds)
{
    const QString text = field.trimmed();
    if (text.compare("manual", Qt::CaseInsensitive) == 0) {
        *seconds = -1;
        return true;
    }
    const QStringList parts = text.split(':');
    if (parts.size() != 2 || parts.at(1).size() != 2)
        return false;
    bool minutesOk = false;
    bool secondsOk = false;
    const int minutes = parts.at(0).toInt(&minutesOk);
    const int rest = parts.at(1).toInt(&secondsOk);
    if (!minutesOk || !secondsOk || minutes < 0 || rest < 0 || rest > 59 || minutes > longestCountDown / 60)
        return false;
    *seconds = minutes * 60 + rest;
    return true;
}

int readMode(const QString &field)
{
    const QString text = field.trimmed();
    for (int mode = 0; mode <= 3; ++mode)
        if (text.compare(modeName(mode), Qt::CaseInsensitive) == 0)
            return mode;
    return -1;
}

} // namespace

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

bool parseCsv(const QString &text, QVector<QStringList> *records, QVector<int> *lines, QString *problem)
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
        if (c == ',') {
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
    if (q.validityTime != -1 && (q.validityTime < shortestCountDown || q.validityTime > longestCountDown))
        return QString("the count-down must be manual or between %1 and %2")
            .arg(countDownText(shortestCountDown), countDownText(longestCountDown));
    if (q.minVal < lowestLimit || q.maxVal > highestLimit || q.minVal > q.maxVal)
        return QString("the limits must lie between %1 and %2, the minimum not above the maximum")
            .arg(lowestLimit)
            .arg(highestLimit);
    if (q.mode != 2 && q.choices.size() > choicesOutsideOneTo100)
        return QString("at most %1 choices outside mode 1-100").arg(choicesOutsideOneTo100);
    return QString();
}

QString exportTo(const QString &file, int sessionId)
{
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
            fields = QStringList{query.value(2).toString(), modeName(query.value(3).toInt()),
                                 countDownText(query.value(4).toInt()), query.value(5).toString(),
                                 query.value(6).toString()};
            open = true;
        } else if (open && query.value(0).toInt() == question) {
            fields << query.value(2).toString();
        }
    }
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

QString importFrom(const QString &file, int sessionId, int *added)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QString text = QString::fromUtf8(in.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QVector<QStringList> records;
    QVector<int> lines;
    QString problem;
    if (!parseCsv(text, &records, &lines, &problem))
        return problem;
    if (records.isEmpty() || records.first().mid(0, 5) != header.mid(0, 5))
        return atLine(1, "the first line must name the columns: " + header.join(','));

    QVector<Question> questions;
    for (int r = 1; r < records.size(); ++r) {
        QStringList fields = records.at(r);
        if (fields.size() < 5)
            return atLine(lines.at(r), "a question needs text, mode, count-down, minimum and maximum");
        // Spreadsheets pad short rows with empty, unquoted (null) fields: those are no choices.
        while (fields.size() > 5 && fields.last().isNull())
            fields.removeLast();
        Question q;
        q.text = fields.at(0);
        q.mode = readMode(fields.at(1));
        if (!readCountDown(fields.at(2), &q.validityTime))
            return atLine(lines.at(r), "the count-down must be manual or minutes:seconds, e.g. 2:30");
        bool minOk = false;
        bool maxOk = false;
        q.minVal = fields.at(3).trimmed().toInt(&minOk);
        q.maxVal = fields.at(4).trimmed().toInt(&maxOk);
        if (!minOk || !maxOk)
            return atLine(lines.at(r), "minimum and maximum must be whole numbers");
        q.choices = fields.mid(5);
        const QString wrong = checkQuestion(q);
        if (!wrong.isEmpty())
            return atLine(lines.at(r), wrong);
        questions << q;
    }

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
    done = done && query.prepare("insert into sessionquestions "
                                 "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
                                 "values ((select count(*)+1 from sessionquestions),?,?,?,?,?,?,?,?,?)");
    for (const Question &q : qAsConst(questions)) {
        for (int c = 0; done && c <= q.choices.size(); ++c) {
            query.addBindValue(next);
            query.addBindValue(sessionId);
            query.addBindValue(c);
            const QString rowText = c == 0 ? q.text : q.choices.at(c - 1);
            query.addBindValue(rowText.isNull() ? QString("") : rowText);
            query.addBindValue(c == 0 ? 0 : 1);
            query.addBindValue(q.mode);
            query.addBindValue(q.validityTime);
            query.addBindValue(q.minVal);
            query.addBindValue(q.maxVal);
            done = query.exec();
        }
        ++next;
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

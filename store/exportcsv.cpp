#include "store/exportcsv.h"

#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include "store/database.h"
#include "store/results.h"

namespace exportcsv {

namespace {

const char *const byteOrderMark = "\xEF\xBB\xBF";

struct Field {
    QString value;
    bool isText;
};

Field text(const QString &value)
{
    return {value, true};
}

Field number(qint64 value)
{
    return {QString::number(value), false};
}

// Collects lines and hands them to the file in large pieces.
class Output
{
public:
    explicit Output(QSaveFile &file)
        : file(file)
    {
        buffer.reserve(chunk + 4096);
    }

    void line(const QVector<Field> &fields)
    {
        for (int i = 0; i < fields.size(); ++i) {
            if (i > 0)
                buffer += ',';
            buffer += field(fields[i].value, fields[i].isText);
        }
        buffer += "\r\n";
        if (buffer.size() >= chunk)
            flush();
    }

    bool flush()
    {
        ok = ok && file.write(buffer) == buffer.size();
        buffer.clear();
        return ok;
    }

private:
    static constexpr int chunk = 1 << 16;
    QSaveFile &file;
    QByteArray buffer;
    bool ok = true;
};

bool writeByQuestion(const QSqlDatabase &db, int session, Output &out, qint64 &rows, QString &error)
{
    QVector<results::Question> questions;
    if (!results::readQuestions(db, session, questions, error))
        return false;
    out.line({text("session"), text("question"), text("question_text"), text("mode"), text("choice"),
              text("choice_text"), text("votes"), text("percent")});
    QHash<int, QVector<results::StoredValue>> values;
    if (!results::readSessionValues(db, session, values, error))
        return false;
    for (const results::Question &question : qAsConst(questions)) {
        const results::Tally tally = results::tally(question, values.value(question.id));
        QVector<qint64> counts;
        for (const results::TallyRow &row : tally.rows)
            counts << row.votes;
        const QVector<int> shares = results::largestRemainder(counts, 1000);
        for (int i = 0; i < tally.rows.size(); ++i) {
            const results::TallyRow &row = tally.rows[i];
            out.line({number(session), number(question.id), text(question.text), text(results::modeName(question.mode)),
                      {row.label, !row.labelIsNumber}, text(row.text), number(row.votes),
                      {results::tenths(shares[i]), false}});
            ++rows;
        }
    }
    return true;
}

struct Attendant {
    QString id;
    QString firstName;
    QString lastName;
};

bool run(QSqlQuery &query, const QString &sql, int session, QString &error)
{
    query.setForwardOnly(true);
    bool done = query.prepare(sql);
    if (done) {
        if (sql.contains('?'))
            query.addBindValue(session);
        done = query.exec();
    }
    if (!done)
        error = query.lastError().text().trimmed();
    return done;
}

// Who holds each handset in the session: an assignment whose attendant belongs to the session
// first, otherwise the first assignment by identifier (its names then unknown).
bool readAttendants(const QSqlDatabase &db, int session, QHash<qint64, Attendant> &byHandset, QString &error)
{
    QHash<QString, Attendant> ofSession;
    QSqlQuery query(db);
    if (!run(query, "select uniqueID,firstname,lastname from attendantsInfo where sessionID=?", session, error))
        return false;
    while (query.next()) {
        const QString id = query.value(0).toString();
        ofSession.insert(id, {id, query.value(1).toString(), query.value(2).toString()});
    }
    if (!results::tableExists(db, "handsetAssignments"))
        return true;
    if (!run(query, "select uniqueID,handsetNumber from handsetAssignments order by uniqueID", session, error))
        return false;
    while (query.next()) {
        const QString id = query.value(0).toString();
        const qint64 handset = query.value(1).toLongLong();
        const auto known = ofSession.constFind(id);
        const bool inSession = known != ofSession.constEnd();
        const auto held = byHandset.constFind(handset);
        if (held == byHandset.constEnd())
            byHandset.insert(handset, inSession ? *known : Attendant {id, {}, {}});
        else if (inSession && !ofSession.contains(held->id))
            byHandset.insert(handset, *known);
    }
    return true;
}

bool writeByParticipant(const QSqlDatabase &db, int session, Output &out, qint64 &rows, QString &error)
{
    QVector<results::Question> questionList;
    if (!results::readQuestions(db, session, questionList, error))
        return false;
    QHash<int, results::Question> questions;
    for (const results::Question &question : qAsConst(questionList))
        questions.insert(question.id, question);
    QHash<qint64, Attendant> attendants;
    if (!readAttendants(db, session, attendants, error))
        return false;

    out.line({text("session"), text("handset"), text("attendant_id"), text("first_name"), text("last_name"),
              text("question"), text("question_text"), text("vote"), text("choice_text"), text("submitted")});
    QSqlQuery query(db);
    if (!run(query,
             "select voterID,questionID,vote,submissionTime from sessionvotes where sessionID=? "
             "order by voterID,questionID",
             session, error))
        return false;
    while (query.next()) {
        const qint64 handset = query.value(0).toLongLong();
        const results::Question question = questions.value(query.value(1).toInt());
        const results::StoredValue value = results::storedValue(query.value(2));
        const int choice = results::matchChoice(question, value);
        const Field vote = choice >= 0 ? Field {results::choiceLabel(question.mode, question.choices[choice].number),
                                                question.mode == 0 || question.mode == 1}
                                       : Field {value.text, !value.isNumber};
        const Attendant attendant = attendants.value(handset);
        const results::StoredValue voter = results::storedValue(query.value(0));
        out.line({number(session), {voter.text, !voter.isNumber}, text(attendant.id), text(attendant.firstName),
                  text(attendant.lastName), number(question.id), text(question.text), vote,
                  text(choice >= 0 ? question.choices[choice].text : QString()), text(query.value(3).toString())});
        ++rows;
    }
    if (query.lastError().isValid()) {
        error = query.lastError().text().trimmed();
        return false;
    }
    return true;
}

bool sameFile(const QString &a, const QString &b)
{
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

} // namespace

QByteArray field(const QString &value, bool isText)
{
    QString out = value;
    // A spreadsheet runs a cell that begins like this as a formula.
    static const QString formulaLeads = QStringLiteral("=+-@\t\r");
    if (isText && !out.isEmpty() && formulaLeads.contains(out.at(0)))
        out.prepend('\'');
    if (out.contains(',') || out.contains('"') || out.contains('\n') || out.contains('\r'))
        out = '"' + out.replace('"', "\"\"") + '"';
    return out.toUtf8();
}

bool write(const QSqlDatabase &db, int session, Kind kind, const QString &file, QString &error, qint64 *rows)
{
    qint64 written = 0;
    if (rows)
        *rows = 0;
    if (sameFile(file, db.databaseName())) {
        error = "the export would replace the vote store itself";
        return false;
    }
    bool exists = false;
    if (!results::sessionExists(db, session, exists, error)) {
        error = "the vote store cannot be read: " + error;
        return false;
    }
    if (!exists) {
        error = QString("session %1 is not in the vote store").arg(session);
        return false;
    }

    QSaveFile saveFile(file);
    if (!saveFile.open(QIODevice::WriteOnly)) {
        error = QString("cannot write %1: %2").arg(file, saveFile.errorString());
        return false;
    }
    Output out(saveFile);
    saveFile.write(byteOrderMark);
    const bool read = kind == Kind::ByQuestion ? writeByQuestion(db, session, out, written, error)
                                               : writeByParticipant(db, session, out, written, error);
    if (!read) {
        saveFile.cancelWriting();
        error = "the vote store cannot be read: " + error;
        return false;
    }
    if (!out.flush() || !saveFile.commit()) {
        error = QString("cannot write %1: %2").arg(file, saveFile.errorString());
        return false;
    }
    if (rows)
        *rows = written;
    return true;
}

bool isCommand(const QStringList &arguments)
{
    for (const QString &argument : arguments)
        if (argument == "--export-csv" || argument.startsWith("--export-csv="))
            return true;
    return false;
}

int runCommand(const QStringList &arguments, QTextStream &errors)
{
    const QString usage = "usage: vantiro --export-csv FILE --session N --by question|participant";
    QString file;
    QString sessionText;
    QString by;
    for (int i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        const int equals = name.indexOf('=');
        if (name.startsWith("--") && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            errors << "vantiro: " << name << " needs a value\n" << usage << Qt::endl;
            return 2;
        }
        if (name == "--export-csv")
            file = value;
        else if (name == "--session")
            sessionText = value;
        else if (name == "--by")
            by = value;
        else {
            errors << "vantiro: unknown argument " << name << "\n" << usage << Qt::endl;
            return 2;
        }
    }
    bool numeric = false;
    const int session = sessionText.toInt(&numeric);
    if (file.isEmpty() || !numeric || (by != "question" && by != "participant")) {
        errors << "vantiro: "
               << (file.isEmpty() ? QString("no file given")
                                  : !numeric ? QString("the session must be a number, not \"%1\"").arg(sessionText)
                                             : QString("--by must be question or participant, not \"%1\"").arg(by))
               << "\n" << usage << Qt::endl;
        return 2;
    }

    const QString store = database::storeFile();
    if (!QFileInfo(store).isFile()) {
        errors << "vantiro: there is no vote store at " << store << Qt::endl;
        return 2;
    }
    const QString connection = "vantiro-export";
    QString error;
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
        db.setDatabaseName(store);
        // Read-only: nothing in the file may change, not even a journal left behind.
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open())
            error = QString("the vote store %1 cannot be opened: %2").arg(store, db.lastError().text().trimmed());
        else
            done = write(db, session, by == "question" ? Kind::ByQuestion : Kind::ByParticipant, file, error);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!done) {
        errors << "vantiro: " << error << Qt::endl;
        return 2;
    }
    return 0;
}

} // namespace exportcsv

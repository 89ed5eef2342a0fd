/*
 * Writes one session's results from the SQLite vote store into a CSV file, either from the command
 * line or for a connection the caller already holds. runCommand checks the arguments, and
 * writeFromFile opens the store read-only under a connection name of its own. write then refuses a
 * target that is the store itself or a session that is not stored. It builds by-question or
 * by-participant lines from votes copied in short batches into a temporary table, or writes
 * per-person sheets built whole beforehand. Output buffers the lines into a QSaveFile, so the
 * target is replaced only on a successful commit and any read failure cancels it. Reads that meet
 * a lock are retried for up to three seconds.
 */
#include "store/exportcsv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <algorithm>
#include <limits>

#include "format/resultsheet.h"
#include "store/database.h"
#include "store/participants.h"
#include "store/results.h"

namespace exportcsv {

namespace {

// The UTF-8 byte order mark; written first, so spreadsheet programs read the file as UTF-8.
const char *const byteOrderMark = "\xEF\xBB\xBF";

using resultSheet::text;
using resultSheet::number;

// Collects lines and hands them to the file in large pieces.
class Output
{
public:
    // The extra 4096 bytes give room for a line appended just below the threshold without growing
    // the buffer.
    explicit Output(QSaveFile &file)
        : file(file)
    {
        buffer.reserve(chunk + 4096);
    }

    // Flushes once the buffer reaches chunk, 65536 bytes.
    void line(const resultSheet::Line &cells)
    {
        buffer += resultSheet::line(cells);
        if (buffer.size() >= chunk)
            flush();
    }

    // ok is sticky: after one short write, later flushes discard their data and return false, and
    // the final flush in write reports it. The buffer is emptied either way.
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

// One stored vote of the session.
struct Vote {
    // The vote's rowid in the store; among copies of the same handset and question, the highest
    // one wins.
    qint64 row = 0;
    QVariant voter;
    QVariant question;
    QVariant vote;
    QString submitted;
};

// SQLite's order of values: NULL, numbers, texts, then the rest.
int typeRank(const QVariant &value)
{
    if (value.isNull())
        return 0;
    switch (value.type()) {
    case QVariant::LongLong:
    case QVariant::Int:
    case QVariant::Double:
        return 1;
    case QVariant::String:
        return 2;
    default:
        return 3;
    }
}

// Compares two cells in the same order SQLite sorts them, so the neighbour check in readVotes
// agrees with "order by voterID,questionID". Two integers are compared as 64-bit values, so large
// ones lose no precision. A pair that includes a double is compared as doubles, so 3 and 3.0 are
// equal.
int compareCells(const QVariant &a, const QVariant &b)
{
    const int ra = typeRank(a);
    const int rb = typeRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    if (ra == 1) {
        if (a.type() != QVariant::Double && b.type() != QVariant::Double)
            return a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong() ? 1 : 0;
        return a.toDouble() < b.toDouble() ? -1 : a.toDouble() > b.toDouble() ? 1 : 0;
    }
    if (ra == 2)
        return a.toString().compare(b.toString());
    return a.toByteArray() < b.toByteArray() ? -1 : a.toByteArray() > b.toByteArray() ? 1 : 0;
}

// Rows copied per statement. A console writing votes waits for readers only briefly (it gives up
// after a few tens of milliseconds), so no statement may keep the file shared for long; copying
// inside SQLite is several times faster than fetching the rows one by one.
constexpr int rowsPerCopy = 2000;
// A console committing votes holds the file for a few milliseconds at a time, often back to back:
// SQLite's own back-off (sleeps growing to 100 ms) keeps missing the gaps. So each statement waits
// only a millisecond for the lock and is tried again, until a lock has lasted this long.
constexpr int readerBusyTimeoutMs = 1;
// Total time a read may keep meeting a lock before the export gives up.
constexpr int lockPatienceMs = 3000;

// Reruns read for as long as it fails with a lock error, with no sleep of its own, since the 1 ms
// busy timeout does the waiting. Any other error returns at once. After lockPatienceMs the last
// lock error stays in error.
template <typename Read>
bool patiently(Read read, QString &error)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (read())
            return true;
        if (!results::isLocked(error) || waited.hasExpired(lockPatienceMs))
            return false;
    }
}

// Runs sql on query. On failure, error gets the text from results::readProblem.
bool exec(QSqlQuery &query, const QString &sql, QString &error)
{
    if (query.exec(sql))
        return true;
    error = results::readProblem(query);
    return false;
}

// Every vote of the session, by handset and question. They are first copied into a table in
// memory, in short statements along the store's row numbers: between them the console can
// commit. A vote replaced meanwhile is copied under its old and its new row number; the newer
// one stays.
bool readVotes(const QSqlDatabase &db, int session, QVector<Vote> &votes, const Progress &progress, QString &error)
{
    votes.clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The temporary table outlives this call on the connection ("if not exists"), so it is emptied
    // before each use.
    if (!exec(query, "pragma temp_store=memory", error) ||
        !exec(query, "create temp table if not exists exportvotes (row integer primary key, voterID, questionID, "
                     "vote, submissionTime)", error) ||
        !exec(query, "delete from temp.exportvotes", error))
        return false;
    // highest is the largest rowid over all sessions. It only scales the progress value.
    qint64 highest = 0;
    const bool counted = patiently(
        [&] {
            if (!exec(query, "select max(rowid) from main.sessionvotes", error))
                return false;
            if (query.next())
                highest = query.value(0).toLongLong();
            const bool whole = results::readAll(query, error);
            query.finish();
            return whole;
        },
        error);
    if (!counted)
        return false;
    // Starting below every rowid, the first batch begins with the lowest row, even a zero or
    // negative one.
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        int copied = 0;
        const bool done = patiently(
            [&] {
                if (!query.prepare("insert into temp.exportvotes select rowid,voterID,questionID,vote,submissionTime "
                                   "from main.sessionvotes where rowid>? and sessionID=? order by rowid limit " +
                                   QString::number(rowsPerCopy))) {
                    error = results::readProblem(query);
                    return false;
                }
                query.addBindValue(after);
                query.addBindValue(session);
                if (!query.exec()) {
                    error = results::readProblem(query);
                    return false;
                }
                // The rows this batch inserted; fewer than rowsPerCopy means nothing further lay
                // past after.
                copied = query.numRowsAffected();
                return true;
            },
            error);
        if (!done)
            return false;
        // The next batch starts after the largest row copied so far. A vote committed meanwhile
        // under a higher rowid is picked up by a later batch.
        if (copied > 0) {
            if (!exec(query, "select max(row) from temp.exportvotes", error))
                return false;
            if (query.next())
                after = query.value(0).toLongLong();
            if (!results::readAll(query, error))
                return false;
            query.finish();
        }
        // Copying covers 0 to 90 percent. If after is 500 and highest is 2000, that gives 500 × 90
        // / 2000 = 22. qBound keeps the value in range while after is still the minimum, or once
        // rows committed after the count push it past highest.
        if (progress && highest > 0)
            progress(int(qBound<qint64>(0, after, highest) * 90 / highest));
        if (copied < rowsPerCopy)
            break;
    }
    // Sorting by voter, question and then row puts each replacement directly after the vote it
    // replaced. The loop below keeps the last one, which has the highest row.
    if (!exec(query, "select row,voterID,questionID,vote,submissionTime from temp.exportvotes "
                     "order by voterID,questionID,row", error))
        return false;
    while (query.next()) {
        Vote vote;
        vote.row = query.value(0).toLongLong();
        vote.voter = query.value(1);
        vote.question = query.value(2);
        vote.vote = query.value(3);
        vote.submitted = query.value(4).toString();
        // The same handset and question again: the earlier row was replaced.
        if (!votes.isEmpty() && compareCells(votes.last().voter, vote.voter) == 0 &&
            compareCells(votes.last().question, vote.question) == 0)
            votes.last() = vote;
        else
            votes.append(vote);
    }
    if (!results::readAll(query, error))
        return false;
    query.finish();
    exec(query, "delete from temp.exportvotes", error);
    // The last 10 percent covers reading back and merging.
    if (progress)
        progress(100);
    return true;
}

// The stored values of each question with their counts, from the votes.
QHash<int, QVector<results::StoredValue>> valuesByQuestion(const QVector<Vote> &votes)
{
    // The key joins the type rank with the value's text, so an integer and a text with the same
    // text are counted apart; NULL gets its own key "n". Each question's list follows the order in
    // which its values first appear among the sorted votes.
    QHash<int, QHash<QString, int>> where; // question -> value key -> index in its list
    QHash<int, QVector<results::StoredValue>> values;
    for (const Vote &vote : votes) {
        const int question = vote.question.toInt();
        const results::StoredValue value = results::storedValue(vote.vote);
        const QString key = vote.vote.isNull() ? QString("n") : QString::number(typeRank(vote.vote)) + value.text;
        QVector<results::StoredValue> &list = values[question];
        QHash<QString, int> &index = where[question];
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, list.size());
            list.append(value);
            list.last().count = 1;
        } else {
            ++list[*found].count;
        }
    }
    return values;
}

// Questions are read first, with lock retries, then the votes. A question without votes gets an
// empty value list. rows counts only the lines after the header.
bool writeByQuestion(const QSqlDatabase &db, int session, Output &out, qint64 &rows, const Progress &progress,
                     QString &error)
{
    QVector<results::Question> questions;
    if (!patiently([&] { return results::readQuestions(db, session, questions, error); }, error))
        return false;
    QVector<Vote> votes;
    if (!readVotes(db, session, votes, progress, error))
        return false;
    const QHash<int, QVector<results::StoredValue>> values = valuesByQuestion(votes);
    out.line(resultSheet::byQuestionHeader());
    for (const results::Question &question : qAsConst(questions)) {
        for (const resultSheet::Line &line : resultSheet::byQuestion(session, question, values.value(question.id))) {
            out.line(line);
            ++rows;
        }
    }
    return true;
}

using Attendant = resultSheet::Person;


// Who holds each handset in the session (a loaner or a registered device first).
bool readAttendants(const QSqlDatabase &db, int session, QHash<qint64, Attendant> &byHandset, QString &error)
{
    // The session's settings are read first. An anonymous session leaves byHandset empty, so every
    // participant line gets an empty Person.
    participants::SessionSettings settings;
    if (!participants::readSessionSettings(db, session, settings, error))
        return false;
    if (settings.anonymous)
        return true; // an anonymous session's exports carry handsets only
    QHash<qint64, participants::Person> holders;
    if (!participants::readHolders(db, session, holders, error))
        return false;
    for (auto it = holders.constBegin(); it != holders.constEnd(); ++it)
        byHandset.insert(it.key(), {it->id, it->firstName, it->lastName});
    return true;
}

// Writes one line per kept vote, in voter and question order. A vote whose question id is not
// among the session's questions gets a default Question.
bool writeByParticipant(const QSqlDatabase &db, int session, Output &out, qint64 &rows, const Progress &progress,
                        QString &error)
{
    QVector<results::Question> questionList;
    if (!patiently([&] { return results::readQuestions(db, session, questionList, error); }, error))
        return false;
    QHash<int, results::Question> questions;
    for (const results::Question &question : qAsConst(questionList))
        questions.insert(question.id, question);
    QHash<qint64, Attendant> attendants;
    if (!patiently([&] { return readAttendants(db, session, attendants, error); }, error))
        return false;

    QVector<Vote> votes;
    if (!readVotes(db, session, votes, progress, error))
        return false;
    out.line(resultSheet::byParticipantHeader());
    for (const Vote &stored : qAsConst(votes)) {
        const results::Question question = questions.value(stored.question.toInt());
        out.line(resultSheet::byParticipant(session, stored.voter, attendants.value(stored.voter.toLongLong()),
                                            question.id, question, stored.vote, stored.submitted));
        ++rows;
    }
    return true;
}

// A journal left by a write that never finished explains the failure better than SQLite's
// "read-only": only a program that may write the file can roll it back.
QString storeProblem(const QSqlDatabase &db, const QString &error)
{
    // A journal beside the file is also there while another program is writing.
    QFileInfo journal(db.databaseName() + "-journal");
    if (results::isReadOnly(error) && journal.exists() && journal.size() > 0)
        return "a write to it was interrupted and its journal is still beside it; open the console once to "
               "roll it back (" + error + ")";
    return error;
}

// canonicalFilePath is empty for a file that does not exist yet, so a new target never counts as
// the store. Relative paths and symbolic links are resolved before comparing.
bool sameFile(const QString &a, const QString &b)
{
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

} // namespace

// Checks run before the target is opened: the target is not the store, the session exists, and the
// per-person lines were built. A refusal at any of them leaves an existing file untouched.
bool write(const QSqlDatabase &db, int session, Kind kind, const QString &file, QString &error, qint64 *rows,
           Format format, const Progress &progress)
{
    qint64 written = 0;
    if (rows)
        *rows = 0;
    if (sameFile(file, db.databaseName())) {
        error = "the export would replace the vote store itself";
        return false;
    }
    bool exists = false;
    if (!patiently([&] { return results::sessionExists(db, session, exists, error); }, error)) {
        error = "the vote store cannot be read: " + storeProblem(db, error);
        return false;
    }
    if (!exists) {
        error = QString("session %1 is not in the vote store").arg(session);
        return false;
    }

    // Per-person sheets are small: built whole first, so a refusal leaves the file untouched.
    QVector<Line> personSheet;
    if ((kind == Kind::Grades || kind == Kind::Attendance) &&
        !personLines(db, session, kind == Kind::Attendance, format, personSheet, error)) {
        // Errors that mention --format are about the chosen format and pass unchanged; other
        // errors are read failures and get the prefix.
        if (!error.contains("--format"))
            error = "the vote store cannot be read: " + error;
        return false;
    }

    QSaveFile saveFile(file);
    if (!saveFile.open(QIODevice::WriteOnly)) {
        error = QString("cannot write %1: %2").arg(file, saveFile.errorString());
        return false;
    }
    Output out(saveFile);
    // Written straight to the file before any buffered line, so the mark comes first.
    saveFile.write(byteOrderMark);
    bool read = true;
    if (kind == Kind::ByQuestion) {
        read = writeByQuestion(db, session, out, written, progress, error);
    } else if (kind == Kind::ByParticipant) {
        read = writeByParticipant(db, session, out, written, progress, error);
    } else {
        for (const Line &line : qAsConst(personSheet)) {
            out.line(line);
        }
        // The first line of a per-person sheet is its header, so it is not counted.
        written = personSheet.size() - 1;
    }
    if (!read) {
        // Cancelling makes sure no partial export ever replaces the target.
        saveFile.cancelWriting();
        error = "the vote store cannot be read: " + storeProblem(db, error);
        return false;
    }
    // The flush writes what is left in the buffer; it must come before commit.
    if (!out.flush() || !saveFile.commit()) {
        error = QString("cannot write %1: %2").arg(file, saveFile.errorString());
        return false;
    }
    if (rows)
        *rows = written;
    return true;
}

bool openReader(const QString &connection, const QString &file, QString &error)
{
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
    db.setDatabaseName(file);
    // Read-only: nothing in the file may change, not even a journal left behind. A console's
    // commit takes milliseconds; a lock held for seconds is another program's.
    db.setConnectOptions(QString("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(readerBusyTimeoutMs));
    if (db.open())
        return true;
    error = QString("the vote store %1 cannot be opened: %2").arg(file, db.lastError().text().trimmed());
    return false;
}

bool writeFromFile(const QString &store, int session, Kind kind, const QString &file, QString &error, qint64 *rows,
                   Format format, const Progress &progress)
{
    // The atomic counter gives each export its own connection name, "vantiro-export-0", "-1" and
    // so on, so exports running at the same time do not share one.
    static QAtomicInt serial;
    const QString connection = QString("vantiro-export-%1").arg(serial.fetchAndAddRelaxed(1));
    bool done = false;
    if (openReader(connection, store, error))
        done = write(QSqlDatabase::database(connection, false), session, kind, file, error, rows, format, progress);
    // Runs even when opening failed, because addDatabase has already registered the name.
    QSqlDatabase::database(connection, false).close();
    QSqlDatabase::removeDatabase(connection);
    return done;
}

bool isCommand(const QStringList &arguments)
{
    for (const QString &argument : arguments)
        if (argument == "--export-csv" || argument.startsWith("--export-csv="))
            return true;
    return false;
}

// Returns 2 on any usage or export error and 0 on success. Each option is given either as
// "--name=value" or as "--name value", so "--session=4" and "--session 4" are the same. Scanning
// starts at index 1, which skips the program name.
int runCommand(const QStringList &arguments, QTextStream &errors)
{
    const QString usage = "usage: vantiro --export-csv FILE --session N --by question|participant|grades|attendance "
                          "[--format generic|moodle|canvas]";
    QString file;
    QString sessionText;
    QString by;
    QString formatText;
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
            // A final argument with no '=' and nothing after it.
            errors << "vantiro: " << name << " needs a value\n" << usage << Qt::endl;
            return 2;
        }
        if (name == "--export-csv")
            file = value;
        else if (name == "--session")
            sessionText = value;
        else if (name == "--by")
            by = value;
        else if (name == "--format")
            formatText = value;
        else {
            errors << "vantiro: unknown argument " << name << "\n" << usage << Qt::endl;
            return 2;
        }
    }
    // An empty or missing --session fails toInt, so it is reported as not a number.
    bool numeric = false;
    const int session = sessionText.toInt(&numeric);
    static const QStringList kinds {"question", "participant", "grades", "attendance"};
    static const QStringList formats {"generic", "moodle", "canvas"};
    const bool perPerson = by == "grades" || by == "attendance";
    QString wrong;
    if (file.isEmpty())
        wrong = "no file given";
    else if (!numeric)
        wrong = QString("the session must be a number, not \"%1\"").arg(sessionText);
    else if (!kinds.contains(by))
        wrong = QString("--by must be question, participant, grades or attendance, not \"%1\"").arg(by);
    else if (!formatText.isEmpty() && !perPerson)
        wrong = "--format goes with --by grades or attendance";
    else if (!formatText.isEmpty() && !formats.contains(formatText))
        wrong = QString("--format must be generic, moodle or canvas, not \"%1\"").arg(formatText);
    if (!wrong.isEmpty()) {
        errors << "vantiro: " << wrong << "\n" << usage << Qt::endl;
        return 2;
    }
    // The index in kinds becomes the Kind, so the list must stay in the order of Kind's
    // enumerators.
    const Kind kind = Kind(kinds.indexOf(by));
    // Without --format, the per-person sheets use Format::Generic.
    const Format format = formatText == "moodle" ? Format::Moodle
                          : formatText == "canvas" ? Format::Canvas
                                                   : Format::Generic;

    const QString store = database::storeFile();
    // Checked first, so the message names the missing path rather than an SQLite error.
    if (!QFileInfo(store).isFile()) {
        errors << "vantiro: there is no vote store at " << store << Qt::endl;
        return 2;
    }
    QString error;
    // Rows are not counted and no progress is reported for a command-line export.
    const bool done = writeFromFile(store, session, kind, file, error, nullptr, format);
    if (!done) {
        errors << "vantiro: " << error << Qt::endl;
        return 2;
    }
    return 0;
}

} // namespace exportcsv

/*
 * Runs the server's command-line administration: run matches the argument list to one command form
 * and hands the work to Storage, or to pages::csv for exports, writing results to out and problems
 * to err. The two imports read a CSV file through readFile and csv::parse and check every record.
 * They build the whole list in memory before a single storage call, so a bad line stops the
 * command before storage is reached. Each path returns 0 when done, 1 when the file, the input or
 * storage refuses, and 2 for a malformed command line.
 */
#include "server/admin.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>

#include "format/csv.h"
#include "format/questionfile.h"
#include "server/pages.h"
#include "server/storage.h"

namespace admin {

namespace {

const QString usage = "usage:\n"
                      "  vantiro-server [--db URL] token add [--viewer] ROOM | token remove ROOM | token list\n"
                      "  vantiro-server [--db URL] import-roster ACCESSCODE FILE.csv\n"
                      "  vantiro-server [--db URL] import-questions ACCESSCODE FILE.csv [--session N]\n"
                      "  vantiro-server [--db URL] list [ROOM]\n"
                      "  vantiro-server [--db URL] export ROOM SESSION [--by question|participant] [--output FILE]";

bool readFile(const QString &name, QString &text, QString &problem)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = "cannot read " + name + ": " + file.errorString();
        return false;
    }
    // A leading UTF-8 byte order mark is dropped so that it doesn't become part of the first
    // field, where it would spoil the "id" header check and the question header comparison.
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    text = QString::fromUtf8(bytes);
    return true;
}

// True only for exactly nine ASCII digits: "012345678" passes, while "12345678" or "01234567x"
// fail. The code stays a string, so leading zeros are kept.
bool validAccessCode(const QString &code)
{
    if (code.size() != 9)
        return false;
    for (QChar c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int importRoster(Storage &storage, const QString &code, const QString &file, QTextStream &out, QTextStream &err)
{
    QString text, problem;
    QVector<QStringList> records;
    QVector<int> lines;
    if (!readFile(file, text, problem) || !csv::parse(text, &records, &lines, &problem)) {
        err << "vantiro-server: " << problem << Qt::endl;
        return 1;
    }
    QVector<Storage::Person> people;
    QSet<QString> seen;
    for (int r = 0; r < records.size(); ++r) {
        const QStringList &f = records[r];
        // Only the first record may be a header, recognised by its first field reading "id" in any
        // case; an "id" row further down is read as a person.
        if (r == 0 && f.value(0).trimmed().compare("id", Qt::CaseInsensitive) == 0)
            continue; // the header
        if (f.size() == 1 && f[0].trimmed().isEmpty())
            continue;
        // Four fields mean no handset and five include one. Error line numbers come from the
        // parser's lines vector, so they name lines of the file rather than record indexes.
        if (f.size() < 4 || f.size() > 5) {
            err << "vantiro-server: line " << lines[r] << ": expected id, first name, last name, email, handset" << Qt::endl;
            return 1;
        }
        Storage::Person p{f[0].trimmed(), f[1].trimmed(), f[2].trimmed(), f[3].trimmed(), QVariant()};
        // Ids are compared after trimming, so " 7" and "7" are the same id and the second one is
        // refused.
        if (p.id.isEmpty() || seen.contains(p.id)) {
            err << "vantiro-server: line " << lines[r] << ": " << (p.id.isEmpty() ? "no id" : "the id is used twice")
                << Qt::endl;
            return 1;
        }
        seen.insert(p.id);
        const QString handset = f.value(4).trimmed();
        if (!handset.isEmpty()) {
            bool ok = false;
            // Fractions, text and negative numbers are refused: "12" becomes 12, while "-3" and
            // "1.5" end the import. A blank fifth column leaves the handset as a null QVariant.
            const qint64 number = handset.toLongLong(&ok);
            if (!ok || number < 0) {
                err << "vantiro-server: line " << lines[r] << ": the handset must be a whole number" << Qt::endl;
                return 1;
            }
            p.handset = number;
        }
        people.append(p);
    }
    if (!storage.importRoster(code, people, problem)) {
        err << "vantiro-server: nothing imported: " << problem << Qt::endl;
        return 1;
    }
    out << "imported " << people.size() << " attendants under access code " << code << Qt::endl;
    return 0;
}

int importQuestions(Storage &storage, const QString &code, const QString &file, int session, QTextStream &out,
                    QTextStream &err)
{
    QString text, problem;
    QVector<QStringList> records;
    QVector<int> lines;
    if (!readFile(file, text, problem) || !csv::parse(text, &records, &lines, &problem)) {
        err << "vantiro-server: " << problem << Qt::endl;
        return 1;
    }
    const QStringList header = questionSet::header();
    // Only the first five columns of the first record must match the expected header, so extra
    // header columns may differ. An empty file is refused here too.
    if (records.isEmpty() || records[0].mid(0, 5) != header.mid(0, 5)) {
        err << "vantiro-server: line 1: the first line must name the columns: " << header.join(',') << Qt::endl;
        return 1;
    }
    QVector<Storage::SetQuestion> questions;
    for (int r = 1; r < records.size(); ++r) {
        QStringList f = records[r];
        auto refuse = [&](const QString &why) {
            err << "vantiro-server: line " << lines[r] << ": " << why << Qt::endl;
            return 1;
        };
        if (f.size() < 5)
            return refuse("a question needs text, mode, count-down, minimum and maximum");
        // Null trailing fields beyond the fifth are dropped so that they don't count as choices;
        // fields that are empty but not null stay and become empty choices.
        while (f.size() > 5 && f.last().isNull())
            f.removeLast();
        Storage::SetQuestion q;
        q.session = session;
        // Questions are numbered 1, 2, 3 in the order of the data rows.
        q.number = questions.size() + 1;
        q.text = f[0];
        q.mode = questionSet::readMode(f[1]);
        if (q.mode < 0)
            return refuse("the mode must be A-F single, A-F multiple, 1-100 or Average");
        if (!questionSet::readCountDown(f[2], &q.countDown))
            return refuse("the count-down must be manual, seconds or minutes:seconds, e.g. 2:30");
        if (!questionSet::checkCountDown(q.countDown).isEmpty())
            return refuse(questionSet::checkCountDown(q.countDown));
        bool minOk = false, maxOk = false;
        q.minVal = f[3].trimmed().toInt(&minOk);
        q.maxVal = f[4].trimmed().toInt(&maxOk);
        // Both bounds must parse and lie within 0..100 with the minimum not above the maximum: 0
        // and 100 pass, while 60 and 40 or 5 and 101 fail.
        if (!minOk || !maxOk || q.minVal < 0 || q.maxVal > 100 || q.minVal > q.maxVal)
            return refuse("minimum and maximum must be whole numbers from 0 to 100, the minimum not above the maximum");
        // Every field after the fifth is a choice: a row of eight fields gives three choices.
        q.choices = f.mid(5);
        // The download carries six options; more would be cut off on the way.
        if (q.choices.size() > 6)
            return refuse("at most 6 choices can be downloaded");
        questions.append(q);
    }
    if (!storage.importQuestions(code, questions, problem)) {
        err << "vantiro-server: nothing imported: " << problem << Qt::endl;
        return 1;
    }
    out << "imported " << questions.size() << " questions under access code " << code << Qt::endl;
    return 0;
}

} // namespace

bool isCommand(const QString &word)
{
    return QStringList{"token", "import-roster", "import-questions", "list", "export"}.contains(word);
}

int run(Storage &storage, const QStringList &a, QTextStream &out, QTextStream &err)
{
    QString problem;
    const QString command = a.value(0);
    if (command == "token") {
        const QString verb = a.value(1);
        // With --viewer the words are token add --viewer ROOM, four in all; without it they are
        // token add ROOM, three. In both cases a.last() is the room.
        const bool viewer = verb == "add" && a.size() == 4 && a[2] == "--viewer";
        if (verb == "add" && (a.size() == 3 || viewer)) {
            QString token;
            if (!storage.addToken(a.last(), token, problem, viewer)) {
                err << "vantiro-server: " << problem << Qt::endl;
                return 1;
            }
            // Shown once: only its hash is kept.
            out << token << Qt::endl;
            return 0;
        }
        if (verb == "remove" && a.size() == 3) {
            int removed = 0;
            if (!storage.removeTokens(a[2], removed, problem)) {
                err << "vantiro-server: " << problem << Qt::endl;
                return 1;
            }
            out << "removed " << removed << " token(s) of " << a[2] << Qt::endl;
            return 0;
        }
        if (verb == "list" && a.size() == 2) {
            QStringList lines;
            if (!storage.listTokens(lines, problem)) {
                err << "vantiro-server: " << problem << Qt::endl;
                return 1;
            }
            for (const QString &line : qAsConst(lines))
                out << line << "\n";
            out.flush();
            return 0;
        }
    } else if ((command == "import-roster" && a.size() == 3) ||
               (command == "import-questions" && (a.size() == 3 || (a.size() == 5 && a[3] == "--session")))) {
        // Both imports refuse an access code that isn't nine digits with exit code 2, like other
        // usage errors, before the file is opened.
        if (!validAccessCode(a[1])) {
            err << "vantiro-server: the access code must be nine digits" << Qt::endl;
            return 2;
        }
        if (command == "import-roster")
            return importRoster(storage, a[1], a[2], out, err);
        bool ok = true;
        // Without --session the questions go to session 1. ok starts true so that this default
        // passes the check below; "--session 0" or "--session x" is refused.
        const int session = a.size() == 5 ? a[4].toInt(&ok) : 1;
        if (!ok || session < 1) {
            err << "vantiro-server: the session must be a positive number" << Qt::endl;
            return 2;
        }
        return importQuestions(storage, a[1], a[2], session, out, err);
    } else if (command == "list" && a.size() <= 2) {
        QVector<Storage::Installation> rooms;
        if (!storage.installations(rooms, problem)) {
            err << "vantiro-server: " << problem << Qt::endl;
            return 1;
        }
        for (const Storage::Installation &room : qAsConst(rooms)) {
            if (a.size() == 2 && room.code != a[1])
                continue;
            out << (room.code.isEmpty() ? QString("\"\"") : room.code) << "\t" << room.sessions
                << " session(s)\tlast upload " << room.lastSeen << "\n";
            QVector<Storage::Session> sessions;
            if (!storage.sessions(room.code, sessions, problem)) {
                err << "vantiro-server: " << problem << Qt::endl;
                return 1;
            }
            for (const Storage::Session &s : qAsConst(sessions))
                out << "  session " << s.id << "\t" << s.title << "\t" << s.time << "\t" << s.votes << " votes\t"
                    << s.attendance << " attendants\n";
        }
        out.flush();
        return 0;
    } else if (command == "export" && a.size() >= 3) {
        QString by = "question", output;
        // Options come in pairs after ROOM and SESSION. An unknown option clears by, and the check
        // below turns that into the usage error unless a later --by sets it again.
        for (int i = 3; i + 1 < a.size(); i += 2) {
            if (a[i] == "--by")
                by = a[i + 1];
            else if (a[i] == "--output")
                output = a[i + 1];
            else
                by.clear();
        }
        bool ok = false;
        const qint64 session = a[2].toLongLong(&ok);
        // An even argument count means an option was given without its value, as in export R 3
        // --by.
        if (!ok || a.size() % 2 == 0 || (by != "question" && by != "participant")) {
            err << usage << Qt::endl;
            return 2;
        }
        Storage::Session info;
        bool found = false;
        QByteArray csv;
        // The session is looked up first and the CSV is built only if it exists, so a missing
        // session gets its own message rather than an empty sheet.
        if (!storage.session(a[1], session, info, found, problem) ||
            (found && !pages::csv(storage, a[1], session, by, csv, problem))) {
            err << "vantiro-server: " << problem << Qt::endl;
            return 1;
        }
        if (!found) {
            err << "vantiro-server: no session " << session << " in room " << a[1] << Qt::endl;
            return 1;
        }
        if (output.isEmpty()) {
            // Pending text on out is flushed before the CSV bytes go to standard output through a
            // separate QFile, so the two don't interleave. A short write exits 1 without a
            // message.
            out.flush();
            QFile stdOut;
            if (!stdOut.open(stdout, QIODevice::WriteOnly) || stdOut.write(csv) != csv.size())
                return 1;
            return 0;
        }
        // QSaveFile writes to a temporary file and replaces output only on commit, so a failed
        // write leaves any existing file as it was.
        QSaveFile file(output);
        if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size() || !file.commit()) {
            err << "vantiro-server: cannot write " << output << ": " << file.errorString() << Qt::endl;
            return 1;
        }
        out << "wrote " << output << Qt::endl;
        return 0;
    }
    err << usage << Qt::endl;
    return 2;
}

} // namespace admin

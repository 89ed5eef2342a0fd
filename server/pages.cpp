/*
 * Builds the results web pages and CSV downloads. render maps the request path to index, room,
 * session or download. Each of these reads what it needs from Storage and returns a Page with a
 * status, a body and a short note. HTML pages go through html, which wraps the content in one
 * shared document and stylesheet. A storage error becomes failure's 503 page, and missing
 * parameters or rows become a 404. Database text is escaped with esc, and values placed in links
 * are encoded with arg. Shown times use shownZone, which setTimeZone replaces.
 */
#include "server/pages.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>
#include <QVector>

#include "format/resultsheet.h"
#include "server/storage.h"

namespace pages {

namespace {

// The zone for every shown time: the system zone unless setTimeZone picks another, which main does
// while reading its arguments, before the service runs.
QTimeZone shownZone = QTimeZone::systemTimeZone();

// A stored receive time (UTC, ISO) in the pages' zone.
QString shownTime(const QString &utc)
{
    // Text that doesn't parse falls back to its first 19 characters with T replaced by a space,
    // with no conversion. A parsed time is forced to UTC before it is converted, since stored
    // receive times are UTC.
    QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    if (!t.isValid())
        return utc.left(19).replace('T', ' ');
    t.setTimeSpec(Qt::UTC);
    return t.toTimeZone(shownZone).toString("yyyy-MM-dd HH:mm:ss");
}

QString zoneName()
{
    return QString::fromUtf8(shownZone.id());
}

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Percent-encodes a value for a query string, so a code holding & or spaces stays one parameter.
QString arg(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString roomName(const QString &code)
{
    return code.isEmpty() ? QString("(no installation code)") : code;
}

// The body holds the complete page as UTF-8. The note is kept apart from the body and is never
// shown in it.
Page html(int status, const QString &title, const QString &content, const QString &note)
{
    Page page;
    page.status = status;
    page.note = note;
    page.body = QString("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                        "<title>" + esc(title) + "</title><style>"
                        "body{font-family:sans-serif;margin:0 auto;padding:0.5em 1em;max-width:60em;line-height:1.4}"
                        "table{border-collapse:collapse;width:100%;margin:0.5em 0 1.5em}"
                        "th,td{border-bottom:1px solid #ccc;padding:0.3em 0.4em;text-align:left;vertical-align:top}"
                        "td.n,th.n{text-align:right;white-space:nowrap}"
                        ".bar{background:#4a7bd0;height:0.5em;display:block;margin-top:0.2em}"
                        ".wrap{overflow-x:auto}nav{margin-bottom:1em}"
                        "</style></head><body>" + content + "</body></html>\n")
                    .toUtf8();
    return page;
}

Page notFound(const QString &what)
{
    return html(404, "Not found", "<nav><a href=\"/\">All rooms</a></nav><h1>Not found</h1><p>" + esc(what) + "</p>",
                what);
}

// The database's reason goes only into the note; the visitor sees a generic message with status
// 503.
Page failure(const QString &why)
{
    return html(503, "Unavailable", "<h1>The results cannot be read</h1><p>Please try again later.</p>",
                "database: " + why);
}

// True only when id is present and parses as a whole number; a missing id or "abc" gives false.
bool sessionParameter(const QHash<QString, QString> &params, qint64 &id)
{
    bool ok = false;
    id = params.value("id").toLongLong(&ok);
    return ok;
}

Page index(Storage &storage)
{
    QVector<Storage::Installation> rooms;
    QString why;
    if (!storage.installations(rooms, why))
        return failure(why);
    QString content = "<h1>Results</h1>";
    if (rooms.isEmpty()) {
        content += "<p>No room has uploaded anything yet.</p>";
    } else {
        content += "<div class=\"wrap\"><table><tr><th>Room</th><th class=\"n\">Sessions</th><th>Last upload (" +
                   esc(zoneName()) + ")</th></tr>";
        for (const Storage::Installation &room : qAsConst(rooms))
            content += "<tr><td><a href=\"/room?code=" + arg(room.code) + "\">" + esc(roomName(room.code)) +
                       "</a></td><td class=\"n\">" + QString::number(room.sessions) + "</td><td>" +
                       esc(shownTime(room.lastSeen)) + "</td></tr>";
        content += "</table></div>";
    }
    return html(200, "Results", content, QString("%1 rooms").arg(rooms.size()));
}

Page room(Storage &storage, const QHash<QString, QString> &params)
{
    // A code parameter that is present but empty still names a room, the one without an
    // installation code.
    if (!params.contains("code"))
        return notFound("no room given");
    const QString code = params.value("code");
    QVector<Storage::Session> sessions;
    QString why;
    if (!storage.sessions(code, sessions, why))
        return failure(why);
    // A room is known only through its sessions, so a code with no sessions gets the same 404 as
    // an unknown one.
    if (sessions.isEmpty())
        return notFound("no room " + roomName(code));
    QString content = "<nav><a href=\"/\">All rooms</a></nav><h1>Room " + esc(roomName(code)) + "</h1>"
                      "<p class=\"zone\">Start times as the consoles' clocks read them, in " + esc(zoneName()) + ".</p>"
                      "<div class=\"wrap\"><table><tr><th class=\"n\">Session</th><th class=\"n\">Votes</th>"
                      "<th class=\"n\">Attendance</th><th>Title, start</th><th>CSV</th></tr>";
    for (const Storage::Session &s : qAsConst(sessions)) {
        // "&amp;" is used because the query sits inside an HTML attribute, where a bare & would
        // start an entity reference.
        const QString query = "code=" + arg(code) + "&amp;id=" + QString::number(s.id);
        content += "<tr><td class=\"n\"><a href=\"/session?" + query + "\">" + QString::number(s.id) + "</a></td>" +
                   "<td class=\"n\">" + QString::number(s.votes) + "</td><td class=\"n\">" +
                   QString::number(s.attendance) + "</td><td><a href=\"/session?" + query + "\">" +
                   esc(s.title.isEmpty() ? QString("(untitled)") : s.title) + "</a><br><small>" + esc(s.time) +
                   "</small></td><td><a href=\"/session.csv?" + query +
                   "&amp;by=question\">by question</a> · <a href=\"/session.csv?" + query +
                   "&amp;by=participant\">by participant</a></td></tr>";
    }
    content += "</table></div>";
    return html(200, "Room " + roomName(code), content, QString("%1 sessions").arg(sessions.size()));
}

Page session(Storage &storage, const QHash<QString, QString> &params)
{
    const QString code = params.value("code");
    qint64 id = 0;
    // Both code and a numeric id are required, and a 404 is returned before storage is touched.
    if (!params.contains("code") || !sessionParameter(params, id))
        return notFound("no session given");
    Storage::Session info;
    bool found = false;
    QString why;
    if (!storage.session(code, id, info, found, why))
        return failure(why);
    if (!found)
        return notFound(QString("no session %1 in room %2").arg(id).arg(roomName(code)));
    QVector<results::Question> questions;
    QHash<int, QVector<results::StoredValue>> values;
    QVector<QPair<QString, QVariant>> attendance;
    // Questions, stored values and attendance are read separately, and the first read that fails
    // ends the page with its reason.
    if (!storage.questions(code, id, questions, why) || !storage.values(code, id, values, why) ||
        !storage.attendance(code, id, attendance, why))
        return failure(why);

    const QString title = info.title.isEmpty() ? QString("Session %1").arg(id) : info.title;
    const QString query = "code=" + arg(code) + "&amp;id=" + QString::number(id);
    QString content = "<nav><a href=\"/\">All rooms</a> › <a href=\"/room?code=" + arg(code) + "\">Room " +
                      esc(roomName(code)) + "</a></nav><h1>" + esc(title) + "</h1><p>Session " + QString::number(id) +
                      (info.time.isEmpty() ? QString() : " · started " + esc(info.time) + " (" + esc(zoneName()) + ")") + " · " +
                      "votes: " + QString::number(info.votes) + " · <a href=\"/session.csv?" + query +
                      "&amp;by=question\">CSV by question</a> · <a href=\"/session.csv?" + query +
                      "&amp;by=participant\">CSV by participant</a></p>";
    for (const results::Question &question : qAsConst(questions)) {
        const results::Tally tally = results::tally(question, values.value(question.id));
        QVector<qint64> counts;
        for (const results::TallyRow &row : tally.rows)
            counts << row.votes;
        // Shares are read as tenths of a percent: a share of 333 is printed through
        // results::tenths and draws a bar 33.3% wide.
        const QVector<int> shares = results::largestRemainder(counts, 1000);
        content += "<section class=\"question\" id=\"q" + QString::number(question.id) + "\"><h2>Question " +
                   QString::number(question.id) + (question.text.isEmpty() ? QString() : ": " + esc(question.text)) +
                   "</h2><p>" + esc(results::modeName(question.mode)) + (question.mode >= 0 ? " · " : "") +
                   "votes: " + QString::number(tally.total) + "</p><div class=\"wrap\"><table><tr><th>Choice</th>"
                   "<th class=\"n\">Votes</th><th class=\"n\">Percent</th><th>Text</th></tr>";
        for (int i = 0; i < tally.rows.size(); ++i) {
            const results::TallyRow &row = tally.rows[i];
            // Counts first, so a phone shows them without scrolling; the bar sits under the text.
            content += "<tr><td>" + esc(row.label) + "</td><td class=\"n votes\">" + QString::number(row.votes) +
                       "</td><td class=\"n\">" + results::tenths(shares[i]) + " %</td><td>" + esc(row.text) +
                       "<span class=\"bar\" style=\"width:" + QString::number(shares[i] / 10.0, 'f', 1) +
                       "%\"></span></td></tr>";
        }
        content += "</table></div></section>";
    }
    if (questions.isEmpty())
        content += "<p>No questions or votes in this session.</p>";
    content += "<h2>Attendance</h2>";
    if (attendance.isEmpty()) {
        content += "<p>No attendance was uploaded.</p>";
    } else {
        int ready = 0;
        // A null value reads as 0 here, so only nonzero values count as ready. The table below
        // shows null as a dash, nonzero as yes and zero as no.
        for (const auto &a : qAsConst(attendance))
            ready += a.second.toLongLong() != 0 ? 1 : 0;
        content += "<p>Attendants: " + QString::number(attendance.size()) + " · ready: " + QString::number(ready) +
                   "</p><div class=\"wrap\"><table><tr><th>Attendant</th><th>Ready</th></tr>";
        for (const auto &a : qAsConst(attendance))
            content += "<tr><td>" + esc(a.first) + "</td><td>" +
                       (a.second.isNull() ? QString("–") : a.second.toLongLong() ? QString("yes") : QString("no")) +
                       "</td></tr>";
        content += "</table></div>";
    }
    return html(200, title, content, QString("session %1 of %2").arg(id).arg(roomName(code)));
}

Page download(Storage &storage, const QHash<QString, QString> &params)
{
    const QString code = params.value("code");
    // by defaults to question. Any value other than the two layouts gets a 404, not the default.
    const QString by = params.value("by", "question");
    qint64 id = 0;
    if (!params.contains("code") || !sessionParameter(params, id))
        return notFound("no session given");
    if (by != "question" && by != "participant")
        return notFound("by must be question or participant");
    Page page;
    QString why;
    Storage::Session info;
    bool found = false;
    // The session is checked before the CSV is built, so an unknown session gets a 404 rather than
    // a file holding only the header.
    if (!storage.session(code, id, info, found, why))
        return failure(why);
    if (!found)
        return notFound(QString("no session %1 in room %2").arg(id).arg(roomName(code)));
    if (!csv(storage, code, id, by, page.body, why))
        return failure(why);
    page.contentType = "text/csv; charset=utf-8";
    // Turns the code into a safe file name: characters other than letters, digits, - and _ become
    // _, and 40 are kept at most. Code "a b/c", session 7, by question gives
    // "a_b_c-session-7-by-question.csv".
    QString safeCode = code;
    for (QChar &c : safeCode)
        if (!c.isLetterOrNumber() && c != '-' && c != '_')
            c = '_';
    page.fileName = QString("%1-session-%2-by-%3.csv").arg(safeCode.left(40)).arg(id).arg(by);
    page.note = "csv " + page.fileName;
    return page;
}

} // namespace

// Used both by the download page and by the export command. Any by other than "question" gives the
// participant layout; both callers accept only the two values.
bool csv(Storage &storage, const QString &installation, qint64 session, const QString &by, QByteArray &out,
         QString &error)
{
    QVector<results::Question> questions;
    if (!storage.questions(installation, session, questions, error))
        return false;
    // The sheet starts with a UTF-8 byte order mark that marks its encoding, before the header
    // line.
    out = "\xEF\xBB\xBF";
    if (by == "question") {
        QHash<int, QVector<results::StoredValue>> values;
        if (!storage.values(installation, session, values, error))
            return false;
        out += resultSheet::line(resultSheet::byQuestionHeader());
        for (const results::Question &question : qAsConst(questions))
            for (const resultSheet::Line &line : resultSheet::byQuestion(session, question, values.value(question.id)))
                out += resultSheet::line(line);
        return true;
    }
    // Votes name their question by id, and byId.value gives a default-constructed Question for an
    // id that isn't among the session's questions.
    QHash<int, results::Question> byId;
    for (const results::Question &q : qAsConst(questions))
        byId.insert(q.id, q);
    QVector<Storage::Vote> votes;
    if (!storage.votes(installation, session, votes, error))
        return false;
    // The server knows handsets, not who held them: the attendant columns stay empty.
    out += resultSheet::line(resultSheet::byParticipantHeader());
    for (const Storage::Vote &v : qAsConst(votes))
        out += resultSheet::line(resultSheet::byParticipant(session, v.handset, {}, v.question, byId.value(v.question),
                                                            v.vote, v.received));
    return true;
}

bool setTimeZone(const QByteArray &ianaId)
{
    // Only ids that QTimeZone knows are accepted. An unknown id returns false and leaves shownZone
    // unchanged, and main reports it as a bad argument.
    const QTimeZone zone(ianaId);
    if (!zone.isValid())
        return false;
    shownZone = zone;
    return true;
}

// Paths must match exactly, so any other path, "/room/" included, gets the 404 page. params holds
// the query already split into names and values.
Page render(Storage &storage, const QString &path, const QHash<QString, QString> &params)
{
    if (path == "/")
        return index(storage);
    if (path == "/room")
        return room(storage, params);
    if (path == "/session")
        return session(storage, params);
    if (path == "/session.csv")
        return download(storage, params);
    return notFound("no such page");
}

} // namespace pages

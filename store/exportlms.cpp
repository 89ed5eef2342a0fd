#include "store/exportlms.h"

#include <QSqlQuery>
#include <QVariant>

#include "store/grades.h"

namespace exportcsv {

namespace {

Cell text(const QString &value)
{
    return {value, true};
}

Cell number(double value)
{
    // Plain decimals with a point, whatever the locale: "3", "2.5", never "1e+06".
    QString out = QString::number(value, 'f', 2);
    while (out.contains('.') && (out.endsWith('0') || out.endsWith('.')))
        out.chop(1);
    return {out, false};
}

QString sessionTitle(const QSqlDatabase &db, int session)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The newest row that is not the start-up placeholder names the session.
    if (query.prepare("select sessionTitle from sessioninfo where sessionID=? order by "
                      "(sessionTitle like 'temporary stack_%'), time desc")) {
        query.addBindValue(session);
        if (query.exec() && query.next() && !query.value(0).toString().isEmpty())
            return query.value(0).toString();
    }
    return QString("Session %1").arg(session);
}

} // namespace

bool personLines(const QSqlDatabase &db, int session, bool attendance, Format format, QVector<Line> &lines,
                 QString &error)
{
    lines.clear();
    if (attendance && format == Format::Canvas) {
        error = "Canvas imports no attendance file; use --format moodle or generic";
        return false;
    }
    grades::Sheet sheet;
    if (!grades::readSheet(db, session, sheet, error))
        return false;
    const bool anonymous = sheet.settings.anonymous;
    if (anonymous && format != Format::Generic) {
        error = QString("session %1 is anonymous: an LMS file would name nobody; use --format generic").arg(session);
        return false;
    }
    const QString item = QString("%1 (session %2)").arg(sessionTitle(db, session)).arg(session);

    if (format == Format::Generic) {
        Line header {text("session"), text("attendant_id"), text("first_name"), text("last_name"), text("email"),
                     text("handset"), text("present")};
        if (attendance)
            header << text("first_press");
        else
            header << text("answered") << text("questions") << text("correct") << text("with_key") << text("score")
                   << text("max_score");
        lines << header;
        for (const grades::Line &line : qAsConst(sheet.lines)) {
            const participants::Person &p = line.person;
            Line out {number(session),
                      text(anonymous ? QString() : p.id),
                      text(anonymous ? QString() : p.firstName),
                      text(anonymous ? QString() : p.lastName),
                      text(anonymous ? QString() : p.email),
                      p.handset > 0 ? number(p.handset) : text(QString()),
                      text(line.present ? "yes" : "no")};
            if (attendance)
                out << text(line.firstPress);
            else
                out << number(line.answered) << number(sheet.questions) << number(line.correct) << number(sheet.keyed)
                    << number(line.score) << number(sheet.maximum);
            lines << out;
        }
        return true;
    }

    if (format == Format::Moodle) {
        // Moodle matches people by a column the teacher maps (ID number or email address); each
        // further column maps to a grade item, or becomes a new one named by its header.
        lines << (attendance ? Line {text("idnumber"), text("email"), text("status"), text("scantime")}
                             : Line {text("ID number"), text("Email address"), text("First name"), text("Last name"),
                                     text(item)});
        for (const grades::Line &line : qAsConst(sheet.lines)) {
            const participants::Person &p = line.person;
            if (p.id.isEmpty())
                continue; // a handset nobody holds cannot be matched to a user
            if (attendance)
                lines << Line {text(p.id), text(p.email), text(line.present ? "P" : "A"), text(line.firstPress)};
            else
                lines << Line {text(p.id), text(p.email), text(p.firstName), text(p.lastName), number(line.score)};
        }
        return true;
    }

    // Canvas: the gradebook's own columns, then one per assignment; the "Points Possible" row
    // gives a new assignment its maximum. Students are matched by SIS User ID or SIS Login ID.
    lines << Line {text("Student"), text("ID"), text("SIS User ID"), text("SIS Login ID"), text("Section"), text(item)};
    lines << Line {text("Points Possible"), text(QString()), text(QString()), text(QString()), text(QString()),
                   number(sheet.maximum)};
    for (const grades::Line &line : qAsConst(sheet.lines)) {
        const participants::Person &p = line.person;
        if (p.id.isEmpty())
            continue;
        const QString name = p.lastName.isEmpty() ? p.firstName
                             : p.firstName.isEmpty() ? p.lastName
                                                     : p.lastName + ", " + p.firstName;
        lines << Line {text(name), text(QString()), text(p.id), text(p.email), text(QString()), number(line.score)};
    }
    return true;
}

} // namespace exportcsv

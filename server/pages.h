#pragma once
// The results for people: plain server-rendered HTML (no scripts) and the CSV downloads of a
// session in the console's export layouts.

#include <QByteArray>
#include <QHash>
#include <QString>

class Storage;

namespace pages {

struct Page {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    QString fileName; // set for a download
    QString note;     // for the log line
};

// The zone the pages name and show times in (the system's unless set); false for an unknown id.
bool setTimeZone(const QByteArray &ianaId);

// "/", "/room", "/session", "/session.csv" with their query parameters.
Page render(Storage &storage, const QString &path, const QHash<QString, QString> &params);

// The session's results as CSV ("question" or "participant"); false with the reason otherwise.
bool csv(Storage &storage, const QString &installation, qint64 session, const QString &by, QByteArray &out,
         QString &error);

} // namespace pages

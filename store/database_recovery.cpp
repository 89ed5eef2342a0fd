// The store's edges: the end of a run (what the file still refuses is kept in a recovery file
// beside it), importing such a file at a later start, and setting a damaged file aside.

#include "store/database.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>
#include <QTextStream>


namespace {

const char *const recoveryPrefix = "quorix-not-stored-";
const char *const recoverySuffix = ".tsv";
const char *const recoveryHeader = "# presses the console could not store";

// Fields are tab-separated; a tab, line break or backslash inside one is escaped.
QString escaped(QString text)
{
    return text.replace('\\', "\\\\").replace('\t', "\\t").replace('\n', "\\n").replace('\r', "\\r");
}

QString unescaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        out += next == 't' ? QChar('\t') : next == 'n' ? QChar('\n') : next == 'r' ? QChar('\r') : next;
    }
    return out;
}

// The folders a recovery file may be in: beside the store, else the profile folder above it.
QStringList recoveryFolders()
{
    const QString store = database::storeFolder();
    return {store, QFileInfo(QDir::cleanPath(store)).absolutePath() + "/"};
}

} // namespace

storeOutcome database::closeStore(int sessionId)
{
    flushVotes();
    // The session's own title, as its rows hold it now: never one the console held from another
    // session or from before a renaming.
    QString title = sessionId == runSessionId ? runTitle : QString("");
    {
        QSqlQuery query(storeConnection);
        if (query.exec("select sessionTitle from sessioninfo where sessionID=" + QString::number(sessionId) +
                       " order by time desc limit 1") &&
            query.next())
            title = query.value(0).toString();
    }
    if (pending.isEmpty()) {
        const storeOutcome row = saveSessionInfo(sessionId, title);
        return row.ok() ? row : storeOutcome::failed("closing row not written: " + row.reason());
    }
    // The closing row rides along, so that an import completes the session as this close would have.
    Press closingRow{0, 0, 0, ready && !unusable ? sessionId : -1, 0,
                     QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"), QByteArray(),
                     {title.isNull() ? QString("") : title}};
    closingRow.kind = Press::SessionRow;
    pending.append(closingRow);
    int registrations = 0;
    for (const Press &entry : pending)
        if (entry.kind == Press::Attendant)
            ++registrations;
    const int presses = pending.size() - 1 - registrations - waitingPollRows();
    QStringList counts;
    if (presses > 0 || registrations == 0)
        counts << QString("%1 press%2").arg(presses).arg(presses == 1 ? "" : "es");
    if (registrations > 0)
        counts << QString("%1 registration%2").arg(registrations).arg(registrations == 1 ? "" : "s");
    const QString what = counts.join(" and ");
    const QString file = writeRecoveryFile();
    if (file.isEmpty()) {
        pending.removeLast();
        return storeOutcome::failed(what + " could not be stored and could not be kept in a recovery file");
    }
    pending.clear();
    announceAlarm();
    return storeOutcome::failed(what + " could not be stored; kept in " + QDir::toNativeSeparators(file) +
                                " for import at the next start");
}

QString database::writeRecoveryFile()
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QStringList lines{QString(recoveryHeader) + " in " + QDir::toNativeSeparators(storeFile()) + ", " +
                      QDateTime::currentDateTime().toString(Qt::ISODate)};
    // An empty session: the run's own, whose number the file never confirmed.
    for (const Press &entry : pending) {
        const QString session = entry.session < 0 ? QString() : QString::number(entry.session);
        QStringList fields;
        if (entry.kind == Press::Attendant)
            fields << "attendant" << session << entry.arrival << entry.texts << QString::number(entry.voter)
                   << QString::fromLatin1(entry.deviceId);
        else if (entry.kind == Press::SessionRow)
            fields << "session" << session << entry.arrival << entry.texts.value(0);
        else if (entry.kind == Press::PollOpened || entry.kind == Press::PollClosed)
            continue; // the record of a poll; its votes keep their answers without it
        else
            fields << (entry.kind == Press::Late ? "late" : "vote") << session << entry.arrival
                   << QString::number(entry.question) << QString::number(entry.voter) << QString::number(entry.mode)
                   << QString::number(entry.choice);
        for (QString &field : fields)
            field = escaped(field);
        lines << fields.join('\t');
    }
    const QByteArray bytes = (lines.join('\n') + '\n').toUtf8();
    // Beside the store; where its folder refuses, the profile folder, then the system's temporary one.
    const QStringList folders = recoveryFolders() << QDir::tempPath() + "/";
    for (const QString &folder : folders) {
        QString name = folder + recoveryPrefix + stamp + recoverySuffix;
        for (int n = 2; QFile::exists(name); ++n)
            name = folder + recoveryPrefix + stamp + "-" + QString::number(n) + recoverySuffix;
        QSaveFile out(name);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
            return name;
        qWarning().noquote() << "recovery file " + QDir::toNativeSeparators(name) + ": " + out.errorString();
    }
    return QString();
}

QStringList database::recoveryFiles()
{
    QStringList files;
    for (const QString &folder : recoveryFolders()) {
        const QStringList names = QDir(folder).entryList({QString(recoveryPrefix) + "*" + recoverySuffix}, QDir::Files,
                                                         QDir::Name);
        for (const QString &name : names)
            files << folder + name;
    }
    return files;
}

int database::importRecoveryFile(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "recovery file " + QDir::toNativeSeparators(path) + ": " + in.errorString();
        return -1;
    }
    QVector<Press> entries;
    const QStringList lines = QString::fromUtf8(in.readAll()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith('#'))
            continue;
        QStringList fields = line.split('\t');
        for (QString &field : fields)
            field = unescaped(field);
        bool numbered = true;
        const int session = fields.value(1).isEmpty() ? -1 : fields.value(1).toInt(&numbered);
        Press entry{0, 0, 0, session, 0, fields.value(2), QByteArray(), {}};
        if (fields.value(0) == "attendant" && (fields.size() == 6 || fields.size() == 8)) {
            // The handset and device of a network registration follow the names when there was one.
            entry.kind = Press::Attendant;
            entry.texts = fields.mid(3, 3);
            entry.voter = qMax(fields.value(6).toInt(), 0);
            entry.deviceId = fields.value(7).toLatin1();
        } else if (fields.value(0) == "session" && fields.size() == 4) {
            entry.kind = Press::SessionRow;
            entry.texts = QStringList(fields.at(3));
        } else if ((fields.value(0) == "vote" || fields.value(0) == "late") && fields.size() == 7) {
            if (fields.value(0) == "late")
                entry.kind = Press::Late;
            bool ok[4] = {};
            entry.question = fields.at(3).toInt(&ok[0]);
            entry.voter = fields.at(4).toInt(&ok[1]);
            entry.mode = fields.at(5).toInt(&ok[2]);
            entry.choice = fields.at(6).toInt(&ok[3]);
            numbered = numbered && ok[0] && ok[1] && ok[2] && ok[3];
        } else {
            numbered = false;
        }
        if (!numbered) {
            qWarning().noquote() << "recovery file " + QDir::toNativeSeparators(path) + ": unreadable line, nothing imported";
            return -1;
        }
        entries << entry;
    }
    // Queued: they are written as presses are, and kept again at the close should the file refuse them.
    pending += entries;
    if (!QFile::rename(path, path + ".imported"))
        QFile::remove(path);
    qWarning().noquote() << QString("%1 entries imported from %2").arg(entries.size()).arg(QDir::toNativeSeparators(path));
    flushVotes();
    return entries.size();
}

bool database::setAsideDamagedFile()
{
    if (!unusable)
        return false;
    const QString file = storeFile();
    const QString aside = storeFolder() + "quorix-damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".db";
    storeConnection.close();
    // A journal beside it belongs to the damaged file and goes with it.
    if (!QFile::rename(file, aside)) {
        qWarning().noquote() << "cannot set the damaged file aside as " + QDir::toNativeSeparators(aside);
        openConnection();
        return false;
    }
    QFile::rename(file + "-journal", aside + "-journal");
    qWarning().noquote() << "damaged store set aside as " + QDir::toNativeSeparators(aside) + "; a fresh one is started";
    unusable = false;
    ready = false;
    problemReason.clear();
    problemDetail.clear();
    writeFailure.clear();
    // The fresh file gets this run's start-up row; presses waiting go under its first session.
    startRowWanted = true;
    if (openConnection() && prepare() == Readiness::Ready)
        flushVotes();
    else
        retryLater();
    announceAlarm();
    return true;
}

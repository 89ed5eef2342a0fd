#include "net/syncdata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "app/state.h"
#include "store/database.h"
#include "store/participants.h"

const char *const syncData::installationCodeKey = "installation code";
const char *const syncData::accessCodeKey = "access code";
const char *const syncData::localServerPortKey = "local server port";

namespace {

int waitLimitMs = 30000;

// Set on a reply that the console itself cut short, with the reason for the log.
const char *const cutShortProperty = "cutShort";

// One diagnostic line of a download or upload step.
void note(const char *what, const QString &text)
{
    qDebug().noquote() << QString(what) + ": " + text;
}

QString setting(const char *key)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    return settings.value(key).toString();
}

QString localServerUrl(const char *path)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    bool ok = false;
    int port = settings.value(syncData::localServerPortKey, 80).toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        note(syncData::localServerPortKey, "not a port number; using 80");
        port = 80;
    }
    return "http://127.0.0.1:" % QString::number(port) % path;
}

// A column as text; a null value is empty text.
QString plain(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// A text value between double quotes, with its own quotes and backslashes escaped by a backslash,
// so the web server reads it as one value whatever the operator typed.
QString quoted(const QVariant &value)
{
    QString text = plain(value);
    text.replace('\\', "\\\\");
    text.replace('"', "\\\"");
    return '"' % text % '"';
}

// Latin-1, with "?" for each character that Latin-1 cannot hold.
QByteArray latin1(const QString &text)
{
    QByteArray bytes;
    const QVector<uint> codePoints = text.toUcs4();
    bytes.reserve(codePoints.size());
    for (uint c : codePoints)
        bytes += c < 256 ? char(c) : '?';
    return bytes;
}

// The field texts end without the comma of their last row.
void dropFinalComma(QString &text)
{
    if (!text.isEmpty())
        text.chop(1);
}

// Reply bodies go to the log; a server that echoes a code must not put it there, nor a huge body.
QString loggable(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    for (const char *key : {syncData::installationCodeKey, syncData::accessCodeKey}) {
        const QString code = setting(key);
        if (!code.isEmpty())
            text.replace(code, "***");
    }
    const int shown = 4096;
    if (text.size() > shown)
        text = text.left(shown) % " ... (" % QString::number(body.size()) % " bytes)";
    return text;
}

// The entries of a download reply: the arrays of the object "list" under the keys firstKey up to the
// number of its members, each read as `width` texts (an element that is not a string is empty text).
// A reply that does not have that shape gives no entries and a diagnostic line.
// The downloaded batch is stored whole or not at all; a refusal says why.
bool stored(const char *what, const storeOutcome &outcome)
{
    if (!outcome.ok())
        note(what, outcome.reason() % "; nothing stored");
    return outcome.ok();
}

bool readEntries(const char *what, const QByteArray &body, int firstKey, int width, QList<QStringList> &entries)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (!document.isObject()) {
        note(what, "the reply is not a JSON object (" % error.errorString() % "); nothing stored");
        return false;
    }
    const QJsonValue listValue = document.object().value("list");
    if (!listValue.isObject()) {
        note(what, "the reply has no object \"list\"; nothing stored");
        return false;
    }
    const QJsonObject list = listValue.toObject();
    const int count = list.size();
    for (int key = firstKey; key <= count; ++key) {
        const QJsonValue entry = list.value(QString::number(key));
        // A batch with a hole or a stray value is not what the server meant to send: keep none of it.
        if (!entry.isArray()) {
            note(what, "entry " % QString::number(key) % " is missing or not an array; nothing stored");
            return false;
        }
        const QJsonArray elements = entry.toArray();
        QStringList fields;
        for (int i = 0; i < width; ++i) {
            const QJsonValue element = elements.at(i);
            fields << (element.isString() ? element.toString() : QString("")); // empty text, not null
        }
        entries << fields;
    }
    if (entries.isEmpty()) {
        note(what, "the reply holds no entries; nothing stored");
        return false;
    }
    return true;
}

// The "voterData" text of a session, built a slice of rows per event-loop turn.
class VoteReader : public QObject
{
public:
    VoteReader(int session, const QString &installation, QObject *parent)
        : QObject(parent)
        , session(QString::number(session))
        , installation(installation)
    {
    }
    void whenDone(std::function<void(const QByteArray &)> f) { done = std::move(f); }
    void start() { step(); }

private:
    static const int sliceRows = 2000;

    void step()
    {
        QVector<QVariantList> slice;
        QString error;
        int rows = 0;
        if (database::voteRows(session.toInt(), lastRow, sliceRows, slice, error)) {
            for (const QVariantList &row : qAsConst(slice)) {
                text += latin1('(' % quoted(row.at(0)) % " , " % session % ',' % plain(row.at(2)) % ',' %
                               plain(row.at(3)) % ',' % plain(row.at(4)) % " , now() ," % installation % "),");
                lastRow = row.at(5).toLongLong();
                ++rows;
            }
        } else {
            qDebug().noquote() << error;
        }
        if (rows == sliceRows) {
            QTimer::singleShot(0, this, &VoteReader::step);
            return;
        }
        if (!text.isEmpty())
            text.chop(1);
        deleteLater();
        done(text);
    }

    const QString session;
    const QString installation;
    qint64 lastRow = -1;
    QByteArray text;
    std::function<void(const QByteArray &)> done;
};

} // namespace

syncData::syncData(QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
{
    // Quitting is not an answer: whatever is still on its way has failed.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { failAll("the console quit before the reply came"); });
}

syncData::~syncData()
{
    failAll("the console closed before the reply came");
}

int syncData::timeLimit()
{
    return waitLimitMs;
}

void syncData::setTimeLimit(int ms)
{
    waitLimitMs = ms;
}

QString syncData::displayAddress(const QString &address)
{
    // user:password@host → user@host, with or without a scheme; the rest stays as typed.
    const int schemeEnd = address.indexOf("://");
    const int hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int hostEnd = address.size();
    for (const QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const int at = address.indexOf(c, hostStart);
        if (at >= 0 && at < hostEnd)
            hostEnd = at;
    }
    const int userEnd = address.lastIndexOf('@', hostEnd - 1);
    if (userEnd < hostStart)
        return address;
    const int colon = address.indexOf(':', hostStart);
    if (colon < 0 || colon > userEnd)
        return address;
    return address.left(colon) + address.mid(userEnd);
}

void syncData::failAll(const QString &why)
{
    closing = true;
    // Aborting finishes each reply at once, with this reason in its log line.
    const QList<QNetworkReply *> replies = inFlight;
    for (QNetworkReply *reply : replies) {
        reply->setProperty(cutShortProperty, why);
        reply->abort();
    }
}

void syncData::postForm(const QString &url, const FormFields &fields, Done done)
{
    const QString shown = displayAddress(url);
    if (closing) {
        qDebug().noquote() << "Failure" << "the console is closing; nothing sent to" << shown;
        done(false, {});
        return;
    }
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &field : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QString("form-data; name=\"" % field.first % '"'));
        part.setBody(field.second);
        multiPart->append(part);
    }

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // A redirect is reported, never followed: the data would not reach the address the operator set.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager->post(request, multiPart);
    multiPart->setParent(reply);
    inFlight << reply;

    // A server that never answers, or never stops answering, must not hold an upload for ever.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(cutShortProperty, QString("no complete reply within " % QString::number(waitLimitMs) % " ms"));
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (reply->property(cutShortProperty).isNull() && (received > maxReplySize || total > maxReplySize)) {
            reply->setProperty(cutShortProperty, QString("reply larger than " % QString::number(maxReplySize) % " bytes"));
            reply->abort();
        }
    });
    deadline->start(waitLimitMs);

    connect(reply, &QNetworkReply::finished, this, [this, reply, done, url, shown] {
        inFlight.removeOne(reply);
        reply->deleteLater();
        QString failure = reply->property(cutShortProperty).toString();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (failure.isEmpty() && reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        if (failure.isEmpty() && status >= 300 && status < 400) {
            const QString location = QString::fromUtf8(reply->rawHeader("Location"));
            failure = "HTTP " % QString::number(status) % ": redirected to " %
                      (location.isEmpty() ? QString("no location") : displayAddress(location)) % "; not followed";
        } else if (failure.isEmpty() && (status < 200 || status > 299)) {
            failure = "HTTP status " % QString::number(status) % " is not success";
        }
        if (failure.isEmpty()) {
            done(true, reply->readAll());
            return;
        }
        // Error texts may name the address, password and all.
        if (url != shown)
            failure.replace(url, shown);
        const QUrl parsed(url, QUrl::TolerantMode);
        if (!parsed.password().isEmpty()) {
            failure.replace(parsed.toString(), parsed.toString(QUrl::RemovePassword));
            failure.replace(parsed.password(), "***");
        }
        qDebug().noquote() << "Failure" << failure;
        done(false, {});
    });
}

bool syncData::isUploading() const
{
    return roundRunning;
}

int syncData::requestUpload(int parts, int sessionID)
{
    if (!roundRunning) {
        running = Round{++lastTicket, parts, sessionID, true};
        roundRunning = true;
        const int ticket = running.ticket;
        startRound();
        return ticket;
    }
    if (!roundQueued) {
        queued = Round{++lastTicket, parts, sessionID, true};
        roundQueued = true;
    } else {
        queued.parts |= parts;
        queued.sessionID = sessionID;
    }
    return queued.ticket;
}

int syncData::sendVotersList()
{
    return requestUpload(Votes, currentSessionID);
}

int syncData::sendQuestionsToserver(int qID, int sessionID)
{
    Q_UNUSED(qID) // every question of the session goes, whichever is active
    return requestUpload(Questions, sessionID);
}

void syncData::startRound()
{
    if (running.parts & Votes)
        postVotes();
    else
        postQuestions();
}

void syncData::endRound()
{
    const Round finished = running;
    roundRunning = roundQueued;
    if (roundQueued) {
        running = queued;
        roundQueued = false;
    }
    emit syncFinished(finished.ticket, finished.ok);
    if (roundRunning)
        startRound();
}

void syncData::postVotes()
{
    const int session = running.sessionID;
    const QString sessionText = QString::number(session);
    const QString installation = quoted(setting(installationCodeKey));
    QVector<QVariantList> rows;
    QString error;

    // A handset that pressed later in another session took its roll call row along: put the
    // session's rows back first (a failure still sends what is there).
    const participants::Outcome rollCall = participants::writeRollCall(session);
    if (!rollCall.ok())
        qDebug().noquote() << "roll call:" << rollCall.reason();
    QString attendance;
    if (database::attendanceRows(session, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            attendance += '(' % quoted(row.at(1)) % " , " % sessionText % ',' % plain(row.at(2)) % " , now()),";
    } else {
        qDebug().noquote() << error;
    }
    dropFinalComma(attendance);

    // A large session's votes are read a slice per event-loop turn, so the window and the vote
    // intake keep running while the text is built.
    auto *reader = new VoteReader(session, installation, this);
    const QByteArray rollcall = latin1(attendance);
    reader->whenDone([this, rollcall](const QByteArray &votes) {
        postForm(serverAddress + "/recieveVotersData.php", {{"rollcallData", rollcall}, {"voterData", votes}},
                 [this](bool ok, const QByteArray &) {
                     running.ok = running.ok && ok;
                     if (running.parts & Questions)
                         postQuestions();
                     else
                         endRound();
                 });
    });
    reader->start();
}

void syncData::postQuestions()
{
    const QString session = QString::number(running.sessionID);
    const QString installation = quoted(setting(installationCodeKey));
    QVector<QVariantList> rows;
    QString error;

    QString questions;
    if (database::questionRowsForUpload(running.sessionID, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            questions += '(' % plain(row.at(0)) % ',' % plain(row.at(1)) % " , " % plain(row.at(2)) % ", " %
                         quoted(row.at(3)) % ',' % plain(row.at(4)) % " , " % plain(row.at(5)) % " , -1," %
                         installation % ',' % QString::number(row.at(7).toInt()) % ',' %
                         QString::number(row.at(8).toInt()) % "),";
    } else {
        qDebug().noquote() << error;
    }

    QString sessions;
    if (database::sessionRowsForUpload(running.sessionID, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            sessions += '(' % plain(row.at(0)) % ',' % quoted(row.at(1)) % " , " % quoted(row.at(2)) % ',' %
                        installation % "),";
    } else {
        qDebug().noquote() << error;
    }

    dropFinalComma(questions);
    dropFinalComma(sessions);
    postForm(serverAddress + "/recieveVotersData.php",
             {{"sendQuestions", questions.toUtf8()}, {"sendSessionInfo", sessions.toUtf8()}},
             [this](bool ok, const QByteArray &reply) {
                 if (ok)
                     qDebug().noquote() << loggable(reply);
                 running.ok = running.ok && ok;
                 endRound();
             });
}

void syncData::download(const char *what, const QString &url, const QString &field,
                        const std::function<bool(const QByteArray &)> &store)
{
    const QString code = setting(accessCodeKey);
    if (code.isEmpty()) {
        note(what, "no access code is configured (setting \"" % QString(accessCodeKey) % "\"); nothing sent");
        emit downloadFinished(what, false);
        return;
    }
    const QString name = what;
    postForm(url, {{field, code.toUtf8()}}, [this, name, store](bool ok, const QByteArray &body) {
        emit downloadFinished(name, ok && store(body));
    });
}

void syncData::syncAttendants(const QString &list)
{
    Q_UNUSED(list) // the server decides which attendants to send
    const char *what = "syncAttendants";
    download(what, serverAddress + "/syncAttendants.php", "syncDataReq", [what](const QByteArray &body) {
        QList<QStringList> entries;
        if (!readEntries(what, body, 2, 3, entries))
            return false;
        QVector<database::Attendant> attendants;
        for (const QStringList &entry : qAsConst(entries))
            attendants << database::Attendant{entry.at(2), entry.at(0), entry.at(1)};
        return stored(what, database::storeAttendants(currentSessionID, attendants));
    });
}

void syncData::syncQuestions()
{
    const char *what = "syncQuestions";
    download(what, localServerUrl("/zelmar/project2/syncQuestions.php"), "syncQuestsReq", [what](const QByteArray &body) {
        QList<QStringList> entries;
        if (!readEntries(what, body, 1, 10, entries))
            return false;
        for (int i = 0; i < entries.size(); ++i) {
            bool questionOk = false;
            bool sessionOk = false;
            const int question = entries.at(i).at(0).toInt(&questionOk);
            const int session = entries.at(i).at(1).toInt(&sessionOk);
            if (!questionOk || !sessionOk || question < 0 || session < 1) {
                note(what, "entry " % QString::number(i + 1) % " has no question or session number; nothing stored");
                return false;
            }
        }

        QVector<database::DownloadedQuestion> questions;
        for (const QStringList &entry : qAsConst(entries)) {
            database::DownloadedQuestion q;
            q.questionId = entry.at(0).toInt();
            q.sessionId = entry.at(1).toInt();
            q.text = entry.at(3);
            for (int option = 4; option < 10; ++option)
                if (!entry.at(option).isEmpty())
                    q.choices << entry.at(option);
            questions << q;
        }
        return stored(what, database::replaceQuestions(questions));
    });
}

void syncData::syncRemotes()
{
    const char *what = "syncRemotes";
    download(what, localServerUrl("/zelmar/project2/syncRemotes.php"), "syncRemotesBack", [what](const QByteArray &body) {
        qDebug().noquote() << loggable(body);
        QList<QStringList> entries;
        if (!readEntries(what, body, 1, 2, entries))
            return false;
        for (int i = 0; i < entries.size(); ++i) {
            bool ok = false;
            entries.at(i).at(1).toInt(&ok);
            if (!ok) {
                note(what, "entry " % QString::number(i + 1) % " has no handset number; nothing stored");
                return false;
            }
        }

        // Assignments live in a table of their own; a handset given to two people is refused.
        QVector<QPair<QString, int>> assignments;
        for (const QStringList &entry : qAsConst(entries))
            assignments << qMakePair(entry.at(0), entry.at(1).toInt());
        const participants::Outcome stored = participants::storeAssignments(assignments);
        if (!stored.ok())
            note(what, stored.reason() + "; nothing stored");
        return stored.ok();
    });
}

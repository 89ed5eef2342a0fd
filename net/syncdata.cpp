#include "net/syncdata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "format/rows.h"
#include "net/secretstore.h"
#include "store/database.h"
#include "store/participants.h"
#include "store/uploadqueue.h"

const char *const syncData::installationCodeKey = "installation code";
const char *const syncData::accessCodeKey = "access code";
const char *const syncData::localServerPortKey = "local server port";
const char *const syncData::tokenKey = "upload token";

namespace {

int stallLimitMs = 30000;
int firstRetryPauseMs = 10 * 1000;
int longestRetryPauseMs = 10 * 60 * 1000;
// Above this size an upload's progress is shown.
const qint64 longUploadBytes = 1024 * 1024;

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

const char *const serverPasswordKey = "server password";

// A code the operator put into the settings file moves to the secret store on first use.
QString secret(const char *key)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    if (settings.contains(key)) {
        const QString typed = settings.value(key).toString();
        if (secretStore::setValue(key, typed)) {
            settings.remove(key);
            qDebug().noquote() << "secrets:" << key << "moved from the settings to" << secretStore::location();
        }
        return typed;
    }
    return secretStore::value(key);
}

// The password of an address like scheme://user:password@host/..., empty when it has none.
QString passwordOf(const QString &address)
{
    const QString shown = syncData::displayAddress(address);
    if (shown == address)
        return {};
    // What displayAddress left out is ':' followed by the password.
    int at = 0;
    while (at < shown.size() && shown.at(at) == address.at(at))
        ++at;
    return address.mid(at + 1, address.size() - shown.size() - 1);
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

// Reply bodies go to the log; a server that echoes a code must not put it there, nor a huge body.
QString loggable(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    for (const char *key : {syncData::installationCodeKey, syncData::accessCodeKey, syncData::tokenKey}) {
        const QString code = key == syncData::installationCodeKey ? setting(key) : secret(key);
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

// The "voterData" text of the votes of a session after one row up to another, built a slice of
// rows per event-loop turn. A store that cannot be read fails the post: an empty text would be
// taken for votes the server holds.
class VoteReader : public QObject
{
public:
    VoteReader(int session, qint64 after, qint64 upTo, const QString &installation, QObject *parent)
        : QObject(parent)
        , session(session)
        , installation(installation)
        , lastRow(after)
        , upTo(upTo)
    {
    }
    void whenDone(std::function<void(bool, const QByteArray &)> f) { done = std::move(f); }
    void start() { step(); }

private:
    static const int sliceRows = 2000;

    void step()
    {
        const int rows = uploadQueue::readVotes(
            session, lastRow, upTo, sliceRows,
            [this](const QVariant &voter, const QVariant &question, const QVariant &vote, const QVariant &mode, qint64 row) {
                rows::append(rows::Field::Votes, text, {voter, session, question, vote, mode, installation});
                lastRow = row;
            });
        if (rows == sliceRows) {
            QTimer::singleShot(0, this, &VoteReader::step);
            return;
        }
        deleteLater();
        done(rows >= 0, text);
    }

    const int session;
    const QString installation;
    qint64 lastRow;
    const qint64 upTo;
    QByteArray text;
    std::function<void(bool, const QByteArray &)> done;
};

QString postName(int part)
{
    return part == syncData::Votes ? QString("votes post") : QString("questions post");
}

} // namespace

syncData::syncData(QObject *parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
    , retryTimer(new QTimer(this))
{
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &syncData::startNextRound);
    refreshStatus(); // what an earlier run left is shown from the start
    // A secret service answers after the window has read the address: the password joins it then.
    QPointer<syncData> self(this);
    secretStore::whenArrived([self](const QString &key) {
        if (self && key == serverPasswordKey && self->serverUrl == displayAddress(storedServerAddress()))
            self->setAddress(storedServerAddress());
    });
    followApplication();
}

void syncData::followApplication()
{
    if (quitHooked || !QCoreApplication::instance())
        return;
    quitHooked = true;
    // Quitting is not an answer: whatever is still on its way has failed.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { failAll("the console quit during the upload"); });
    // What an earlier run left queued goes once the event loop runs (the address is known by then).
    QTimer::singleShot(0, this, &syncData::resumeUploads);
}

syncData::~syncData()
{
    failAll("the console closed during the upload");
}

int syncData::stallLimit()
{
    return stallLimitMs;
}

void syncData::setStallLimit(int ms)
{
    stallLimitMs = ms;
}

void syncData::setRetryPauses(int firstMs, int longestMs)
{
    firstRetryPauseMs = firstMs;
    longestRetryPauseMs = longestMs;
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

QString syncData::storedServerAddress()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    const QString stored = settings.value("server address").toString();
    if (!passwordOf(stored).isEmpty()) {
        // Written by an earlier version: the password leaves the settings file.
        storeServerAddress(stored);
        return stored;
    }
    const QString password = secretStore::value(serverPasswordKey);
    const QString shown = displayAddress(stored);
    const int schemeEnd = shown.indexOf("://");
    const int hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int hostEnd = shown.size();
    for (const QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const int at = shown.indexOf(c, hostStart);
        if (at >= 0 && at < hostEnd)
            hostEnd = at;
    }
    const int userEnd = shown.lastIndexOf('@', hostEnd - 1);
    if (password.isEmpty() || userEnd < hostStart)
        return stored;
    return shown.left(userEnd) % ':' % password % shown.mid(userEnd);
}

bool syncData::storeServerAddress(const QString &address)
{
    const bool kept = secretStore::setValue(serverPasswordKey, passwordOf(address));
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.setValue("server address", displayAddress(address));
    settings.sync();
    return kept && settings.status() == QSettings::NoError;
}

void syncData::failAll(const QString &why)
{
    if (closing)
        return;
    closing = true;
    retryTimer->stop();
    // Aborting finishes each reply at once, with this reason in its log line; the round ends
    // failed and its session stays queued for the next start.
    const QList<QNetworkReply *> replies = inFlight;
    for (QNetworkReply *reply : replies) {
        reply->setProperty(cutShortProperty, why);
        reply->abort();
    }
    if (roundRunning && votesReader) {
        delete votesReader;
        qDebug().noquote() << "Failure" << postName(Votes) % ", session " % QString::number(running.sessionID) % ": " % why;
        const int round = roundSerial;
        postEnded(Votes, false, why);
        if (roundRunning && round == roundSerial && (running.parts & Questions))
            postQuestions(); // fails at once, logged, since the console is closing
    }
    const QList<Ticket> left = tickets;
    tickets.clear();
    for (const Ticket &ticket : left)
        emit syncFinished(ticket.number, false, 0, "nothing sent: " + why);
}

void syncData::postForm(const QString &url, const FormFields &fields, Done done)
{
    postForm(url, fields, [done](bool ok, const QByteArray &body, const QString &) { done(ok, body); }, QString());
}

QNetworkReply *syncData::postForm(const QString &url, const FormFields &fields, Outcome done, const QString &label)
{
    const QString shown = displayAddress(url);
    const QString lead = label.isEmpty() ? QString() : label % ": ";
    if (closing) {
        const QString why = "the console is closing; nothing sent to " % shown;
        qDebug().noquote() << "Failure" << lead % why;
        done(false, {}, why);
        return nullptr;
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
    const QString token = secret(tokenKey);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = manager->post(request, multiPart);
    multiPart->setParent(reply);
    inFlight << reply;

    // A slow line may take minutes for a large session; only a transfer that stops moving fails.
    // Once the last byte is handed over, the system's send buffer may still hold much of the body
    // and drain it at line speed without a sign: the reply may then take as long again as the
    // upload took so far.
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    auto *clock = new QElapsedTimer;
    clock->start();
    connect(reply, &QObject::destroyed, [clock] { delete clock; });
    connect(stall, &QTimer::timeout, reply, [reply, stall] {
        reply->setProperty(cutShortProperty, QString("no bytes moved for " % QString::number(stall->interval()) % " ms"));
        reply->abort();
    });
    connect(reply, &QNetworkReply::uploadProgress, stall, [stall, clock](qint64 sent, qint64 total) {
        stall->start(sent == total && total > 0 ? stallLimitMs + int(qMin<qint64>(clock->elapsed(), 1 << 30))
                                                : stallLimitMs);
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, stall](qint64 received, qint64 total) {
        if (received > 0)
            stall->start(stallLimitMs);
        if (reply->property(cutShortProperty).isNull() && (received > maxReplySize || total > maxReplySize)) {
            reply->setProperty(cutShortProperty, QString("reply larger than " % QString::number(maxReplySize) % " bytes"));
            reply->abort();
        }
    });
    stall->start(stallLimitMs);

    connect(reply, &QNetworkReply::finished, this, [this, reply, done, url, shown, lead] {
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
            // The server answers again: what waits for a retry need not wait longer.
            if (retryTimer->isActive() && !closing) {
                retryTimer->stop();
                QTimer::singleShot(0, this, &syncData::startNextRound);
            }
            done(true, reply->readAll(), QString());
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
        const QString token = secret(tokenKey);
        if (!token.isEmpty())
            failure.replace(token, "***");
        qDebug().noquote() << "Failure" << lead % failure;
        done(false, {}, failure);
    });
    return reply;
}

bool syncData::isUploading() const
{
    return roundRunning;
}

int syncData::requestUpload(int parts, int sessionID)
{
    followApplication(); // built before the application object (tools), the hook comes now
    const int ticket = ++lastTicket;
    if (closing || !uploadQueue::request(serverKey(), sessionID, parts & Everything)) {
        qDebug().noquote() << "Failure" << "session " % QString::number(sessionID) %
                                               (closing ? ": the console is closing" : ": the upload queue refused it");
        const QString why = closing ? "the console is closing" : "the upload queue refused it";
        QMetaObject::invokeMethod(
            this, [this, ticket, why] { emit syncFinished(ticket, false, 0, "nothing sent: " + why); },
            Qt::QueuedConnection);
        return ticket;
    }
    tickets << Ticket{ticket, sessionID};
    // The operator asked: no waiting out a pause.
    retryTimer->stop();
    refreshStatus();
    startNextRound();
    return ticket;
}

void syncData::resumeUploads()
{
    refreshStatus();
    startNextRound();
}

void syncData::setAddress(const QString &address)
{
    const bool changed = displayAddress(address) != serverKey();
    serverUrl = address;
    emit addressChanged(address);
    // Another server has a queue of its own: the panel shows that one.
    if (changed)
        refreshStatus();
}

QString syncData::serverKey() const
{
    // Never null: a null text would be bound as NULL, which the marks' key refuses.
    const QString key = displayAddress(serverUrl);
    return key.isNull() ? QString("") : key;
}

int syncData::sendEverythingAgain(int ticketSession)
{
    const int sessions = uploadQueue::requestEverything(serverKey());
    if (sessions < 0) {
        qDebug().noquote() << "Failure" << "sending everything again: the upload queue refused it";
        return -1;
    }
    qDebug().noquote() << "Upload:" << sessions << "sessions queued for" << serverKey();
    return requestUpload(Everything, ticketSession);
}

int syncData::sendVotersList(int sessionId)
{
    return requestUpload(Votes, sessionId);
}

int syncData::sendQuestionsToserver(int qID, int sessionID)
{
    Q_UNUSED(qID) // every question of the session goes, whichever is active
    return requestUpload(Questions, sessionID);
}

void syncData::startNextRound()
{
    if (roundRunning || closing || retryTimer->isActive())
        return;
    uploadQueue::Entry entry;
    if (!uploadQueue::next(serverKey(), entry)) {
        // Nothing waits (or the queue cannot be read): no round will carry these. Told on the next
        // turn, so a caller of requestUpload holds its ticket by then.
        const QList<Ticket> left = tickets;
        tickets.clear();
        for (const Ticket &ticket : left)
            QMetaObject::invokeMethod(
                this,
                [this, ticket] {
                    emit syncFinished(ticket.number, false, 0, "nothing sent: the upload queue could not be read");
                },
                Qt::QueuedConnection);
        refreshStatus();
        return;
    }
    running = Round{};
    ++roundSerial;
    running.server = serverKey();
    running.sessionID = entry.sessionID;
    running.parts = entry.parts;
    running.votesAsked = entry.votesAsked;
    running.questionsAsked = entry.questionsAsked;
    running.votesFrom = entry.votesUpTo;
    for (auto it = tickets.begin(); it != tickets.end();) {
        if (it->sessionID == entry.sessionID) {
            running.tickets << it->number;
            it = tickets.erase(it);
        } else {
            ++it;
        }
    }
    running.postsLeft = ((entry.parts & Votes) ? 1 : 0) + ((entry.parts & Questions) ? 1 : 0);
    roundRunning = true;
    refreshStatus();
    if (entry.parts & Votes)
        postVotes(); // the questions post follows it on the wire
    else
        postQuestions();
}

void syncData::postEnded(int part, bool ok, const QString &failure, bool sent)
{
    const int session = running.sessionID;
    const QString post = postName(part) % ", session " % QString::number(session);
    if (!ok)
        running.report << post % ": failed, " % failure;
    else if (sent)
        running.report << post % ": accepted by the server";
    else
        running.report << post % ": not sent, the server holds every vote";
    if (ok && sent)
        ++running.accepted;
    if (ok) {
        const bool kept = part == Votes ? uploadQueue::votesAccepted(running.server, session, running.votesAsked, running.votesTo)
                                        : uploadQueue::questionsAccepted(running.server, session, running.questionsAsked);
        if (!kept)
            qDebug().noquote() << "upload queue: could not note that the server took the" << postName(part)
                               << "of session" << session << "; it will be sent again";
    } else {
        running.ok = false;
        uploadQueue::failed(running.server, session, QTime::currentTime().toString("HH:mm"),
                            failure % " (" % postName(part) % ", session " % QString::number(session) % ')');
    }
    if (--running.postsLeft == 0)
        endRound();
}

void syncData::endRound()
{
    const Round finished = running;
    roundRunning = false;
    uploadQueue::toBack(finished.server, finished.sessionID);
    if (finished.ok) {
        failedRounds = 0;
        qDebug().noquote() << "Upload: session" << finished.sessionID << "accepted by the server";
    } else if (!closing && tickets.isEmpty()) {
        const int pause = int(qMin<qint64>(qint64(firstRetryPauseMs) << qMin(failedRounds, 20), longestRetryPauseMs));
        ++failedRounds;
        retryTimer->start(pause);
        qDebug().noquote() << "Upload: session" << finished.sessionID << "not accepted; next try in" << pause / 1000.0
                           << "s";
    } else if (!closing) {
        // The operator asked again meanwhile: that request is tried now, not after a pause.
        ++failedRounds;
        qDebug().noquote() << "Upload: session" << finished.sessionID << "not accepted; trying what was asked since";
    }
    refreshStatus();
    for (int ticket : finished.tickets)
        emit syncFinished(ticket, finished.ok, finished.accepted, finished.report.join('\n'));
    startNextRound();
}

void syncData::refreshStatus(bool readStore)
{
    if (readStore) {
        waitingEntries = uploadQueue::waiting(serverKey());
        waitingSessions.clear();
        for (const uploadQueue::Entry &entry : qAsConst(waitingEntries))
            waitingSessions << entry.sessionID;
        notUploadedVotes = qMax<qint64>(0, uploadQueue::votesNotUploaded(serverKey()));
    }
    QString text;
    if (roundRunning) {
        text = "uploading session " % QString::number(running.sessionID);
        if (running.total >= longUploadBytes && running.sent < running.total)
            text += ": " % QString::number(running.sent / 1024) % " of " % QString::number(running.total / 1024) % " kB";
        else if (running.total >= longUploadBytes)
            text += ": " % QString::number(running.total / 1024) % " kB sent, waiting for the server";
    } else if (waitingEntries.isEmpty()) {
        text = "all uploaded";
    } else {
        if (notUploadedVotes > 0) {
            text = QString::number(notUploadedVotes) % (notUploadedVotes == 1 ? " vote" : " votes") % " not uploaded";
        } else {
            QStringList sessions;
            for (int session : qAsConst(waitingSessions))
                sessions << QString::number(session);
            text = (sessions.size() == 1 ? "session " : "sessions ") % sessions.join(", ") % " not uploaded";
        }
        for (const uploadQueue::Entry &entry : qAsConst(waitingEntries)) {
            if (!entry.lastTry.isEmpty()) {
                text += ", last try " % entry.lastTry % ": " % entry.lastReason;
                break;
            }
        }
    }
    if (text != statusLine) {
        statusLine = text;
        emit statusChanged(text);
    }
}

QString syncData::statusText() const
{
    return statusLine;
}

QString syncData::closingNotice() const
{
    // Named by what waits: a session whose questions alone wait has no votes to count.
    QStringList withVotes;
    QStringList withQuestions;
    for (const uploadQueue::Entry &entry : waitingEntries) {
        if (entry.parts & uploadQueue::Votes)
            withVotes << QString::number(entry.sessionID);
        else if (entry.parts & uploadQueue::Questions)
            withQuestions << QString::number(entry.sessionID); // with votes waiting, they go along
    }
    auto ofSessions = [](const QStringList &sessions) -> QString {
        return (sessions.size() == 1 ? QString(" of session ") : QString(" of sessions ")) + sessions.join(", ");
    };
    QStringList parts;
    if (notUploadedVotes > 0)
        parts << QString::number(notUploadedVotes) % (notUploadedVotes == 1 ? " vote" : " votes") % ofSessions(withVotes);
    else if (!withVotes.isEmpty())
        parts << "the attendance" % ofSessions(withVotes);
    if (!withQuestions.isEmpty())
        parts << "the questions" % ofSessions(withQuestions);
    return "Not uploaded: " % parts.join("; ") % ". The upload is tried again at the next start.";
}

void syncData::postVotes()
{
    const int session = running.sessionID;
    const QString sessionText = QString::number(session);
    const QString installation = setting(installationCodeKey);
    QVector<QVariantList> rows;
    QString error;

    // A handset that pressed later in another session took its roll call row along: put the
    // session's rows back first (a failure still sends what is there).
    const participants::Outcome rollCall = participants::writeRollCall(session);
    if (!rollCall.ok())
        qDebug().noquote() << "roll call:" << rollCall.reason();
    QByteArray rollcall;
    if (database::attendanceRows(session, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            rows::append(rows::Field::Rollcall, rollcall, {row.at(1), session, row.at(2)});
    } else {
        qDebug().noquote() << error;
    }

    running.votesTo = uploadQueue::lastVoteRow(session);
    const QString label = postName(Votes) % ", session " % sessionText;
    if (running.votesTo < 0) {
        const QString why = "the votes could not be read from the store";
        qDebug().noquote() << "Failure" << label % ": " % why;
        const int round = roundSerial;
        postEnded(Votes, false, why);
        if (roundRunning && round == roundSerial && (running.parts & Questions))
            postQuestions();
        return;
    }
    // The server holds every vote already: attendance alone names no installation, so nothing is
    // posted; changed attendance goes with the next votes.
    if (running.votesFrom > 0 && running.votesTo <= running.votesFrom) {
        qDebug().noquote() << "Upload:" << label << "not needed, the server holds every vote";
        // Ended on the next turn, as a post would, so the caller holds its ticket by then.
        const int round = roundSerial;
        QTimer::singleShot(0, this, [this, round] {
            if (!roundRunning || round != roundSerial)
                return;
            postEnded(Votes, true, QString(), false);
            if (roundRunning && round == roundSerial && (running.parts & Questions))
                postQuestions();
        });
        return;
    }
    // A large session's votes are read a slice per event-loop turn, so the window and the vote
    // intake keep running while the text is built.
    auto *reader = new VoteReader(session, running.votesFrom, running.votesTo, installation, this);
    votesReader = reader;
    const int round = roundSerial;
    reader->whenDone([this, rollcall, label, round](bool read, const QByteArray &votes) {
        votesReader = nullptr;
        if (!read) {
            const QString why = "the votes could not be read from the store";
            qDebug().noquote() << "Failure" << label % ": " % why;
            postEnded(Votes, false, why);
        } else {
            QNetworkReply *reply = postForm(
                serverUrl + "/recieveVotersData.php",
                {{rows::fieldName(rows::Field::Rollcall), rollcall}, {rows::fieldName(rows::Field::Votes), votes}},
                [this](bool ok, const QByteArray &, const QString &failure) { postEnded(Votes, ok, failure); }, label);
            if (reply)
                connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
                    running.sent = sent;
                    running.total = total;
                    refreshStatus(false);
                });
        }
        if (roundRunning && round == roundSerial && (running.parts & Questions))
            postQuestions();
    });
    reader->start();
}

void syncData::postQuestions()
{
    const QString session = QString::number(running.sessionID);
    const QString installation = setting(installationCodeKey);
    QVector<QVariantList> rows;
    QString error;

    QByteArray questions;
    if (database::questionRowsForUpload(running.sessionID, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            rows::append(rows::Field::Questions, questions,
                         {row.at(0), row.at(1), row.at(2), row.at(3), row.at(4), row.at(5), installation,
                          row.at(7).toInt(), row.at(8).toInt()});
    } else {
        qDebug().noquote() << error;
    }

    QByteArray sessions;
    if (database::sessionRowsForUpload(running.sessionID, rows, error)) {
        for (const QVariantList &row : qAsConst(rows))
            rows::append(rows::Field::Sessions, sessions, {row.at(0), row.at(1), row.at(2), installation});
    } else {
        qDebug().noquote() << error;
    }

    postForm(serverUrl + "/recieveVotersData.php",
             {{rows::fieldName(rows::Field::Questions), questions}, {rows::fieldName(rows::Field::Sessions), sessions}},
             [this](bool ok, const QByteArray &reply, const QString &failure) {
                 if (ok)
                     qDebug().noquote() << loggable(reply);
                 postEnded(Questions, ok, failure);
             },
             postName(Questions) % ", session " % session);
}

void syncData::download(const char *what, const QString &url, const QString &field,
                        const std::function<bool(const QByteArray &)> &store)
{
    const QString code = secret(accessCodeKey);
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

void syncData::syncAttendants(int sessionId, const QString &list)
{
    Q_UNUSED(list) // the server decides which attendants to send
    const char *what = "syncAttendants";
    download(what, serverUrl + "/syncAttendants.php", "syncDataReq", [what, sessionId](const QByteArray &body) {
        QList<QStringList> entries;
        if (!readEntries(what, body, 2, 3, entries))
            return false;
        QVector<database::Attendant> attendants;
        for (const QStringList &entry : qAsConst(entries))
            attendants << database::Attendant{entry.at(2), entry.at(0), entry.at(1)};
        return stored(what, database::storeAttendants(sessionId, attendants));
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

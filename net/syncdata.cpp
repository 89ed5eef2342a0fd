#include "net/syncdata.h"

#include <QDebug>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "app/state.h"

const char *const syncData::installationCodeKey = "installation code";
const char *const syncData::accessCodeKey = "access code";
const char *const syncData::localServerPortKey = "local server port";

namespace {

int waitLimitMs = 30000;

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

// Runs a prepared statement with one row of values; logs the error on failure.
bool execRow(QSqlQuery &query, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    qDebug().noquote() << query.lastError().text();
    return false;
}

bool prepare(QSqlQuery &query, const QString &statement)
{
    qDebug().noquote() << statement;
    if (query.prepare(statement))
        return true;
    qDebug().noquote() << query.lastError().text();
    return false;
}

// Every download stores its batch in one transaction: all of it or, on any failure, none.
class Batch
{
public:
    explicit Batch(const char *what)
        : what(what)
        , db(QSqlDatabase::database())
    {
        open = db.transaction();
        if (!open)
            note(what, "cannot start a transaction: " % db.lastError().text() % "; nothing stored");
    }
    ~Batch()
    {
        if (open) {
            db.rollback();
            note(what, "nothing stored");
        }
    }
    bool isOpen() const { return open; }
    void commit()
    {
        if (db.commit()) {
            open = false;
            return;
        }
        note(what, "commit failed: " % db.lastError().text());
    }

private:
    const char *what;
    QSqlDatabase db;
    bool open = false;
};

} // namespace

syncData::syncData(QObject *parent)
    : QObject(parent)
{
}

int syncData::timeLimit()
{
    return waitLimitMs;
}

void syncData::setTimeLimit(int ms)
{
    waitLimitMs = ms;
}

bool syncData::postForm(const QString &url, const FormFields &fields, QByteArray *body)
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &field : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QString("form-data; name=\"" % field.first % '"'));
        part.setBody(field.second);
        multiPart->append(part);
    }

    QNetworkAccessManager manager;
    QEventLoop loop;
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QNetworkReply *reply = manager.post(QNetworkRequest(QUrl(url, QUrl::TolerantMode)), multiPart);
    multiPart->setParent(reply);

    // A server that never answers, or never stops answering, must not hold the console for ever.
    QString cutShort;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, [&] {
        cutShort = "no complete reply within " % QString::number(waitLimitMs) % " ms";
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
        if (cutShort.isEmpty() && (received > maxReplySize || total > maxReplySize)) {
            cutShort = "reply larger than " % QString::number(maxReplySize) % " bytes";
            reply->abort();
        }
    });
    deadline.start(waitLimitMs);
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();

    const bool ok = cutShort.isEmpty() && reply->error() == QNetworkReply::NoError;
    if (ok) {
        if (body)
            *body = reply->readAll();
    } else {
        qDebug().noquote() << "Failure" << (cutShort.isEmpty() ? reply->errorString() : cutShort);
    }
    delete reply;
    return ok;
}

bool syncData::sendVotersList()
{
    const QString session = QString::number(currentSessionID);
    const QString installation = quoted(setting(installationCodeKey));
    QSqlQuery query;

    QString attendance;
    if (query.exec("select * from sessionAttendants where id=" + session)) {
        while (query.next())
            attendance += '(' % quoted(query.value(1)) % " , " % session % ',' % plain(query.value(2)) % " , now()),";
    } else {
        qDebug().noquote() << query.lastError().text();
    }

    QString votes;
    if (query.exec("select voterID,sessionID,questionID,vote,questionMode from sessionvotes where sessionID=" + session)) {
        while (query.next())
            votes += '(' % quoted(query.value(0)) % " , " % session % ',' % plain(query.value(2)) % ',' %
                     plain(query.value(3)) % ',' % plain(query.value(4)) % " , now() ," % installation % "),";
    } else {
        qDebug().noquote() << query.lastError().text();
    }

    dropFinalComma(attendance);
    dropFinalComma(votes);
    return postForm(serverAddress + "/recieveVotersData.php",
                    {{"rollcallData", latin1(attendance)}, {"voterData", latin1(votes)}});
}

bool syncData::sendQuestionsToserver(int qID, int sessionID)
{
    Q_UNUSED(qID) // every question of the session goes, whichever is active
    const QString session = QString::number(sessionID);
    const QString installation = quoted(setting(installationCodeKey));
    QSqlQuery query;

    QString questions;
    if (query.exec("select questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal  from "
                   "sessionquestions where sessionID=" +
                   session)) {
        while (query.next())
            questions += '(' % plain(query.value(0)) % ',' % plain(query.value(1)) % " , " % plain(query.value(2)) %
                         ", " % quoted(query.value(3)) % ',' % plain(query.value(4)) % " , " % plain(query.value(5)) %
                         " , -1," % installation % ',' % QString::number(query.value(7).toInt()) % ',' %
                         QString::number(query.value(8).toInt()) % "),";
    } else {
        qDebug().noquote() << query.lastError().text();
    }

    QString sessions;
    if (query.exec("select * from sessionInfo where sessionID=" + session)) {
        while (query.next())
            sessions += '(' % plain(query.value(0)) % ',' % quoted(query.value(1)) % " , " % quoted(query.value(2)) %
                        ',' % installation % "),";
    } else {
        qDebug().noquote() << query.lastError().text();
    }

    dropFinalComma(questions);
    dropFinalComma(sessions);
    QByteArray reply;
    if (!postForm(serverAddress + "/recieveVotersData.php",
                  {{"sendQuestions", questions.toUtf8()}, {"sendSessionInfo", sessions.toUtf8()}}, &reply))
        return false;
    qDebug().noquote() << loggable(reply);
    return true;
}

bool syncData::download(const char *what, const QString &url, const QString &field, QByteArray *body)
{
    const QString code = setting(accessCodeKey);
    if (code.isEmpty()) {
        note(what, "no access code is configured (setting \"" % QString(accessCodeKey) % "\"); nothing sent");
        return false;
    }
    return postForm(url, {{field, code.toUtf8()}}, body);
}

void syncData::syncAttendants(const QString &list)
{
    Q_UNUSED(list) // the server decides which attendants to send
    const char *what = "syncAttendants";
    QByteArray body;
    QList<QStringList> entries;
    if (!download(what, serverAddress + "/syncAttendants.php", "syncDataReq", &body) ||
        !readEntries(what, body, 2, 3, entries))
        return;

    Batch batch(what);
    QSqlQuery query;
    if (!batch.isOpen() ||
        !prepare(query, "insert or replace into attendantsInfo (uniqueID,sessionID,firstName,lastName) values (?,?,?,?)"))
        return;
    for (const QStringList &entry : qAsConst(entries))
        if (!execRow(query, {entry.at(2), currentSessionID, entry.at(0), entry.at(1)}))
            return;
    batch.commit();
}

void syncData::syncQuestions()
{
    const char *what = "syncQuestions";
    QByteArray body;
    QList<QStringList> entries;
    if (!download(what, localServerUrl("/zelmar/project2/syncQuestions.php"), "syncQuestsReq", &body) ||
        !readEntries(what, body, 1, 10, entries))
        return;
    for (int i = 0; i < entries.size(); ++i) {
        bool questionOk = false;
        bool sessionOk = false;
        const int question = entries.at(i).at(0).toInt(&questionOk);
        const int session = entries.at(i).at(1).toInt(&sessionOk);
        if (!questionOk || !sessionOk || question < 0 || session < 1) {
            note(what, "entry " % QString::number(i + 1) % " has no question or session number; nothing stored");
            return;
        }
    }

    // A downloaded question replaces the whole question (its row and all its choice rows), stored as
    // the question editor would store a single-choice question without a count-down.
    Batch batch(what);
    QSqlQuery remove;
    QSqlQuery insert;
    if (!batch.isOpen() || !prepare(remove, "delete from sessionquestions where questionID=? and sessionID=?") ||
        !prepare(insert, "insert or replace into sessionquestions "
                         "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
                         "values ((select count(*) from sessionquestions)+1,?,?,?,?,?,0,-1,0,100)"))
        return;
    for (const QStringList &entry : qAsConst(entries)) {
        const int question = entry.at(0).toInt();
        const int session = entry.at(1).toInt();
        if (!execRow(remove, {question, session}) || !execRow(insert, {question, session, 0, entry.at(3), 0}))
            return;
        int choice = 0;
        for (int option = 4; option < 10; ++option)
            if (!entry.at(option).isEmpty() && !execRow(insert, {question, session, ++choice, entry.at(option), 1}))
                return;
    }
    batch.commit();
}

void syncData::syncRemotes()
{
    const char *what = "syncRemotes";
    QByteArray body;
    QList<QStringList> entries;
    if (!download(what, localServerUrl("/zelmar/project2/syncRemotes.php"), "syncRemotesBack", &body))
        return;
    qDebug().noquote() << loggable(body);
    if (!readEntries(what, body, 1, 2, entries))
        return;
    for (int i = 0; i < entries.size(); ++i) {
        bool ok = false;
        entries.at(i).at(1).toInt(&ok);
        if (!ok) {
            note(what, "entry " % QString::number(i + 1) % " has no handset number; nothing stored");
            return;
        }
    }

    // Assignments live in a table of their own, so the tables that earlier files carry stay as they are.
    Batch batch(what);
    QSqlQuery query;
    if (!batch.isOpen() ||
        !prepare(query, "create table if not exists handsetAssignments "
                        "(uniqueID varchar(100) primary key, handsetNumber int)") ||
        !execRow(query, {}) ||
        !prepare(query, "insert or replace into handsetAssignments (uniqueID,handsetNumber) values (?,?)"))
        return;
    for (const QStringList &entry : qAsConst(entries))
        if (!execRow(query, {entry.at(0), entry.at(1).toInt()}))
            return;
    batch.commit();
}

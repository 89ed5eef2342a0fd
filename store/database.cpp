#include "store/database.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include "app/state.h"

namespace {

const char *const createSessionVotes =
    "create table if not exists sessionvotes (voterID int, questionID int , sessionID ,questionMode int,vote int , "
    "submissionTime datetime, primary key(voterID,questionID,sessionID))";
const char *const createSessionInfo =
    "create table if not exists sessioninfo (sessionID int , sessionTitle varchar(100),  time datetime  , "
    "primary key(sessionID,sessionTitle,time))";
const char *const createSessionQuestions =
    "create table if not exists sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,"
    "text varchar(100),  parent int ,mode int, validityTime int, minVal int, maxVal int , "
    "primary key(questionID,sessionID,choiceno))";
const char *const createAttendantsInfo =
    "create table if not exists attendantsInfo (uniqueID varchar(100) ,firstname varchar(30), lastname varchar(30) , "
    "sessionID int, time datetime , primary key(uniqueID,sessionID))";
const char *const createSessionAttendants =
    "create table if not exists sessionAttendants (id INTEGER, attendantID int  primary key,  isReady int)";

// The connection's last error, or the statement's when the driver left the connection's empty.
QString connectionError(const QSqlQuery &query)
{
    const QSqlError error = storeConnection.lastError();
    return error.isValid() ? error.text() : query.lastError().text();
}

// A text to bind: a null QString would be stored as NULL, which in a key column never matches
// (and so never replaces) an earlier row; an empty text is stored as ''.
QString boundText(const QString &text)
{
    return text.isNull() ? QString("") : text;
}

// Log lines go out as they stand, without the quotes QDebug puts around a string.
void logLine(const QString &text)
{
    qDebug().noquote() << text;
}

} // namespace

QString database::storeFolder()
{
#ifdef Q_OS_WIN
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = QDir::toNativeSeparators(QDir::homePath());
    return profile + "\\quorix\\";
#else
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QDir::homePath();
    return profile + "/quorix/";
#endif
}

QString database::storeFile()
{
    return storeFolder() + "quorix.db";
}

database::database(QObject *parent)
    : QThread(parent)
{
    const QString folder = storeFolder();
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkdir(folder))
        noteProblem(QString("cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));

    storeConnection = QSqlDatabase::addDatabase("QSQLITE");
    storeConnection.setDatabaseName(folder + "quorix.db");
    if (storeConnection.open()) {
        QTextStream(stdout) << "DB is openned!" << Qt::endl;
    } else {
        qDebug() << storeConnection.lastError();
        noteProblem(storeConnection.lastError().text());
    }

    QSqlQuery query;
    if (!query.exec(createSessionVotes)) {
        qDebug() << connectionError(query);
        noteProblem(query.lastError().text());
    }
    if (!query.exec(createSessionInfo)) {
        qDebug() << connectionError(query);
        noteProblem(query.lastError().text());
    }
    if (!query.exec(createSessionQuestions)) {
        qDebug() << "create sessionquestions: " + connectionError(query);
        noteProblem(query.lastError().text());
    }
    if (!query.exec(createAttendantsInfo)) {
        qDebug() << connectionError(query);
        noteProblem(query.lastError().text());
    }
    if (!query.exec(createSessionAttendants)) {
        qDebug() << query.lastError();
        noteProblem(query.lastError().text());
    }

    if (query.exec("select max(sessionID),sessionTitle from sessioninfo")) {
        while (query.next()) {
            currentSessionID = query.value(0).toInt();
            currentSessionTitle = query.value(1).toString();
        }
    } else {
        qDebug() << connectionError(query);
        noteProblem(query.lastError().text());
    }
    currentSessionID++;
}

void database::noteProblem(const QString &text)
{
    // The first failure explains the rest: a file that did not open fails every statement after it.
    if (problem.isEmpty())
        problem = QString("The vote store %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(storeFile()), text.trimmed());
}

void database::startTemporarySession()
{
    const QString n = QString::number(currentSessionID);
    QSqlQuery query;
    if (!query.exec("insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (" + n +
                    ",'temporary stack_" + n + "',datetime(CURRENT_TIMESTAMP,'localtime'))"))
        logLine("start: " + connectionError(query));
}

void database::saveSessionInfo()
{
    QSqlQuery query;
    query.prepare("insert or replace into sessioninfo (sessionID,sessionTitle,time) VALUES (?,?,"
                  "datetime(CURRENT_TIMESTAMP,'localtime'))");
    query.addBindValue(currentSessionID);
    query.addBindValue(boundText(currentSessionTitle));
    if (!query.exec())
        logLine(connectionError(query));
}

void database::saveVote(int voterId, int choice, int mode)
{
    if (choice > currentChoiceCount && mode <= 2 && voterId != 0) {
        emit illegalVote(voterId, choice);
        return;
    }
    if (voterId == 0) {
        emit masterCommand(choice);
        emit updateDemonstrativePanels();
        return;
    }

    QSqlQuery query;
    if (!query.exec("insert or replace into sessionvotes (voterID,questionID,sessionID, questionMode,vote,submissionTime) "
                    "VALUES(" + QString::number(voterId) + "," + QString::number(currentQuestionID) + "," +
                    QString::number(currentSessionID) + "," + QString::number(mode) + "," + QString::number(choice) +
                    ",datetime(CURRENT_TIMESTAMP,'localtime'))"))
        logLine("vote insertion: " + connectionError(query));
    emit updateDemonstrativePanels();
}

void database::registerAttendant(QStringList fields)
{
    // Written on every call: it is how a short registration shows up at all.
    QString quoted;
    QDebug(&quoted).nospace() << fields;
    logLine("Short length Exception" + quoted + " , size: " + QString::number(fields.size()));
    if (fields.size() <= 2)
        return;

    QSqlQuery query;
    query.prepare("insert or replace into attendantsInfo (sessionID,uniqueID,firstName,lastName) VALUES (?,?,?,?)");
    query.addBindValue(currentSessionID);
    query.addBindValue(boundText(fields.at(0)));
    query.addBindValue(boundText(fields.at(1)));
    query.addBindValue(boundText(fields.at(2)));
    if (!query.exec())
        qDebug() << query.lastError();
}

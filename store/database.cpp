#include "store/database.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include "app/state.h"
#include "store/uploadqueue.h"

namespace {

// A text to bind: a null QString would be stored as NULL, which in a key column never matches
// (and so never replaces) an earlier row; an empty text is stored as ''.
QString boundText(const QString &text)
{
    return text.isNull() ? QString("") : text;
}

// Runs the statements as one transaction: either all of them take effect or none does.
bool runTogether(const QStringList &statements)
{
    if (!storeConnection.transaction())
        return false;
    bool done = true;
    {
        QSqlQuery query;
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                done = false;
                break;
            }
        }
    }
    if (done && storeConnection.commit())
        return true;
    storeConnection.rollback();
    return false;
}

QString number(int value)
{
    return QString::number(value);
}

QString deleteSessionInfo(int sessionId)
{
    return "delete from sessioninfo where sessionID=" + number(sessionId);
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

void database::selectSession(int sessionId)
{
    QSqlQuery query;
    if (!query.exec("select sessionID,sessionTitle from sessioninfo where sessionID=" + number(sessionId)))
        return;
    while (query.next()) {
        // The activated question belongs to the session it was activated in.
        if (currentSessionID != query.value(0).toInt())
            questionIsSelected = false;
        currentSessionID = query.value(0).toInt();
        currentSessionTitle = query.value(1).toString();
    }
}

void database::deleteSession(int sessionId)
{
    // The session manager promises that a removed session's votes are lost; its questions and
    // attendants go too, so that the number, when allocated again, starts empty.
    const QString s = number(sessionId);
    if (runTogether({"delete from sessionvotes where sessionID=" + s, "delete from sessionquestions where sessionID=" + s,
                     "delete from attendantsInfo where sessionID=" + s, deleteSessionInfo(sessionId)}))
        uploadQueue::drop(sessionId);
}

void database::addSession()
{
    // With no session stored at all, max() is null: the new session is then number 1.
    QSqlQuery query;
    query.exec("insert into sessioninfo (sessionID,sessionTitle,time) VALUES((select coalesce(max(sessionID),0)+1 "
               "from sessionInfo),'new session',datetime(CURRENT_TIMESTAMP,'localtime'))");
}

void database::mergeSessions(int from, int into)
{
    // Merging a session into itself would only remove its rows.
    if (from == into)
        return;
    const QString f = number(from);
    const QString t = number(into);
    // Where votes are keyed by session too, a handset may have voted on the same question number
    // in both sessions: the later vote stays, and on equal times the target's. On files keyed by
    // handset and question alone no two rows can meet, so the first two statements find nothing.
    const QString sameKey = " and other.voterID=sessionvotes.voterID and other.questionID=sessionvotes.questionID";
    if (runTogether({"delete from sessionvotes where sessionID=" + t +
                         " and exists (select 1 from sessionvotes as other where other.sessionID=" + f + sameKey +
                         " and coalesce(other.submissionTime,'')>coalesce(sessionvotes.submissionTime,''))",
                     "delete from sessionvotes where sessionID=" + f +
                         " and exists (select 1 from sessionvotes as other where other.sessionID=" + t + sameKey + ")",
                     "update sessionvotes set sessionID=" + t + " where sessionID=" + f, deleteSessionInfo(from)}))
        uploadQueue::votesMovedInto(into);
}

void database::saveQuestionRow(const QString &text, int questionId, int choiceNo, int parent, int mode,
                               int validityTime)
{
    const QString q = number(questionId);
    const QString s = number(currentSessionID);
    const QString ofQuestion = " from sessionquestions where questionID=" + q + " and sessionID=" + s;
    const QString choice = choiceNo == -1 ? QString("(select max(choiceno)+1" + ofQuestion + ")") : number(choiceNo);
    const QString values = "(select count(*)+1 from sessionquestions)," + q + "," + s + "," + choice + ",?," +
                           number(parent) + "," + number(mode) + "," + number(validityTime) + "," +
                           number(currentMinVal) + "," + number(currentMaxVal);
    // Appending a choice to a question that has no row at all would store a null choice number.
    const QString rows = choiceNo == -1 ? QString("select " + values + " where exists (select 1" + ofQuestion + ")")
                                        : QString("VALUES(" + values + ")");
    QSqlQuery query;
    if (query.prepare("insert or replace into sessionQuestions "
                      "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) " +
                      rows)) {
        query.addBindValue(boundText(text));
        query.exec();
    }
}

void database::deleteQuestion(int questionId, int sessionId)
{
    QSqlQuery query;
    query.exec("delete from sessionQuestions where questionID=" + number(questionId) +
               " and sessionID=" + number(sessionId));
}

void database::deleteChoice(int questionId, int sessionId, int choiceNo)
{
    QSqlQuery query;
    query.exec("delete from sessionQuestions where questionID=" + number(questionId) + " and sessionID=" +
               number(sessionId) + " and parent=1 and choiceno=" + number(choiceNo));
}

bool database::moveQuestion(int questionId, int direction)
{
    if (direction != 1 && direction != -1)
        return false;
    const QString q = number(questionId);
    const QString k = number(questionId + direction);
    const QString s = number(currentSessionID);

    // Without a neighbour the swap below would give q's number to whichever question is highest.
    {
        QSqlQuery query;
        if (!query.exec("select 1 from sessionquestions where sessionID=" + s + " and questionID=" + k) ||
            !query.next())
            return false;
    }
    // Park the neighbour above all others, move q to its place, bring the parked one to q; as one
    // transaction, so that a failure cannot leave the neighbour parked.
    // The votes swap with their questions, or the results of one would show under the other. They
    // are parked on a number no question carries (the store numbers questions from 0).
    const QString parked = "-2147483000";
    const QString ofVotes = "update sessionvotes set questionID=";
    return runTogether({ofVotes + parked + " where sessionID=" + s + " and questionID=" + k,
                 ofVotes + k + " where sessionID=" + s + " and questionID=" + q,
                 ofVotes + q + " where sessionID=" + s + " and questionID=" + parked,
                 "update sessionquestions set questionID=(select max(questionID)+1 from sessionquestions where  "
                 "sessionID=" + s + ") where sessionID=" + s + " and questionID=" + k,
                 "update sessionquestions set questionID=" + k + " where questionID=" + q + " and sessionID=" + s,
                 "update sessionquestions set questionID=" + q +
                     " where questionID=(select max(questionID) from sessionquestions where sessionID=" + s +
                     ") and sessionID=" + s});
}

int database::copyQuestions(int from, int into)
{
    if (from == into)
        return -1;
    const QString f = number(from);
    const QString t = number(into);
    int offset = 0;
    int copied = 0;
    {
        // The copies keep their gaps and order and start one above the target's highest number.
        QSqlQuery query;
        if (!query.exec("select (select coalesce(max(questionID)+1,0) from sessionquestions where sessionID=" + t +
                        ") - coalesce(min(questionID),0), count(distinct questionID) from sessionquestions where "
                        "sessionID=" + f + " and parent=0") ||
            !query.next())
            return -1;
        offset = query.value(0).toInt();
        copied = query.value(1).toInt();
    }
    // Choices without a question row would come along as orphans: only rows of listed questions.
    const bool done = runTogether(
        {"insert into sessionquestions (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
         "select (select count(*) from sessionquestions)+rowid,questionID+" + number(offset) + "," + t +
         ",choiceno,text,parent,mode,validityTime,minVal,maxVal from sessionquestions as A where sessionID=" + f +
         " and exists (select 1 from sessionquestions as Q where Q.sessionID=" + f +
         " and Q.questionID=A.questionID and Q.parent=0)"});
    return done ? copied : -1;
}

QList<int> database::sessionNumbers()
{
    QList<int> numbers;
    QSqlQuery query;
    if (query.exec("select sessionID from sessioninfo group by sessionID order by max(time) desc, sessionID desc"))
        while (query.next())
            numbers << query.value(0).toInt();
    return numbers;
}

int database::countChoices(int sessionId, int questionId)
{
    QSqlQuery query;
    if (!query.exec("select count(choiceno) from sessionquestions where sessionID=" + number(sessionId) +
                    " and questionID=" + number(questionId) + " and parent=1") ||
        !query.next())
        return 0;
    return query.value(0).toInt();
}

bool database::activateQuestion(int questionId)
{
    QSqlQuery query;
    if (!query.exec("select ID,text,mode,cnt,validityTime from sessionquestions  AS A inner join (select "
                    "sessionID,questionID,count(*) as cnt  from sessionquestions where  parent=1 group by "
                    "questionID,sessionID) AS B on A.sessionID=B.sessionID and A.questionID=B.questionID where "
                    "A.parent=0 and A.questionID=" + number(questionId) + " and A.sessionID=" +
                    number(currentSessionID)) ||
        !query.next())
        return false;

    currentQuestionID = questionId;
    currentQuestionText = query.value(1).toString();
    currentChoiceCount = query.value(3).toInt();
    currentQuestionMode = query.value(2).toInt();
    emit changeModeStatus(query.value(2).toInt());
    questionIsSelected = true;
    return true;
}

void database::countVoters(int sessionId, int &sessionVoters, int questionId, int &questionVoters)
{
    const QString ofSession = "select count(distinct voterID) from sessionvotes where sessionID=" + number(sessionId);
    QSqlQuery query;
    if (query.exec(ofSession))
        while (query.next())
            sessionVoters = query.value(0).toInt();
    if (query.exec(ofSession + " and questionID=" + number(questionId)))
        while (query.next())
            questionVoters = query.value(0).toInt();
}

void database::listVoters(int questionId, QList<int> &voters)
{
    QSqlQuery query;
    if (!query.exec("select distinct voterID from sessionvotes where questionID=" + number(questionId) +
                    " and sessionID=" + number(currentSessionID)))
        return;
    while (query.next())
        voters << query.value(0).toInt();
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
    // A statement that cannot even be prepared (a locked file) must log that error, not the
    // parameter mismatch an exec would report next.
    if (query.prepare("insert or replace into attendantsInfo (sessionID,uniqueID,firstName,lastName) "
                      "VALUES (?,?,?,?)")) {
        query.addBindValue(currentSessionID);
        query.addBindValue(boundText(fields.at(0)));
        query.addBindValue(boundText(fields.at(1)));
        query.addBindValue(boundText(fields.at(2)));
        if (query.exec())
            return;
    }
    qDebug() << query.lastError();
}

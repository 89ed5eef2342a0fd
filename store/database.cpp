#include "store/database.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include "store/participants.h"
#include "store/results.h"
#include "store/storesql.h"
#include "store/uploadqueue.h"

using storesql::runTogether;

namespace {

// A text to bind: a null QString would be stored as NULL, which in a key column never matches
// (and so never replaces) an earlier row; an empty text is stored as ''.
QString boundText(const QString &text)
{
    return text.isNull() ? QString("") : text;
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

// Numbers that name rows are handed out above every number ever used, so a new question or
// session never inherits rows (or an upload mark) of one that was removed.
QString highestQuestionSql(const QString &session)
{
    return storesql::highestQuestionEver(session);
}

// A question's votes were counted by its mode, choices and limits: once it has votes, those stay
// as they were polled. Empty when the question may change that way.
QString keptAsPolled(int sessionId, int questionId)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select count(*) from sessionvotes where sessionID=" + number(sessionId) +
                    " and questionID=" + number(questionId)) ||
        !query.next())
        return storesql::failure(query.lastError()).reason();
    const qint64 votes = query.value(0).toLongLong();
    if (votes == 0)
        return QString();
    return QString("question %1 has %2 vote%3: clear them, or copy the question")
        .arg(questionId)
        .arg(votes)
        .arg(votes == 1 ? "" : "s");
}

// What hangs on a session besides its votes, questions, attendants and session rows.
const char *const sessionParts[] = {"questionKeys", "sessionSettings", "sessionHandsets", "latepresses", "polls"};

QString missingSession(int sessionId)
{
    return QString("session %1 is not stored").arg(sessionId);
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

storeOutcome database::selectSession(int sessionId, QString *title)
{
    QSqlQuery query(storeConnection);
    // The newest row's title: a renaming changes every row, the closing rows repeat it.
    if (!query.exec("select sessionID,sessionTitle from sessioninfo where sessionID=" + number(sessionId) +
                    " order by time"))
        return storesql::failure(query.lastError());
    bool found = false;
    while (query.next()) {
        if (title)
            *title = query.value(1).toString();
        found = true;
    }
    return found ? storeOutcome::done() : storeOutcome::failed(missingSession(sessionId));
}

storeOutcome database::deleteSession(int sessionId)
{
    // The session manager promises that a removed session's votes are lost; its questions and
    // attendants go too.
    const QString s = number(sessionId);
    QStringList statements{"delete from sessionvotes where sessionID=" + s, "delete from sessionquestions where sessionID=" + s,
                           "delete from attendantsInfo where sessionID=" + s};
    // Its answer keys, settings and loaners go too: a later session never meets them.
    for (const char *table : sessionParts)
        if (storesql::hasTable(table))
            statements << QString("delete from %1 where sessionID=%2").arg(table, s);
    const storeOutcome outcome = runTogether(statements << deleteSessionInfo(sessionId));
    if (outcome.ok())
        uploadQueue::drop(sessionId); // nothing of it is left to upload
    return outcome;
}

storeOutcome database::addSession(int *added)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select " + storesql::highestSessionEver() + "+1") || !query.next())
        return storesql::failure(query.lastError());
    const int next = qMax(1, query.value(0).toInt());
    if (!query.exec("insert into sessioninfo (sessionID,sessionTitle,time) VALUES(" + number(next) +
                    ",'new session',datetime(CURRENT_TIMESTAMP,'localtime'))"))
        return storesql::failure(query.lastError());
    if (added)
        *added = next;
    return storeOutcome::done();
}

storeOutcome database::mergeSessions(int from, int into)
{
    // Merging a session into itself would only remove its rows.
    if (from == into)
        return storeOutcome::failed("a session cannot be merged into itself");
    {
        QSqlQuery query(storeConnection);
        if (!query.exec("select 1 from sessioninfo where sessionID=" + number(into)))
            return storesql::failure(query.lastError());
        if (!query.next())
            return storeOutcome::failed(missingSession(into));
    }
    const QString f = number(from);
    const QString t = number(into);
    // The source's question numbers move above every number of the target, votes with them, so
    // each vote stays with the text it was cast on. The offset is computed inside the statements,
    // from the target as it stands before the move.
    const bool keys = storesql::hasTable("questionKeys");
    const QString offset = "(select " + highestQuestionSql(t) + "+1-coalesce(min(q),0) from (select questionID as q "
                           "from sessionquestions where sessionID=" + f + " union select questionID from sessionvotes "
                           "where sessionID=" + f + (keys ? " union select questionID from questionKeys where sessionID=" + f : QString()) +
                           "))";
    QStringList statements{"create temp table if not exists mergeoffset (value int)", "delete from mergeoffset",
                           "insert into mergeoffset select " + offset};
    // Answer keys, late presses and poll records follow their questions; they are moved like them.
    for (const char *table : {"sessionquestions", "sessionvotes", "questionKeys", "latepresses", "polls"})
        if (storesql::hasTable(table))
            statements << QString("update %1 set questionID=questionID+(select value from mergeoffset), sessionID=%2 "
                                  "where sessionID=%3").arg(table, t, f);
    // An attendant registered in both keeps the target's row; so do the target's settings and loaners.
    for (const char *table : {"attendantsInfo", "sessionSettings", "sessionHandsets"})
        if (storesql::hasTable(table))
            statements << QString("update or ignore %1 set sessionID=%2 where sessionID=%3").arg(table, t, f)
                       << QString("delete from %1 where sessionID=%2").arg(table, f);
    const storeOutcome outcome = runTogether(statements << deleteSessionInfo(from) << "drop table mergeoffset");
    if (outcome.ok()) {
        // The target now holds the source's votes and questions: it goes to the server again. The
        // source has nothing left to send (what the server holds of it stays there).
        if (!uploadQueue::requestWherever(into, {from, into}, uploadQueue::Votes | uploadQueue::Questions))
            logLine(QString("upload queue: session %1 could not be queued after the merge").arg(into));
        uploadQueue::drop(from);
    }
    return outcome;
}

storeOutcome database::renameSessions(const QVector<QPair<int, QString>> &titles)
{
    if (titles.isEmpty())
        return storeOutcome::done();
    // One statement for all rows. Where a renaming makes two rows of a session identical,
    // "or replace" keeps one of them instead of failing the whole renaming on the key.
    QString sql = "update or replace sessioninfo set sessionTitle=CASE sessionID";
    for (int i = 0; i < titles.size(); ++i)
        sql += " WHEN ? THEN ?";
    sql += " ELSE sessionTitle END";
    QSqlQuery query(storeConnection);
    if (!query.prepare(sql))
        return storesql::failure(query.lastError());
    for (const auto &title : titles) {
        query.addBindValue(title.first);
        query.addBindValue(boundText(title.second));
    }
    if (!query.exec())
        return storesql::failure(query.lastError());
    return storeOutcome::done();
}

storeOutcome database::saveQuestionRow(int sessionId, const QString &text, int questionId, int choiceNo, int parent,
                                       int mode, int validityTime, int minVal, int maxVal)
{
    const QString q = number(questionId);
    const QString s = number(sessionId);
    const QString ofQuestion = " from sessionquestions where questionID=" + q + " and sessionID=" + s;
    if (choiceNo == -1) {
        const QString kept = keptAsPolled(sessionId, questionId);
        if (!kept.isEmpty())
            return storeOutcome::failed(kept);
    } else if (parent == 0) {
        QSqlQuery stored(storeConnection);
        if (!stored.exec("select mode,minVal,maxVal" + ofQuestion + " and parent=0"))
            return storesql::failure(stored.lastError());
        if (stored.next() && (stored.value(0).toInt() != mode || stored.value(1).toInt() != minVal ||
                              stored.value(2).toInt() != maxVal)) {
            const QString kept = keptAsPolled(sessionId, questionId);
            if (!kept.isEmpty())
                return storeOutcome::failed(kept);
        }
    }
    const QString choice = choiceNo == -1 ? QString("(select max(choiceno)+1" + ofQuestion + ")") : number(choiceNo);
    const QString values = "(select count(*)+1 from sessionquestions)," + q + "," + s + "," + choice + ",?," +
                           number(parent) + "," + number(mode) + "," + number(validityTime) + "," + number(minVal) +
                           "," + number(maxVal);
    // Appending a choice to a question that has no row at all would store a null choice number.
    const QString rows = choiceNo == -1 ? QString("select " + values + " where exists (select 1" + ofQuestion + ")")
                                        : QString("VALUES(" + values + ")");
    QSqlQuery query(storeConnection);
    if (!query.prepare("insert or replace into sessionQuestions "
                       "(ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) " +
                       rows))
        return storesql::failure(query.lastError());
    query.addBindValue(boundText(text));
    if (!query.exec())
        return storesql::failure(query.lastError());
    if (query.numRowsAffected() == 0)
        return storeOutcome::failed(QString("question %1 is not stored").arg(questionId));
    return storeOutcome::done();
}

storeOutcome database::addQuestion(int sessionId, const QString &text, int mode, int validityTime, int minVal,
                                   int maxVal, int &questionId)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select " + highestQuestionSql(number(sessionId)) + "+1") || !query.next())
        return storesql::failure(query.lastError());
    const int next = query.value(0).toInt();
    const storeOutcome outcome = saveQuestionRow(sessionId, text, next, 0, 0, mode, validityTime, minVal, maxVal);
    if (outcome.ok())
        questionId = next;
    return outcome;
}

storeOutcome database::deleteQuestion(int questionId, int sessionId)
{
    const QString where = " where questionID=" + number(questionId) + " and sessionID=" + number(sessionId);
    QStringList statements{"delete from sessionvotes" + where, "delete from sessionQuestions" + where};
    // Its key, late presses and poll records go with it: a question added later never inherits them.
    for (const char *table : {"questionKeys", "latepresses", "polls"})
        if (storesql::hasTable(table))
            statements << QString("delete from ") + table + where;
    return runTogether(statements);
}

storeOutcome database::deleteChoice(int questionId, int sessionId, int choiceNo)
{
    const QString kept = keptAsPolled(sessionId, questionId);
    if (!kept.isEmpty())
        return storeOutcome::failed(kept);
    QSqlQuery query(storeConnection);
    if (!query.exec("delete from sessionQuestions where questionID=" + number(questionId) + " and sessionID=" +
                    number(sessionId) + " and parent=1 and choiceno=" + number(choiceNo)))
        return storesql::failure(query.lastError());
    return storeOutcome::done();
}

storeOutcome database::moveQuestion(int sessionId, int questionId, int direction)
{
    if (direction != 1 && direction != -1)
        return storeOutcome::failed("a question moves one place up or down");
    const QString q = number(questionId);
    const QString k = number(questionId + direction);
    const QString s = number(sessionId);

    // Without a neighbour the swap below would give q's number to whichever question is highest.
    {
        QSqlQuery query(storeConnection);
        if (!query.exec("select 1 from sessionquestions where sessionID=" + s + " and questionID=" + k))
            return storesql::failure(query.lastError());
        if (!query.next())
            return storeOutcome::failed(QString("there is no question %1 to swap with").arg(k));
    }
    // Park the neighbour, move q to its place, bring the parked one to q; as one transaction, so
    // that a failure cannot leave the neighbour parked. Votes and answer keys swap with their
    // questions, or the results and grades of one would count under the other. The parking number
    // is one no question carries (the store numbers questions from 0), so it raises no high-water mark.
    const QString parked = "-2147483000";
    QStringList statements;
    for (const char *table : {"sessionvotes", "sessionquestions", "questionKeys", "latepresses", "polls"}) {
        if (!storesql::hasTable(table))
            continue;
        const QString update = QString("update %1 set questionID=").arg(table);
        const QString ofSession = " where sessionID=" + s + " and questionID=";
        statements << update + parked + ofSession + k << update + k + ofSession + q << update + q + ofSession + parked;
    }
    return runTogether(statements);
}

storeOutcome database::copyQuestions(int from, int into, int *copied)
{
    if (from == into)
        return storeOutcome::failed("a session's questions cannot be copied into itself");
    const QString f = number(from);
    const QString t = number(into);
    int offset = 0;
    int count = 0;
    {
        // The copies keep their gaps and order and start above every question number of the target.
        QSqlQuery query(storeConnection);
        if (!query.exec("select " + highestQuestionSql(t) + "+1 - coalesce(min(questionID),0), "
                        "count(distinct questionID) from sessionquestions where sessionID=" + f + " and parent=0") ||
            !query.next())
            return storesql::failure(query.lastError());
        offset = query.value(0).toInt();
        count = query.value(1).toInt();
    }
    // Choices without a question row would come along as orphans: only rows of listed questions.
    QStringList statements{
        "insert into sessionquestions (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
        "select (select count(*) from sessionquestions)+rowid,questionID+" + number(offset) + "," + t +
        ",choiceno,text,parent,mode,validityTime,minVal,maxVal from sessionquestions as A where sessionID=" + f +
        " and exists (select 1 from sessionquestions as Q where Q.sessionID=" + f +
        " and Q.questionID=A.questionID and Q.parent=0)"};
    // A copied question is graded as its original is.
    if (storesql::hasTable("questionKeys"))
        statements << "insert into questionKeys (sessionID,questionID,correctChoices,lowest,highest) select " + t +
                          ",questionID+" + number(offset) + ",correctChoices,lowest,highest from questionKeys as K "
                          "where sessionID=" + f + " and exists (select 1 from sessionquestions as Q where Q.sessionID=" +
                          f + " and Q.questionID=K.questionID and Q.parent=0)";
    const storeOutcome outcome = runTogether(statements);
    if (outcome.ok() && copied)
        *copied = count;
    return outcome;
}

QList<int> database::sessionNumbers()
{
    QList<int> numbers;
    QSqlQuery query(storeConnection);
    if (query.exec("select sessionID from sessioninfo group by sessionID order by max(time) desc, sessionID desc"))
        while (query.next())
            numbers << query.value(0).toInt();
    return numbers;
}

int database::countChoices(int sessionId, int questionId)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select count(choiceno) from sessionquestions where sessionID=" + number(sessionId) +
                    " and questionID=" + number(questionId) + " and parent=1") ||
        !query.next())
        return 0;
    return query.value(0).toInt();
}

bool database::readActiveQuestion(int sessionId, int questionId, ActiveQuestion &question)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select ID,text,mode,ifnull(cnt,0),validityTime,minVal,maxVal from sessionquestions  AS A left join "
                    "(select sessionID,questionID,count(*) as cnt  from sessionquestions where  parent=1 group by "
                    "questionID,sessionID) AS B on A.sessionID=B.sessionID and A.questionID=B.questionID where "
                    "A.parent=0 and A.questionID=" + number(questionId) + " and A.sessionID=" +
                    number(sessionId)) ||
        !query.next())
        return false;

    question.session = sessionId;
    question.number = questionId;
    question.text = query.value(1).toString();
    question.choices = query.value(3).toInt();
    question.mode = query.value(2).toInt();
    // The count-down and limits come with the question, so the poll opens as the editor would.
    question.validityTime = query.value(4).toInt();
    question.minVal = query.value(5).toInt();
    question.maxVal = query.value(6).toInt();
    return true;
}

bool database::listQuestions(int sessionId, QVector<QuestionSummary> &questions)
{
    questions.clear();
    QSqlQuery query(storeConnection);
    if (!query.exec("select  A.questionID,A.text,A.mode , B.cnt,A.validityTime from sessionquestions  as A left join "
                    "(select questionID,sessionID,count(choiceno) as cnt  from sessionquestions where parent=1 group "
                    "by questionID,sessionID) as B  on A.sessionID=B.sessionID and A.questionID=B.questionID  where "
                    "A.parent=0 and A.sessionID=" + number(sessionId) + " group by A.questionID,A.sessionID"))
        return false;
    while (query.next()) {
        QuestionSummary q;
        q.id = query.value(0).toInt();
        q.text = query.value(1).toString();
        q.mode = query.value(2).toInt();
        q.choices = query.value(3).toString();
        q.validityTime = query.value(4).toInt();
        questions << q;
    }
    return true;
}

bool database::readQuestion(int sessionId, int questionId, QuestionDetails &question)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select text,mode,validityTime,minVal,maxVal from sessionquestions where questionID=" +
                    number(questionId) + " and sessionID=" + number(sessionId) + " and parent=0") ||
        !query.next())
        return false;
    question.text = query.value(0).toString();
    question.mode = query.value(1).toInt();
    question.validityTime = query.value(2).toInt();
    question.minVal = query.value(3).toInt();
    question.maxVal = query.value(4).toInt();
    return true;
}

bool database::listChoices(int sessionId, int questionId, QVector<ChoiceSummary> &choices)
{
    choices.clear();
    results::Question question;
    QVector<results::StoredValue> values;
    QString error;
    if (!results::readQuestion(storeConnection, sessionId, questionId, question, error) ||
        !results::readValues(storeConnection, sessionId, questionId, values, error))
        return false;
    // The tally the chart, the presenter view and the exports count by.
    const results::Tally tally = results::tally(question, values);
    for (int i = 0; i < question.choices.size() && i < tally.rows.size(); ++i)
        choices << ChoiceSummary{question.choices.at(i).number, question.choices.at(i).text, tally.rows.at(i).votes};
    return true;
}

QString database::choiceText(int sessionId, int questionId, int choiceNo)
{
    QString text;
    QSqlQuery query(storeConnection);
    if (query.exec("select text from sessionquestions where questionID=" + number(questionId) + " and sessionID=" +
                   number(sessionId) + " and parent=1 and choiceno=" + number(choiceNo)))
        while (query.next())
            text = query.value(0).toString();
    return text;
}

QStringList database::choiceTexts(int sessionId, int questionId)
{
    QStringList texts;
    QSqlQuery query(storeConnection);
    if (query.exec("select text from  sessionquestions where sessionID=" + number(sessionId) +
                   " and questionID=" + number(questionId) + " and parent=1 order by choiceno"))
        while (query.next())
            texts << query.value(0).toString();
    return texts;
}

QList<int> database::questionNumbers(int sessionId)
{
    QList<int> numbers;
    QSqlQuery query(storeConnection);
    if (query.exec("select distinct questionID from sessionquestions where parent=0 and sessionID=" +
                   number(sessionId) + " order by questionID"))
        while (query.next())
            numbers << query.value(0).toInt();
    return numbers;
}

bool database::questionVotes(int sessionId, int questionId, QVector<QPair<QVariant, QVariant>> &votes)
{
    votes.clear();
    QSqlQuery query(storeConnection);
    if (!query.exec("select A.questionMode,A.vote from sessionvotes as A inner join sessionquestions as B on "
                    "A.sessionID=B.sessionID and A.questionID=B.questionID where A.sessionID=" + number(sessionId) +
                    " and B.questionID=" + number(questionId) + " and B.parent=0")) {
        logLine("statistics query: " + query.lastError().text());
        return false;
    }
    while (query.next())
        votes << qMakePair(query.value(0), query.value(1));
    return true;
}

qint64 database::countVotes(int sessionId, int questionId)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select count(*) from sessionvotes where sessionID=" + number(sessionId) +
                    " and questionID=" + number(questionId)) ||
        !query.next())
        return 0;
    return query.value(0).toLongLong();
}

bool database::latePresses(int sessionId, QVector<LatePress> &presses)
{
    presses.clear();
    QSqlQuery query(storeConnection);
    if (!query.exec("select rowid,voterID,questionID,questionMode,vote,submissionTime from latepresses where "
                    "sessionID=" + number(sessionId) + " order by rowid"))
        return false;
    while (query.next())
        presses << LatePress{query.value(0).toLongLong(), query.value(1).toInt(), query.value(2).toInt(),
                             query.value(3).toInt(), query.value(4).toInt(), query.value(5).toString()};
    return true;
}

storeOutcome database::acceptLatePress(int sessionId, qint64 id)
{
    const QString row = " from latepresses where rowid=" + QString::number(id) + " and sessionID=" + number(sessionId);
    QSqlQuery query(storeConnection);
    if (!query.exec("select voterID,questionID" + row))
        return storesql::failure(query.lastError());
    if (!query.next())
        return storeOutcome::failed("that late press is not stored");
    const int voter = query.value(0).toInt();
    const int question = query.value(1).toInt();
    query.finish();
    const QString key = " where voterID=" + number(voter) + " and questionID=" + number(question) +
                        " and sessionID=" + number(sessionId);
    if (!query.exec("select 1 from sessionvotes" + key))
        return storesql::failure(query.lastError());
    if (query.next())
        return storeOutcome::failed(
            QString("handset %1 has answered question %2 already; that answer stays").arg(voter).arg(question));
    query.finish();
    return runTogether({"insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                        "select voterID,questionID,sessionID,questionMode,vote,submissionTime" + row,
                        "delete" + row});
}

storeOutcome database::clearVotes(int sessionId, int questionId)
{
    return runTogether({"delete from sessionvotes where sessionID=" + number(sessionId) +
                        " and questionID=" + number(questionId)});
}

storeOutcome database::copyQuestion(int sessionId, int questionId, int &copy)
{
    const QString s = number(sessionId);
    QSqlQuery query(storeConnection);
    if (!query.exec("select " + highestQuestionSql(s) + "+1") || !query.next())
        return storesql::failure(query.lastError());
    const int next = query.value(0).toInt();
    query.finish();
    const storeOutcome outcome = runTogether(
        {"insert into sessionquestions (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal) "
         "select (select count(*) from sessionquestions)+rowid," + number(next) + "," + s +
         ",choiceno,text,parent,mode,validityTime,minVal,maxVal from sessionquestions where sessionID=" + s +
         " and questionID=" + number(questionId)});
    if (outcome.ok())
        copy = next;
    return outcome;
}

bool database::listSessions(QVector<SessionSummary> &sessions)
{
    sessions.clear();
    QSqlQuery query(storeConnection);
    if (!query.exec("select  distinct A.sessionID,A.sessionTitle,A.time,B.cnt from sessioninfo as A left join "
                    "(select sessionID,count(questionID) as cnt from sessionquestions  where parent=0 group by "
                    "sessionID) AS B on A.sessionID=B.sessionID group by A.sessionID order by A.time desc"))
        return false;
    while (query.next())
        sessions << SessionSummary{query.value(0).toInt(), query.value(1).toString(), query.value(2).toString(),
                                   query.value(3).toString()};
    return true;
}

QMap<int, QString> database::knownSessions()
{
    QMap<int, QString> sessions;
    QSqlQuery query(storeConnection);
    if (query.exec("select distinct sessionID from sessionvotes union select distinct sessionID from "
                   "sessionquestions"))
        while (query.next())
            sessions.insert(query.value(0).toInt(), QString());
    if (query.exec("select sessionID,sessionTitle from sessioninfo order by time"))
        while (query.next())
            sessions.insert(query.value(0).toInt(), query.value(1).toString());
    return sessions;
}

void database::countVoters(int sessionId, int &sessionVoters, int questionId, int &questionVoters)
{
    const QString ofSession = "select count(distinct voterID) from sessionvotes where sessionID=" + number(sessionId);
    QSqlQuery query(storeConnection);
    if (query.exec(ofSession))
        while (query.next())
            sessionVoters = query.value(0).toInt();
    if (query.exec(ofSession + " and questionID=" + number(questionId)))
        while (query.next())
            questionVoters = query.value(0).toInt();
}

void database::listVoters(int sessionId, int questionId, QList<int> &voters)
{
    QSqlQuery query(storeConnection);
    if (!query.exec("select distinct voterID from sessionvotes where questionID=" + number(questionId) +
                    " and sessionID=" + number(sessionId)))
        return;
    while (query.next())
        voters << query.value(0).toInt();
}

storeOutcome database::registerAttendant(int sessionId, const QStringList &fields, const QByteArray &deviceId,
                                         int handset)
{
    // Through the queue, so that it goes under the run's session and only into a file that takes votes.
    if (!queueRegistration(sessionId, fields, deviceId, handset))
        return storeOutcome::failed("a registration needs an identifier, a first name and a last name");
    if (!flushVotes())
        return storeOutcome::failed("waiting to be stored: " + alarmText());
    return storeOutcome::done();
}

void database::closeConnection()
{
    const QString name = storeConnection.connectionName();
    storeConnection = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

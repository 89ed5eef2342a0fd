/*
 * Each function passes the store's own connection, storeConnection, to a read in participants,
 * grades or results, so a window gives only a session and sometimes a question number. The boolean
 * result and the error text come back unchanged from that read, and nothing here adds a check or a
 * retry.
 */
#include "store/reads.h"

#include <QSqlDatabase>

#include "store/database.h"

namespace consoleReads {

bool sessionSettings(int session, participants::SessionSettings &settings, QString &error)
{
    return participants::readSessionSettings(storeConnection, session, settings, error);
}

bool gradeSheet(int session, grades::Sheet &sheet, QString &error)
{
    return grades::readSheet(storeConnection, session, sheet, error);
}

bool answerKeys(int session, QHash<int, grades::Key> &keys, QString &error)
{
    return grades::readKeys(storeConnection, session, keys, error);
}

bool questions(int session, QVector<results::Question> &questions, QString &error)
{
    return results::readQuestions(storeConnection, session, questions, error);
}

bool question(int session, int questionId, results::Question &question, QString &error)
{
    return results::readQuestion(storeConnection, session, questionId, question, error);
}

bool values(int session, int questionId, QVector<results::StoredValue> &values, QString &error)
{
    return results::readValues(storeConnection, session, questionId, values, error);
}

bool participantCount(int session, qint64 &count, QString &error)
{
    return results::sessionParticipants(storeConnection, session, count, error);
}

bool sessionVoters(int session, QVector<qint64> &voters, QString &error)
{
    return results::sessionVoters(storeConnection, session, voters, error);
}

// This is the only read without an error out-parameter. A failed statement yields 0 or the
// fallback handset count, so callers cannot tell a failure apart from "none known".
qint64 expectedVoters(int session)
{
    return results::expectedVoters(storeConnection, session);
}

bool notYetVoted(int session, int questionId, QStringList &names, QString &error)
{
    return participants::notYetVoted(storeConnection, session, questionId, names, error);
}

} // namespace consoleReads

#pragma once
// Reads what the stored votes of a session add up to (the rules of the tally are in
// format/tally.h). Qt Core and Sql only; every function reads through the connection it is given
// and writes nothing. Any thread that owns the connection may call it.

#include <QHash>
#include <QString>
#include <QVector>

#include "format/tally.h"

class QSqlDatabase;
class QSqlQuery;

namespace results {

// After a loop over query.next(): false, with the reason in error, when the rows stopped on an
// error rather than at their end.
bool readAll(const QSqlQuery &query, QString &error);
// Why a statement or a fetch failed, in words an operator can act on, with SQLite's own text.
QString readProblem(const QSqlQuery &query);
// Whether a readProblem says the file was locked (worth trying again) or read-only.
bool isLocked(const QString &problem);
bool isReadOnly(const QString &problem);

// Reading. Each returns false and sets error (the driver's text) when a statement fails.
bool sessionExists(const QSqlDatabase &db, int session, bool &exists, QString &error);
// Questions of the session that have rows, and question numbers that only have votes, by number.
bool readQuestions(const QSqlDatabase &db, int session, QVector<Question> &questions, QString &error);
bool readQuestion(const QSqlDatabase &db, int session, int questionId, Question &question, QString &error);
bool readValues(const QSqlDatabase &db, int session, int questionId, QVector<StoredValue> &values, QString &error);
// The same for every question of the session at once, by question number.
bool readSessionValues(const QSqlDatabase &db, int session, QHash<int, QVector<StoredValue>> &values,
                       QString &error);
// Handsets that voted in the session, on any question, ascending.
bool sessionVoters(const QSqlDatabase &db, int session, QVector<qint64> &voters, QString &error);
// People expected to vote in the session: its attendants, or else the handsets with an
// assignment; 0 when neither is known.
qint64 expectedVoters(const QSqlDatabase &db, int session);
// Participants registered in the session (its attendants); handsets merely assigned somewhere in
// the file are not counted.
bool sessionParticipants(const QSqlDatabase &db, int session, qint64 &count, QString &error);
bool tableExists(const QSqlDatabase &db, const QString &table);
// The same, telling a failed read apart from a missing table.
bool tableExists(const QSqlDatabase &db, const QString &table, bool &exists, QString &error);

} // namespace results

#pragma once
// Reads for the console's windows, on the store's own connection: the windows ask these and never
// see the connection or QtSql. Each only reads; a read that fails says why in error.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "store/grades.h"
#include "store/participants.h"
#include "store/results.h"

namespace consoleReads {

bool sessionSettings(int session, participants::SessionSettings &settings, QString &error);
bool gradeSheet(int session, grades::Sheet &sheet, QString &error);
bool answerKeys(int session, QHash<int, grades::Key> &keys, QString &error);
bool questions(int session, QVector<results::Question> &questions, QString &error);
bool question(int session, int questionId, results::Question &question, QString &error);
bool values(int session, int questionId, QVector<results::StoredValue> &values, QString &error);
bool participantCount(int session, qint64 &count, QString &error);
bool sessionVoters(int session, QVector<qint64> &voters, QString &error);
qint64 expectedVoters(int session);
bool notYetVoted(int session, int questionId, QStringList &names, QString &error);

} // namespace consoleReads

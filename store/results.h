#pragma once
// What the stored votes of a session add up to: questions with their choices, the stored values
// and their counts, tallies by choice and shares that add up exactly. Qt Core and Sql only; every
// function reads through the connection it is given and writes nothing. Any thread that owns
// the connection may call it.

#include <QHash>
#include <QVariant>
#include <QString>
#include <QVector>

class QSqlDatabase;
class QSqlQuery;

namespace results {

// Shares of `scale` units (100: whole percent, 1000: tenths) by largest remainder: the shares add
// up to `scale` whenever some count is positive (all 0 otherwise); equal remainders favour the
// earlier entry.
QVector<int> largestRemainder(const QVector<qint64> &counts, int scale);

// A tenth-unit share as text with one decimal: 333 -> "33.3".
QString tenths(int units);

// Caption of a question mode: "A-F single", "A-F multiple", "1-100", "Average"; other modes
// their number.
QString modeName(int mode);

// How a choice is called: letters A, B, ... (then AA, AB, ...) in the letter modes 0 and 1,
// its number in the others.
QString choiceLabel(int mode, int choiceNo);

// The stored vote value a choice stands for: letters count from value 0, numbers from 1.
qint64 choiceValue(int mode, int choiceNo);

struct Choice {
    int number = 0;
    QString text;
};

struct Question {
    int id = 0;
    QString text;
    int mode = -1; // -1: the question has no rows, only votes
    QVector<Choice> choices; // in choice order
};

// One distinct stored vote value and how often it was stored.
struct StoredValue {
    bool isNumber = false; // a whole number that fits 64 bits
    qint64 number = 0;
    QString text; // as stored; empty for NULL
    qint64 count = 0;
};

// One line of a tally: a choice of the question, or a stored value that matches none.
struct TallyRow {
    QString label; // choice label, or the stored value itself
    QString text;  // choice text; empty for a value without a choice
    qint64 votes = 0;
    bool isChoice = true;
    bool labelIsNumber = false; // the label is a number (a spreadsheet may read it as one)
};

struct Tally {
    QVector<TallyRow> rows; // choices in order, then unmatched values (numbers ascending, then texts)
    qint64 total = 0;
};

Tally tally(const Question &question, const QVector<StoredValue> &values);

// Finds the choice a stored value stands for; -1 when none.
int matchChoice(const Question &question, const StoredValue &value);

// A stored cell as a StoredValue with count 0.
StoredValue storedValue(const QVariant &cell);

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

#pragma once
// Correct answers and what each person of a session scores with them. Qt Core and Sql only;
// reads take a connection (the read-only command line uses them), writes run on the store's.
//
// Table of its own, created on first use:
//   questionKeys (sessionID, questionID, correctChoices, lowest, highest)
//     correctChoices: choice numbers such as "1,3" (letter modes); lowest/highest: a range of
//     correct values (1-100 and Average); null where not used.

#include <QSet>
#include <QString>
#include <QVector>

#include "store/participants.h"

class QSqlDatabase;

namespace grades {

struct Key {
    QSet<int> choices; // correct choice numbers
    bool hasRange = false;
    qint64 lowest = 0;
    qint64 highest = 0;
};

// Reads a key as the operator writes it: letters "A, C" (or choice numbers) for the letter modes,
// a range "40-60" or one value "42" for the numeric ones. Empty text: no key. False with the
// reason when the text does not fit the mode or the question's choices.
bool parseKey(const QString &text, int mode, int choiceCount, Key &key, QString &problem);
QString keyText(const Key &key, int mode);

// Marks the correct answer of a question of the session (empty text: none).
participants::Outcome setKey(int session, int question, const QString &text);
bool readKeys(const QSqlDatabase &db, int session, QHash<int, Key> &keys, QString &error);

struct Line {
    participants::Person person; // id empty: a handset nobody holds
    bool present = false;
    QString firstPress; // stored time of the person's earliest vote in the session
    int answered = 0;   // questions answered
    int correct = 0;    // questions answered correctly (of those with a key)
    double score = 0;   // correct * points per correct + answered * points per answer
};

struct Sheet {
    QVector<Line> lines; // people by ID, then handsets nobody holds by number
    int questions = 0;   // questions of the session
    int keyed = 0;       // questions with a correct answer
    double maximum = 0;  // the highest possible score
    participants::SessionSettings settings;
    participants::Roster roster; // as readRoster gives it
};
// Where a person answered one question from two handsets (a loaner and their own), the later
// vote counts.
bool readSheet(const QSqlDatabase &db, int session, Sheet &sheet, QString &error);

} // namespace grades

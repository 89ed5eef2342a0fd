#pragma once
// The people behind the handsets: a roster imported from CSV, handsets bound to people (for good,
// or lent for one session), who was present in a session and how much each person answered.
// Qt Core and Sql only. Writes run on the console's store connection (main thread) and return an
// outcome; reads take a connection, so the read-only command line can use them too.
//
// Tables of their own, created on first use beside the older ones, which stay as they are:
//   handsetAssignments (uniqueID, handsetNumber)     a person's own handset, in every session
//   attendantContacts (uniqueID, email)              what the roster adds to attendantsInfo's names
//   sessionHandsets (sessionID, handsetNumber, uniqueID, deviceID)
//                                                    a handset held by someone for one session only:
//                                                    a loaner, or a network handset that registered
//   sessionSettings (sessionID, anonymous, pointsCorrect, pointsAnswered, showNames)

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include "format/roster.h"
#include "store/outcome.h"

class QSqlDatabase;
class QSqlQuery;

namespace participants {

using Outcome = storeOutcome;

using RosterRow = rosterFile::Row;

// Reads a roster file (format/roster.h): the file's problem with its line when it is refused.
Outcome parseRoster(const QByteArray &bytes, QVector<RosterRow> &rows);
// Stores the rows as attendants of the session, their email and their handsets, all or nothing.
// A handset that someone outside the file already holds is refused.
Outcome importRoster(int session, const QVector<RosterRow> &rows);
Outcome importRosterFile(const QString &file, int session, int *added = nullptr);

// Handsets downloaded from the server, (ID, handset) pairs: each person's handset is replaced,
// all or nothing. Refused when a handset comes twice or someone not in the list holds it.
Outcome storeAssignments(const QVector<QPair<QString, int>> &assignments);
// Binds a handset to a person for good (0 takes it away). Refused when someone else holds it.
Outcome assignHandset(const QString &id, int handset);
// Lends a handset to a person for one session (0 ends the loan). Refused when someone else holds
// it in that session.
Outcome lendHandset(int session, const QString &id, int handset);
// A network handset's registration: the device and its handset number now belong to the person
// in this session. Runs inside the caller's transaction (the vote store's batch); false: see the query's error.
bool recordDevice(QSqlQuery &query, int session, const QString &id, const QByteArray &deviceId, int handset);
// Moves the votes of handset from onto handset into in the session; where both answered a
// question, the later vote stays (equal times: into's). All or nothing.
Outcome mergeHandsets(int session, int from, int into);
// Writes the roll call rows of the session from its stored votes: one per handset that pressed.
Outcome writeRollCall(int session);

struct Person {
    QString id;
    QString firstName;
    QString lastName;
    QString email;
    int handset = 0;       // the handset that counts in the session; 0 none
    bool lent = false;     // held for this session only
    bool present = false;  // a press of that handset was stored in the session
    int answered = 0;      // questions of the session answered
};

struct Roster {
    QVector<Person> people;          // attendants of the session, then holders from elsewhere; by ID
    QVector<int> unassigned;         // handsets that voted in the session but nobody holds
    int questions = 0;               // questions of the session (asked or with votes)
    QHash<qint64, Person> holders;   // as readHolders gives them
};
bool readRoster(const QSqlDatabase &db, int session, Roster &roster, QString &error);

// Who holds each handset in the session: a session binding first, then an assignment whose
// person is an attendant of the session, then the first assignment by ID (names then unknown).
bool readHolders(const QSqlDatabase &db, int session, QHash<qint64, Person> &byHandset, QString &error);

// What a session decides about its people: anonymous (exports carry handsets only, no names
// shown anywhere), names shown on the who-voted panel, and the points a correct answer and an
// answered question are worth.
struct SessionSettings {
    bool anonymous = false;
    bool showNames = false; // names on the who-voted panel; off unless the operator turns it on
    double pointsCorrect = 1;
    double pointsAnswered = 0;
};
bool readSessionSettings(const QSqlDatabase &db, int session, SessionSettings &settings, QString &error);
Outcome saveSessionSettings(int session, const SessionSettings &settings);

// Names ("first last", or the ID) of the session's people none of whose handsets answered the
// question, by last name; empty unless the session shows names and is not anonymous.
bool notYetVoted(const QSqlDatabase &db, int session, int question, QStringList &names, QString &error);

} // namespace participants

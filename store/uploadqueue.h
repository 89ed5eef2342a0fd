#pragma once
// Which sessions still hold data a web server has not accepted, kept in the store file so that
// an upload round always carries one session, and nothing unaccepted is lost across a restart.
//
// Kept per server (the address without its password) and per session: a server never uploaded to
// starts from nothing. Each session counts the uploads asked for and the ones the server accepted,
// per post; a part is waiting while asked > accepted. For votes the row number (rowid) up to which
// the server holds them is kept too: a round sends only the votes after it. A vote stored with a
// row number at or below the mark (a vote cast again, a row number the table gives out again after
// its highest rows were removed) or changed in place (merging, moving questions) moves the mark
// back below it through triggers, so it is sent again.
//
// Every call runs on the store's connection, main thread only; false (or -1) means the store
// refused and the reason went to the log.

#include <QList>
#include <QVariant>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace uploadQueue {

enum Part { Votes = 1, Questions = 2 };

struct Entry {
    int sessionID = 0;
    int parts = 0;              // the parts still waiting
    int votesAsked = 0;         // uploads of votes asked for
    int questionsAsked = 0;     // uploads of questions asked for
    qint64 votesUpTo = 0;       // the server holds this session's votes up to this row
    QString lastTry;            // "HH:MM" of the last failed try, empty after a success
    QString lastReason;         // why it failed, with the post
};

// Creates the queue's own table when missing; the store's other tables stay as they are.
bool prepare();
// Asks for an upload of these parts of the session to the server.
bool request(const QString &server, int session, int parts);
// Asks for an upload of every session the file holds votes, questions or session rows of: what
// the server has accepted is forgotten, so everything goes again. The number of sessions, -1 on error.
int requestEverything(const QString &server);
// Asks for an upload of the session to every server that was ever asked for one of the sessions.
bool requestWherever(int session, const QList<int> &knownBy, int parts);
// The session whose turn it is for the server (the one waiting longest); false when none waits or on error.
bool next(const QString &server, Entry &entry);
// Every session that waits for the server, in turn order.
QList<Entry> waiting(const QString &server);
// The server accepted a post asked for asked times; votes also up to row upTo.
bool votesAccepted(const QString &server, int session, int asked, qint64 upTo);
bool questionsAccepted(const QString &server, int session, int asked);
// A try failed; the session stays queued with the reason.
bool failed(const QString &server, int session, const QString &when, const QString &reason);
// A session still waiting after its round goes behind the others, so none is starved.
bool toBack(const QString &server, int session);
// A removed session has nothing left to upload, to any server.
bool drop(int session);
// Votes of sessions waiting for the server that it does not hold yet; -1 on error.
qint64 votesNotUploaded(const QString &server);

// The vote rows of a session after row `after`, up to row `upTo`, at most `limit` of them, in row
// order: each (voterID, questionID, vote, questionMode, rowid) goes to `row`. Returns the number of
// rows read, -1 on error.
int readVotes(int session, qint64 after, qint64 upTo, int limit,
              const std::function<void(const QVariant &voter, const QVariant &question, const QVariant &vote,
                                       const QVariant &mode, qint64 row)> &row);
// The highest vote row of the session, 0 when it has none; -1 on error.
qint64 lastVoteRow(int session);

} // namespace uploadQueue

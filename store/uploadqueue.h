#pragma once
// Which sessions still hold data the web server has not accepted, kept in the store file so that
// an upload round always carries one session, and nothing unaccepted is lost across a restart.
//
// Each session counts the uploads asked for and the ones the server accepted, per post; a part is
// waiting while asked > accepted. For votes the row number (rowid) up to which the server holds
// them is kept too: a round sends only the votes after it. A vote cast again is stored as a new
// row, and a trigger moves the mark back below a vote changed in place, so either is sent again.
//
// Every call runs on the default connection, main thread only; false (or -1) means the store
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
// Asks for an upload of these parts of the session.
bool request(int session, int parts);
// The session whose turn it is (the one waiting longest); false when none waits or on error.
bool next(Entry &entry);
// Every session that waits, in turn order.
QList<Entry> waiting();
// The server accepted a post asked for asked times; votes also up to row upTo.
bool votesAccepted(int session, int asked, qint64 upTo);
bool questionsAccepted(int session, int asked);
// A try failed; the session stays queued with the reason.
bool failed(int session, const QString &when, const QString &reason);
// A session still waiting after its round goes behind the others, so none is starved.
bool toBack(int session);
// A removed session has nothing left to upload.
bool drop(int session);
// True when an upload of the session was ever asked for (the server may hold some of it).
bool known(int session);
// Votes of waiting sessions that the server does not hold yet; -1 on error.
qint64 votesNotUploaded();

// The vote rows of a session after row `after`, up to row `upTo`, at most `limit` of them, in row
// order: each (voterID, questionID, vote, questionMode, rowid) goes to `row`. Returns the number of
// rows read, -1 on error.
int readVotes(int session, qint64 after, qint64 upTo, int limit,
              const std::function<void(const QVariant &voter, const QVariant &question, const QVariant &vote,
                                       const QVariant &mode, qint64 row)> &row);
// The highest vote row of the session, 0 when it has none; -1 on error.
qint64 lastVoteRow(int session);

} // namespace uploadQueue

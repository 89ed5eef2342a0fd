#pragma once
// The active session and question: their one writer. Each operation asks the store and, when it
// agrees, makes the program-wide variables of app/state.h mirror what the store returned. The poll
// controller takes its snapshot of the active question here too.

#include <QPair>
#include <QString>
#include <QVector>

#include "store/activequestion.h"
#include "store/outcome.h"

// The active question as the program-wide variables hold it.
ActiveQuestion activeQuestion();
// Taken by Open with the mode the poll opens in; released once the poll has stopped. From Open until
// the poll has stopped, everything that acts on votes reads the snapshot, so browsing or activating
// questions meanwhile cannot change a running poll.
void takePollSnapshot(int mode, qint64 poll);
void releasePollSnapshot();
// The snapshot while a poll runs, else the active question.
ActiveQuestion pollQuestion();
// What the receivers and the handset service see of the poll.
PollView pollView();

// Makes a stored session the active one; an activated question of another session is dropped.
storeOutcome activateSession(int sessionId);
// New titles for sessions; the held title follows when the active session is among them.
storeOutcome renameSessions(const QVector<QPair<int, QString>> &titles);
// A session was removed: when it was the active one, so is its activated question.
void sessionRemoved(int sessionId);
// The session the store numbered for this run (at start, or once the file could be read).
void runSessionKnown(int sessionId, const QString &title);

// Loads a question of the active session (only one with choice rows unless anyChoices); false
// changes nothing.
bool activateStoredQuestion(int questionId, bool anyChoices = false);
// The activated question of the session was deleted, or swapped places with its neighbour.
void questionDeleted(int sessionId, int questionId);
void questionsSwapped(int sessionId, int first, int second);
// A question was edited: when it is the active one, the active question is read again, so that
// the next poll opens with what is stored (or, without choices left, no question is active).
void questionEdited(int sessionId, int questionId);

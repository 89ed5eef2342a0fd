/*
 * Mirrors the stored active session and question into the program-wide state variables, changing
 * them only after the store agrees. A poll snapshot, once taken, freezes the question that vote
 * handling reads until it is released, while the live variables may still change. Session and
 * question events clear the selection, or reread or renumber the active question, whenever they
 * touch the active one.
 */
#include "app/activation.h"

#include "app/state.h"
#include "store/database.h"
#include "store/questionset.h"

namespace {
// While true, pollQuestion returns snapshot; after release, snapshot keeps its old contents but is
// no longer read.
bool snapshotTaken = false;
ActiveQuestion snapshot;
} // namespace

ActiveQuestion activeQuestion()
{
    ActiveQuestion q;
    q.session = currentSessionID;
    q.number = currentQuestionID;
    q.text = currentQuestionText;
    q.mode = currentQuestionMode;
    q.choices = currentChoiceCount;
    q.minVal = currentMinVal;
    q.maxVal = currentMaxVal;
    q.validityTime = currentValidityTime;
    return q;
}

void takePollSnapshot(int mode, qint64 poll)
{
    snapshot = activeQuestion();
    // The mode passed in replaces the question's stored mode, so the poll runs in the mode it was
    // opened with.
    snapshot.mode = mode;
    snapshot.poll = poll;
    snapshotTaken = true;
}

void releasePollSnapshot()
{
    snapshotTaken = false;
}

ActiveQuestion pollQuestion()
{
    return snapshotTaken ? snapshot : activeQuestion();
}

PollView pollView()
{
    return {votingIsOpen, pollQuestion(), currentSessionID};
}

storeOutcome activateSession(int sessionId)
{
    QString title;
    // A failed select returns before any variable changes, so the previous session stays active.
    const storeOutcome outcome = database::selectSession(sessionId, &title);
    if (!outcome.ok())
        return outcome;
    // The activated question belongs to the session it was activated in.
    if (currentSessionID != sessionId)
        questionIsSelected = false;
    currentSessionID = sessionId;
    currentSessionTitle = title;
    return outcome;
}

storeOutcome renameSessions(const QVector<QPair<int, QString>> &titles)
{
    const storeOutcome outcome = database::renameSessions(titles);
    if (!outcome.ok())
        return outcome;
    // Read back rather than taken from the list: the store decides what the session's title is.
    QString title;
    // If this read fails, the old title is kept and the rename outcome is still returned.
    if (database::selectSession(currentSessionID, &title).ok())
        currentSessionTitle = title;
    return outcome;
}

void sessionRemoved(int sessionId)
{
    // Its question is gone with it.
    if (sessionId == currentSessionID)
        questionIsSelected = false;
}

void runSessionKnown(int sessionId, const QString &title)
{
    currentSessionID = sessionId;
    currentSessionTitle = title;
}

bool activateStoredQuestion(int questionId, bool anyChoices)
{
    ActiveQuestion question;
    // A question with zero choices is refused unless anyChoices is set; both failures return
    // before any variable is written.
    if (!database::readActiveQuestion(currentSessionID, questionId, question) || (question.choices == 0 && !anyChoices))
        return false;
    currentQuestionID = question.number;
    currentQuestionText = question.text;
    currentChoiceCount = question.choices;
    currentQuestionMode = question.mode;
    currentValidityTime = question.validityTime;
    currentMinVal = question.minVal;
    currentMaxVal = question.maxVal;
    currentQuestionModeName = questionSet::modeName(question.mode);
    questionIsSelected = true;
    return true;
}

void questionDeleted(int sessionId, int questionId)
{
    // An activated question that no longer exists must not collect votes.
    if (questionIsSelected && sessionId == currentSessionID && questionId == currentQuestionID) {
        questionIsSelected = false;
        currentQuestionText.clear();
    }
}

void questionsSwapped(int sessionId, int first, int second)
{
    if (questionIsSelected && sessionId == currentSessionID &&
        (currentQuestionID == first || currentQuestionID == second))
        currentQuestionID = currentQuestionID == first ? second : first;
}

void questionEdited(int sessionId, int questionId)
{
    if (!questionIsSelected || sessionId != currentSessionID || questionId != currentQuestionID)
        return;
    // With anyChoices false, an edit that removes every choice deactivates the question.
    if (!activateStoredQuestion(questionId)) {
        questionIsSelected = false;
        currentQuestionText.clear();
    }
}

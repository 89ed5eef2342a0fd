#pragma once
// The vote store: the one SQLite file of the console and every operation on it.
// Lives on the main thread (the object itself is never started as a thread); all statements of the
// program run here in store/, on the one named connection storeConnection, except the vote queue's
// commits, which its writer thread runs on a connection of its own (store/votewriter.h). Votes
// announced by receiver threads arrive here as queued calls.
//
// Presses are queued as they arrive and handed to the writer at the end of the event-loop turn,
// many per transaction, so that a commit never holds up the window; flushVotes (before a
// master-remote command, an export, the close) waits for them instead. A network vote is
// acknowledged only once the transaction holding it has committed. When the file refuses writes,
// presses wait in memory, in order, and are retried until it accepts them again; alarmChanged tells
// the window meanwhile. Attendant registrations take the same queue. What is still refused at the
// end goes to a recovery file that a later start imports.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>

#include "store/activequestion.h"
#include "store/outcome.h"

class QSqlDatabase;
class QSqlError;
class QTimer;
class voteWriter;

// The store's connection; only store/ runs statements on it.
extern QSqlDatabase storeConnection;

class database : public QThread
{
    Q_OBJECT
public:
    explicit database(QObject *parent = nullptr);
    ~database() override;

    // Folder and file of the store for this platform and environment.
    static QString storeFolder();
    static QString storeFile();

    // What went wrong while opening, for the operator; empty when the store is usable.
    QString openProblem() const;
    // Why presses cannot be stored right now, how many wait and what to do, in one short line;
    // empty when all is well. alarmDetail adds the full finding (tooltip, log).
    QString alarmText() const;
    QString alarmDetail() const;
    // Presses and registrations waiting to be written.
    int waitingPresses() const { return pending.size() + handedPresses - waitingPollRows(); }
    // Why the file cannot be read right now (a lock held elsewhere, no file); empty when it can.
    QString readProblem() const;
    // True when the file was found damaged (corrupt, or its conversion failed) and is never written.
    bool fileIsDamaged() const { return unusable; }
    // True once the run's session number is known; until then nothing is written to the file.
    bool sessionNumberKnown() const { return ready; }
    // Name of the copy written beside an earlier-layout file before it is converted.
    static QString migrationBackupFile();

    // A press from a network handset, as saveVote; false when it was refused (out of range, or
    // the master remote). deviceId comes back through votesStored once the vote is committed.
    bool queueNetworkVote(int voterId, int choice, int mode, const QByteArray &deviceId, const ActiveQuestion &poll);
    // A press that came when no poll was open (network handsets are told "closed"): kept apart
    // from the answers for the operator to see, and never replacing one.
    bool queueLatePress(int voterId, int choice, int mode, const ActiveQuestion &question);
    // Why a press cannot count for the poll ("outside A-C"); empty when it can. Every mode has a range:
    // A-F the choices' letters, 1-100 the choice numbers, Average its limits.
    static QString pressRefusal(int choice, const ActiveQuestion &poll);
    // The poll's record: opened with the question as polled, closed once its receivers have stopped.
    // Queued with the presses, so that every press of the poll is written after its record.
    storeOutcome queuePollOpened(const ActiveQuestion &poll);
    storeOutcome queuePollClosed(qint64 poll);
    // Writes every queued press now, in order of arrival, waiting for the writer thread. True when
    // none is left waiting.
    bool flushVotes();

    // The session this run numbered for itself (1 until the file has told its highest session), and
    // the title of its start-up row. runSessionKnown tells a number found after a retry.
    int runSession() const { return runSessionId; }
    QString runSessionTitle() const { return runTitle; }

    // Sessions. startTemporarySession writes the run's start-up row, saveSessionInfo the closing row
    // of the session the run ends in.
    void startTemporarySession();
    storeOutcome saveSessionInfo(int sessionId, const QString &title);
    // Reads a session row for activating it (title); a number without a row says so.
    static storeOutcome selectSession(int sessionId, QString *title = nullptr);
    // Removes a session with its votes, questions and attendants, all or nothing.
    static storeOutcome deleteSession(int sessionId);
    // Adds a session numbered above every session number ever used; it does not become active.
    static storeOutcome addSession(int *added = nullptr);
    // Moves session from into session into: its questions, numbered after into's, with their votes
    // and attendants; then removes from's session rows. All or nothing.
    static storeOutcome mergeSessions(int from, int into);
    // New titles for sessions, all or nothing.
    static storeOutcome renameSessions(const QVector<QPair<int, QString>> &titles);

    // Questions of a session: a question row (parent 0, choice 0) and its choice rows
    // (parent 1). choiceNo -1 appends after the question's highest choice.
    static storeOutcome saveQuestionRow(int sessionId, const QString &text, int questionId, int choiceNo, int parent,
                                        int mode, int validityTime, int minVal = 0, int maxVal = 0);
    // Adds a question row numbered above every question number the session holds in any table.
    static storeOutcome addQuestion(int sessionId, const QString &text, int mode, int validityTime, int minVal,
                                    int maxVal, int &questionId);
    // Removes the question with its choices and its votes.
    static storeOutcome deleteQuestion(int questionId, int sessionId);
    static storeOutcome deleteChoice(int questionId, int sessionId, int choiceNo);
    // Swaps a question with its neighbour (direction +1 the next number, -1 the previous one),
    // votes included. Fails, changing nothing, when there is no such neighbour.
    static storeOutcome moveQuestion(int sessionId, int questionId, int direction);
    // Appends the questions of session from, with their choices, above every question number of
    // session into, keeping their order. All or nothing; copied gets their number.
    static storeOutcome copyQuestions(int from, int into, int *copied = nullptr);
    // Numbers of the sessions that have a session row, newest first; for choosing an active one.
    static QList<int> sessionNumbers();
    // Number of choice rows; 0 also when the count cannot be read.
    static int countChoices(int sessionId, int questionId);
    // Reads a question for activating it, with the number of its choice rows; false when there is none.
    static bool readActiveQuestion(int sessionId, int questionId, ActiveQuestion &question);

    // Reading for the dialogs and services. A read that fails leaves its result empty and returns false.
    struct QuestionSummary {
        int id = 0;
        QString text;
        int mode = 0;
        QString choices; // the count as stored; empty when the question has no choices
        int validityTime = 0;
    };
    static bool listQuestions(int sessionId, QVector<QuestionSummary> &questions);
    struct QuestionDetails {
        QString text;
        int mode = 0;
        int validityTime = -1;
        int minVal = 0;
        int maxVal = 0;
    };
    static bool readQuestion(int sessionId, int questionId, QuestionDetails &question);
    struct ChoiceSummary {
        int number = 0;
        QString text;
        qint64 votes = 0;
    };
    // Choices in order, each with its votes counted as the chart and the exports count them.
    static bool listChoices(int sessionId, int questionId, QVector<ChoiceSummary> &choices);
    static QString choiceText(int sessionId, int questionId, int choiceNo);
    // Texts of the choice rows in choice order.
    static QStringList choiceTexts(int sessionId, int questionId);
    // Question numbers of the session that have a question row, ascending.
    static QList<int> questionNumbers(int sessionId);
    // Stored votes of a question: the mode and value cells as stored.
    static bool questionVotes(int sessionId, int questionId, QVector<QPair<QVariant, QVariant>> &votes);
    static qint64 countVotes(int sessionId, int questionId);
    // Presses that came after a poll, oldest first.
    struct LatePress {
        qint64 id = 0;
        int voter = 0;
        int question = 0;
        int mode = 0;
        int value = 0;
        QString arrival;
    };
    static bool latePresses(int sessionId, QVector<LatePress> &presses);
    // Counts a late press as the handset's answer to its question on purpose; refused when the
    // handset has an answer there already (a late press never replaces one).
    static storeOutcome acceptLatePress(int sessionId, qint64 id);
    // Removes a question's votes, so that its mode, choices and limits can change again.
    static storeOutcome clearVotes(int sessionId, int questionId);
    // Copies a question with its choices, without its votes, as a new question of the session.
    static storeOutcome copyQuestion(int sessionId, int questionId, int &copy);
    struct SessionSummary {
        int id = 0;
        QString title;
        QString time;
        QString questions; // empty when the session has none
    };
    static bool listSessions(QVector<SessionSummary> &sessions);
    // Every session number any table holds, with the title where a session row has one.
    static QMap<int, QString> knownSessions();

    // Web-server synchronisation: rows as stored, for the upload texts.
    static bool attendanceRows(int sessionId, QVector<QVariantList> &rows, QString &error);
    // Up to limit votes of the session after the given rowid, in rowid order: voterID, sessionID,
    // questionID, vote, questionMode, rowid.
    static bool voteRows(int sessionId, qint64 afterRow, int limit, QVector<QVariantList> &rows, QString &error);
    static bool questionRowsForUpload(int sessionId, QVector<QVariantList> &rows, QString &error);
    static bool sessionRowsForUpload(int sessionId, QVector<QVariantList> &rows, QString &error);
    // Downloads, each all or nothing. Attendants: identifier, first name, last name.
    struct Attendant {
        QString uniqueId;
        QString firstName;
        QString lastName;
    };
    static storeOutcome storeAttendants(int sessionId, const QVector<Attendant> &attendants);
    // A downloaded question replaces the whole question (its row and all its choice rows).
    struct DownloadedQuestion {
        int questionId = 0;
        int sessionId = 0;
        QString text;
        QStringList choices;
    };
    static storeOutcome replaceQuestions(const QVector<DownloadedQuestion> &questions);

    // Attendance. registerAttendant takes the fields of a handset's registration:
    // identifier, first name, last name (more are ignored, fewer store nothing), and writes it now
    // through the queue (failed: refused, or waiting there); queueRegistration leaves it to the
    // queue, like a vote. A network handset's device ID and handset number (from 1 up) are kept
    // with the attendant for the session.
    storeOutcome registerAttendant(int sessionId, const QStringList &fields, const QByteArray &deviceId = {},
                                   int handset = 0);
    bool queueRegistration(int sessionId, const QStringList &fields, const QByteArray &deviceId = {}, int handset = 0);
    // Distinct handsets that voted in the session and on its question; a count that cannot be
    // read leaves its place as it was.
    static void countVoters(int sessionId, int &sessionVoters, int questionId, int &questionVoters);
    // Appends the handsets that voted on the question of the session.
    static void listVoters(int sessionId, int questionId, QList<int> &voters);
    // Closes the store's connection (end of the program, tests).
    static void closeConnection();

    // The end of a run: everything queued is written if the file takes it, then the closing row,
    // with the title the session's rows hold (the run's start-up title when it has none).
    // What the file still refuses goes, in order, to a recovery file beside the store; the failure
    // says how much and where.
    storeOutcome closeStore(int sessionId);
    // Recovery files of earlier runs waiting to be imported, oldest first.
    static QStringList recoveryFiles();
    // Queues a recovery file's entries with their session, question and time, and marks the file
    // imported; the number of entries, or -1 when the file cannot be read (left as it is).
    int importRecoveryFile(const QString &path);
    // Renames a damaged file with the date and starts a fresh one in its place; waiting presses go
    // to the fresh file. False (with why in alarmDetail/log) when the rename or the new file fails.
    bool setAsideDamagedFile();

    // One handset press: a vote for the poll's question, an out-of-range vote or, from
    // handset 0, a master remote command. Votes are queued and stored at the end of the turn.
    void saveVote(int voterId, int choice, int mode, const ActiveQuestion &poll);

signals:
    // A press the poll cannot count, and why.
    void illegalVote(int handset, int value, const QString &reason);
    // After each written (or failed) batch of votes and after a master command.
    void updateDemonstrativePanels();
    void masterCommand(int);
    void runSessionKnown(int sessionId, const QString &title);
    // Device IDs of the network votes that have just been committed, in order.
    void votesStored(const QList<QByteArray> &deviceIds);
    void alarmChanged(const QString &text);

protected:
    void run() override {}

private:
    friend class voteWriter;
    struct Press {
        int voter;
        int choice;
        int mode;
        int session; // -1: the run's own session, whose number was not known yet
        int question;
        QString arrival;
        QByteArray deviceId;
        QStringList texts; // a registration's identifier, first and last name; a session row's title
        enum Kind { Vote, Attendant, SessionRow, Late, PollOpened, PollClosed } kind = Vote;
        qint64 poll = 0; // a vote's poll; the poll of a poll row
        int choices = 0, minVal = 0, maxVal = 0; // a poll row's question as polled
    };
    enum class Readiness { Ready, Retry, Unusable };

    void noteProblem(const QString &reason, const QString &detail);
    void logFinding(const QString &text);
    void scheduleFlush();
    // Opening work that needs the file: check, tables, conversion, the run's session number.
    Readiness prepare();
    Readiness migrateEarlierLayout();
    // Brings the tables up to the current version, step by step, and records it in the file.
    Readiness upgradeSchema();
    // Moves questions waiting under the number earlier runs would have taken into the run's session.
    void adoptPreparedSession(int prepared);
    bool queuePress(int voterId, int choice, int mode, const QByteArray &deviceId, const ActiveQuestion &poll);
    // Hands the queued presses to the writer and returns at once.
    void writeNext();
    quint64 submitBatch();
    // Takes the writer's outcome for the oldest batch it has: acknowledges it, or puts it and every
    // later batch back in front of the queue.
    bool finishBatch(bool ok, const QSqlError &error, const QString &rollCallError);
    void batchWritten(quint64 id, bool ok, const QSqlError &error, const QString &rollCallError);
    int waitingRegistrations() const;
    // Poll records queued with the presses; not presses themselves.
    int waitingPollRows() const;
    void retryLater();
    void retry();
    void setWriteFailure(const QString &reason);
    void announceAlarm();
    bool openConnection();
    bool reopenForWriting();
    QString writeRecoveryFile();

    QString problemReason;       // the first problem met while opening; empty when none
    QString problemDetail;       // its full finding
    QString loggedFinding;       // the last opening finding logged, so a retry does not repeat it
    bool ready = false;          // the file is usable and the run's session number known
    bool unusable = false;       // corrupt or not a database: never written
    bool startRowWanted = false; // startTemporarySession came before the number was known
    int runSessionId = 1;
    QString runTitle;
    QString writeFailure;        // why the last write failed; empty after a success
    QString writeDetail;
    int writeCode = 0;           // SQLite's result code of that failure
    bool lockGrace = false;      // a first lock is not shown yet: most end before the next retry
    QString shownAlarm;
    QVector<Press> pending;      // not yet handed to the writer
    struct Handed {
        quint64 id;
        QVector<Press> entries;
        bool startRow;
    };
    QVector<Handed> inFlight;    // batches the writer has, oldest first, until their outcome is known
    int handedPresses = 0;       // the presses in them
    int epoch = 0;               // a new one after a refusal: the writer skips the old one's later batches
    quint64 lastBatchId = 0;
    int connectionGeneration = 0; // counts openings of the window's connection; the writer follows
    voteWriter *writer = nullptr; // started with the first batch
    QTimer *flushTimer = nullptr;
    QTimer *retryTimer = nullptr;
};

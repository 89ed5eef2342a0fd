#pragma once
// The vote store: the one SQLite file of the console and every operation on it.
// Lives on the main thread (it is never started as a thread); all statements run on the
// default connection, so votes announced by receiver threads arrive here as queued calls.
//
// Presses are queued as they arrive and written many per transaction at the end of the event-loop
// turn (or at once, before a master-remote command); a network vote is acknowledged only once the
// transaction holding it has committed. When the file refuses writes, presses wait in memory, in
// order, and are retried until it accepts them again; alarmChanged tells the window meanwhile.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

class QSqlError;
class QTimer;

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
    // Why presses cannot be stored right now and how many wait; empty when all is well.
    QString alarmText() const;
    int waitingPresses() const { return pending.size(); }
    // True once the run's session number is known; until then nothing is written to the file.
    bool sessionNumberKnown() const { return ready; }
    // Name of the copy written beside an earlier-layout file before it is converted.
    static QString migrationBackupFile();

    // A press from a network handset, as saveVote; false when it was refused (out of range, or
    // the master remote). deviceId comes back through votesStored once the vote is committed.
    bool queueNetworkVote(int voterId, int choice, int mode, const QByteArray &deviceId);
    // Writes queued presses now, in order of arrival: all of them, or one batch when all is
    // false. True when none is left waiting.
    bool flushVotes(bool all = true);

    // Sessions. startTemporarySession writes the run's start-up row, saveSessionInfo the closing row.
    void startTemporarySession();
    void saveSessionInfo();
    // Makes a stored session active; a number without a row changes nothing.
    static void selectSession(int sessionId);
    // Removes a session with its votes, questions and attendants, all or nothing.
    static void deleteSession(int sessionId);
    // Adds a session numbered one above the highest; it does not become active.
    static void addSession();
    // Moves the votes of session from into session into and removes from's session rows; its
    // questions and attendants keep their number. All or nothing.
    static void mergeSessions(int from, int into);

    // Questions of the active session: a question row (parent 0, choice 0) and its choice rows
    // (parent 1). choiceNo -1 appends after the question's highest choice.
    static void saveQuestionRow(const QString &text, int questionId, int choiceNo, int parent, int mode,
                                int validityTime);
    static void deleteQuestion(int questionId, int sessionId);
    static void deleteChoice(int questionId, int sessionId, int choiceNo);
    // Swaps a question with its neighbour: direction +1 the next number, -1 the previous one.
    // False when there is no such neighbour (nothing moves) or the swap failed.
    static bool moveQuestion(int questionId, int direction);
    // Appends the questions of session from, with their choices, after the highest question of
    // session into, keeping their order. All or nothing; the number of questions copied, or -1.
    static int copyQuestions(int from, int into);
    // Numbers of the sessions that have a session row, newest first; for choosing an active one.
    static QList<int> sessionNumbers();
    // Number of choice rows; 0 also when the count cannot be read.
    static int countChoices(int sessionId, int questionId);
    // Loads a question that has choices into the console state; false changes nothing.
    bool activateQuestion(int questionId);

    // Attendance. registerAttendant takes the fields of a handset's registration:
    // identifier, first name, last name (more are ignored, fewer store nothing). A network
    // handset's device ID and handset number (from 1 up) are kept with the attendant.
    static void registerAttendant(QStringList fields, const QByteArray &deviceId = {}, int handset = 0);
    // Distinct handsets that voted in the session and on its question; a count that cannot be
    // read leaves its place as it was.
    static void countVoters(int sessionId, int &sessionVoters, int questionId, int &questionVoters);
    // Appends the handsets that voted on the question of the active session.
    static void listVoters(int questionId, QList<int> &voters);

public slots:
    // One handset press: a vote for the active question, an out-of-range vote or, from
    // handset 0, a master remote command. Votes are queued and stored at the end of the turn.
    void saveVote(int voterId, int choice, int mode);

signals:
    void illegalVote(int, int);
    // After each written (or failed) batch of votes and after a master command.
    void updateDemonstrativePanels();
    void masterCommand(int);
    void changeModeStatus(int);
    // Device IDs of the network votes that have just been committed, in order.
    void votesStored(const QList<QByteArray> &deviceIds);
    void alarmChanged(const QString &text);
    // Just before queued presses are written: whatever logs them must have done so by now.
    void aboutToStore();

protected:
    void run() override {}

private:
    struct Press {
        int voter;
        int choice;
        int mode;
        int session; // -1: the run's own session, whose number was not known yet
        int question;
        QString arrival;
        QByteArray deviceId;
    };
    enum class Readiness { Ready, Retry, Unusable };

    void noteProblem(const QString &text);
    // Opening work that needs the file: check, tables, conversion, the run's session number.
    Readiness prepare();
    Readiness migrateEarlierLayout();
    bool queuePress(int voterId, int choice, int mode, const QByteArray &deviceId);
    bool writeBatch(int count, QSqlError &error);
    void retryLater();
    void retry();
    void setWriteFailure(const QString &reason);
    void announceAlarm();

    QString problemReason;       // the first problem met while opening; empty when none
    bool ready = false;          // the file is usable and the run's session number known
    bool unusable = false;       // corrupt or not a database: never written
    bool startRowWanted = false; // startTemporarySession came before the number was known
    int runSessionId = 0;
    QString writeFailure;        // why the last write failed; empty after a success
    QString shownAlarm;
    QVector<Press> pending;
    QTimer *flushTimer = nullptr;
    QTimer *retryTimer = nullptr;
};

#pragma once
// The operator's control of a poll, without widgets: the poll's state, the count-down, the frames
// that switch the receivers into and out of voting with the pauses they need, the stop before the
// console closes, and the upload asked for at every stop. The window forwards its buttons, the
// master remote's Open/Stop keys and the editor's activations here, and paints what this reports.
// Main thread only; it reads the program-wide objects and question of app/state.h.
//
// A poll goes Idle -> Opening -> Open -> Stopping -> Idle. Opening and Stopping send one frame per
// connected receiver and wait between them on a timer, never by sleeping, so votes, the log and the
// store keep running. Every input is handled in every state; inputs that make no sense in a state
// are refused (refused()). Once the console closes, every input is ignored.

#include <QObject>
#include <QString>

class QTimer;
struct ConsoleParts;

class pollController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(pollController)
public:
    enum class State { Idle, Opening, Open, Stopping };
    Q_ENUM(State)

    explicit pollController(QObject *parent = nullptr);

    State state() const { return poll; }
    // True from Open until the receivers have stopped (opening, open or stopping): the votes that
    // arrive meanwhile belong to the poll, so its session and question must stay as they are.
    bool inProgress() const { return poll != State::Idle; }
    // True while a count-down runs.
    bool countingDown() const;
    // The count-down's timer, one tick a second while a timed poll is open.
    QTimer *countdownTimer() const { return countdown; }

    // The "Open voting" button: refused without an active question or while open; pressed while
    // stopping, it opens once the receivers have stopped. A question with a count-down runs it.
    void open();
    // The "Stop voting" button: also when nothing is open (the room and the receivers are told
    // again and the data goes up); refused while stopping.
    void stop();
    // The master remote's keys that belong to the poll (5 open, 6 stop); false for any other key.
    bool masterKey(int key);
    // A question with a count-down was activated: a running poll stops and a poll with the active
    // question's count-down opens.
    void openWithCountdown();
    // A question was activated in the editor: a running poll ends with its question, and an Open
    // waiting for the stop to finish is dropped.
    void questionActivated();
    // One second of the count-down; at its end voting stops.
    void countdownStep();
    // False, with a refusal, while a poll opens, runs or stops: its votes count for the question.
    bool questionChangeAllowed();
    // Asks the server for the active session's data; uploadStarted/uploadFinished follow.
    void upload();
    // The console closes: a running poll ends at once. Vote datagrams already waiting are stored and
    // acknowledged, then "close" goes out as the last the handsets hear. No frames are sent here.
    void stopForClosing();

signals:
    void stateChanged(pollController::State state);
    // A timed notice. Notices while Opening belong together (the second replaces the first).
    void notice(const QString &text);
    // An input the state does not allow; the poll is unchanged.
    void refused(const QString &text);
    // The count-down shows remaining seconds, or is cleared with the given text.
    void countdownShown(int remaining);
    void countdownCleared(const QString &text);
    void uploadStarted();
    // The result of the latest upload asked for; an earlier one that ends meanwhile is not reported.
    void uploadFinished(bool ok);

private:
    void setState(State next);
    void requestOpen(int validity);
    void beginOpening(int validity);
    void finishOpening();
    void beginStopping();
    void finishStopping();
    void closePollRecord();
    void deviceStep();
    void startCountdown();
    void clearCountdown(const QString &text);
    void refuse(const QString &text);
    void syncFinished(int ticket, bool ok, int accepted, const QString &report);

    State poll = State::Idle;
    bool closed = false;
    QTimer *devicePause = nullptr;  // the pause after a receiver's frame
    int nextLink = 0;               // the receiver slot the current transition reaches next
    int pollValidity = -1;          // count-down of the running poll in seconds, -1 for none
    bool openAfterStop = false;     // an Open asked for while stopping runs once stopped
    int validityAfterStop = -1;
    QTimer *countdown = nullptr;
    int countdownTick = 0;
    int syncTicket = 0;             // the upload whose result is reported
    qint64 pollNumber = 0;          // the running poll's record; 0 between polls
    qint64 lastPollNumber = 0;

    friend void wireConsole(const ConsoleParts &parts);
};

#pragma once
// The console's main window. Everything here runs on the main thread; receiver threads reach it
// only through queued signals.

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>

class QGridLayout;
class QLabel;
class QPainter;
class QPixmap;
class QTimer;
class showMessage;
class terminationWatch;

namespace Ui {
class home;
}

class home : public QMainWindow
{
    Q_OBJECT
public:
    explicit home(QWidget *parent = nullptr);
    ~home() override;

    QTimer *statusTimer = nullptr;

    // The poll's state. Opening and Stopping last while the receivers get their frames, one
    // after another with the pauses they need; every input is handled in every state.
    enum class PollState { Idle, Opening, Open, Stopping };
    PollState pollState() const { return poll; }

    // Clock of the communication log; tests put a fixed one in.
    static QDateTime (*logClock)();

    // True once the orderly end has run: presses stored, closing row written, receivers stopped.
    bool hasFinished() const { return finished; }

    // The "Close" button's path without asking the operator anything: a signal to end the program
    // must end it, even with changes unsaved in the question editor.
    void closeWithoutAsking();

    // Signals close as above; at the end of a Windows session the state is saved when the session
    // may end, and the console closes only once it does.
    void followTermination(terminationWatch *watch);
    // Every press received so far stored; the console runs on.
    void saveForSessionEnd();
    // The whole orderly close before returning, without the receivers' stop pause.
    void closeForSessionEnd();

signals:
    void endIt();
    void closeAll();
    // The orderly end is complete; the program may quit.
    void finishedClosing();

protected:
    // Closing hides the window at once and ends the console in order while the event loop runs.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void showSignalOnUi(int type, QString text);
    void on_pushButton_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();
    void drawStatistics();
    void recieveRemoteCommand(int handset, int value, int mode);
    void sessionManager();
    void questionManager();
    void makeConnection();
    void changeModeStatus(int mode);
    void on_commandLinkButton_clicked();
    void showVotingStatistics();
    void illegalVote(int handset, int value);
    void setServerAddress();
    void activateVotingCounter();
    void setVotingCounter();
    void showSubmitedPeople();
    void showPresenterView();
    // Hides or reveals the results on an open presenter view (menu, master remote's F1).
    void togglePresenterResults();
    void showExportResults();
    void masterCommand(int key);
    void on_closeBtn_clicked();
    void syncDataWithServer();
    void questionUp(bool dir);
    void editorActivatedQuestion();
    void deviceStep();
    void uploadEnded(int ticket, bool ok);

private:
    void resetGraph();
    // Paints the status canvas into the graph label where asked: only what changed is repainted.
    // False until the first tick has drawn the canvas.
    bool paintCanvas(const QRect &area);
    void requestOpen(int validity);
    void beginOpening(int validity);
    void finishOpening();
    void beginStopping();
    void finishStopping();
    void startCountdown();
    void clearCountdown(const QString &text);
    void refuse(const QString &text);
    bool activateFirstQuestion();

    PollState poll = PollState::Idle;
    QTimer *devicePause = nullptr;  // the pause after a receiver's frame
    int nextLink = 0;               // the receiver slot the current transition reaches next
    int pollValidity = -1;          // count-down of the running poll in seconds, -1 for none
    bool openAfterStop = false;     // a question activated while stopping opens once stopped
    int validityAfterStop = -1;
    showMessage *openingNotice = nullptr;
    QTimer *syncPopupTimer = nullptr;
    int syncTicket = 0;             // the upload whose result the popup waits for

    void showStoreAlarm(const QString &text);
    // Log lines of a burst are appended together, at the end of the turn or before the store
    // writes, whichever comes first: one append per line cost more than storing the votes.
    void appendToLog(const QString &line);
    void flushLog();
    // The orderly end: stop frames, then (after the receivers' pause) joined polling threads,
    // every press already received stored, and the closing row.
    void beginClosing();
    bool editorLetsClose();
    // Presses the store refuses: Close asks whether to wait for it or keep them in a recovery file.
    bool storeLetsClose();
    // A poll running at the close ends first: what the socket holds is stored, then "close" goes out.
    void stopPollForClosing();
    void offerRecoveryImport();
    void offerSettingAside();
    void noteReceiveBuffer();
    void showChartFromRemote();
    void joinReceivers();
    void finishClosing();

    QPixmap *canvas = nullptr;
    QPainter *canvasPainter = nullptr;
    int graphX = 0;
    // What the status band shows now; it is drawn again only when this changes.
    QString shownBand;
    QWidget *syncPopup = nullptr;
    QGridLayout *syncLayout = nullptr;
    QLabel *syncLabel = nullptr;
    int elapsedSeconds = 0;
    QTimer *countdownTimer = nullptr;
    int countdownTick = 0;
    QLabel *storeAlarm = nullptr;
    QStringList logBacklog;
    bool closing = false;
    bool askBeforeClosing = true;
    bool closeAnyway = false;     // the operator chose to close with presses waiting
    int storeWaitMs = 0;          // how long the close waits for a store that refuses presses
    QElapsedTimer closingClock;
    bool finished = false;
    Ui::home *ui;

    friend class HomeProbe;
};

#pragma once
// The console's main window. Everything here runs on the main thread; receiver threads reach it
// only through queued signals.

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>

#include "app/pollcontroller.h"
#include "app/wiring.h"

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

    // The poll's state, owned by the poll controller; the window forwards to it and paints it.
    using PollState = pollController::State;
    PollState pollState() const { return pollControl->state(); }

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
    // The whole orderly close before returning (the receivers' stop pause included).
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
    void illegalVote(int handset, int value, const QString &reason);
    void lateVote(int handset, int value);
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
    void uploadEnded(bool ok);

private:
    void resetGraph();
    // Paints the status canvas into the graph label where asked: only what changed is repainted.
    // False until the first tick has drawn the canvas.
    bool paintCanvas(const QRect &area);
    // What the poll controller reports, painted.
    void showPollState(pollController::State state);
    void showPollNotice(const QString &text);
    void showCountdown(int remaining);
    void clearCountdown(const QString &text);
    void showSyncPopup();
    // A timed notice and a "Refused: ..." debug line.
    void refuse(const QString &text);
    static void showNotice(const QString &text);
    bool activateFirstQuestion();

    pollController *pollControl = nullptr;
    // The notice of an opening poll; its second text replaces the first in the same popup.
    showMessage *openingNotice = nullptr;
    QTimer *syncPopupTimer = nullptr;

    void showStoreAlarm(const QString &text);
    // Log lines of a burst are appended together, at the end of the turn or before the store
    // writes, whichever comes first: one append per line cost more than storing the votes.
    void appendToLog(const QString &line);
    void flushLog();
    // The orderly end: stop frames, then (after the receivers' pause) joined polling threads,
    // every press already received stored, and the closing row.
    void beginClosing();
    // The close's steps without the event loop; the receivers' stop pause, if asked for, blocks.
    void closeAtOnce(bool withStopPause);
    void deliverQueuedPresses();
    bool editorLetsClose();
    // Presses the store refuses: Close asks whether to wait for it or keep them in a recovery file.
    bool storeLetsClose();
    // A poll running at the close ends first (the poll controller's stopForClosing).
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
    friend void wireConsole(const ConsoleParts &parts);
};

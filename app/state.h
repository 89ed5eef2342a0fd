#pragma once
// The console state: every program-wide variable and object, declared once.
// All of it belongs to the main thread; the receiver threads read only their own link objects.

#include <QPointF>
#include <QString>

class QSettings;
class connectionManager;
class database;
class server;
class syncData;

// Program-wide objects, created by createConsoleObjects() once the application object exists.
extern connectionManager *receiverLinks[5];
extern database *voteStore;
extern syncData *syncAgent;
extern QSettings *appSettings;
// The run's network handset service (the main window's child, or a window-less run's own), set by
// wireConsole(); null until then.
extern server *handsetService;

// Session and question state.
extern int currentSessionID;
extern QString currentSessionTitle;
extern int currentQuestionID;
extern QString currentQuestionText;
extern int currentQuestionMode;
extern QString currentQuestionModeName;
extern int currentChoiceCount;
extern int currentMinVal;
extern int currentMaxVal;
extern int currentValidityTime;
extern bool questionIsSelected;

// Voting state.
extern bool votingIsOpen;
extern int votingMode;
extern QString votingModeName;

// Receiver and server state.
extern int mainDevicePort;
extern QString serverAddress;

// Live status panel state.
extern int commandsThisTick;
extern int blinkPhase;
extern QPointF graphPrevPoint;
extern int graphMargin;
extern int statusBandHeight;
extern int canvasWidth;
extern int canvasHeight;

// The question a poll is about, as one value. The variables above mirror the active question;
// Open takes a snapshot of it, and everything that acts on votes until the poll has stopped
// (open frames, the question broadcast, the range check, the mode stored with each vote) reads
// the snapshot, so browsing or activating questions meanwhile cannot change a running poll.
struct ActiveQuestion
{
    int session = 0;
    int number = 0;
    QString text;
    int mode = 0;
    int choices = 0;
    int minVal = 0;
    int maxVal = 0;
    int validityTime = 0;
};
// The active question as the variables above hold it.
ActiveQuestion activeQuestion();
// Taken by Open with the mode the poll opens in; released once the poll has stopped.
void takePollSnapshot(int mode);
void releasePollSnapshot();
// The snapshot while a poll runs, else the active question.
ActiveQuestion pollQuestion();

// Creates the program-wide objects in their fixed order; call after the application object is made.
void createConsoleObjects();
// Releases them and puts every variable back to its initial value (clean end, tests).
void destroyConsoleObjects();

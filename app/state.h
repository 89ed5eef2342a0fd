#pragma once
// The console state: every program-wide variable and object, declared once, and nothing else.
// Each mirrors its owner: the objects are made by createConsoleObjects() (app/wiring.h); the
// session and question by the activation (app/activation.h); the voting state by the poll
// controller. All of it belongs to the main thread; the receiver threads read only their own link
// objects.

#include <QPointF>
#include <QString>

class QSettings;
class connectionManager;
class database;
class server;
class syncData;

// Program-wide objects, made by createConsoleObjects() once the application object exists.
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
// A poll opens, is open or stops (pollController::inProgress): every guard of the poll's session and
// question asks this, not votingIsOpen, which is false while the receivers switch.
extern bool pollInProgress;
// Seconds left of the running poll's count-down, -1 when none runs (the poll controller's).
extern int countdownLeft;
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

// Puts every variable back to its initial value (clean end, tests).
void resetConsoleVariables();

#pragma once
// The console state: every program-wide variable and object, declared once.
// All of it belongs to the main thread; the receiver threads read only their own link objects.

#include <QPointF>
#include <QString>

class QSettings;
class QSqlDatabase;
class connectionManager;
class database;
class server;
class syncData;

// Program-wide objects, created by createConsoleObjects() once the application object exists.
extern connectionManager *receiverLinks[5];
extern database *voteStore;
extern syncData *syncAgent;
extern QSettings *appSettings;
extern QSqlDatabase storeConnection; // defined and used by the store alone
// The network handset service: a child of the main window, which creates it; null until then.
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

// Creates the program-wide objects in their fixed order; call after the application object is made.
void createConsoleObjects();
// Releases them and puts every variable back to its initial value (clean end, tests).
void destroyConsoleObjects();

/*
 * Defines every console-wide variable declared in app/state.h with its start value, and
 * resetConsoleVariables restores those values.
 */
#include "app/state.h"

#include <QPointF>

// Five receiver slots, all null until the objects are created.
connectionManager *receiverLinks[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
database *voteStore = nullptr;
syncData *syncAgent = nullptr;
QSettings *appSettings = nullptr;
server *handsetService = nullptr;

int currentSessionID = 0;
QString currentSessionTitle;
int currentQuestionID = 0;
QString currentQuestionText;
int currentQuestionMode = 0;
QString currentQuestionModeName;
int currentChoiceCount = 0;
int currentMinVal = 0;
int currentMaxVal = 0;
int currentValidityTime = 0;
bool questionIsSelected = false;

bool votingIsOpen = false;
bool pollInProgress = false;
// -1 marks that no count-down is running, so a reset must restore -1, not 0.
int countdownLeft = -1;
int votingMode = 0;
QString votingModeName;

int mainDevicePort = 0;
QString serverAddress;

int commandsThisTick = 0;
int blinkPhase = 0;
QPointF graphPrevPoint(0.0, 0.0);
// graphMargin starts at 10, not zero, and the reset uses the same value.
int graphMargin = 10;
int statusBandHeight = 0;
int canvasWidth = 0;
int canvasHeight = 0;

// Each assignment must match the initializer above; a variable added above but not here keeps its
// old value across a reset. The object pointers are not touched here.
void resetConsoleVariables()
{
    currentSessionID = 0;
    currentSessionTitle.clear();
    currentQuestionID = 0;
    currentQuestionText.clear();
    currentQuestionMode = 0;
    currentQuestionModeName.clear();
    currentChoiceCount = 0;
    currentMinVal = 0;
    currentMaxVal = 0;
    currentValidityTime = 0;
    questionIsSelected = false;
    votingIsOpen = false;
    pollInProgress = false;
    countdownLeft = -1;
    votingMode = 0;
    votingModeName.clear();
    mainDevicePort = 0;
    serverAddress.clear();
    commandsThisTick = 0;
    blinkPhase = 0;
    graphPrevPoint = QPointF(0.0, 0.0);
    graphMargin = 10;
    statusBandHeight = 0;
    canvasWidth = 0;
    canvasHeight = 0;
}

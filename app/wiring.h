#pragma once
// The connections between the console's parts, made in one place: the window makes them as it is
// built, and runs without a window (tests, benchmarks) make them once their handset service
// exists. A test thus works on the connections the console itself has, never on a copy of them.

#include <QList>

class connectionManager;
class home;
class pollController;
class server;

// One run's parts besides the program-wide ones (receivers, store, upload agent, made by
// createConsoleObjects()). A part left null is not in the run.
struct ConsoleParts
{
    server *handsets = nullptr; // the service that holds the handset port
    home *window = nullptr;
    pollController *poll = nullptr; // the window's, or a window-less run's own
};

// Connects every part of the run to the others, once. The connections end with the run's owner
// (the window, else the service), so a later run in the same program, such as a test that builds
// one window after another, is never wired on top of an earlier one. Makes the service the
// program-wide handsetService.
void wireConsole(const ConsoleParts &parts);

// Makes the program-wide objects of app/state.h in their fixed order (after the application
// object), and has the variables that mirror them follow: the run's session number, the main
// receiver's port, the server address. The receivers read the poll from the activation.
void createConsoleObjects();
// Releases them and puts every variable back to its initial value (clean end, tests). A store
// that still holds presses closes into the active session first.
void destroyConsoleObjects();
// The receiver slots, for the parts that take them as a list.
QList<connectionManager *> receiverList();

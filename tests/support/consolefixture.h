#pragma once
// A console put together as the program does it, on real parts: a throw-away profile with its
// SQLite file, receivers on pseudo-terminals, the handset service on real UDP sockets and, when
// asked for, the window. The parts are connected by the console's own wireConsole(), so a test
// sees the connections the console has. It broadcasts: use it inside scripts/netns only.

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "handsetsocket.h"
#include "receiverstub.h"
#include "testprofile.h"

class home;
class pollController;
class server;

struct ConsoleFixture
{
    enum Part {
        ServiceOnly = 0, // the store and the handset service, wired without a window
        Receivers = 1, // a main receiver on COM1 (slot 0) and an extensive one on COM2 (slot 1)
        Window = 2,    // the main window, which builds its own handset service and poll controller
        Poll = 4,      // without a window: a poll controller, wired as the window's is
    };
    // seed runs on the store's file before the store opens it.
    explicit ConsoleFixture(int parts = Receivers | Window, const QStringList &seed = {});
    ~ConsoleFixture();
    ConsoleFixture(const ConsoleFixture &) = delete;
    ConsoleFixture &operator=(const ConsoleFixture &) = delete;

    // Both receivers were found in service (detection runs on their own threads), and what the
    // detection sent them has been forgotten.
    bool receiversReady() const { return ready; }
    // The run's handset service: the window's, or the fixture's own without a window.
    server *service() const;
    // The run's poll controller: the window's, the fixture's own, or null.
    pollController *poll() const;

    QTemporaryDir serialDir;
    std::unique_ptr<ReceiverStub> mainReceiver;
    std::unique_ptr<ReceiverStub> extensiveReceiver;
    std::unique_ptr<TestProfile> profile;
    std::unique_ptr<home> window;
    std::unique_ptr<server> ownService;
    std::unique_ptr<pollController> ownPoll;
    HandsetSocket handsets;

private:
    QByteArray oldSerialDir;
    bool hadSerialDir = false;
    bool ready = false;
};

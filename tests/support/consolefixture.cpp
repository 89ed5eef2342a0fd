/*
 * Builds a console on real parts for a test and takes it down again. The constructor points
 * QUORIX_SERIAL_DIR at a temporary folder and, when Receivers is asked for, creates the receiver
 * stubs there. It then creates a TestProfile with the seed, and either the window or its own
 * service with an optional poll controller, wired by wireConsole. With receivers, it finally waits
 * up to 15 s for both links. The destructor removes the window, the poll controller, the service
 * and the profile in that order, then restores the variable.
 */
#include "consolefixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include "app/home.h"
#include "app/pollcontroller.h"
#include "app/state.h"
#include "app/wiring.h"
#include "link/connectionmanager.h"
#include "link/receiverscan.h"
#include "net/server.h"

ConsoleFixture::ConsoleFixture(int parts, const QStringList &seed)
    : oldSerialDir(qgetenv("QUORIX_SERIAL_DIR"))
    , hadSerialDir(qEnvironmentVariableIsSet("QUORIX_SERIAL_DIR"))
{
    // Without receivers the folder stays empty: no port of this machine is probed.
    qputenv("QUORIX_SERIAL_DIR", serialDir.path().toUtf8());
    const bool withReceivers = parts & Receivers;
    if (withReceivers) {
        mainReceiver.reset(new ReceiverStub(serialDir.path(), 1));
        extensiveReceiver.reset(new ReceiverStub(serialDir.path(), 2));
    }
    profile.reset(new TestProfile(seed));
    if (parts & Window) {
        window.reset(new home());
        window->show();
    } else {
        ownService.reset(new server());
        if (parts & Poll)
            ownPoll.reset(new pollController());
        wireConsole({ownService.get(), nullptr, ownPoll.get()});
    }
    if (!withReceivers)
        return;
    // The window scans for them as it is built; without one, the same scan runs on its own.
    if (!window)
        (new receiverScan(receiverList(), appSettings, ownService.get()))->start();
    // A loaded machine can take seconds.
    QDeadlineTimer deadline(15000);
    // Slot 0 is the main receiver and slot 1 the extensive one.
    while (!(receiverLinks[0]->connected && receiverLinks[1]->connected) && !deadline.hasExpired())
        QTest::qWait(10);
    // Stays false when the deadline passes first; the test reads this through receiversReady.
    ready = receiverLinks[0]->connected && receiverLinks[1]->connected;
    // Forgets what detection sent, so a test sees only its own traffic.
    mainReceiver->clearReceived();
    extensiveReceiver->clearReceived();
}

ConsoleFixture::~ConsoleFixture()
{
    window.reset();
    ownPoll.reset();
    ownService.reset();
    profile.reset();
    // Restores the earlier value, or unsets the variable if it was not set before.
    if (hadSerialDir)
        qputenv("QUORIX_SERIAL_DIR", oldSerialDir);
    else
        qunsetenv("QUORIX_SERIAL_DIR");
}

server *ConsoleFixture::service() const
{
    return handsetService;
}

pollController *ConsoleFixture::poll() const
{
    // Without a window and without Poll, ownPoll is empty and null is returned.
    return window ? window->findChild<pollController *>() : ownPoll.get();
}

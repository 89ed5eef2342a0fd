#include "app/wiring.h"

#include <QDebug>
#include <QPointer>
#include <QSettings>

#include "app/activation.h"
#include "app/home.h"
#include "app/pollcontroller.h"
#include "app/state.h"
#include "link/connectionmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

void wireConsole(const ConsoleParts &parts)
{
    home *window = parts.window;
    server *service = parts.handsets;
    // Connections between program-wide objects end with this object: the objects outlive a run.
    QObject *run = window ? static_cast<QObject *>(window) : service;
    if (!run || !voteStore) {
        qWarning("console not wired: no window or handset service, or no store yet");
        return;
    }
    QPointer<database> store = voteStore;

    for (connectionManager *link : receiverLinks) {
        if (window) {
            QObject::connect(link, &connectionManager::sendSignalToUi, window, &home::showSignalOnUi);
            QObject::connect(link, &connectionManager::healthChanged, window,
                             [window] { window->showSignalOnUi(0, QString()); });
            // Connected before the store: the log line is written before the store sees the press.
            QObject::connect(link, &connectionManager::sendRemoteCommand, window, &home::recieveRemoteCommand);
        }
        QObject::connect(link, &connectionManager::sendRemoteCommand, run, [store](int handset, int value, int mode) {
            if (store)
                store->saveVote(handset, value, mode, pollQuestion());
        });
    }

    if (service) {
        handsetService = service;
        // The console state must not keep naming a service that is gone.
        QObject::connect(service, &QObject::destroyed, [service] {
            if (handsetService == service)
                handsetService = nullptr;
        });
        service->setPollSource(pollView);
        if (window) {
            QObject::connect(service, &server::voteRecieved, window, &home::recieveRemoteCommand);
            QObject::connect(service, &server::lateVote, window, &home::lateVote);
            QObject::connect(window, &QObject::destroyed, service, &server::closeSocket);
        }
        // The service hands votes to the store itself, which acknowledges them once committed.
        service->setStore(store);
        QObject::connect(store, &database::votesStored, service, &server::acknowledgeVotes);
    }

    if (pollController *poll = parts.poll) {
        // The upload a stop asked for reports back to the poll.
        if (syncAgent)
            QObject::connect(syncAgent, &syncData::syncFinished, poll, &pollController::syncFinished);
        if (window) {
            QObject::connect(poll, &pollController::stateChanged, window, &home::showPollState);
            QObject::connect(poll, &pollController::notice, window, &home::showPollNotice);
            QObject::connect(poll, &pollController::refused, window, &home::showNotice);
            QObject::connect(poll, &pollController::countdownShown, window, &home::showCountdown);
            QObject::connect(poll, &pollController::countdownCleared, window, &home::clearCountdown);
            QObject::connect(poll, &pollController::uploadStarted, window, &home::showSyncPopup);
            QObject::connect(poll, &pollController::uploadFinished, window, &home::uploadEnded);
        }
    }

    if (window) {
        QObject::connect(store, &database::alarmChanged, window, &home::showStoreAlarm);
        QObject::connect(store, &database::illegalVote, window, &home::illegalVote);
        QObject::connect(store, &database::masterCommand, window, &home::masterCommand);
    }
}

QList<connectionManager *> receiverList()
{
    return QList<connectionManager *>(std::begin(receiverLinks), std::end(receiverLinks));
}

void createConsoleObjects()
{
    for (connectionManager *&link : receiverLinks) {
        link = new connectionManager();
        link->setPollSource(pollView);
        QObject::connect(link, &connectionManager::becameMain, [](int port) { mainDevicePort = port; });
    }
    voteStore = new database();
    runSessionKnown(voteStore->runSession(), voteStore->runSessionTitle());
    QObject::connect(voteStore, &database::runSessionKnown, &runSessionKnown);
    syncAgent = new syncData();
    QObject::connect(syncAgent, &syncData::addressChanged, [](const QString &address) { serverAddress = address; });
    appSettings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
}

void destroyConsoleObjects()
{
    // No polling thread may still emit votes while the objects that take them go away.
    for (connectionManager *link : receiverLinks)
        if (link)
            link->stopPolling();
    delete appSettings;
    appSettings = nullptr;
    delete syncAgent;
    syncAgent = nullptr;
    // Presses still waiting go, with the closing row, into the session the run ends in.
    if (voteStore && !voteStore->flushVotes()) {
        const storeOutcome closed = voteStore->closeStore(currentSessionID);
        if (!closed.ok())
            qWarning().noquote() << closed.reason();
    }
    delete voteStore;
    voteStore = nullptr;
    handsetService = nullptr; // owned by the window, or by whoever ran without one
    for (connectionManager *&link : receiverLinks) {
        delete link;
        link = nullptr;
    }
    database::closeConnection();
    releasePollSnapshot();
    resetConsoleVariables();
}

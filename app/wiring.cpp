#include "app/wiring.h"

#include <QDebug>
#include <QPointer>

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
                store->saveVote(handset, value, mode);
        });
    }

    if (service) {
        handsetService = service;
        if (window) {
            QObject::connect(service, &server::voteRecieved, window, &home::recieveRemoteCommand);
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
        // The mode buttons follow every activation, also before the editor was ever opened.
        QObject::connect(store, &database::changeModeStatus, window, &home::changeModeStatus);
        QObject::connect(store, &database::masterCommand, window, &home::masterCommand);
    }
}

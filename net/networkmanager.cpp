#include "net/networkmanager.h"
#include "ui_networkmanager.h"

#include <QMessageBox>

#include "app/state.h"
#include "net/syncdata.h"

networkManager::networkManager(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::networkManager)
{
    ui->setupUi(this);
    setWindowTitle(tr("network manager"));

    // Opening the dialog reloads the stored address into the console, even if it is then closed unsaved.
    serverAddress = syncData::storedServerAddress();
    // A password in the address stays in the settings and out of sight.
    ui->serverAddress->setText(syncData::displayAddress(serverAddress));
    connect(syncAgent, &syncData::syncFinished, this, &networkManager::uploadFinished);
}

networkManager::~networkManager()
{
    delete ui;
}

void networkManager::on_pushButton_2_clicked()
{
    // The address as shown, unedited, keeps the password that was left out of it.
    const QString stored = syncData::storedServerAddress();
    const QString edited = ui->serverAddress->text();
    serverAddress = edited == syncData::displayAddress(stored) ? stored : edited;
    const bool kept = syncData::storeServerAddress(serverAddress);
    // A typed password is not shown again once saved.
    ui->serverAddress->setText(syncData::displayAddress(serverAddress));

    // The box stays up and reports how the upload went once it has ended.
    if (!resultBox) {
        resultBox = new QMessageBox(this);
        resultBox->setAttribute(Qt::WA_DeleteOnClose);
        resultBox->setWindowModality(Qt::NonModal); // the console goes on meanwhile
    }
    boxText = tr("Server address :\n") + syncData::displayAddress(serverAddress) +
              (kept ? tr("\nsaved successfully.\nSyncing procedure is about to begin automatically.")
                    : tr("\ncould not be saved (see the log); used until the console closes.\nSyncing procedure is about "
                         "to begin automatically."));
    resultBox->setText(boxText);
    resultBox->show();
    uploadTicket = syncAgent->sendVotersList();
}

void networkManager::uploadFinished(int ticket, bool ok)
{
    if (ticket != uploadTicket)
        return;
    uploadTicket = 0;
    if (resultBox)
        resultBox->setText(boxText + (ok ? tr("\n\nData synced") : tr("\n\nSyncying failed! (see the log)")));
}

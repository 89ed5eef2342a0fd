#include "net/networkmanager.h"
#include "ui_networkmanager.h"

#include <QMessageBox>
#include <QPushButton>

#include "net/syncdata.h"

networkManager::networkManager(syncData *agent, int sessionId, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::networkManager)
    , agent(agent)
    , session(sessionId)
{
    ui->setupUi(this);
    setWindowTitle(tr("network manager"));

    // Opening the dialog reloads the stored address into the console, even if it is then closed unsaved.
    const QString address = syncData::storedServerAddress();
    agent->setAddress(address);
    // A password in the address stays in the settings and out of sight.
    ui->serverAddress->setText(syncData::displayAddress(address));
    connect(agent, &syncData::syncFinished, this, &networkManager::uploadFinished);
    // A server only gets the sessions asked for; this sends it all of them, on purpose.
    auto *everything = new QPushButton(tr("send everything again"), ui->groupBox);
    everything->setObjectName("sendEverything");
    everything->setGeometry(10, 60, 180, 28);
    everything->setToolTip(tr("Upload every stored session to this address, as if it held none of them"));
    connect(everything, &QPushButton::clicked, this, &networkManager::sendEverything);
}

networkManager::~networkManager()
{
    delete ui;
}

void networkManager::on_pushButton_2_clicked()
{
    connectTo(false);
}

void networkManager::sendEverything()
{
    connectTo(true);
}

void networkManager::connectTo(bool everything)
{
    // The address as shown, unedited, keeps the password that was left out of it.
    const QString stored = syncData::storedServerAddress();
    const QString edited = ui->serverAddress->text();
    const QString address = edited == syncData::displayAddress(stored) ? stored : edited;
    agent->setAddress(address);
    const bool kept = syncData::storeServerAddress(address);
    // A typed password is not shown again once saved.
    ui->serverAddress->setText(syncData::displayAddress(address));

    // The box stays up and reports how the upload went once it has ended.
    if (!resultBox) {
        resultBox = new QMessageBox(this);
        resultBox->setAttribute(Qt::WA_DeleteOnClose);
        resultBox->setWindowModality(Qt::NonModal); // the console goes on meanwhile
    }
    boxText = tr("Server address :\n") + syncData::displayAddress(address) +
              (kept ? tr("\nsaved successfully.\nSyncing procedure is about to begin automatically.")
                    : tr("\ncould not be saved (see the log); used until the console closes.\nSyncing procedure is about "
                         "to begin automatically."));
    resultBox->setText(boxText);
    resultBox->show();
    // Questions and session rows always go, so the address is tried with a request even when the
    // server holds every vote already.
    uploadTicket = everything ? agent->sendEverythingAgain(session) : agent->requestUpload(syncData::Everything, session);
    if (uploadTicket < 0) {
        uploadTicket = 0;
        resultBox->setText(boxText + tr("\n\nNothing was queued: the store refused it (see the log)"));
    }
}

void networkManager::uploadFinished(int ticket, bool ok, int accepted, const QString &report)
{
    if (ticket != uploadTicket)
        return;
    uploadTicket = 0;
    // "synced" only after the server has answered a post with 2xx.
    QString result;
    if (ok && accepted > 0)
        result = tr("Data synced");
    else if (ok)
        result = tr("Nothing was sent");
    else
        result = tr("Syncying failed! (see the log)");
    if (resultBox)
        resultBox->setText(boxText + "\n\n" + result + (report.isEmpty() ? QString() : "\n" + report));
}

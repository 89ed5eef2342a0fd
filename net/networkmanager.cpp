#include "net/networkmanager.h"
#include "ui_networkmanager.h"

#include <QMessageBox>
#include <QSettings>

#include "app/state.h"
#include "net/syncdata.h"

networkManager::networkManager(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::networkManager)
{
    ui->setupUi(this);
    setWindowTitle(tr("network manager"));

    // Opening the dialog reloads the stored address into the console, even if it is then closed unsaved.
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    serverAddress = settings.value("server address").toString();
    ui->serverAddress->setText(serverAddress);
}

networkManager::~networkManager()
{
    delete ui;
}

void networkManager::on_pushButton_2_clicked()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    serverAddress = ui->serverAddress->text();

    QMessageBox box(this);
    box.setText(tr("Server address :\n") + serverAddress +
                tr("\nsaved successfully.\nSyncing procedure is about to begin automatically."));
    box.exec();

    settings.setValue("server address", serverAddress);
    settings.sync();
    syncAgent->sendVotersList();
}

#pragma once
// The server address dialog: shows the stored web-server address (without its password), saves an
// edited one (its password in the secret store) and starts an upload of the active session's
// attendance and votes to it; a box that does not block says when the upload has ended and how.
// Main thread only.

#include <QDialog>
#include <QPointer>

class QMessageBox;
class syncData;

namespace Ui {
class networkManager;
}

class networkManager : public QDialog
{
    Q_OBJECT
public:
    // Saves the address into agent and uploads the given session through it.
    networkManager(syncData *agent, int sessionId, QWidget *parent = nullptr);
    ~networkManager() override;

private slots:
    void on_pushButton_2_clicked();
    void uploadFinished(int ticket, bool ok, int accepted, const QString &report);

private:
    Ui::networkManager *ui;
    QPointer<syncData> agent;
    const int session;
    QPointer<QMessageBox> resultBox;
    QString boxText;
    int uploadTicket = 0;

    Q_DISABLE_COPY(networkManager)
};

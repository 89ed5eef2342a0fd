#pragma once
// The server address dialog: shows the stored web-server address (without its password), saves an
// edited one (its password in the secret store) and starts an upload of the active session (its
// attendance, votes, questions and session rows) to it, or of every session ("send everything
// again"); a box that does not block says when the upload has ended and what each post did.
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
    void sendEverything();
    void uploadFinished(int ticket, bool ok, int accepted, const QString &report);

private:
    // Saves the address as shown, then uploads the session, or everything when asked.
    void connectTo(bool everything);
    Ui::networkManager *ui;
    QPointer<syncData> agent;
    const int session;
    QPointer<QMessageBox> resultBox;
    QString boxText;
    int uploadTicket = 0;

    Q_DISABLE_COPY(networkManager)
};

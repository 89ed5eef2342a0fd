#pragma once
// The server address dialog: shows the stored web-server address (without its password), saves an
// edited one (its password in the secret store) and starts an upload of the active session's attendance and votes to it; a box that
// does not block says when the upload has ended and how. Main thread only.

#include <QDialog>
#include <QPointer>

class QMessageBox;

namespace Ui {
class networkManager;
}

class networkManager : public QDialog
{
    Q_OBJECT
public:
    explicit networkManager(QWidget *parent = nullptr);
    ~networkManager() override;

private slots:
    void on_pushButton_2_clicked();
    void uploadFinished(int ticket, bool ok);

private:
    Ui::networkManager *ui;
    QPointer<QMessageBox> resultBox;
    QString boxText;
    int uploadTicket = 0;

    Q_DISABLE_COPY(networkManager)
};

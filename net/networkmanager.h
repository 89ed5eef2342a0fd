#pragma once
// The server address dialog: shows the stored web-server address, saves an edited one and starts
// an upload of the active session's attendance and votes to it. Main thread only.

#include <QDialog>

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

private:
    Ui::networkManager *ui;

    Q_DISABLE_COPY(networkManager)
};

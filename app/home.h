#pragma once
// The console's main window. Everything here runs on the main thread; receiver threads reach it
// only through queued signals.

#include <QMainWindow>

class QGridLayout;
class QLabel;
class QPainter;
class QPixmap;
class QTimer;

namespace Ui {
class home;
}

class home : public QMainWindow
{
    Q_OBJECT
public:
    explicit home(QWidget *parent = nullptr);
    ~home() override;

    QTimer *statusTimer = nullptr;

signals:
    void endIt();
    void closeAll();

private slots:
    void showSignalOnUi(int type, QString text);
    void sessionManager();
    void questionManager();
    void makeConnection();
    void on_commandLinkButton_clicked();
    void setServerAddress();
    void on_closeBtn_clicked();

private:
    QPixmap *canvas = nullptr;
    QPainter *canvasPainter = nullptr;
    int graphX = 0;
    QWidget *syncPopup = nullptr;
    QGridLayout *syncLayout = nullptr;
    QLabel *syncLabel = nullptr;
    int elapsedSeconds = 0;
    QTimer *countdownTimer = nullptr;
    int countdownTick = 0;
    Ui::home *ui;

    friend class HomeProbe;
};

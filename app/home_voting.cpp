// The operator's control of a poll: open and stop voting, the count-down, the next/previous
// question, handset-ID programming, the synchronisation popup, and what handsets send in
// (communication log, master remote, rejected votes). Main thread only.

#include "app/home.h"
#include "ui_home.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <memory>

#include "app/showmessage.h"
#include "app/state.h"
#include "link/connectionmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

QDateTime (*home::logClock)() = &QDateTime::currentDateTime;

namespace {

const char *const modeNames[] = {"A-F mode", "A-F multi-choice", "1-100 numerical mode", "average mode"};

// Standard output carries only a few fixed lines, each flushed at once.
void printLine(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

} // namespace

void home::on_pushButton_clicked()
{
    std::unique_ptr<showMessage> notice(new showMessage());
    if (!questionIsSelected) {
        QMessageBox box;
        box.setText("Error!\nyou are not allowed to start voting now.\nyou should select a question before start "
                    "voting...\nPlease select or make a question from 'question management' menu.");
        box.exec();
        return;
    }
    votingIsOpen = true;
    ui->pushButton_3->setEnabled(false);

    const QRadioButton *modeButtons[] = {ui->afsingle, ui->afmulti, ui->oneto100, ui->oneto100Avg};
    for (int mode = 0; mode < 4; ++mode) {
        if (modeButtons[mode]->isChecked()) {
            votingMode = mode;
            votingModeName = modeNames[mode];
            break;
        }
    }

    notice->showNotice("Voting is started!");
    for (connectionManager *link : receiverLinks) {
        if (!link->connected)
            continue;
        link->sendOpenVoting(votingMode);
        QThread::msleep(200);
    }
    handsetService->sendToHandsets(currentQuestionText.toUtf8(), server::Question);
    notice->showNotice("Voting started!");
}

void home::on_pushButton_2_clicked()
{
    std::unique_ptr<showMessage> notice(new showMessage());
    elapsedSeconds = 0;
    ui->pushButton_3->setEnabled(true);
    votingIsOpen = false;
    for (connectionManager *link : receiverLinks)
        if (link->connected)
            link->sendStopVoting();
    notice->showNotice("Voting stopped!");
    notice.reset();

    syncDataWithServer();
    syncAgent->sendQuestionsToserver(currentQuestionID, currentSessionID);
    handsetService->sendToHandsets("close", server::CloseVoting);
}

void home::syncDataWithServer()
{
    auto *syncNoticeTimer = new QTimer(this);
    connect(syncNoticeTimer, &QTimer::timeout, syncPopup, &QWidget::close);
    connect(syncNoticeTimer, &QTimer::timeout, syncNoticeTimer, &QTimer::stop);
    // Each stop makes its own timer; it goes once it has done its one job.
    connect(syncNoticeTimer, &QTimer::timeout, syncNoticeTimer, &QObject::deleteLater);

    syncLabel->setText("Syncing...");
    syncLabel->setAlignment(Qt::AlignCenter);
    syncLayout->addWidget(syncLabel);
    const QRect desktop = QApplication::desktop()->geometry();
    syncPopup->setGeometry(desktop.width() - 200, desktop.height() - 200, 200, 200);
    syncPopup->setStyleSheet("background-color:#fef;");
    syncPopup->setLayout(syncLayout);
    syncPopup->show();

    const bool synced = syncAgent->sendVotersList();
    syncLabel->setText(synced ? "Data synced" : "Syncying failed!");
    syncNoticeTimer->start(3000);
    syncAgent->sendQuestionsToserver(currentQuestionID, currentSessionID);
}

void home::on_pushButton_3_clicked()
{
    // Through the receiver detected for that number's range, whichever slot it is in.
    statusBar()->showMessage(connectionManager::programHandset(ui->spinBox->value()), 10000);
}

void home::activateVotingCounter()
{
    if (countdownTimer) {
        // Later, not now: this may run inside the old timer's own timeout (during an upload).
        countdownTimer->stop();
        countdownTimer->deleteLater();
    }
    countdownTimer = new QTimer(this);
    connect(countdownTimer, &QTimer::timeout, this, &home::setVotingCounter);
    countdownTimer->start(1000);
    countdownTick = 0;
    on_pushButton_2_clicked();
    on_pushButton_clicked();
}

void home::setVotingCounter()
{
    const int remaining = currentValidityTime - countdownTick;
    ui->countDown->setStyleSheet(remaining <= 30 ? "background-color:red;color:white"
                                                 : "background-color:green;color:white");
    ui->countDown->setText(QString::number(remaining) + " seconds");
    ++countdownTick;
    if (countdownTick < currentValidityTime)
        return;
    countdownTimer->stop();
    ui->countDown->setStyleSheet("background-color:#f0f0f0;");
    ui->countDown->setText(QString());
    on_pushButton_2_clicked();
}

void home::changeModeStatus(int mode)
{
    QRadioButton *modeButtons[] = {ui->afsingle, ui->afmulti, ui->oneto100, ui->oneto100Avg};
    if (mode >= 0 && mode < 4)
        modeButtons[mode]->setChecked(true);
}

void home::questionUp(bool dir)
{
    std::unique_ptr<showMessage> notice(new showMessage());
    if (voteStore->activateQuestion(dir ? currentQuestionID + 1 : currentQuestionID - 1))
        notice->showNotice("Question #" + QString::number(currentQuestionID) + ",\n " + currentQuestionText +
                           " \nhas been activated");
    else
        notice->showNotice("no questions available!");
}

void home::recieveRemoteCommand(int handset, int value, int mode)
{
    const QDateTime now = logClock();
    const QDate date = now.date();
    const QTime time = now.time();
    const QString at = " at: " + QString::number(date.year()) + "-" + QString::number(date.month()) + "-" +
                       QString::number(date.day()) + " " + QString::number(time.hour()) + ":" +
                       QString::number(time.minute()) + ":" + QString::number(time.second());
    if (handset != 0)
        ui->communicationLog->append(QString::number(handset) + " -> " + QString::number(value) + " in mode " +
                                     QString::number(mode) + at);
    else
        ui->communicationLog->append("Master: -> " + QString::number(value) + at);
    ++commandsThisTick;
}

void home::masterCommand(int key)
{
    static const char *const names[] = {"Up", "OK", "power", "chart", "voters list", "play/pause",
                                        "Stop", "Down", "send report", "Question Mark", "F1", "F2"};
    if (key < 0 || key > 11)
        return;
    if (key != 6)
        printLine(names[key]);
    switch (key) {
    case 0:
        questionUp(true);
        break;
    case 2:
        emit closeAll();
        break;
    case 3:
        showVotingStatistics();
        break;
    case 4:
        showSubmitedPeople();
        break;
    case 5:
        on_pushButton_clicked();
        break;
    case 6:
        on_pushButton_2_clicked();
        printLine(names[key]);
        break;
    case 7:
        questionUp(false);
        break;
    case 8:
        questionManager();
        break;
    default:
        break;
    }
}

void home::illegalVote(int handset, int value)
{
    Q_UNUSED(value)
    qDebug().noquote() << "voter's " + QString::number(handset) + " vote is not acceptable";
}

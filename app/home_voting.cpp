// The window's side of a poll: its buttons, the count-down label, the notices and the
// synchronisation popup, painted from what the poll controller reports (app/pollcontroller.h owns
// the poll itself); the next/previous question, handset-ID programming, and what handsets send in
// (communication log, master remote, rejected votes). Main thread only.

#include "app/home.h"
#include "ui_home.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <memory>

#include "app/activation.h"
#include "app/showmessage.h"
#include "app/state.h"
#include "app/wiring.h"
#include "link/connectionmanager.h"
#include "net/server.h"
#include "net/syncdata.h"
#include "store/database.h"

QDateTime (*home::logClock)() = &QDateTime::currentDateTime;

namespace {

const char *const noQuestionText = "No question is active.\nSelect one in 'question management' first.";

// Standard output carries only a few fixed lines, each flushed at once.
void printLine(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

} // namespace

void home::refuse(const QString &text)
{
    qInfo().noquote() << "Refused: " + QString(text).replace('\n', ' ');
    showNotice(text);
}

void home::showNotice(const QString &text)
{
    showMessage notice;
    notice.showNotice(text);
}

void home::on_pushButton_clicked()
{
    pollControl->open();
}

void home::on_pushButton_2_clicked()
{
    pollControl->stop();
}

void home::showPollState(pollController::State state)
{
    // The opening popup lives on by itself once the poll has left Opening.
    if (state != PollState::Opening) {
        delete openingNotice;
        openingNotice = nullptr;
    }
    // Handset numbers are programmed only while no poll runs.
    if (state == PollState::Opening)
        ui->pushButton_3->setEnabled(false);
    else if (state == PollState::Idle)
        ui->pushButton_3->setEnabled(true);
    if (state == PollState::Stopping)
        elapsedSeconds = 0;
}

void home::showPollNotice(const QString &text)
{
    if (pollControl->state() != PollState::Opening) {
        showNotice(text);
        return;
    }
    if (!openingNotice)
        openingNotice = new showMessage(this);
    openingNotice->showNotice(text);
}

void home::stopPollForClosing()
{
    pollControl->stopForClosing();
}

void home::syncDataWithServer()
{
    pollControl->upload();
}

void home::showSyncPopup()
{
    if (!syncPopupTimer) {
        syncPopupTimer = new QTimer(this);
        syncPopupTimer->setSingleShot(true);
        connect(syncPopupTimer, &QTimer::timeout, syncPopup, &QWidget::close);
        syncLabel->setAlignment(Qt::AlignCenter);
        syncLayout->addWidget(syncLabel);
        syncPopup->setStyleSheet("background-color:#fef;");
        syncPopup->setLayout(syncLayout);
    }
    syncPopupTimer->stop();
    syncLabel->setText("Syncing...");
    const QRect desktop = QApplication::desktop()->geometry();
    syncPopup->setGeometry(desktop.width() - 200, desktop.height() - 200, 200, 200);
    syncPopup->show();
}

void home::uploadEnded(bool ok)
{
    syncLabel->setText(ok ? "Data synced" : "Syncying failed!");
    syncPopupTimer->start(3000);
}

void home::on_pushButton_3_clicked()
{
    // Through the receiver detected for that number's range, whichever slot it is in. Said in a
    // notice and the log: a status bar would take its height from the fixed window and cut "Close".
    const QString result = connectionManager::programHandset(receiverList(), ui->spinBox->value());
    qInfo().noquote() << result;
    showMessage notice;
    // The operator often programs one handset after another: the number and "Change" stay free.
    notice.keepClearOf(ui->layoutWidget);
    notice.showNotice(result);
}

void home::activateVotingCounter()
{
    pollControl->openWithCountdown();
}

void home::editorActivatedQuestion()
{
    pollControl->questionActivated();
}

void home::setVotingCounter()
{
    pollControl->countdownStep();
}

void home::showCountdown(int remaining)
{
    ui->countDown->setStyleSheet(remaining <= 30 ? "background-color:red;color:white"
                                                 : "background-color:green;color:white");
    ui->countDown->setText(QString::number(remaining) + " seconds");
}

void home::clearCountdown(const QString &text)
{
    ui->countDown->setStyleSheet("background-color:#f0f0f0;");
    ui->countDown->setText(text);
}

void home::changeModeStatus(int mode)
{
    QRadioButton *modeButtons[] = {ui->afsingle, ui->afmulti, ui->oneto100, ui->oneto100Avg};
    if (mode >= 0 && mode < 4)
        modeButtons[mode]->setChecked(true);
}

bool home::activateFirstQuestion()
{
    for (int question : database::questionNumbers(currentSessionID))
        if (activateStoredQuestion(question))
            return true;
    return false;
}

void home::questionUp(bool dir)
{
    if (!pollControl->questionChangeAllowed())
        return;
    // A store that cannot be read would leave presses counting for the old question unnoticed.
    const QString unreadable = voteStore->readProblem();
    if (!unreadable.isEmpty()) {
        refuse("The question cannot be read: " + unreadable + ".\nThe active question stays as it is.");
        return;
    }
    bool activated = false;
    if (!questionIsSelected)
        activated = dir && activateFirstQuestion();
    else
        activated = activateStoredQuestion(dir ? currentQuestionID + 1 : currentQuestionID - 1);
    showMessage notice;
    if (activated) {
        changeModeStatus(currentQuestionMode); // the mode buttons follow every activation
        notice.showNotice("Question #" + QString::number(currentQuestionID) + ",\n " + currentQuestionText +
                          " \nhas been activated");
    } else {
        notice.showNotice("no questions available!");
    }
}

void home::recieveRemoteCommand(int handset, int value, int mode)
{
    const QDateTime now = logClock();
    const QDate date = now.date();
    const QTime time = now.time();
    const QString at = " at: " + QString::number(date.year()) + "-" + QString::number(date.month()) + "-" +
                       QString::number(date.day()) + " " + QString::number(time.hour()) + ":" +
                       QString::number(time.minute()) + ":" + QString::number(time.second());
    if (handset != 0) {
        // Said as the store will take it: refused, kept apart as after the poll, or counted.
        const ActiveQuestion poll = pollQuestion();
        const QString refusal = poll.poll == 0 ? QString() : database::pressRefusal(value, poll);
        QString verdict = " in mode " + QString::number(mode);
        if (poll.poll == 0)
            verdict = " after the poll";
        else if (!refusal.isEmpty())
            verdict = " refused: " + refusal;
        appendToLog(QString::number(handset) + " -> " + QString::number(value) + verdict + at);
    } else
        appendToLog("Master: -> " + QString::number(value) + at);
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
    // Open and Stop, as the buttons do; the name of Stop is printed once it has run.
    if (pollControl->masterKey(key)) {
        if (key == 6)
            printLine(names[key]);
        return;
    }
    switch (key) {
    case 0:
        questionUp(true);
        break;
    case 2:
        emit closeAll();
        break;
    case 3:
        showChartFromRemote();
        break;
    case 4:
        if (questionIsSelected)
            showSubmitedPeople();
        else
            refuse(noQuestionText); // nobody at the keyboard may be there to dismiss a box
        break;
    case 7:
        questionUp(false);
        break;
    case 8:
        questionManager();
        break;
    case 10:
        togglePresenterResults();
        break;
    default:
        break;
    }
}

void home::showChartFromRemote()
{
    // The chart says "no data" in a box; nobody at the keyboard may be there to dismiss it.
    if (!questionIsSelected) {
        refuse(noQuestionText);
        return;
    }
    int sessionVoters = -1;
    int questionVoters = -1;
    database::countVoters(currentSessionID, sessionVoters, currentQuestionID, questionVoters);
    if (questionVoters < 0)
        refuse("The votes cannot be read now: " + voteStore->readProblem() + ".");
    else if (questionVoters == 0)
        refuse("No votes to show yet.");
    else
        showVotingStatistics();
}

void home::illegalVote(int handset, int value, const QString &reason)
{
    qDebug().noquote() << "voter's " + QString::number(handset) + " vote " + QString::number(value) +
                              " is not acceptable: " + reason;
}

void home::lateVote(int handset, int value)
{
    // A network vote after the poll never reaches the poll's log line: the handset was told "closed".
    const QDateTime now = logClock();
    appendToLog(QString::number(handset) + " -> " + QString::number(value) + " after the poll at: " +
                now.toString("yyyy-M-d H:m:s"));
    ++commandsThisTick;
}

#include "dialogs/drawvotingstatistics.h"
#include "ui_drawvotingstatistics.h"

#include <QDebug>
#include <QMessageBox>
#include <QTextStream>
#include <QVariant>
#include <algorithm>

#include "app/state.h"
#include "net/server.h"
#include "store/database.h"

namespace {

const QColor background(0, 0, 50);
const QColor barColour(255, 200, 120);

void printLine(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

// A stored cell as a whole number. Text, fractions, null and values beyond 64 bits are none, so
// no stored value can pick a counter by accident.
bool wholeNumber(const QVariant &cell, qlonglong &number)
{
    bool ok = false;
    number = cell.toString().toLongLong(&ok);
    return ok;
}

} // namespace

drawVotingStatistics::drawVotingStatistics(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::drawVotingStatistics)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowTitle("Statistics");

    w = ui->graph->width();
    h = ui->graph->height();
    chartPixmap = QPixmap(w, h);
    chartPainter.begin(&chartPixmap);

    updatedrawing();
}

drawVotingStatistics::~drawVotingStatistics()
{
    delete ui;
}

void drawVotingStatistics::updatedrawing()
{
    QMessageBox box;

    QVector<QPair<QVariant, QVariant>> votes;
    database::questionVotes(currentSessionID, currentQuestionID, votes);

    // Averages have no bars.
    if (currentQuestionMode > 2)
        return;
    const int n = currentChoiceCount;
    if (n <= 0) {
        printLine("Divide by zero exception!");
        return;
    }
    const int u = int(w / (2 * qint64(n)));
    const bool numerical = currentQuestionMode == 2;

    // Every vote of the question counts in r; only values that have a counter light a bar.
    std::fill(std::begin(voteCounts), std::end(voteCounts), 0);
    int r = 0;
    for (const auto &vote : qAsConst(votes)) {
        ++r;
        qlonglong mode = 0;
        if (wholeNumber(vote.first, mode) && mode == 3)
            continue;
        qlonglong value = 0;
        if (wholeNumber(vote.second, value) && value >= 0 && value < counterCount)
            ++voteCounts[value];
    }

    // Letters count from value 0, numbers from value 1. The list ends at the last value that has a
    // counter: a count the chart does not keep is not sent as a zero.
    QString list;
    const int last = qMin(n, counterCount - 1);
    for (int value = numerical ? 1 : 0; value <= last; ++value)
        list += QString::number(voteCounts[value]) + "@";
    qDebug().noquote() << list;

    auto *service = new server(this);
    service->sendToHandsets(list.toUtf8(), server::Statistics);
    delete service;

    chartPainter.fillRect(0, 0, w, h, background);
    chartPainter.setPen(QPen(Qt::white, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));

    if (r == 0) {
        box.setText("oops!\nThere is no data to be shown at this moment.\nyou might have not enabled voting or the "
                    "voting is yet to be done.");
        box.exec();
        printLine("no vote exists!");
        return;
    }

    const int bars = qMin(n, numerical ? counterCount - 1 : counterCount);
    for (int t = 1; t <= bars; ++t) {
        const int k = t - 1;
        const int c = voteCounts[numerical ? t : t - 1];
        chartPainter.drawLine(20, h - 30, w - 20, h - 30);
        const int x = 20 + int(qint64(w - 20) * k / n);
        const double rise = 0.8 * h * c / r;
        chartPainter.fillRect(QRectF(x, h - 35 - rise, u, 5 + rise), barColour);

        const QString label = numerical ? QString::number(t) : QString(QChar(96 + t));
        chartPainter.drawText(QPoint(x + u / 2, h - 10), label);

        const int top = int(h - 50 - rise);
        const QString share = QString::number(100 * qint64(c) / r) + "% (" + QString::number(c) + "/" +
                              QString::number(r) + ")";
        chartPainter.drawText(QRect(QPoint(x, top), QPoint(x + u - 1, top + 14)), Qt::AlignCenter, share);
    }

    ui->graph->setPixmap(chartPixmap);
}

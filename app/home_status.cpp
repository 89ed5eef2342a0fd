// The live status panel: once a second, the presses of the last second as a title and a
// scrolling graph, and a band saying whether voting runs, for how long, and on what.

#include "app/home.h"
#include "ui_home.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>

#include "app/state.h"
#include "net/syncdata.h"
#include "store/questionset.h"

namespace {

QPen statusPen(const QColor &colour, int width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(colour), width, style, Qt::SquareCap, Qt::BevelJoin);
}

const QColor background(0, 0, 50);
const QColor openBand(0, 0, 100);
const QColor closedBand(50, 0, 0);

} // namespace

void home::resetGraph()
{
    const int H = canvasHeight, W = canvasWidth, M = graphMargin, B = statusBandHeight;
    graphX = M;
    canvasPainter->fillRect(0, 0, W, H, background);
    canvasPainter->setPen(statusPen(QColor(255, 255, 255), 1, Qt::DashLine));
    canvasPainter->drawLine(M, H - B - 50, W - M, H - B - 50);
    canvasPainter->drawText(M, H - B - 52, "10 votes");
    canvasPainter->drawLine(M, H - B - 100, W - M, H - B - 100);
    canvasPainter->drawText(M, H - B - 102, "20 votes");
}

bool home::paintCanvas(const QRect &area)
{
    // Until the first tick has drawn it, the canvas holds nothing worth showing.
    if (!canvas || graphX == graphMargin)
        return false;
    QPainter painter(ui->graph);
    painter.drawPixmap(area, *canvas, area);
    return true;
}

void home::drawStatistics()
{
    const int H = canvasHeight, W = canvasWidth, M = graphMargin, B = statusBandHeight;
    const QPen openPen = statusPen(QColor(0, 255, 100), 2);

    // An idle console repaints a few pixels a second, not the whole window: the title only when it
    // changes, the canvas where it was drawn on.
    const QString title = "Device resource usage: " + QString::number(commandsThisTick % 100) + "%";
    if (ui->resourceMonitor->title() != title)
        ui->resourceMonitor->setTitle(title);

    // The pen left from the last tick draws this segment: green while voting runs, red-pink otherwise.
    const double y = H - B - 5.0 * commandsThisTick;
    bool reset = false;
    QRect changed;
    if (graphX != M) {
        canvasPainter->drawLine(graphPrevPoint, QPointF(graphX, y));
        changed = QRectF(graphPrevPoint, QPointF(graphX, y)).normalized().toAlignedRect().adjusted(-3, -3, 3, 3);
        if (graphX > W - M) {
            resetGraph();
            reset = true;
        }
    } else {
        resetGraph();
        reset = true;
    }
    graphPrevPoint = QPointF(graphX, y);
    graphX += 4;

    // Stays until everything is uploaded; the whole line is in the tooltip when it is cut.
    const QString upload = "upload: " + syncAgent->statusText();
    const QString band = QString("%1|%2|%3|%4|%5|%6|%7|%8")
                             .arg(votingIsOpen ? QString::number(elapsedSeconds) + "/" + QString::number(countdownLeft)
                                               : QString("closed"),
                                  votingModeName,
                                  currentSessionTitle, questionIsSelected ? currentQuestionText : QString(),
                                  questionIsSelected ? currentQuestionModeName : QString(),
                                  syncData::displayAddress(serverAddress), upload)
                             .arg(questionIsSelected);
    // The band also sets the pen of the next segment, which a reset of the graph has changed.
    if (!reset && !votingIsOpen && band == shownBand) {
        ui->graph->update(changed);
        commandsThisTick = 0;
        return;
    }
    shownBand = band;
    changed = reset ? QRect(0, 0, W, H) : changed.united(QRect(0, H - B, W, B));
    ui->graph->update(changed);

    if (votingIsOpen) {
        canvasPainter->fillRect(0, H - B, W, B, openBand);
        canvasPainter->setPen(openPen);
        if (blinkPhase % 2 == 0) {
            canvasPainter->setPen(statusPen(Qt::white, 4));
            blinkPhase = 0;
        }
        const int hours = (elapsedSeconds / 3600) % 24;
        const int minutes = (elapsedSeconds / 60) % 60;
        const int seconds = elapsedSeconds % 60;
        canvasPainter->drawText(M, H - 3 * B / 4,
                                "Voting is active in " + votingModeName + "     elapsed time: " +
                                    QString::number(hours) + ":" + QString::number(minutes) + ":" +
                                    QString::number(seconds) +
                                    (countdownLeft >= 0 ? "     time left: " + questionSet::countDownText(countdownLeft) : QString()));
        canvasPainter->setPen(openPen);
        ++blinkPhase;
        ++elapsedSeconds;
    } else {
        canvasPainter->fillRect(0, H - B, W, B, closedBand);
        canvasPainter->setPen(statusPen(QColor(255, 0, 100), 2));
        canvasPainter->drawText(M, H - 3 * B / 4, "Voting is not active ");
    }

    canvasPainter->drawText(M, H - B / 2, "session title: " + currentSessionTitle);
    if (questionIsSelected) {
        canvasPainter->drawText(M, H - B / 2 + 20, "question title: " + currentQuestionText);
        canvasPainter->drawText(M, H - B / 2 + 35, "mode: " + currentQuestionModeName);
    }
    canvasPainter->drawText(W / 2 + M + 20, H - 3 * B / 4, "server: " + syncData::displayAddress(serverAddress));
    canvasPainter->drawText(W / 2 + M + 20, H - B / 2,
                            canvasPainter->fontMetrics().elidedText(upload, Qt::ElideRight, W / 2 - M - 30));
    ui->graph->setToolTip(upload);
    commandsThisTick = 0;
}

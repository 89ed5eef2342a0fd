#pragma once
// The statistics chart: one bar per choice of the current question with its share of the stored
// votes, drawn once when the window opens, and the per-choice counts sent to the network
// handsets at the same moment. Main thread only.

#include <QDialog>
#include <QPainter>
#include <QPixmap>

namespace Ui {
class drawVotingStatistics;
}

class drawVotingStatistics : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(drawVotingStatistics)
public:
    explicit drawVotingStatistics(QWidget *parent = nullptr);
    ~drawVotingStatistics() override;

    // Counters exist for vote values 0 to counterCount - 1.
    static constexpr int counterCount = 100;

public slots:
    void updatedrawing();

private:
    Ui::drawVotingStatistics *ui;
    int voteCounts[counterCount] = {};
    int w = 0;
    int h = 0;
    // Declared before its painter, which therefore ends first.
    QPixmap chartPixmap;
    QPainter chartPainter;
};

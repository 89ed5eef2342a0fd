#pragma once
// The who-voted panel: a banner across the top of the desktop that lights the handsets which
// have answered the current question, paging through the numbers 50 at a time, and a small
// window with the voter counts. Main thread only.

#include <QDialog>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QSize>

class QLabel;
class QTimer;

namespace Ui {
class submittedPeople;
}

class submittedPeople : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(submittedPeople)
public:
    explicit submittedPeople(QWidget *parent = nullptr);
    ~submittedPeople() override;

    struct Placement {
        QRect banner;  // the handset grid, top-left of the desktop
        QRect caption; // the line under the grid: votes so far and the page shown
        QRect summary; // the counts window at its form size, under the caption at the right
        QSize cell;    // one of the grid's 5 x 10 cells
    };
    // Where the two windows go on a desktop of the given size.
    static Placement placementFor(const QSize &desktop);

public slots:
    // Repaints both windows from the store and the console's current question.
    void update();
    void on_pushButton_clicked();
    void nextPage();
    // Runs update() once, after the presses already waiting in the event queue are handled: a
    // burst of presses costs one repaint, not one each.
    void scheduleUpdate();

private:
    void choosePages(const QList<int> &questionVoters);
    void keepOffPresenterView();

    Ui::submittedPeople *ui;
    QList<int> pages {0}; // first numbers of the pages shown in turn
    int pageStart = 0;
    int highestVoter = 0;
    int sessionVoters = 0;
    int questionVoters = 0;
    int W = 0;
    int H = 0;
    QSize cell;
    int graphWidth = 0;
    int graphHeight = 0;
    // Each image is declared before its painter, which therefore ends first.
    QPixmap summaryPixmap;
    QPainter summaryPainter;
    QPixmap gridPixmap;
    QPainter gridPainter;
    QWidget *bannerWindow = nullptr;
    QLabel *bannerLabel = nullptr;
    QLabel *captionLabel = nullptr;
    QTimer *pageTimer = nullptr;
    bool repaintPending = false;
};

#pragma once
// The presenter view: the active question's results for a projector, following the voting.
// Reads the store only (never sends to handsets); repaints at most a few times a second however
// fast presses arrive. Main thread only.

#include <QTimer>
#include <QVector>
#include <QWidget>

#include "store/results.h"

class QAction;

class presenterView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(presenterView)
public:
    explicit presenterView(QWidget *parent = nullptr);

    struct Bar {
        QString label;
        QString text;
        qint64 votes = 0;
        int percent = 0;
    };
    // What the view shows, read from the store.
    struct Model {
        bool hasQuestion = false;
        int question = 0;
        QString text;
        int mode = 0;
        QVector<Bar> bars;      // choices (then "other") or the ten bins (then "other"); none in average mode
        qint64 votes = 0;       // every stored vote of the question
        qint64 expected = 0;    // participants registered in the session; 0 when none are
        qint64 numbers = 0;     // votes that enter mean and median
        double mean = 0;
        double median = 0;
    };
    static Model buildModel(const results::Question &question, const QVector<results::StoredValue> &values,
                            qint64 expected);

    const Model &model() const { return shown; }
    bool resultsHidden() const { return hidden; }
    // The last read of the store failed; the figures shown are the last good ones.
    bool storeIsBusy() const { return storeBusy; }
    int refreshCount() const { return refreshes; }
    // Pixel sizes of the last paint's fonts, to check them against what a back row can read.
    struct Sizes {
        int question = 0;
        int rows = 0;
    };
    Sizes lastSizes() const { return sizes; }
    bool savePicture(const QString &file);

    // The smallest time between two reads of the store while votes arrive.
    static constexpr int refreshInterval = 250;

public slots:
    // Reads the store at the next refresh time; any number of calls before then cost one read.
    void scheduleRefresh();
    void refresh();
    void toggleResults();
    void toggleFullScreen();
    void savePictureAs();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void checkQuestion();
    void placeOnScreen();
    void rememberPlace();
    void paintBars(QPainter &painter, const QRectF &area, double unit);
    void paintAverage(QPainter &painter, const QRectF &area, double unit);

    Model shown;
    bool hidden = false;
    bool storeBusy = false;
    Sizes sizes;
    int refreshes = 0;
    int shownSession = -1;
    int shownQuestion = -1;
    bool shownSelected = false;
    int shownCountdown = -1; // the count-down as last painted
    QTimer refreshTimer;
    QTimer questionTimer;
};

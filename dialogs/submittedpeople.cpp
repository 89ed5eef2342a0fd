#include "dialogs/submittedpeople.h"
#include "ui_submittedpeople.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "app/state.h"
#include "store/database.h"
#include "store/reads.h"

namespace {

const QColor backdrop(220, 215, 255);
const QColor evenRow(255, 220, 240);
const QColor oddRow(255, 240, 220);
const QColor lit(0, 100, 189);

QPen gridPen(const QColor &colour)
{
    return QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

submittedPeople::submittedPeople(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::submittedPeople)
{
    ui->setupUi(this);
    resize(961, 306);
    setStyleSheet("background-color:#efefff");
    pageStart = 0;
    setWindowFlags(Qt::FramelessWindowHint);
    // Neither window may keep the program running once the console's own window is closed: the
    // banner stays on top and has no button of its own.
    setAttribute(Qt::WA_QuitOnClose, false);

    const Placement placement = placementFor(QApplication::desktop()->geometry().size());
    W = placement.banner.width();
    H = placement.banner.height();
    cell = placement.cell;
    setGeometry(placement.summary);

    graphWidth = ui->graph->width();
    graphHeight = ui->graph->height();
    summaryPixmap = QPixmap(graphWidth, graphHeight);
    summaryPainter.begin(&summaryPixmap);
    gridPixmap = QPixmap(W, H);
    gridPainter.begin(&gridPixmap);

    bannerWindow = new QWidget();
    bannerWindow->setObjectName("bannerWindow");
    bannerWindow->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    bannerWindow->setStyleSheet("background-color:#fef;");
    bannerWindow->setAttribute(Qt::WA_QuitOnClose, false);
    bannerWindow->setGeometry(placement.banner.united(placement.caption));
    auto *layout = new QGridLayout(bannerWindow);
    // The grid and its caption fill the window: any margin would make the layout grow the window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bannerLabel = new QLabel();
    layout->addWidget(bannerLabel, 0, 0, Qt::AlignCenter);
    captionLabel = new QLabel();
    captionLabel->setObjectName("bannerCaption");
    captionLabel->setAlignment(Qt::AlignCenter);
    captionLabel->setFixedHeight(placement.caption.height());
    QFont captionFont = captionLabel->font();
    captionFont.setPixelSize(placement.caption.height() * 3 / 5);
    captionFont.setBold(true);
    captionLabel->setFont(captionFont);
    layout->addWidget(captionLabel, 1, 0);
    bannerWindow->show();

    pageTimer = new QTimer(this);
    pageTimer->start(3000);
    connect(pageTimer, &QTimer::timeout, this, &submittedPeople::nextPage);

    update();
}

submittedPeople::~submittedPeople()
{
    bannerWindow->close();
    bannerWindow->deleteLater();
    delete ui;
}

submittedPeople::Placement submittedPeople::placementFor(const QSize &desktop)
{
    const int width = int(desktop.width() * 0.99);
    const int height = desktop.height() / 4;
    // The counts window goes below the banner, not inside it: there it would hide grid cells, and
    // on a desktop under 1600 pixels high it would start above the screen, its Close button with it.
    const QRect caption(0, height, width, qMax(24, height / 6));
    const QSize form(961, 306);
    const QRect summary(QPoint(qMax(0, width - form.width()), caption.bottom() + 1), form);
    return {QRect(0, 0, width, height), caption, summary, QSize(width / 10, height / 5)};
}

void submittedPeople::update()
{
    QList<int> voters;
    database::listVoters(currentSessionID, currentQuestionID, voters);
    database::countVoters(currentSessionID, sessionVoters, currentQuestionID, questionVoters);
    choosePages(voters);
    keepOffPresenterView();

    summaryPainter.fillRect(summaryPixmap.rect(), backdrop);
    gridPainter.fillRect(gridPixmap.rect(), backdrop);

    QFont gridFont = gridPainter.font();
    gridFont.setPointSize(24);
    gridPainter.setFont(gridFont);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 10; ++column) {
            const QRect place(QPoint(column * cell.width(), row * cell.height()), cell);
            gridPainter.fillRect(place, row % 2 == 0 ? evenRow : oddRow);
            // Wide: the last page of a voter number near the int limit runs past it.
            const qint64 number = qint64(pageStart) + 10 * row + column;
            if (number != 0)
                gridPainter.drawText(place, Qt::AlignCenter, QString::number(number));
        }
    }

    gridPainter.setPen(gridPen(Qt::white));
    highestVoter = 0;
    for (const int voter : voters) {
        highestVoter = qMax(highestVoter, voter);
        if (voter < pageStart || qint64(voter) > qint64(pageStart) + 49)
            continue;
        const QRect place(QPoint((voter % 10) * cell.width(), (voter / 10 % 5) * cell.height()), cell);
        gridPainter.fillRect(place, lit);
        gridPainter.drawText(place, Qt::AlignCenter, QString::number(voter));
    }
    gridPainter.setPen(gridPen(Qt::black));

    QFont summaryFont = summaryPainter.font();
    summaryFont.setPointSize(18);
    summaryFont.setWeight(75);
    summaryPainter.setFont(summaryFont);
    const int half = graphHeight / 2;
    summaryPainter.drawText(QRect(0, 0, graphWidth, half), Qt::AlignCenter,
                            "There are " + QString::number(sessionVoters) + " voters who voted for this question.");
    summaryPainter.drawText(QRect(0, half, graphWidth, half), Qt::AlignCenter,
                            " And there are " + QString::number(questionVoters) +
                                " voters who votes for question no " + QString::number(currentQuestionID) + ".");

    ui->graph->setPixmap(summaryPixmap);
    bannerLabel->setPixmap(gridPixmap);

    const qint64 expected = consoleReads::expectedVoters(currentSessionID);
    // Names only where the operator asked for them (never in an anonymous session).
    QStringList missing;
    QString ignored;
    consoleReads::notYetVoted(currentSessionID, currentQuestionID, missing, ignored);
    const int shown = 8;
    const QString notYet = missing.isEmpty() ? QString()
                           : "      not yet voted: " + QStringList(missing.mid(0, shown)).join(", ") +
                                 (missing.size() > shown ? QString(" and %1 more").arg(missing.size() - shown) : QString());
    captionLabel->setText(QString("%1%2 voted      page %3 of %4%5")
                              .arg(questionVoters)
                              .arg(expected > 0 ? " of " + QString::number(expected) : QString())
                              .arg(pages.indexOf(pageStart) + 1)
                              .arg(pages.size())
                              .arg(notYet));
}

void submittedPeople::on_pushButton_clicked()
{
    bannerWindow->close();
    pageTimer->stop();
    deleteLater();
    close();
}

void submittedPeople::nextPage()
{
    const int at = pages.indexOf(pageStart);
    pageStart = pages.value(at + 1 < pages.size() ? at + 1 : 0, 0);
    update();
}

void submittedPeople::choosePages(const QList<int> &questionVoters)
{
    // Only pages that hold a handset voting in this session: a hall using 1-20 and 400-420 sees
    // two pages, not nine. A failed read keeps the pages known so far.
    QVector<qint64> voters;
    QString error;
    if (consoleReads::sessionVoters(currentSessionID, voters, error)) {
        for (int voter : questionVoters)
            voters << voter;
        pages.clear();
        for (qint64 voter : qAsConst(voters)) {
            const int page = voter > 0 && voter <= std::numeric_limits<int>::max() ? int(voter / 50 * 50) : 0;
            if (!pages.contains(page))
                pages << page;
        }
        std::sort(pages.begin(), pages.end());
    }
    if (pages.isEmpty())
        pages << 0;
    if (!pages.contains(pageStart))
        pageStart = pages.first();
}

void submittedPeople::keepOffPresenterView()
{
    // The banner stays on top of the console's windows, but never over the presenter view.
    bool covers = false;
    for (QWidget *widget : QApplication::topLevelWidgets())
        covers = covers || (widget->objectName() == "presenterView" && widget->isVisible() &&
                            widget->frameGeometry().intersects(bannerWindow->frameGeometry()));
    const bool onTop = bannerWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (covers == onTop) {
        bannerWindow->setWindowFlag(Qt::WindowStaysOnTopHint, !covers);
        bannerWindow->show();
        if (covers)
            bannerWindow->lower();
    }
}

void submittedPeople::scheduleUpdate()
{
    if (repaintPending)
        return;
    repaintPending = true;
    // Posted behind the presses already queued, so it cannot be starved by a steady stream.
    QTimer::singleShot(0, this, [this] {
        repaintPending = false;
        update();
    });
}

/*
 * Draws a projector view of the active question: its title, a status line, then either a bar per
 * choice or per ten-wide bin with percent and count, or mean, median and answer count. refresh
 * reads the question, its stored values and the participant count through consoleReads, turns them
 * into a Model with buildModel and keeps it in shown; paintEvent draws only shown, sized from the
 * window height. A single-shot refreshTimer gathers scheduleRefresh calls, and questionTimer polls
 * the global session, question and countdown once a second. Window geometry is saved to
 * appSettings on move or resize and restored by placeOnScreen.
 */
#include "dialogs/presenterview.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <algorithm>

#include "app/state.h"
#include "store/database.h"
#include "store/reads.h"

namespace {

const QColor background(0, 0, 50);
const QColor barColour(255, 200, 120);
const QColor ink(Qt::white);
const QColor faint(170, 170, 210);

// One decimal, e.g. 3.14159 gives "3.1".
QString decimal(double value)
{
    return QString::number(value, 'f', 1);
}

// The middle of the whole-number votes, from values sorted ascending with their counts.
double median(const QVector<QPair<qint64, qint64>> &sorted, qint64 total)
{
    // Without counted numbers the median is 0.
    if (total <= 0)
        return 0;
    // Walks the runs of equal values to the value at a position that counts repeats, e.g. in
    // {(2,1),(5,2),(9,1)} position 2 is 5.
    auto at = [&sorted](qint64 index) {
        for (const auto &entry : sorted) {
            if (index < entry.second)
                return double(entry.first);
            index -= entry.second;
        }
        return 0.0;
    };
    // Odd total: the middle value; even total: the mean of the two middle ones, e.g.
    // {(2,1),(5,2),(9,1)} with total 4 gives (5 + 5) / 2 = 5.
    return total % 2 ? at(total / 2) : (at(total / 2 - 1) + at(total / 2)) / 2;
}

QFont sized(const QFont &base, double pixels, bool bold = false)
{
    QFont font = base;
    // Never below 6 pixels, e.g. 2.5 % of a 200-pixel window gives 6, not 5.
    font.setPixelSize(qMax(6, int(pixels)));
    font.setBold(bold);
    return font;
}

} // namespace

presenterView::presenterView(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName("presenterView");
    setWindowTitle("Presenter view");
    // The window deletes itself when closed; it is painted opaque because paintEvent fills its
    // whole rectangle each time.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
    // Placed before it is shown; moves and resizes while hidden store nothing.
    placeOnScreen();

    auto *save = new QAction("Save picture...", this);
    save->setShortcut(QKeySequence("Ctrl+S"));
    connect(save, &QAction::triggered, this, &presenterView::savePictureAs);
    // H, F11 and Esc are handled as keys; the menu only names them.
    auto *hide = new QAction("Hide or show results\tH", this);
    connect(hide, &QAction::triggered, this, &presenterView::toggleResults);
    auto *full = new QAction("Full screen\tF11", this);
    connect(full, &QAction::triggered, this, &presenterView::toggleFullScreen);
    // With ActionsContextMenu a right click lists the three actions; only the save action carries
    // its own shortcut.
    addActions({save, hide, full});
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // scheduleRefresh starts this only when idle, so many store updates within refreshInterval
    // give one read.
    refreshTimer.setSingleShot(true);
    refreshTimer.setInterval(refreshInterval);
    connect(&refreshTimer, &QTimer::timeout, this, &presenterView::refresh);
    // Activating another question emits nothing the view could follow: look once a second.
    questionTimer.setInterval(1000);
    connect(&questionTimer, &QTimer::timeout, this, &presenterView::checkQuestion);
    questionTimer.start();
    // Reads and paints at once instead of waiting for the first tick.
    refresh();
}

presenterView::Model presenterView::buildModel(const results::Question &question,
                                               const QVector<results::StoredValue> &values, qint64 expected)
{
    // Every stored count goes into votes; only modes 2 and 3 also feed mean, median and the
    // numbers count.
    Model model;
    model.hasQuestion = true;
    model.question = question.id;
    model.text = question.text;
    model.mode = question.mode;
    model.expected = expected;

    QVector<QPair<qint64, qint64>> numbers;
    qint64 other = 0;
    double sum = 0;
    // Ten bins for mode 2, for values 1-10, 11-20 and so on up to 91-100.
    QVector<qint64> bins(10, 0);
    const bool numerical = question.mode == 2 || question.mode == 3;
    for (const results::StoredValue &value : values) {
        model.votes += value.count;
        if (!numerical)
            continue;
        // Mode 3 counts any number, mode 2 only numbers from 1 to 100; everything else becomes an
        // other answer.
        const bool counted = question.mode == 3 ? value.isNumber
                                                : value.isNumber && value.number >= 1 && value.number <= 100;
        if (!counted) {
            other += value.count;
            continue;
        }
        numbers.append({value.number, value.count});
        model.numbers += value.count;
        sum += double(value.number) * value.count;
        // Bin (n - 1) / 10: 1 and 10 go to bin 0, 37 to bin 3, 100 to bin 9.
        if (value.number >= 1 && value.number <= 100)
            bins[int((value.number - 1) / 10)] += value.count;
    }
    // Pairs sort by value, as median needs.
    std::sort(numbers.begin(), numbers.end());
    if (model.numbers > 0) {
        model.mean = sum / model.numbers;
        model.median = median(numbers, model.numbers);
    }

    // Mode 3 shows averages and gets no bars.
    if (question.mode == 3)
        return model;
    if (question.mode == 2) {
        for (int bin = 0; bin < 10; ++bin)
            model.bars.append({QString("%1-%2").arg(10 * bin + 1).arg(10 * bin + 10), QString(), bins[bin], 0});
    } else {
        // In the other modes the tally decides what counts as other: its rows that are not
        // choices.
        other = 0;
        const results::Tally tally = results::tally(question, values);
        for (const results::TallyRow &row : tally.rows) {
            if (row.isChoice)
                model.bars.append({row.label, row.text, row.votes, 0});
            else
                other += row.votes;
        }
    }
    // One "?" bar gathers everything that is not a choice or bin, and only when there is some.
    if (other > 0)
        model.bars.append({"?", "other answers", other, 0});
    QVector<qint64> counts;
    for (const Bar &bar : qAsConst(model.bars))
        counts << bar.votes;
    // Percentages come from results::largestRemainder over the bar counts with 100 as the total.
    const QVector<int> shares = results::largestRemainder(counts, 100);
    for (int i = 0; i < model.bars.size(); ++i)
        model.bars[i].percent = shares[i];
    return model;
}

void presenterView::placeOnScreen()
{
    // Where it was last time, when that screen is still there; else on a screen the console's
    // window is not on (the projector), filling it; else beside the console at a projector's shape.
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Screen name and geometry are saved together by rememberPlace.
    const bool saved = appSettings && appSettings->contains("presenter view/screen");
    const QString savedScreen = saved ? appSettings->value("presenter view/screen").toString() : QString();
    const QRect savedGeometry = saved ? appSettings->value("presenter view/geometry").toRect() : QRect();
    for (QScreen *screen : screens) {
        // The saved place counts only on a screen of the same name whose free area it still
        // overlaps.
        if (saved && screen->name() == savedScreen && savedGeometry.isValid() &&
            screen->availableGeometry().intersects(savedGeometry)) {
            setGeometry(savedGeometry);
            return;
        }
    }
    // Without a parent, the primary screen counts as the console's.
    const QScreen *console = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    for (QScreen *screen : screens) {
        if (screen != console) {
            setGeometry(screen->availableGeometry());
            return;
        }
    }
    // With a single screen: a 1024 by 640 window.
    resize(1024, 640);
}

void presenterView::rememberPlace()
{
    // Full-screen geometry is never saved, so the saved place is a windowed one.
    if (!appSettings || isFullScreen())
        return;
    if (const QScreen *where = screen())
        appSettings->setValue("presenter view/screen", where->name());
    appSettings->setValue("presenter view/geometry", geometry());
}

void presenterView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // Only while shown, so placing before the first show is not written back.
    if (isVisible())
        rememberPlace();
}

void presenterView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        rememberPlace();
}

void presenterView::scheduleRefresh()
{
    if (!refreshTimer.isActive())
        refreshTimer.start();
}

void presenterView::refresh()
{
    ++refreshes;
    // These record what was read, so checkQuestion can tell when the active question changed.
    shownSession = currentSessionID;
    shownQuestion = currentQuestionID;
    shownSelected = questionIsSelected;
    Model model;
    bool busy = false;
    // With no question selected the model stays empty and the view says that no question is
    // active.
    if (questionIsSelected) {
        results::Question question;
        QVector<results::StoredValue> values;
        qint64 participants = 0;
        QString error;
        // A failure in any of the three reads marks the store busy.
        if (consoleReads::question(currentSessionID, currentQuestionID, question, error) &&
            consoleReads::values(currentSessionID, currentQuestionID, values, error) &&
            consoleReads::participantCount(currentSessionID, participants, error)) {
            model = buildModel(question, values, participants);
        } else {
            qWarning().noquote() << "presenter view: " + error;
            busy = true;
        }
    }
    // A failed read keeps the last good figures of the same question on the projector.
    const bool sameQuestion = shown.hasQuestion && shown.question == currentQuestionID && questionIsSelected;
    // A new question, or none selected, replaces the figures even when the read failed; then the
    // empty model shows.
    if (!busy || !sameQuestion)
        shown = model;
    storeBusy = busy;
    // A busy store is read again after the refresh interval, for as long as it stays busy.
    if (busy)
        scheduleRefresh();
    update();
}

void presenterView::checkQuestion()
{
    // A change of session, question or selection needs a read; otherwise only the countdown can
    // have changed, which needs only a repaint.
    if (currentSessionID != shownSession || currentQuestionID != shownQuestion || questionIsSelected != shownSelected)
        scheduleRefresh();
    else if (countdownLeft != shownCountdown)
        update();
}

void presenterView::toggleResults()
{
    // Hidden results keep the title and the vote count; bars, figures and averages are left out.
    hidden = !hidden;
    update();
}

void presenterView::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

bool presenterView::savePicture(const QString &file)
{
    // grab renders the widget as it is now into a pixmap, saved as PNG; false when saving fails.
    return grab().save(file, "PNG");
}

void presenterView::savePictureAs()
{
    // Proposes e.g. question-7.png in the home directory; open() does not block, and a failed save
    // shows a warning box that does not block either.
    auto *dialog = new QFileDialog(this, "Save picture", QDir::homePath() + QString("/question-%1.png").arg(shown.question),
                                   "PNG images (*.png)");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix("png");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        if (savePicture(file))
            return;
        auto *box = new QMessageBox(QMessageBox::Warning, "Save picture",
                                    "The picture could not be saved as " + QDir::toNativeSeparators(file) + ".",
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    dialog->open();
}

void presenterView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_H:
        toggleResults();
        break;
    case Qt::Key_F11:
        toggleFullScreen();
        break;
    // Esc only leaves full screen; it never closes the window.
    case Qt::Key_Escape:
        if (isFullScreen())
            showNormal();
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void presenterView::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    toggleFullScreen();
}

void presenterView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(rect(), background);
    painter.setPen(ink);
    // Every size follows the window's height, as the back row sees it: a 36th for spacing, at
    // least 5 % for the question and 3.5 % for choices and figures, as long as all of it fits.
    const double h = height();
    // E.g. a 720-pixel window: unit 20, and margin min(20, width / 40), which is 16 at a width of
    // 640.
    const double unit = qMax(5.0, h / 36.0);
    const double margin = qMin(unit, width() / 40.0);
    QRectF area = QRectF(rect()).adjusted(margin, margin, -margin, -margin);

    if (storeBusy) {
        // The figures shown are the last ones read; say so, small, out of the way.
        painter.setFont(sized(font(), 0.025 * h));
        painter.setPen(faint);
        painter.drawText(QRectF(rect()).adjusted(0, 0, -margin / 2, 0), Qt::AlignRight | Qt::AlignTop,
                         "store busy");
        painter.setPen(ink);
    }
    if (!shown.hasQuestion) {
        painter.setFont(sized(font(), 2 * unit));
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, "No question is active");
        return;
    }

    const QString title = shown.text.isEmpty() ? QString("Question %1").arg(shown.question) : shown.text;
    QFont titleFont = sized(font(), 2.4 * unit, true);
    // The title starts with 30 % of the area's height.
    QRectF titleRect(area.left(), area.top(), area.width(), area.height() * 0.3);
    // Long questions get a smaller font, down to the least a back row reads, then more room;
    // never lose their end.
    for (;;) {
        const QRectF needed = QFontMetricsF(titleFont).boundingRect(titleRect, Qt::TextWordWrap, title);
        if (needed.height() <= titleRect.height())
            break;
        // E.g. h = 720, unit 20: 48 px, then 43, 38 and 36 (5 % of h); then the box grows up to 45
        // % of the area; only then does the font go below 36, down to 6, where the loop stops.
        if (titleFont.pixelSize() > 0.05 * h)
            titleFont.setPixelSize(qMax(int(0.05 * h), int(titleFont.pixelSize() * 0.9)));
        else if (titleRect.height() < area.height() * 0.45)
            titleRect.setHeight(qMin(area.height() * 0.45, needed.height()));
        else if (titleFont.pixelSize() > 6)
            titleFont.setPixelSize(qMax(6, int(titleFont.pixelSize() * 0.9)));
        else
            break;
    }
    painter.setFont(titleFont);
    // Records the title size chosen.
    sizes.question = titleFont.pixelSize();
    QRectF used;
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title, &used);
    // The rest starts below the text actually drawn, never lower than the bottom of the title box.
    area.setTop(qMin(used.bottom(), titleRect.bottom()) + 0.6 * unit);

    // E.g. "12 votes of 30   mean 4.5   1:05 left"; the mean appears only for mode 2 with counted
    // numbers and results not hidden.
    QString status = QString::number(shown.votes) + (shown.votes == 1 ? " vote" : " votes");
    if (shown.expected > 0)
        status += " of " + QString::number(shown.expected);
    if (shown.mode == 2 && shown.numbers > 0 && !hidden)
        status += "   mean " + decimal(shown.mean);
    if (hidden)
        status += "   (results hidden)";
    // The room sees how long the poll stays open.
    if (countdownLeft >= 0)
        status += QString("   %1:%2 left").arg(countdownLeft / 60).arg(countdownLeft % 60, 2, 10, QChar('0'));
    // Remembered so checkQuestion repaints when the countdown ticks; 65 seconds show as 1:05 and 7
    // as 0:07, and a negative countdown shows nothing.
    shownCountdown = countdownLeft;
    const QFont statusFont = sized(font(), 0.036 * h);
    painter.setFont(statusFont);
    painter.setPen(faint);
    const double statusHeight = QFontMetricsF(statusFont).height();
    painter.drawText(QRectF(area.left(), area.top(), area.width(), statusHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     status);
    painter.setPen(ink);
    area.setTop(area.top() + statusHeight + 0.6 * unit);

    // Mode 3 gets mean, median and answers; every other mode gets bars.
    if (shown.mode == 3)
        paintAverage(painter, area, unit);
    else
        paintBars(painter, area, unit);
}

void presenterView::paintBars(QPainter &painter, const QRectF &area, double unit)
{
    const int n = shown.bars.size();
    // No bars or no room: nothing is drawn.
    if (n == 0 || area.height() <= 0)
        return;
    // Each row: the choice's label and text, wrapped over the full width, then the bar with its
    // figures after its end. Bars are as long as their counts; the figures always get their room.
    qint64 most = 0;
    bool texts = false;
    for (const Bar &bar : qAsConst(shown.bars)) {
        // most is the largest count; texts tells whether any bar has a text, which bins never
        // have.
        most = qMax(most, bar.votes);
        texts = texts || !bar.text.isEmpty();
    }
    auto figures = [](const Bar &bar) { return QString("%1%  (%2)").arg(bar.percent).arg(bar.votes); };
    struct Layout {
        double indent = 0;
        QVector<double> textHeights;
        double barHeight = 0;
        double gap = 0;
        double total = 0;
    };
    // Lays out every row for one font: indent is the widest label plus an M, the bar takes 85 % of
    // a line and the gap 15 %, and each text is measured wrapped over the width after the indent.
    auto layOut = [&](const QFont &font) {
        const QFontMetricsF metrics(font);
        Layout layout;
        for (const Bar &bar : qAsConst(shown.bars))
            layout.indent = qMax(layout.indent, metrics.horizontalAdvance(bar.label));
        layout.indent += metrics.horizontalAdvance("M");
        layout.barHeight = metrics.height() * 0.85;
        layout.gap = metrics.height() * 0.15;
        for (const Bar &bar : qAsConst(shown.bars)) {
            double height = 0;
            // When some bars have texts, a bar without one still gets a line's height, measured on
            // a space.
            if (texts)
                height = metrics
                             .boundingRect(QRectF(0, 0, area.width() - layout.indent, 1e6), Qt::TextWordWrap,
                                           bar.text.isEmpty() ? QString(" ") : bar.text)
                             .height();
            layout.textHeights << height;
            layout.total += height + layout.barHeight + layout.gap;
        }
        return layout;
    };
    // As large as the rows allow, from a little above the back row's least down.
    QFont rowFont = sized(font(), qMin(0.05 * height(), 2.0 * unit));
    Layout layout = layOut(rowFont);
    while (layout.total > area.height() && rowFont.pixelSize() > 6) {
        // Each step takes at least a pixel and 3 %, e.g. 36 to 34, never going below 6.
        rowFont.setPixelSize(qMax(6, qMin(rowFont.pixelSize() - 1, int(rowFont.pixelSize() * 0.97))));
        layout = layOut(rowFont);
    }
    painter.setFont(rowFont);
    sizes.rows = rowFont.pixelSize();
    const QFontMetricsF metrics(rowFont);
    double figuresWidth = 0;
    for (const Bar &bar : qAsConst(shown.bars))
        figuresWidth = qMax(figuresWidth, metrics.horizontalAdvance(figures(bar)));
    // Bar room left after the indent, the widest figures and one unit; 0 when nothing is left.
    const double track = qMax(0.0, area.width() - layout.indent - figuresWidth - unit);
    // Unused height is shared equally between rows.
    const double spare = qMax(0.0, (area.height() - layout.total) / n);
    double top = area.top();
    for (int i = 0; i < n; ++i) {
        const Bar &bar = shown.bars[i];
        if (texts) {
            painter.drawText(QRectF(area.left(), top, layout.indent, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                             bar.label);
            painter.drawText(QRectF(area.left() + layout.indent, top, area.width() - layout.indent,
                                    layout.textHeights[i]),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, bar.text);
            top += layout.textHeights[i];
        } else {
            // Bins have no texts: their label goes beside the bar.
            painter.drawText(QRectF(area.left(), top, layout.indent, layout.barHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             bar.label);
        }
        if (!hidden) {
            // Bars scale to the largest count, which spans the whole track, e.g. track 500, most
            // 20 and votes 5 give 125.
            const double length = most > 0 ? track * double(bar.votes) / double(most) : 0;
            const QRectF filled(area.left() + layout.indent, top + layout.barHeight * 0.1, length,
                                layout.barHeight * 0.8);
            painter.fillRect(filled, barColour);
            // Figures such as "45%  (9)" follow the bar's end at half a unit.
            painter.drawText(QRectF(filled.right() + unit / 2, top, figuresWidth + unit, layout.barHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, figures(bar));
        }
        top += layout.barHeight + layout.gap + spare;
    }
}

void presenterView::paintAverage(QPainter &painter, const QRectF &area, double unit)
{
    // Hidden results leave the area empty.
    if (hidden)
        return;
    // "-" stands in when no number was counted.
    const QStringList lines {
        "Mean  " + (shown.numbers > 0 ? decimal(shown.mean) : QString("-")),
        "Median  " + (shown.numbers > 0 ? decimal(shown.median) : QString("-")),
        "Answers  " + QString::number(shown.numbers),
    };
    // Bold, at most four units high and no more than a fifth of the area, so each line fits its
    // third of the height.
    painter.setFont(sized(font(), qMin(4.0 * unit, area.height() / 5), true));
    const double lineHeight = area.height() / lines.size();
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QRectF(area.left(), area.top() + i * lineHeight, area.width(), lineHeight),
                         Qt::AlignCenter, lines[i]);
}

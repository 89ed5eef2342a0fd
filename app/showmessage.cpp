#include "app/showmessage.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextOption>
#include <QTimer>

#include <cmath>

namespace {
const int pictureHeight = 150;
const int fontPointSize = 19;
const QColor ground(200, 255, 255);
const int lifetimeMs = 3000;
// Room around the text inside the picture, and around the window on the screen.
const int padding = 12;
const int screenMargin = 20;
// The window's layout puts its margins (the style's, about 11 px) around the picture.
const int layoutMargins = 2 * 11;

QTextOption wrapping()
{
    // A device path has no spaces: it breaks anywhere rather than running off the picture.
    QTextOption option(Qt::AlignCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

QSizeF textSize(const QString &text, const QFont &font, qreal width)
{
    QPixmap scratch(1, 1);
    QPainter painter(&scratch);
    painter.setFont(font);
    return painter.boundingRect(QRectF(0, 0, width, 1e6), text, wrapping()).size();
}
} // namespace

showMessage::showMessage(QObject *parent)
    : QObject(parent)
    , noticeLayout(new QGridLayout())
    , noticeLabel(new QLabel())
    , noticeWindow(new QWidget())
    , noticeTimer(new QTimer())
{
    connect(noticeTimer, &QTimer::timeout, noticeWindow, &QObject::deleteLater);
    connect(noticeTimer, &QTimer::timeout, noticeWindow, &QWidget::close);
    // The window outlives a released notice object; the timer goes with the window so that
    // neither leaks once the notice has closed itself.
    connect(noticeWindow, &QObject::destroyed, noticeTimer, &QObject::deleteLater);
    // A passing notice must not keep the console running once its window is closed.
    noticeWindow->setAttribute(Qt::WA_QuitOnClose, false);
}

showMessage::~showMessage()
{
    // A shown window closes and deletes itself; one never shown would otherwise leak.
    if (shown)
        return;
    delete noticeWindow;
    delete noticeLayout;
    delete noticeLabel;
    delete noticeTimer;
}

QSize showMessage::pictureSize(QSize desktop)
{
    return QSize(desktop.width() / 2, pictureHeight);
}

QSize showMessage::pictureSizeFor(QSize desktop, const QString &text, const QFont &font)
{
    const QSize usual = pictureSize(desktop);
    const QSizeF natural = textSize(text, font, 1e6);
    if (natural.width() + 2 * padding <= usual.width() && natural.height() + 2 * padding <= usual.height())
        return usual;
    const int widest = qMax(usual.width(), desktop.width() - 2 * screenMargin - layoutMargins);
    const int width = qBound(usual.width(), int(std::ceil(natural.width())) + 2 * padding, widest);
    const QSizeF wrapped = textSize(text, font, width - 2 * padding);
    return QSize(width, qMax(usual.height(), int(std::ceil(wrapped.height())) + 2 * padding));
}

QPoint showMessage::windowPosition(QSize desktop, QSize picture, QSize window, QRect keepClear)
{
    QPoint at = noticePosition(desktop);
    if (picture != pictureSize(desktop)) {
        const int h98 = int(desktop.height() * 0.98);
        at = QPoint(qMax(0, (desktop.width() - window.width()) / 2),
                    qMax(0, qMin(h98 / 2 - 75, (desktop.height() - window.height()) / 2)));
    }
    if (keepClear.isEmpty() || !QRect(at, window).intersects(keepClear))
        return at;
    const int below = keepClear.bottom() + 1 + screenMargin;
    const int above = keepClear.top() - screenMargin - window.height();
    if (below + window.height() <= desktop.height())
        at.setY(below);
    else if (above >= 0)
        at.setY(above);
    else if (desktop.height() - keepClear.bottom() >= keepClear.top()) // covers as little as it can
        at.setY(qMax(0, desktop.height() - window.height()));
    else
        at.setY(0);
    return at;
}

QPoint showMessage::noticePosition(QSize desktop)
{
    const int half = desktop.width() / 2;
    const int h98 = int(desktop.height() * 0.98);
    return QPoint(half - half / 2, h98 / 2 - 75);
}

int showMessage::showNotice(QString text)
{
    const QSize desktop = QApplication::desktop()->size();
    QFont font;
    font.setPointSize(fontPointSize);
    // Text wider than the usual picture would be cut at its edges: the picture grows instead.
    const QSize size = pictureSizeFor(desktop, text, font);

    picture = new QPixmap(size);
    painter = new QPainter(picture);
    painter->setFont(font);
    const QRect area(0, 0, size.width(), size.height());
    painter->fillRect(area, ground);
    painter->drawText(QRectF(area.adjusted(padding, 0, -padding, 0)), text, wrapping());

    noticeLabel->setPixmap(*picture);
    noticeLayout->addWidget(noticeLabel);
    noticeWindow->setLayout(noticeLayout);
    noticeWindow->adjustSize();
    QRect keepClear;
    if (clearOf && clearOf->isVisible())
        keepClear = QRect(clearOf->mapToGlobal(QPoint(0, 0)), clearOf->size());
    noticeWindow->move(windowPosition(desktop, size, noticeWindow->size(), keepClear));
    noticeWindow->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    noticeWindow->show();
    shown = true;
    noticeTimer->start(lifetimeMs);

    painter->end();
    delete painter;
    painter = nullptr;
    delete picture;
    picture = nullptr;
    return 0;
}

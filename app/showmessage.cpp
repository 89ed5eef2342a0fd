#include "app/showmessage.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

namespace {
const int pictureHeight = 150;
const int fontPointSize = 19;
const QColor ground(200, 255, 255);
const int lifetimeMs = 3000;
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

QPoint showMessage::noticePosition(QSize desktop)
{
    const int half = desktop.width() / 2;
    const int h98 = int(desktop.height() * 0.98);
    return QPoint(half - half / 2, h98 / 2 - 75);
}

int showMessage::showNotice(QString text)
{
    const QSize desktop = QApplication::desktop()->size();
    const QSize size = pictureSize(desktop);

    picture = new QPixmap(size);
    painter = new QPainter(picture);
    QFont font = painter->font();
    font.setPointSize(fontPointSize);
    painter->setFont(font);
    const QRect area(0, 0, size.width(), size.height());
    painter->fillRect(area, ground);
    painter->drawText(area, Qt::AlignCenter, text);

    noticeLabel->setPixmap(*picture);
    noticeLayout->addWidget(noticeLabel);
    noticeWindow->setLayout(noticeLayout);
    noticeWindow->move(noticePosition(desktop));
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

#pragma once
// A three-second notice in the middle of the screen: a borderless, always-on-top window showing
// the text painted large on a light cyan ground. Main thread only.

#include <QObject>
#include <QPoint>
#include <QSize>

class QGridLayout;
class QLabel;
class QPainter;
class QPixmap;
class QTimer;
class QWidget;

class showMessage : public QObject
{
    Q_OBJECT
public:
    explicit showMessage(QObject *parent = nullptr);
    ~showMessage() override;

    int showNotice(QString text);

    // Where the window goes and how big the picture is on a desktop of the given size.
    static QPoint noticePosition(QSize desktop);
    static QSize pictureSize(QSize desktop);

private:
    QPixmap *picture = nullptr;
    QPainter *painter = nullptr;
    QGridLayout *noticeLayout;
    QLabel *noticeLabel;
    QWidget *noticeWindow;
    QTimer *noticeTimer;
    bool shown = false;
};

#pragma once
// A three-second notice in the middle of the screen: a borderless, always-on-top window showing
// the text painted large on a light cyan ground. Main thread only.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QFont;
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
    // The notice is placed off this widget, so that the control just used can be used again.
    void keepClearOf(QWidget *widget) { clearOf = widget; }

    // Where the window goes and how big the picture is on a desktop of the given size.
    static QPoint noticePosition(QSize desktop);
    static QSize pictureSize(QSize desktop);
    // The picture for a text: the size above, wider (up to the screen) for a text that does not fit,
    // then taller with the text wrapped, so that nothing is cut.
    static QSize pictureSizeFor(QSize desktop, const QString &text, const QFont &font);
    // The window's place: the rule above for the usual picture, centred for a larger one, and moved
    // below (or else above) the given rectangle when it would cover it.
    static QPoint windowPosition(QSize desktop, QSize picture, QSize window, QRect keepClear);

private:
    QPixmap *picture = nullptr;
    QPainter *painter = nullptr;
    QGridLayout *noticeLayout;
    QLabel *noticeLabel;
    QWidget *noticeWindow;
    QTimer *noticeTimer;
    bool shown = false;
    QPointer<QWidget> clearOf;
};


/*
 * Drives widgets through QTest events as an operator would. Typing replaces an editor's whole
 * text, and clicks land on a cell's centre after it is scrolled into view; the column readers and
 * cutWidgets read back the result.
 */
#include "widgetinput.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QStringList>
#include <QTest>

void typeText(QWidget *widget, const QString &text)
{
    // Ctrl+A selects everything first, so that Backspace or the typed text replaces the whole
    // content.
    QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
    // One key event with Key_unknown carries the whole string, so letters of any script arrive
    // unchanged.
    if (text.isEmpty())
        QTest::keyClick(widget, Qt::Key_Backspace);
    else
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text, Qt::NoModifier);
}

static QPoint cellCentre(QAbstractItemView *view, int row, int column)
{
    const QModelIndex index = view->model()->index(row, column);
    // The cell is scrolled into view first, so that visualRect lies inside the viewport where the
    // click lands.
    view->scrollTo(index);
    return view->visualRect(index).center();
}

void clickCell(QAbstractItemView *view, int row, int column, Qt::KeyboardModifiers modifiers)
{
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cellCentre(view, row, column));
}

void doubleClickCell(QAbstractItemView *view, int row, int column)
{
    const QPoint centre = cellCentre(view, row, column);
    // mouseDClick sends only the double-click event; the click before it supplies the press and
    // release that a real double click starts with.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
}

int rowWithText(QAbstractItemView *view, int column, const QString &text)
{
    const QStringList texts = columnTexts(view, column);
    // Gives -1 when no row matches, and the first row when several do.
    return texts.indexOf(text);
}

QStringList columnTexts(QAbstractItemView *view, int column)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts << view->model()->index(row, column).data().toString();
    return texts;
}

QStringList cutWidgets(QWidget *window)
{
    QStringList cut;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Only visible buttons and labels are checked.
        if (!widget->isVisible() || !(qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLabel *>(widget)))
            continue;
        const QSize needed = widget->minimumSizeHint();
        // Falling short in either dimension counts, e.g. a button 90 pixels wide whose hint asks
        // for 100.
        if (widget->width() < needed.width() || widget->height() < needed.height())
            cut << widget->objectName();
    }
    return cut;
}

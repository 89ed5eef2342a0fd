#pragma once
// Operator input for dialog tests: typing any text (QTest::keyClicks drops non-Latin letters)
// and clicking the cells of a table view, as the real mouse would.

#include <QStringList>
#include <Qt>

class QAbstractItemView;
class QWidget;

// Replaces the whole text of the focused editor widget with the given text, through key events.
void typeText(QWidget *widget, const QString &text);

// Clicks (press and release) the cell's centre on the view's viewport.
void clickCell(QAbstractItemView *view, int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A double click as the operator makes it: a click, then the double-click event on the same cell.
void doubleClickCell(QAbstractItemView *view, int row, int column);

// The first row whose cell in the column shows the text, or -1.
int rowWithText(QAbstractItemView *view, int column, const QString &text);
// The display texts of one column, top to bottom.
QStringList columnTexts(QAbstractItemView *view, int column);

// Object names of the shown buttons and labels of a window that got less room than their text needs.
QStringList cutWidgets(QWidget *window);

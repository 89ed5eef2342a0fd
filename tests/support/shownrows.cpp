/*
 * Renders rows as one string, with cells joined by "|" and rows by " / ", NULL for null values,
 * and brackets around string values.
 */
#include "shownrows.h"

#include <QStringList>

QString shownRows(const QVector<rows::Row> &all)
{
    QStringList out;
    for (const rows::Row &row : all) {
        QStringList cells;
        for (const QVariant &v : row)
            cells << (v.isNull() ? QString("NULL") : v.type() == QVariant::String ? "[" + v.toString() + "]" : v.toString());
        out << cells.join('|');
    }
    return out.join(" / ");
}

#pragma once
// Per-person exports of a session: grades and attendance as generic score sheets or in the form
// that Moodle's and Canvas's gradebook (and Moodle's attendance) imports take as they are.
// Qt Core and Sql only; reads through the connection it is given.

#include <QString>
#include <QVector>

#include "format/resultsheet.h"

class QSqlDatabase;

namespace exportcsv {

enum class Format { Generic, Moodle, Canvas };

using Cell = resultSheet::Cell;
using Line = resultSheet::Line;

// The lines of a grades or attendance export (attendance false: grades). False with the reason
// when the store cannot be read or the platform takes no such file (an anonymous session gives
// the LMS formats nobody to name).
bool personLines(const QSqlDatabase &db, int session, bool attendance, Format format, QVector<Line> &lines,
                 QString &error);

} // namespace exportcsv

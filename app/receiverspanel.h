#pragma once
// What the operator sees of the receivers: one line per receiver slot in use (port, role, state,
// link health) and one per configured port that is not there, each with its colour: red for lost or
// busy, amber for no answer, green for ready, grey for absent. Shown in full as the status line's
// tooltip, so nothing is cut however narrow the line is. Main thread only.

#include <QColor>
#include <QList>
#include <QString>

namespace receiversPanel {

struct Line
{
    QString text;
    QColor colour;
};

// Every receiver slot that holds a port or a finding, then the configured ports that do not exist.
QList<Line> lines();
// The lines as rich text, one per row.
QString html();
// The status line's colour: red while a receiver is lost or a port busy, amber while one gave no
// answer, green while receivers serve, else none.
QString statusStyle();

} // namespace receiversPanel

/*
 * Collapses whitespace and cuts text longer than 80 characters to 79 characters plus an ellipsis.
 */
#include "dialogs/boxtext.h"

QString boxQuote(const QString &text)
{
    const int longest = 80;
    const QString line = text.simplified();
    if (line.size() <= longest)
        return line;
    return line.left(longest - 1) + QChar(0x2026);
}

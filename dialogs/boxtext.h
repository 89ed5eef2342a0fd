#pragma once
// Texts of the operator's own data (titles, choices) quoted in message boxes: on one line and
// cut short, so that a long or multi-line title cannot make a box taller than the screen.

#include <QString>

QString boxQuote(const QString &text);

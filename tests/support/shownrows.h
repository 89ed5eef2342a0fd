#pragma once
// Upload rows as the server's parser gives them, as one text a comparison can show.

#include <QString>
#include <QVector>

#include "format/rows.h"

// Null as NULL, texts in brackets, so a text "5" differs from the number 5; rows split by " / ".
QString shownRows(const QVector<rows::Row> &all);

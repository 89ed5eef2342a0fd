#pragma once
// The results of a session as CSV lines, in the layouts the console's export and the results
// server's download share: by question (a tally line per choice) and by participant (a line per
// vote). Qt Core only.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include "format/tally.h"

namespace resultSheet {

struct Cell {
    QString value;
    bool isText; // a number is never given a formula guard
};
using Line = QVector<Cell>;

Cell text(const QString &value);
Cell number(qint64 value);

// The cells as one line (format/csv.h's field rule), ended by CR LF.
QByteArray line(const Line &cells);

Line byQuestionHeader();
// One line per tally row of the question, with its share in tenths of a percent.
QVector<Line> byQuestion(qint64 session, const results::Question &question,
                         const QVector<results::StoredValue> &values);

Line byParticipantHeader();
// Who held the handset; empty where nobody is known.
struct Person {
    QString id;
    QString firstName;
    QString lastName;
};
// One stored vote: the choice it stands for (by label and text) or the value as stored.
Line byParticipant(qint64 session, const QVariant &handset, const Person &person, qint64 questionNumber,
                   const results::Question &question, const QVariant &vote, const QString &submitted);

} // namespace resultSheet

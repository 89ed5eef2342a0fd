#pragma once
// A roster as a CSV file: the people of a course, their email and handsets. The file's rules only,
// Qt Core only; storing them is the store's (store/participants.h).

#include <QByteArray>
#include <QString>
#include <QVector>

namespace rosterFile {

struct Row {
    QString id;
    QString firstName;
    QString lastName;
    QString email;
    int handset = 0; // 0: none given
    int line = 0;    // where the record starts in the file
};

// Reads a roster CSV: a header naming the columns (ID, first name, last name, email, handset in
// any order and case; only ID is required), comma or semicolon separated, UTF-8 with or without
// a byte-order mark. A file that is not UTF-8 (a legacy 8-bit export), a bad record, a repeated
// ID or handset number is refused with its line.
QString parse(const QByteArray &bytes, QVector<Row> &rows);

} // namespace rosterFile

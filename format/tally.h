#pragma once
// What the stored votes of a question add up to, for the console's windows and exports and for
// the results server alike: questions with their choices, the stored values and their counts,
// tallies by choice and shares that add up exactly. Qt Core only.

#include <QString>
#include <QVariant>
#include <QVector>

namespace results {

// Shares of `scale` units (100: whole percent, 1000: tenths) by largest remainder: the shares add
// up to `scale` whenever some count is positive (all 0 otherwise); equal remainders favour the
// earlier entry.
QVector<int> largestRemainder(const QVector<qint64> &counts, int scale);

// A tenth-unit share as text with one decimal: 333 -> "33.3".
QString tenths(int units);

// Caption of a question mode: "A-F single", "A-F multiple", "1-100", "Average"; other modes
// their number.
QString modeName(int mode);

// How a choice is called: letters A, B, ... (then AA, AB, ...) in the letter modes 0 and 1,
// its number in the others.
QString choiceLabel(int mode, int choiceNo);

// The stored vote value a choice stands for: letters count from value 0, numbers from 1.
qint64 choiceValue(int mode, int choiceNo);

struct Choice {
    int number = 0;
    QString text;
};

struct Question {
    int id = 0;
    QString text;
    int mode = -1; // -1: the question has no rows, only votes
    QVector<Choice> choices; // in choice order
};

// One distinct stored vote value and how often it was stored.
struct StoredValue {
    bool isNumber = false; // a whole number that fits 64 bits
    qint64 number = 0;
    QString text; // as stored; empty for NULL
    qint64 count = 0;
};

// One line of a tally: a choice of the question, or a stored value that matches none.
struct TallyRow {
    QString label; // choice label, or the stored value itself
    QString text;  // choice text; empty for a value without a choice
    qint64 votes = 0;
    bool isChoice = true;
    bool labelIsNumber = false; // the label is a number (a spreadsheet may read it as one)
};

struct Tally {
    QVector<TallyRow> rows; // choices in order, then unmatched values (numbers ascending, then texts)
    qint64 total = 0;
};

Tally tally(const Question &question, const QVector<StoredValue> &values);

// Finds the choice a stored value stands for; -1 when none.
int matchChoice(const Question &question, const StoredValue &value);

// A stored cell as a StoredValue with count 0.
StoredValue storedValue(const QVariant &cell);

} // namespace results

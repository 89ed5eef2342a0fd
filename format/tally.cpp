/*
 * Counts the stored vote values of a question against its choices and turns counts into integer
 * shares that add up exactly. tally makes one row per choice, finds each distinct stored value's
 * choice through matchChoice and choiceValue (letter modes shift the value down by one), and adds
 * its count there. Values matching no choice follow the choices, numbers first. largestRemainder
 * gives the shares and tenths prints a tenth-unit share.
 */
#include "format/tally.h"

#include <algorithm>
#include <numeric>

namespace results {

namespace {

// Values without a choice: numbers ascending, then texts.
bool unmatchedBefore(const StoredValue &va, const StoredValue &vb)
{
    if (va.isNumber != vb.isNumber)
        return va.isNumber;
    if (va.isNumber)
        return va.number < vb.number;
    return va.text < vb.text;
}

} // namespace

// Counts {1,1,1} at scale 100: total 3, each exact 100 gives share 33 and remainder 1, so 99 are
// given. The stable sort keeps equal remainders in entry order, so the first entry gets the last
// unit: 34, 33, 33. Negative counts are taken as 0.
QVector<int> largestRemainder(const QVector<qint64> &counts, int scale)
{
    QVector<int> shares(counts.size(), 0);
    qint64 total = 0;
    for (qint64 count : counts)
        total += qMax<qint64>(count, 0);
    if (total <= 0)
        return shares;
    QVector<qint64> remainders(counts.size(), 0);
    int given = 0;
    for (int i = 0; i < counts.size(); ++i) {
        const qint64 exact = qMax<qint64>(counts[i], 0) * scale;
        shares[i] = int(exact / total);
        remainders[i] = exact % total;
        given += shares[i];
    }
    QVector<int> order(counts.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return remainders[a] > remainders[b]; });
    // Each entry gets at most one extra unit, by falling remainder, until the shares reach scale.
    for (int i = 0; given < scale && i < order.size(); ++i, ++given)
        ++shares[order[i]];
    return shares;
}

QString tenths(int units)
{
    return QString::number(units / 10) + "." + QString::number(units % 10);
}

QString modeName(int mode)
{
    switch (mode) {
    case 0:
        return "A-F single";
    case 1:
        return "A-F multiple";
    case 2:
        return "1-100";
    case 3:
        return "Average";
    default:
        return mode < 0 ? QString() : QString::number(mode);
    }
}

QString choiceLabel(int mode, int choiceNo)
{
    if ((mode != 0 && mode != 1) || choiceNo <= 0)
        return QString::number(choiceNo);
    // As spreadsheet columns are named, so that no two choices share a label.
    QString label;
    // The label is built from its last letter backwards: 28 gives 'B', then n = 27/26 = 1 gives
    // 'A', so "AB"; 26 gives "Z" alone.
    for (int n = choiceNo; n > 0; n = (n - 1) / 26)
        label.prepend(QChar('A' + (n - 1) % 26));
    return label;
}

qint64 choiceValue(int mode, int choiceNo)
{
    return mode == 0 || mode == 1 ? qint64(choiceNo) - 1 : qint64(choiceNo);
}

StoredValue storedValue(const QVariant &cell)
{
    StoredValue value;
    if (cell.isNull())
        return value;
    value.text = cell.toString();
    bool ok = false;
    // toLongLong fails on "3.5" or on numbers beyond 64 bits, so such values stay texts.
    value.number = value.text.toLongLong(&ok);
    value.isNumber = ok;
    return value;
}

int matchChoice(const Question &question, const StoredValue &value)
{
    if (!value.isNumber)
        return -1;
    // The first choice with the value wins, so a later choice with the same number never gets
    // votes.
    for (int i = 0; i < question.choices.size(); ++i)
        if (choiceValue(question.mode, question.choices[i].number) == value.number)
            return i;
    return -1;
}

Tally tally(const Question &question, const QVector<StoredValue> &values)
{
    Tally result;
    const bool numbered = question.mode != 0 && question.mode != 1;
    for (const Choice &choice : question.choices)
        result.rows.append({choiceLabel(question.mode, choice.number), choice.text, 0, true, numbered});
    QVector<StoredValue> unmatched;
    for (const StoredValue &value : values) {
        // The total counts unmatched values too, so it can exceed the sum of the choice rows.
        result.total += value.count;
        const int index = matchChoice(question, value);
        if (index >= 0)
            result.rows[index].votes += value.count;
        else
            unmatched.append(value);
    }
    std::sort(unmatched.begin(), unmatched.end(), unmatchedBefore);
    for (const StoredValue &value : qAsConst(unmatched))
        result.rows.append({value.text, QString(), value.count, false, value.isNumber});
    return result;
}

} // namespace results

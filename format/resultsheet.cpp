/*
 * Turns session results into CSV lines. Each Cell carries a value and a flag telling csv::field
 * whether to treat it as text, and line joins a Line's cells with commas. byQuestion gives one
 * line per row of results::tally, and byParticipant one line per stored vote. Each header function
 * lists its column names in the order its rows fill them.
 */
#include "format/resultsheet.h"

#include "format/csv.h"

namespace resultSheet {

Cell text(const QString &value)
{
    return {value, true};
}

Cell number(qint64 value)
{
    // Numbers are not text, so csv::field never guards them and a negative number keeps its
    // leading minus.
    return {QString::number(value), false};
}

QByteArray line(const Line &cells)
{
    QByteArray out;
    for (int i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += ',';
        out += csv::field(cells[i].value, cells[i].isText);
    }
    return out + "\r\n";
}

Line byQuestionHeader()
{
    return {text("session"), text("question"), text("question_text"), text("mode"), text("choice"),
            text("choice_text"), text("votes"), text("percent")};
}

QVector<Line> byQuestion(qint64 session, const results::Question &question,
                         const QVector<results::StoredValue> &values)
{
    const results::Tally tally = results::tally(question, values);
    // The counts are collected in row order, so shares[i] belongs to tally.rows[i].
    QVector<qint64> counts;
    for (const results::TallyRow &row : tally.rows)
        counts << row.votes;
    // The shares are parts of 1000, that is tenths of a percent, and are written through
    // results::tenths.
    const QVector<int> shares = results::largestRemainder(counts, 1000);
    QVector<Line> lines;
    for (int i = 0; i < tally.rows.size(); ++i) {
        const results::TallyRow &row = tally.rows[i];
        lines.append({number(session), number(question.id), text(question.text), text(results::modeName(question.mode)),
                      {row.label, !row.labelIsNumber}, text(row.text), number(row.votes),
                      {results::tenths(shares[i]), false}});
    }
    return lines;
}

Line byParticipantHeader()
{
    return {text("session"), text("handset"), text("attendant_id"), text("first_name"), text("last_name"),
            text("question"), text("question_text"), text("vote"), text("choice_text"), text("submitted")};
}

Line byParticipant(qint64 session, const QVariant &handset, const Person &person, qint64 questionNumber,
                   const results::Question &question, const QVariant &vote, const QString &submitted)
{
    const results::StoredValue value = results::storedValue(vote);
    const int choice = results::matchChoice(question, value);
    // A vote that matches a choice is shown by its label, treated as text only in modes 0 and 1.
    // Otherwise the stored value is written as it is, as text unless it is numeric.
    const Cell voteCell = choice >= 0 ? Cell {results::choiceLabel(question.mode, question.choices[choice].number),
                                              question.mode == 0 || question.mode == 1}
                                      : Cell {value.text, !value.isNumber};
    // The handset is written as stored, as a number or as text.
    const results::StoredValue voter = results::storedValue(handset);
    return {number(session), {voter.text, !voter.isNumber}, text(person.id), text(person.firstName),
            text(person.lastName), number(questionNumber), text(question.text), voteCell,
            text(choice >= 0 ? question.choices[choice].text : QString()), text(submitted)};
}

} // namespace resultSheet

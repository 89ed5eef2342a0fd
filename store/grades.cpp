/*
 * Keeps answer keys for a session's questions and builds the per-person score sheet from them.
 * parseKey turns a teacher's text into a Key, holding choice numbers for the letter modes 0 and 1
 * or an integer range otherwise, and keyText writes it back. setKey checks the text against the
 * stored question and writes or deletes its questionKeys row on storeConnection. readSheet reads
 * settings, roster, questions and keys through the given connection, merges each handset's votes
 * into its holder's line, and counts correct answers to keyed questions into scores and the
 * sheet's maximum.
 */
#include "store/grades.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "store/database.h"
#include "store/results.h"
#include "store/storesql.h"

namespace grades {

namespace {

// setKey runs this before every write, so the table is created on first use.
const char *const createKeys = storesql::createQuestionKeys;

bool isLetterMode(int mode)
{
    // Mode 0 takes a single correct choice and mode 1 several; parseKey enforces the difference.
    return mode == 0 || mode == 1;
}

// "A" -> 1, "AA" -> 27; 0 when not letters.
int letterNumber(const QString &text)
{
    // Letters count in base 26 with no zero digit: "AB" is 1*26+2 = 28. The 100000 guard stops
    // before int overflow, and the 0 it returns is rejected by parseKey as below 1.
    int number = 0;
    for (const QChar c : text) {
        if (c < 'A' || c > 'Z' || number > 100000)
            return 0;
        number = number * 26 + (c.unicode() - 'A' + 1);
    }
    return number;
}

bool correct(const Key &key, const results::Question &question, const results::StoredValue &value)
{
    // A vote that matches no choice gives -1 and counts as wrong; otherwise the key is compared
    // with the matched choice's own number, not its index.
    if (isLetterMode(question.mode)) {
        const int choice = results::matchChoice(question, value);
        return choice >= 0 && key.choices.contains(question.choices[choice].number);
    }
    // In other modes a key without a range marks nothing correct, and the range includes both
    // ends.
    return key.hasRange && value.isNumber && value.number >= key.lowest && value.number <= key.highest;
}

} // namespace

bool parseKey(const QString &text, int mode, int choiceCount, Key &key, QString &problem)
{
    // An empty text leaves the Key empty and succeeds; setKey then deletes the row.
    key = Key();
    const QString trimmed = text.trimmed().toUpper();
    if (trimmed.isEmpty())
        return true;
    if (isLetterMode(mode)) {
        for (const QString &part : trimmed.split(QRegularExpression("[,;\\s]+"), Qt::SkipEmptyParts)) {
            bool numeric = false;
            // Numbers and letters mix freely: "2" and "B" both give 2, and "a; c" gives {1,3}.
            // Repeated parts collapse in the set.
            int number = part.toInt(&numeric);
            if (!numeric)
                number = letterNumber(part);
            if (number < 1 || number > choiceCount) {
                problem = QString("\"%1\" is not a choice of this question (%2)")
                              .arg(part, choiceCount > 0 ? "A-" + results::choiceLabel(mode, choiceCount)
                                                         : QString("it has no choices"));
                return false;
            }
            key.choices.insert(number);
        }
        // This is checked on the set, so "A, A" still passes for a single-choice question.
        if (mode == 0 && key.choices.size() > 1) {
            problem = "a single-choice question has one correct choice";
            return false;
        }
        return true;
    }
    // Accepts "42", "40-60", "40 to 60" or "40..60"; "-10 - -5" gives -10 to -5. The input is
    // lowered so that "TO" matches, and nine digits per end always fit in qint64.
    const QRegularExpressionMatch range =
        QRegularExpression("^(-?\\d{1,9})\\s*(?:(?:-|to|\\.\\.)\\s*(-?\\d{1,9}))?$").match(trimmed.toLower());
    if (!range.hasMatch()) {
        problem = "write a value such as 42 or a range such as 40-60";
        return false;
    }
    key.hasRange = true;
    key.lowest = range.captured(1).toLongLong();
    // A single value becomes a range of width zero: "42" gives 42 to 42.
    key.highest = range.captured(2).isEmpty() ? key.lowest : range.captured(2).toLongLong();
    if (key.lowest > key.highest) {
        problem = "the range's lower end is above its upper end";
        return false;
    }
    return true;
}

QString keyText(const Key &key, int mode)
{
    if (key.hasRange)
        return key.lowest == key.highest ? QString::number(key.lowest)
                                         : QString("%1-%2").arg(key.lowest).arg(key.highest);
    // Choices are sorted so the same key always prints the same way, for example {3,1} as "A,C".
    QList<int> choices = key.choices.values();
    std::sort(choices.begin(), choices.end());
    QStringList labels;
    for (int choice : qAsConst(choices))
        labels << results::choiceLabel(isLetterMode(mode) ? mode : 0, choice);
    return labels.join(",");
}

participants::Outcome setKey(int session, int question, const QString &text)
{
    results::Question asked;
    QString error;
    // The question is read first so the key is checked against its real mode and number of
    // choices; a negative mode means the session has no such question.
    if (!results::readQuestion(storeConnection, session, question, asked, error))
        return participants::Outcome::failed("the vote store cannot be read: " + error);
    if (asked.mode < 0)
        return participants::Outcome::failed(QString("session %1 has no question %2").arg(session).arg(question));
    Key key;
    QString problem;
    if (!parseKey(text, asked.mode, asked.choices.size(), key, problem))
        return participants::Outcome::failed(problem);
    QSqlQuery query(storeConnection);
    bool done = query.exec(createKeys);
    // An empty text removes the key; the earlier parse has already accepted it.
    if (done && text.trimmed().isEmpty()) {
        done = query.prepare("delete from questionKeys where sessionID=? and questionID=?");
        query.addBindValue(session);
        query.addBindValue(question);
    } else if (done) {
        QStringList choices;
        QList<int> numbers = key.choices.values();
        std::sort(numbers.begin(), numbers.end());
        for (int number : qAsConst(numbers))
            choices << QString::number(number);
        done = query.prepare("insert or replace into questionKeys (sessionID,questionID,correctChoices,lowest,highest) "
                             "values (?,?,?,?,?)");
        query.addBindValue(session);
        query.addBindValue(question);
        // Only one form is stored: a choice key as a sorted comma list with null bounds, or a
        // range with null choices. readKeys tells them apart by whether lowest is null.
        query.addBindValue(key.hasRange ? QVariant() : QVariant(choices.join(',')));
        query.addBindValue(key.hasRange ? QVariant(key.lowest) : QVariant());
        query.addBindValue(key.hasRange ? QVariant(key.highest) : QVariant());
    }
    if (!done || !query.exec())
        return participants::Outcome::failed("the vote store refused the change: " + query.lastError().text().trimmed());
    return {};
}

bool readKeys(const QSqlDatabase &db, int session, QHash<int, Key> &keys, QString &error)
{
    keys.clear();
    // Without the table no key was ever set, so the result is no keys and success.
    if (!results::tableExists(db, "questionKeys"))
        return true;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare("select questionID,correctChoices,lowest,highest from questionKeys where sessionID=?")) {
        error = results::readProblem(query);
        return false;
    }
    query.addBindValue(session);
    if (!query.exec()) {
        error = results::readProblem(query);
        return false;
    }
    while (query.next()) {
        Key key;
        // A range row's null choice list splits to nothing and leaves the set empty.
        for (const QString &part : query.value(1).toString().split(',', Qt::SkipEmptyParts))
            key.choices.insert(part.toInt());
        key.hasRange = !query.value(2).isNull();
        key.lowest = query.value(2).toLongLong();
        key.highest = query.value(3).toLongLong();
        keys.insert(query.value(0).toInt(), key);
    }
    return results::readAll(query, error);
}

bool readSheet(const QSqlDatabase &db, int session, Sheet &sheet, QString &error)
{
    sheet = Sheet();
    participants::Roster roster;
    QVector<results::Question> questionList;
    QHash<int, Key> keys;
    if (!participants::readSessionSettings(db, session, sheet.settings, error) ||
        !participants::readRoster(db, session, roster, error) ||
        !results::readQuestions(db, session, questionList, error) || !readKeys(db, session, keys, error))
        return false;
    const QHash<qint64, participants::Person> &holders = roster.holders;
    QHash<int, results::Question> questions;
    for (const results::Question &question : qAsConst(questionList))
        questions.insert(question.id, question);
    sheet.questions = roster.questions;
    // Keys whose question is missing from the question list are not counted. Example: 4 keyed of
    // 10 questions, with 2 points per correct answer and 1 per answered question, gives a maximum
    // of 4*2+10*1 = 18.
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        if (questions.contains(it.key()))
            ++sheet.keyed;
    sheet.maximum = sheet.keyed * sheet.settings.pointsCorrect + sheet.questions * sheet.settings.pointsAnswered;

    // Presence and answered questions come with the roster; the earliest press and each handset's
    // answers are read as aggregates, and single votes only for questions that have a key: a
    // refresh of a large session stays short.
    QMap<QString, int> lineOf; // person ID, or "#handset" for a handset nobody holds
    for (const participants::Person &person : qAsConst(roster.people)) {
        lineOf.insert(person.id, sheet.lines.size());
        Line line;
        line.person = person;
        line.present = person.present;
        line.answered = person.answered;
        sheet.lines << line;
    }
    // Handsets that nobody holds get their own line, counted as present; their answered count
    // comes from the vote aggregate below.
    for (int handset : qAsConst(roster.unassigned)) {
        lineOf.insert("#" + QString::number(handset), sheet.lines.size());
        Line line;
        line.person.handset = handset;
        line.present = true;
        sheet.lines << line;
    }
    // A held handset maps to its holder's line, so a person's several handsets merge into one
    // line. Unknown voters give -1 and are skipped.
    auto lineFor = [&](qint64 handset) {
        const auto holder = holders.constFind(handset);
        return lineOf.value(holder != holders.constEnd() ? holder->id : "#" + QString::number(handset), -1);
    };
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Every read binds only the session, reuses the one query, and leaves the reason in error on
    // failure.
    auto select = [&](const QString &sql) {
        if (query.prepare(sql)) {
            query.addBindValue(session);
            if (query.exec())
                return true;
        }
        error = results::readProblem(query);
        return false;
    };
    if (!select("select voterID,min(submissionTime),count(distinct questionID) from sessionvotes where sessionID=? "
                "group by voterID"))
        return false;
    while (query.next()) {
        const int index = lineFor(query.value(0).toLongLong());
        if (index < 0)
            continue;
        Line &line = sheet.lines[index];
        const QString first = query.value(1).toString();
        // A person's first press is the earliest over all their handsets, compared as text.
        if (line.firstPress.isEmpty() || (!first.isEmpty() && first < line.firstPress))
            line.firstPress = first;
        // Only handset lines take the answered count here; for people it comes from the roster,
        // and counting per handset would double answers given from two handsets.
        if (line.person.id.isEmpty())
            line.answered = query.value(2).toInt();
    }
    if (!results::readAll(query, error))
        return false;

    QStringList keyed;
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
        if (questions.contains(it.key()))
            keyed << QString::number(it.key());
    if (!keyed.isEmpty()) {
        // In time order, so a person's later vote on a question (from another handset) wins.
        if (!select("select voterID,questionID,vote from sessionvotes where sessionID=? and questionID in (" +
                    keyed.join(',') + ") order by submissionTime,voterID"))
            return false;
        // Inserting replaces any earlier value, so with the time order only each line's last vote
        // per question is scored.
        QHash<int, QHash<int, results::StoredValue>> answers; // line -> question -> value
        while (query.next()) {
            const int index = lineFor(query.value(0).toLongLong());
            if (index >= 0)
                answers[index].insert(query.value(1).toInt(), results::storedValue(query.value(2)));
        }
        if (!results::readAll(query, error))
            return false;
        for (auto it = answers.constBegin(); it != answers.constEnd(); ++it)
            for (auto answer = it.value().constBegin(); answer != it.value().constEnd(); ++answer)
                if (correct(keys.value(answer.key()), questions.value(answer.key()), answer.value()))
                    ++sheet.lines[it.key()].correct;
    }
    // Score example: 3 correct and 8 answered, with 2 and 1 points, gives 3*2+8*1 = 14.
    for (Line &line : sheet.lines)
        line.score = line.correct * sheet.settings.pointsCorrect + line.answered * sheet.settings.pointsAnswered;
    sheet.roster = roster;
    return true;
}

} // namespace grades

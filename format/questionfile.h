#pragma once
// Question sets as CSV files, to prepare a lecture's questions ahead and reuse them. One header
// line, then one record per question: text, mode, count-down, minimum, maximum, then its choices.
// Fields follow the usual CSV quoting (format/csv.h), UTF-8 with a byte order mark when written.
// The file's rules only, Qt Core only: storing the questions is the store's (store/questionset.h).

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

namespace questionSet {

// What a question may hold; the editor refuses the same values as a file import does.
constexpr int shortestCountDown = 6;   // seconds (0.1 minute)
constexpr int longestCountDown = 5999; // seconds (99.99 minutes)
constexpr int lowestLimit = 0;
constexpr int highestLimit = 100;
constexpr int choicesOutsideOneTo100 = 6;
// Characters in a question's or a choice's text; a longer one is refused, never cut.
constexpr int longestText = 1000;

// Mode names as the editor shows them (0 "A-F single" ... 3 "Average"); empty for others.
QString modeName(int mode);
// A count-down in seconds as minutes:seconds ("2:30"), or "manual" for -1.
QString countDownText(int seconds);

struct Question
{
    QString text;
    int mode = 0;
    int validityTime = -1;
    int minVal = 0;
    int maxVal = 100;
    QStringList choices;
};

// The names of the file's columns, its first line.
QStringList header();
// A mode as the file names it (modeName, in any case and with outer spaces); -1 for none.
int readMode(const QString &field);

// Checks one question's values; empty when it may be stored, else what is wrong.
QString checkQuestion(const Question &question);
// Checks a count-down in seconds (-1 manual); empty when it may be stored, else what is wrong.
QString checkCountDown(int seconds);
// Checks one text; empty when it may be stored, else what is wrong.
QString checkText(const QString &text);
// A count-down as the file and the form give it: "manual", minutes:seconds ("2:30") or whole
// seconds ("150"). False when it is none of these.
bool readCountDown(const QString &field, int *seconds);

// A text field as a spreadsheet must not run it: a text that begins like a formula (after any
// apostrophes) gets one more apostrophe in front; unguard takes exactly that one away again.
QString guard(const QString &text);
QString unguard(const QString &text);

// How a file's bytes become text. A file with a byte order mark is read as it says (UTF-8 or
// UTF-16); one without must be UTF-8, or Windows-1252 when the operator said so.
enum class Encoding { Unicode, Windows1252 };
// False, with the problem and its line in *problem, when the bytes are not valid in the encoding
// or hold a NUL character; *notUtf8 then says whether reading them as Windows-1252 would help.
bool decode(const QByteArray &bytes, Encoding encoding, QString *text, QString *problem, bool *notUtf8 = nullptr);

// Reads the whole file into questions, refusing it whole at its first bad record: empty on
// success, else the problem with its line number; *notUtf8 is set when the file is not UTF-8 and
// may be tried again as Windows-1252. It touches no store, so it may run on any thread; *percent,
// when given, follows its progress (0-100).
QString readFile(const QString &file, QVector<Question> *questions, Encoding encoding = Encoding::Unicode,
                 bool *notUtf8 = nullptr, std::atomic<int> *percent = nullptr);

} // namespace questionSet

// The formats the console and the results server share: the console's upload rows read back by
// the server's parser, and the CSV rules of the exports and of the files the console reads back.

#include <QTest>

#include "format/csv.h"
#include "format/rows.h"
#include "awkwardtexts.h"
#include "shownrows.h"

// Checks that data written in one shared text format is read back unchanged. Upload rows appended
// by rows::append must come back from rows::parse with the same values, integers widened to qint64
// and characters outside Latin-1 turned into '?' in the narrow fields. csv::field is checked for
// quoting and formula guarding byte for byte. csv::line output must read back through csv::parse
// with its records and starting line numbers intact. Each test slot takes its rows from the
// matching _data slot through QFETCH.
Q_DECLARE_METATYPE(rows::Field)
Q_DECLARE_METATYPE(QVector<rows::Row>)

namespace {

// A default QVariant is the null value that optional columns carry both when written and when read
// back.
const QVariant null;
// Packs double quotes, commas, backslashes (one before a quote), a call-like fragment, a bare and
// a CRLF line break and a Latin-1 letter into one value, so that every field's escaping is tested
// with a single string.
const QString awkward = QString::fromUtf8("a \"quoted\", back\\slash\\\" ) , now() ,\nline\r\nend ü");

} // namespace

class tst_format : public QObject
{
    Q_OBJECT
private slots:
    void uploadRoundTrip_data();
    void uploadRoundTrip();
    void uploadTexts_data();
    void uploadTexts();
    void csvField_data();
    void csvField();
    void csvLineReadBack_data();
    void csvLineReadBack();
};

// What the console's sync writer puts into each form field, and what the server's parser must
// make of it: every value back, with Latin-1's '?' where the field cannot carry a character.
void tst_format::uploadRoundTrip_data()
{
    // Both row columns are compared as whole vectors, so the row order and the field order inside
    // each row matter.
    QTest::addColumn<rows::Field>("field");
    QTest::addColumn<QVector<rows::Row>>("written");
    QTest::addColumn<QVector<rows::Row>>("read");

    const qint64 session = 7;
    // The written integers are plain ints and the read ones are qint64 literals, because the
    // parser returns 64-bit integers; the session ID 7 comes back as the same session value in
    // every row.
    QTest::newRow("votes") << rows::Field::Votes
                           << QVector<rows::Row>{{"12", 7, 1, 3, 0, "room-1"}, {"305", 7, 2, null, null, ""}}
                           << QVector<rows::Row>{{"12", session, 1LL, 3LL, 0LL, "room-1"},
                                                 {"305", session, 2LL, null, null, ""}};
    // Only the last text of a vote row loses characters: Ω lies above 0xff and becomes '?', while
    // ü survives because Latin-1 has it.
    QTest::newRow("vote texts in Latin-1") << rows::Field::Votes
                                           << QVector<rows::Row>{{awkward, 7, 0, -4, 2, QString::fromUtf8("Zürich Ω")}}
                                           << QVector<rows::Row>{{awkward, session, 0LL, -4LL, 2LL,
                                                                  QString::fromUtf8("Zürich ?")}};
    QTest::newRow("attendance") << rows::Field::Rollcall
                                << QVector<rows::Row>{{"A1", 7, 1}, {awkward, 7, null}, {QString::fromUtf8("日本"), 7, 0}}
                                << QVector<rows::Row>{{"A1", session, 1LL}, {awkward, session, null}, {"??", session, 0LL}};
    // Question and session texts keep Ω and CJK characters, so these fields carry Unicode whole,
    // unlike the vote and attendance fields.
    QTest::newRow("questions") << rows::Field::Questions
                               << QVector<rows::Row>{{0, 7, 0, awkward, 0, 1, "room", 0, 100},
                                                     {0, 7, 1, QString::fromUtf8("選択 \"B\", Ω"), 1, null, "room", 5, 90},
                                                     {3, 7, 0, "", null, 3, QString::fromUtf8("Zürich Ω"), 0, 0}}
                               << QVector<rows::Row>{{0LL, session, 0LL, awkward, 0LL, 1LL, "room", 0LL, 100LL},
                                                     {0LL, session, 1LL, QString::fromUtf8("選択 \"B\", Ω"), 1LL, null, "room", 5LL, 90LL},
                                                     {3LL, session, 0LL, "", null, 3LL, QString::fromUtf8("Zürich Ω"), 0LL, 0LL}};
    QTest::newRow("sessions") << rows::Field::Sessions
                              << QVector<rows::Row>{{7, awkward, "2026-12-18 09:00", QString::fromUtf8("Zürich Ω")},
                                                    {8, "", "", ""}}
                              << QVector<rows::Row>{{session, awkward, "2026-12-18 09:00", QString::fromUtf8("Zürich Ω")},
                                                    {8LL, "", "", ""}};
    // An empty buffer must parse successfully into zero rows, not fail.
    QTest::newRow("no rows") << rows::Field::Sessions << QVector<rows::Row>{} << QVector<rows::Row>{};
}

void tst_format::uploadRoundTrip()
{
    QFETCH(rows::Field, field);
    QFETCH(QVector<rows::Row>, written);
    QFETCH(QVector<rows::Row>, read);

    // All rows are appended into one buffer, so the parser must find each row boundary itself,
    // even when a text holds line breaks.
    QByteArray text;
    for (const rows::Row &row : written)
        rows::append(field, text, row);
    QVector<rows::Row> parsed;
    QString error;
    // The failure message includes the raw bytes, shown as Latin-1, so the failing encoding can be
    // seen directly.
    QVERIFY2(rows::parse(field, text, parsed, error), qPrintable(error + ": " + QString::fromLatin1(text)));
    // Both sides go through shownRows, so the vectors are compared in the same rendered form.
    QCOMPARE(shownRows(parsed), shownRows(read));
}

void tst_format::uploadTexts_data()
{
    addAwkwardTexts();
}

// Every quoted text of every field, as the operator may have typed it: the UTF-8 fields carry it
// whole, the Latin-1 vote field with '?' for what Latin-1 lacks.
void tst_format::uploadTexts()
{
    QFETCH(QString, text);
    QString latin1 = text;
    for (QChar &c : latin1)
        if (c.unicode() > 0xff)
            c = '?';
    // Each case pairs a field with the row to write and the row expected back; only the vote case
    // expects the narrowed text.
    const struct {
        rows::Field field;
        rows::Row written;
        rows::Row read;
    } cases[] = {
        {rows::Field::Votes, {"1", 2, 3, 4, 5, text}, {"1", 2LL, 3LL, 4LL, 5LL, latin1}},
        {rows::Field::Questions, {1, 2, 0, text, 0, 1, text, 0, 100}, {1LL, 2LL, 0LL, text, 0LL, 1LL, text, 0LL, 100LL}},
        {rows::Field::Sessions, {2, text, text, text}, {2LL, text, text, text}},
    };
    for (const auto &c : cases) {
        QByteArray bytes;
        rows::append(c.field, bytes, c.written);
        QVector<rows::Row> parsed;
        QString error;
        // Each case is appended and parsed on its own, so one row has to round-trip without any
        // neighbours.
        QVERIFY2(rows::parse(c.field, bytes, parsed, error), qPrintable(error));
        QCOMPARE(shownRows(parsed), shownRows({c.read}));
    }
}

void tst_format::csvField_data()
{
    QTest::addColumn<QString>("value");
    // isText says whether the value is text. Only text values get the leading-apostrophe guard
    // against formulas.
    QTest::addColumn<bool>("isText");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("plain") << "plain words" << true << QByteArray("plain words");
    QTest::newRow("empty") << "" << true << QByteArray("");
    // A field is quoted only when it holds a comma, a quote or a line break; plain and empty
    // values are written bare.
    QTest::newRow("comma") << "a,b" << true << QByteArray("\"a,b\"");
    // An inner quote is doubled, and the whole field is then wrapped in quotes: say "hi" becomes
    // "say ""hi""" in quotes.
    QTest::newRow("quotes") << "say \"hi\"" << true << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << "a\nb" << true << QByteArray("\"a\nb\"");
    QTest::newRow("carriage return inside") << "a\rb" << true << QByteArray("\"a\rb\"");
    // Non-Latin text passes through unchanged as UTF-8 bytes, with no escaping.
    QTest::newRow("non-Latin") << QString::fromUtf8("日本語 Ω") << true << QByteArray("日本語 Ω");
    // A leading =, +, -, @ or tab gets a leading apostrophe, so spreadsheets read the value as
    // text.
    QTest::newRow("formula =") << "=1+1" << true << QByteArray("'=1+1");
    QTest::newRow("formula +") << "+1" << true << QByteArray("'+1");
    QTest::newRow("formula -") << "-x" << true << QByteArray("'-x");
    QTest::newRow("formula @") << "@SUM" << true << QByteArray("'@SUM");
    QTest::newRow("leading tab") << "\tx" << true << QByteArray("'\tx");
    // A leading carriage return gets the apostrophe and, since a line break needs quoting, quotes
    // around the prefixed value. The guard is applied before the quoting.
    QTest::newRow("leading carriage return") << "\rx" << true << QByteArray("\"'\rx\"");
    QTest::newRow("formula with comma") << "=A1,B1" << true << QByteArray("\"'=A1,B1\"");
    // The same leading minus on a non-text value stays bare, so negative numbers remain numbers.
    QTest::newRow("negative number") << "-12" << false << QByteArray("-12");
    // A value that already starts with an apostrophe is left as it is; the apostrophe is not
    // doubled.
    QTest::newRow("apostrophe first") << "'quoted" << true << QByteArray("'quoted");
}

void tst_format::csvField()
{
    QFETCH(QString, value);
    QFETCH(bool, isText);
    QFETCH(QByteArray, written);
    QCOMPARE(csv::field(value, isText), written);
}

// A line the console writes for itself comes back field for field, an empty field as empty
// text rather than as a spreadsheet's padding.
void tst_format::csvLineReadBack_data()
{
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("plain") << QStringList{"a", "b c", "1"};
    QTest::newRow("separators and quotes") << QStringList{"a,b", "say \"hi\"", "\"", ","};
    QTest::newRow("line breaks") << QStringList{"one\ntwo", "three\r\nfour", "\r"};
    // Empty fields and fields with leading or trailing spaces must survive exactly; spaces are not
    // trimmed.
    QTest::newRow("empty and spaced") << QStringList{"", " lead", "trail ", ""};
    QTest::newRow("non-ASCII") << QStringList{QString::fromUtf8("日本語"), QString::fromUtf8("Zürich Ω")};
}

void tst_format::csvLineReadBack()
{
    QFETCH(QStringList, fields);
    // Writing the same line twice checks that the first record ends in the right place and gives a
    // second record whose starting line can be checked.
    const QString text = csv::line(fields) + csv::line(fields);
    QVector<QStringList> records;
    QVector<int> lines;
    QString problem;
    QVERIFY2(csv::parse(text, &records, &lines, &problem), qPrintable(problem));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(1), fields);
    // An empty field must read back as an empty string, not a null QString.
    for (const QString &read : records.at(1))
        QVERIFY(!read.isNull());
    // The second record starts below every line break inside the first.
    QCOMPARE(lines.at(1), 2 + int(fields.join(QString()).count('\n')));
}

// The format tests need no widgets, so a GUI-less test main is enough.
QTEST_GUILESS_MAIN(tst_format)
#include "tst_format.moc"

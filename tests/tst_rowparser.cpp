// The server's reading of the console's upload fields: exactly the console's bytes, nothing else.

#include <QTest>

#include "format/rows.h"
#include "shownrows.h"

// Registers rows::Field with Qt's metatype system, so QTest::addColumn and QFETCH can carry it as
// a column value in the data rows below.
Q_DECLARE_METATYPE(rows::Field)

class TestRowParser : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
};

// Each row pairs a field kind and the exact bytes a console sends with the text shownRows makes of
// the parsed rows. In that text, columns are joined by "|", rows by " / ", quoted texts sit in
// brackets and an empty value shows as NULL.
void TestRowParser::accepted_data()
{
    QTest::addColumn<rows::Field>("field");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // Empty input is accepted and yields no rows at all, so shownRows gives an empty string.
    QTest::newRow("no rows") << rows::Field::Votes << QByteArray() << "";
    QTest::newRow("two votes")
        << rows::Field::Votes << QByteArray(R"(("5" , 7,1,3,0 , now() ,"INST-1"),("5" , 7,2,1,0 , now() ,"INST-1"))")
        << "[5]|7|1|3|0|[INST-1] / [5]|7|2|1|0|[INST-1]";
    // A ready flag left empty between two commas parses as NULL rather than being refused.
    QTest::newRow("attendance with a null ready flag")
        << rows::Field::Rollcall << QByteArray(R"(("12" , 7,1 , now()),("13" , 7, , now()))")
        << "[12]|7|1 / [13]|7|NULL";
    // Inside a text, the row separator and the console's escapes are only text.
    QTest::newRow("quotes and backslashes")
        << rows::Field::Questions
        << QByteArray(R"((1,7 , 0, "He said \"yes\" \\ no),(",0 , 0 , -1,"I\"1\\",0,100))")
        << R"(1|7|0|[He said "yes" \ no),(]|0|0|[I"1\]|0|100)";
    QTest::newRow("UTF-8 session title")
        << rows::Field::Sessions << QByteArray(u8"(7,\"Café Ω\" , \"2024-05-02 09:00:00\",\"Ü1\")")
        << QString::fromUtf8("7|[Café Ω]|[2024-05-02 09:00:00]|[Ü1]");
    // The byte \xEB is not valid UTF-8 on its own, yet it is expected back as ë, its Latin-1
    // reading, for this attendant field.
    QTest::newRow("Latin-1 attendant") << rows::Field::Rollcall << QByteArray("(\"Zo\xEB ??\" , 7,1 , now())")
                                       << QString::fromUtf8("[Zoë ??]|7|1");
    // Eighteen digits are accepted here, while the refused data turns nineteen away as too long. A
    // minus sign and an empty quoted text are both fine.
    QTest::newRow("negative and 18 digits")
        << rows::Field::Votes << QByteArray(R"(("5" , 7,-1,999999999999999999,0 , now() ,""))")
        << "[5]|7|-1|999999999999999999|0|[]";
}

void TestRowParser::accepted()
{
    QFETCH(rows::Field, field);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QVector<rows::Row> parsed;
    QString error;
    // Parsing must succeed; on failure the parser's own error text becomes the test message, and
    // only then are the rendered rows compared.
    QVERIFY2(rows::parse(field, bytes, parsed, error), qPrintable(error));
    QCOMPARE(shownRows(parsed), expected);
}

// Every row here must make parse return false with an error text containing the reason column, so
// the case pins both the refusal and the row or rule it names.
void TestRowParser::refused_data()
{
    QTest::addColumn<rows::Field>("field");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // what the reason must contain

    // A valid vote row used as a prefix, so that any refusal comes from what is appended after it.
    const QByteArray vote = R"(("5" , 7,1,3,0 , now() ,"I"))";
    // Text after the last row is expected to be read as a missing row separator in row 1, never as
    // anything else.
    QTest::newRow("SQL after a row") << rows::Field::Votes << vote + "; drop table votes" << "voterData row 1: expected ','";
    QTest::newRow("bad second row") << rows::Field::Votes << vote + "," + R"(("5" , 7,2,1,0 , now() "I"))"
                                    << "voterData row 2";
    // A trailing comma announces a second row that never comes, so the error names row 2.
    QTest::newRow("trailing comma") << rows::Field::Votes << vote + "," << "voterData row 2";
    // The blanks around separators are part of the format: dropping the space before the comma
    // after the handset text is refused.
    QTest::newRow("blank changed") << rows::Field::Votes << QByteArray(R"(("5", 7,1,3,0 , now() ,"I"))")
                                   << "row 1: expected \" , \"";
    QTest::newRow("another now") << rows::Field::Rollcall << QByteArray(R"(("12" , 7,1 , now(1)))") << "row 1";
    QTest::newRow("session missing") << rows::Field::Votes << QByteArray(R"(("5" , ,1,3,0 , now() ,"I"))")
                                     << "expected a number";
    QTest::newRow("empty handset") << rows::Field::Votes << QByteArray(R"(("" , 7,1,3,0 , now() ,"I"))")
                                   << "identifier is empty";
    QTest::newRow("unknown escape") << rows::Field::Sessions << QByteArray(R"((7,"a\'b" , "t","I"))") << "backslash";
    QTest::newRow("text not ended") << rows::Field::Sessions << QByteArray(R"((7,"a , "t","I)") << "row 1";
    QTest::newRow("unquoted text") << rows::Field::Sessions << QByteArray(R"((7,a , "t","I"))")
                                   << "expected a quoted text";
    QTest::newRow("19 digits") << rows::Field::Votes << QByteArray(R"(("5" , 7,1,9999999999999999999,0 , now() ,"I"))")
                               << "too long";
    QTest::newRow("leading zero") << rows::Field::Votes << QByteArray(R"(("5" , 07,1,3,0 , now() ,"I"))")
                                  << "leading zero";
    QTest::newRow("minus zero") << rows::Field::Votes << QByteArray(R"(("5" , 7,1,-0,0 , now() ,"I"))")
                                << "leading zero";
    // In question rows the count-down column must be exactly -1; the value 30 is refused.
    QTest::newRow("count-down not -1") << rows::Field::Questions
                                       << QByteArray(R"((1,7 , 0, "Q",0 , 0 , 30,"I",0,100))") << "expected \" , -1,";
    QTest::newRow("invalid UTF-8") << rows::Field::Questions << QByteArray("(1,7 , 0, \"\xC3\",0 , 0 , -1,\"I\",0,100)")
                                   << "not valid UTF-8";
    // An explicit length is passed so the embedded NUL byte stays in the array; the char-pointer
    // constructor without a length would stop at it.
    QTest::newRow("NUL in a text") << rows::Field::Rollcall << QByteArray("(\"1\0\" , 7,1 , now())", 21) << "NUL";
}

void TestRowParser::refused()
{
    // Takes the same columns as accepted(), but requires a refusal and an error text that contains
    // the reason.
    QFETCH(rows::Field, field);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QVector<rows::Row> parsed;
    QString error;
    QVERIFY(!rows::parse(field, bytes, parsed, error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_MAIN(TestRowParser)
#include "tst_rowparser.moc"

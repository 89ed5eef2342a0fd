/*
 * Fills the current data-driven test with one QString row per awkward text, so the test runs once
 * for each. The 150-character row is all 'x' with an apostrophe at index 70.
 */
#include "awkwardtexts.h"

#include <QString>
#include <QTest>

void addAwkwardTexts()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("double quotes") << QString("say \"yes\"");
    QTest::newRow("apostrophes") << QString("O'Brien's ''choice''");
    QTest::newRow("backslashes") << QString("C:\\quorix\\ and \\' and \\\"");
    QTest::newRow("at signs") << QString("a@b [_AT] @@");
    QTest::newRow("150 characters") << QString(150, QChar('x')).replace(70, 1, "'");
    QTest::newRow("non-Latin letters") << QString::fromUtf8("Ελληνικά, русский, 日本語, العربية, émigré");
    QTest::newRow("statement break") << QString("x'); drop table sessionvotes; --");
    QTest::newRow("placeholder marks") << QString("? :name ?1 %1");
    QTest::newRow("empty") << QString("");
}

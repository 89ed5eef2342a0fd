/*
 * Gives each test a private profile. The constructor points USERPROFILE at a temporary folder,
 * optionally seeds the store file there, and then builds the console's program-wide objects; the
 * destructor tears them down and restores the variable. runOnFile and dumpTable each open a
 * short-lived named SQLite connection of their own, so they work on the file outside the store,
 * while fileBytes reads the raw bytes.
 */
#include "testprofile.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "app/state.h"
#include "app/wiring.h"

TestProfile::TestProfile(const QStringList &seedStatements)
    : oldProfile(qgetenv("USERPROFILE"))
    , hadProfile(qEnvironmentVariableIsSet("USERPROFILE"))
{
    // The console built here broadcasts on every interface it finds: only the private namespace
    // may carry that.
    if (qgetenv("VANTIRO_NETNS") != "inside")
        qFatal("run this inside scripts/netns (scripts/test does): the console it builds broadcasts UDP");
    // The variable must point at the temporary folder before createConsoleObjects, which opens the
    // store under it.
    qputenv("USERPROFILE", dir.path().toUtf8());
    if (!seedStatements.isEmpty()) {
        QDir().mkpath(dir.path() + "/quorix");
        // Seeding runs before the store opens, so the store finds the seeded tables as if an
        // earlier run had left them.
        runOnFile(storeFile(), seedStatements);
    }
    createConsoleObjects();
}

TestProfile::~TestProfile()
{
    // The console objects go before USERPROFILE is restored and before the member folder is
    // removed, which happens after this body.
    destroyConsoleObjects();
    if (hadProfile)
        qputenv("USERPROFILE", oldProfile);
    else
        qunsetenv("USERPROFILE");
}

QString TestProfile::storeFile() const
{
    return dir.path() + "/quorix/quorix.db";
}

void TestProfile::runOnFile(const QString &file, const QStringList &statements)
{
    const QString name = "seed-connection";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("cannot open %s: %s", qPrintable(file), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        for (const QString &statement : statements)
            if (!query.exec(statement))
                qFatal("seed statement failed: %s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
    }
    // The inner block ends the QSqlDatabase and the query first; removeDatabase expects no live
    // handle to the connection.
    QSqlDatabase::removeDatabase(name);
}

QStringList TestProfile::dumpTable(const QString &file, const QString &table)
{
    QStringList rows;
    const QString name = "dump-connection";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(file);
        // A file that cannot be opened gives an empty list.
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery query(db);
            // With fewer than three columns the query fails and the one "error: " row is returned.
            if (query.exec("select * from " + table + " order by 1,2,3")) {
                while (query.next()) {
                    QStringList cells;
                    for (int i = 0; i < query.record().count(); ++i)
                        cells << (query.value(i).isNull() ? QString("NULL") : query.value(i).toString());
                    rows << cells.join('|');
                }
            } else {
                rows << "error: " + query.lastError().text();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QByteArray TestProfile::fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

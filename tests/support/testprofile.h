#pragma once
// A throw-away profile folder with the console's program-wide objects opened on it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TestProfile
{
public:
    // seedStatements run on a fresh file in the profile before the store opens it.
    explicit TestProfile(const QStringList &seedStatements = {});
    ~TestProfile();

    QString profileFolder() const { return dir.path(); }
    QString storeFile() const;

    // Runs statements on a private connection to the file, outside the store.
    static void runOnFile(const QString &file, const QStringList &statements);
    // Every row of a table as text, ordered, for comparisons before and after.
    static QStringList dumpTable(const QString &file, const QString &table);
    // A file's bytes, empty when it cannot be read. Never while this process holds an SQLite lock
    // on that file: closing any descriptor on it drops the process's POSIX locks.
    static QByteArray fileBytes(const QString &path);

private:
    QTemporaryDir dir;
    QByteArray oldProfile;
    bool hadProfile;
};

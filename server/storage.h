#pragma once
// Everything the server keeps, behind one interface over SQLite or PostgreSQL (Qt Sql drivers).
// Every value is bound; statement texts are fixed. Each thread that calls in gets a connection of
// its own, opened on first use. Rows are keyed by installation and their natural keys, so storing
// the same upload twice leaves one copy.

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

#include "format/rows.h"
#include "format/tally.h"

class Storage
{
public:
    enum class Backend { SQLite, PostgreSQL };

    // "sqlite:PATH" or "postgresql://[user[:password]@][host][:port]/database[?host=SOCKETDIR]".
    // Opens and brings the schema up to date; null with the reason in error otherwise.
    static std::unique_ptr<Storage> open(const QString &address, QString &error);
    ~Storage();

    Backend backend() const { return kind; }
    // The address without any password, for the log.
    QString shownAddress() const { return shown; }
    int schemaVersion() const;

    struct Upload {
        QString installation;
        QDateTime received;
        QVector<rows::Row> rollcall, votes, questions, sessions;
    };
    // One transaction: all rows or, with the reason in error, none.
    bool store(const Upload &upload, QString &error);
    // Removes everything an installation uploaded of a session (a console merged it into another
    // or removed it), in one transaction; removed counts the rows.
    bool removeSession(const QString &installation, qint64 session, qint64 &removed, QString &error);

    // Tokens: only a SHA-256 of each is kept.
    bool anyToken(bool &any, QString &error);
    bool tokenInstallation(const QByteArray &token, QString &installation, bool &found, QString &error);
    bool addToken(const QString &installation, QString &token, QString &error, bool viewer = false);
    struct TokenEntry {
        QString installation;
        bool viewer = false; // reads pages and CSV only
    };
    // Every token's hash (hex SHA-256) with what it grants.
    bool tokenTable(QHash<QByteArray, TokenEntry> &out, QString &error);
    static QByteArray hashOf(const QByteArray &token);
    // Commits a write to the health table; the failing part ("connect: ...", "write: ...") otherwise.
    bool probeWrite(QString &error);
    bool removeTokens(const QString &installation, int &removed, QString &error);
    bool listTokens(QStringList &lines, QString &error);

    struct Person {
        QString id, firstName, lastName, email;
        QVariant handset; // null when none is assigned
    };
    struct SetQuestion {
        int session = 1;
        int number = 0;
        QString text;
        int mode = 0, countDown = -1, minVal = 0, maxVal = 100;
        QStringList choices;
    };
    // Replace what an access code holds.
    bool importRoster(const QString &accessCode, const QVector<Person> &people, QString &error);
    bool importQuestions(const QString &accessCode, const QVector<SetQuestion> &questions, QString &error);
    bool accessCodeKnown(const QString &accessCode, bool &known, QString &error);
    bool roster(const QString &accessCode, QVector<Person> &people, QString &error);
    bool questionSet(const QString &accessCode, QVector<SetQuestion> &questions, QString &error);

    // Reading the results.
    struct Installation {
        QString code;
        qint64 sessions = 0;
        QString lastSeen;
    };
    struct Session {
        qint64 id = 0;
        QString title, time;
        qint64 votes = 0, attendance = 0;
    };
    struct Vote {
        QString handset;
        int question = 0;
        QVariant vote;
        QString received;
    };
    bool installations(QVector<Installation> &out, QString &error);
    bool sessions(const QString &installation, QVector<Session> &out, QString &error);
    bool session(const QString &installation, qint64 id, Session &out, bool &found, QString &error);
    bool questions(const QString &installation, qint64 session, QVector<results::Question> &out, QString &error);
    bool values(const QString &installation, qint64 session, QHash<int, QVector<results::StoredValue>> &out,
                QString &error);
    bool attendance(const QString &installation, qint64 session, QVector<QPair<QString, QVariant>> &out,
                    QString &error);
    bool votes(const QString &installation, qint64 session, QVector<Vote> &out, QString &error);
    // After a failure: this thread's connection is closed, so the next call opens a fresh one
    // (a restarted PostgreSQL server leaves every open connection broken).
    void dropConnection();

    // Rows stored, by table, for the benchmark and the tests.
    bool count(const QString &table, qint64 &rows, QString &error);

private:
    Storage() = default;
    QSqlDatabase connection(QString &error);
    // The same for a write: on SQLite, lock then holds the one writer's turn.
    QSqlDatabase writeConnection(std::unique_ptr<QMutexLocker> &lock, QString &error);
    bool migrate(QString &error);
    bool migrateSteps(QSqlQuery &query, QString &error);

    Backend kind = Backend::SQLite;
    QString driver, databaseName, host, user, password, shown;
    int port = -1;
    QString prefix;
    // SQLite takes one writer at a time; waiting here beats waiting on its lock.
    QMutex writeLock;
    int version = 0;
};

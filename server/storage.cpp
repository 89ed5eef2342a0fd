/*
 * Stores what a voting console uploads (installations, sessions, questions, votes, attendance)
 * together with rosters, question sets and hashed access tokens, in SQLite or PostgreSQL through
 * Qt SQL. open() parses the address, opens the calling thread's connection and migrates the schema
 * before the object is handed out. Every method asks connection() for a named connection owned by
 * the current thread, so concurrent requests never share one handle. Writes take writeLock, always
 * or on SQLite only through writeConnection(), and multi-statement writes run in a Transaction
 * that rolls back on any early return. Each method returns false and fills error instead of
 * throwing.
 */
#include "server/storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

namespace {

// Each step brings the schema from the version before it to its own; steps never change once
// released, later ones add to them. The statements read the same on SQLite and PostgreSQL.
const QVector<QStringList> &migrations()
{
    // Entry i holds the statements that move a database from version i to version i+1, so
    // migrateSteps starts at the stored version and runs only what is missing; a database at
    // version 1 runs just the second entry and then records version 2.
    static const QVector<QStringList> steps = {
        {
            "create table installations (code text primary key, first_seen text not null, last_seen text not null)",
            "create table sessions (installation text not null, session_id bigint not null, title text, started text, "
            "received text not null, primary key (installation, session_id))",
            "create table questions (installation text not null, session_id bigint not null, question_id bigint not null, "
            "choice_no bigint not null, text text, parent bigint, mode bigint, min_val bigint, max_val bigint, "
            "received text not null, primary key (installation, session_id, question_id, choice_no))",
            "create table votes (installation text not null, session_id bigint not null, question_id bigint not null, "
            "handset text not null, vote bigint, mode bigint, received text not null, "
            "primary key (installation, session_id, question_id, handset))",
            "create table attendance (installation text not null, session_id bigint not null, attendant text not null, "
            "ready bigint, received text not null, primary key (installation, session_id, attendant))",
            "create table roster (access_code text not null, unique_id text not null, first_name text not null, "
            "last_name text not null, email text not null, handset bigint, position bigint not null, "
            "primary key (access_code, unique_id))",
            "create table question_sets (access_code text not null, session_no bigint not null, "
            "question_no bigint not null, text text not null, mode bigint not null, count_down bigint not null, "
            "min_val bigint not null, max_val bigint not null, choices text not null, "
            "primary key (access_code, session_no, question_no))",
            "create table tokens (hash text primary key, installation text not null, created text not null)",
        },
        {
            // Viewer tokens read a room's pages and CSV; upload tokens also upload and download.
            "alter table tokens add column role text not null default 'upload'",
            // /health writes here to prove the database takes writes.
            "create table health (id integer primary key, checked text not null)",
        },
    };
    // A function-local static, built once on first call; C++ makes that first initialisation safe
    // when several threads call at once.
    return steps;
}

// Shared helper for every statement here: with values it prepares and binds them positionally (the
// first value to the first ?), without values it executes the text directly. On failure error gets
// the driver's trimmed message. On success the query sits before its first result row, so callers
// must call next() to read.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values, QString &error)
{
    // PostgreSQL prepares no schema statements; fixed texts without values need no preparing.
    if (values.isEmpty()) {
        const bool done = query.exec(sql);
        if (!done)
            error = query.lastError().text().trimmed();
        return done;
    }
    bool done = query.prepare(sql);
    if (done) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        done = query.exec();
    }
    if (!done)
        error = query.lastError().text().trimmed();
    return done;
}

// Creation and health-check stamps in UTC with milliseconds; the fixed format makes these texts
// compare as text in time order, which max(created) in listTokens uses.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Tokens are kept only as this lowercase hex SHA-256; lookups hash the presented token the same
// way and compare hashes, so the plain token never reaches the database.
QByteArray tokenHash(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

// Process-wide counter that gives each Storage its own connection-name prefix, so two Storage
// objects used from one thread never share a Qt connection: the first open() gets a prefix ending
// in "-1-", the second "-2-".
std::atomic<int> instances{0};

// Rolls back unless committed.
class Transaction
{
public:
    // Begins the transaction at once; open records whether that worked, and begun() reports it.
    explicit Transaction(QSqlDatabase db)
        : db(db)
    {
        open = this->db.transaction();
    }
    // Rolls back only a transaction that began and was not committed, so every early return in the
    // writers below undoes whatever they had already written.
    ~Transaction()
    {
        if (open)
            db.rollback();
    }
    bool begun(QString &error)
    {
        if (!open)
            error = "cannot begin a transaction: " + db.lastError().text().trimmed();
        return open;
    }
    // After a failed commit open stays true, so the destructor still tries a rollback.
    bool commit(QString &error)
    {
        if (db.commit()) {
            open = false;
            return true;
        }
        error = "commit failed: " + db.lastError().text().trimmed();
        return false;
    }

private:
    // A handle on the caller's connection, so commit and rollback act on that same connection.
    QSqlDatabase db;
    bool open = false;
};

} // namespace

// Returns null with error set for an unknown scheme, an empty SQLite name, an invalid PostgreSQL
// URL, a missing driver, a failed connection or a failed migration. The object is returned only
// once the calling thread's connection is open and the schema is current.
std::unique_ptr<Storage> Storage::open(const QString &address, QString &error)
{
    std::unique_ptr<Storage> storage(new Storage);
    // Pre-increment: the first Storage gets number 1.
    storage->prefix = QString("vantiro-server-%1-").arg(++instances);
    if (address.startsWith("sqlite:")) {
        storage->kind = Backend::SQLite;
        storage->driver = "QSQLITE";
        // Drops the seven characters of "sqlite:"; "sqlite:/srv/votes.db" gives "/srv/votes.db".
        storage->databaseName = address.mid(7);
        if (storage->databaseName.isEmpty()) {
            error = "sqlite: needs a file name";
            return nullptr;
        }
        const QString folder = QFileInfo(storage->databaseName).absolutePath();
        // Names and student IDs: a new folder and file are the server user's alone.
        const mode_t previous = ::umask(077);
        // mkpath also succeeds when the folder already exists.
        const bool made = QDir().mkpath(folder);
        // Creating the file here with mode 0600 means it never exists with looser permissions
        // before SQLite opens it; a file that already exists is left to the chmod below.
        if (made && !QFileInfo::exists(storage->databaseName)) {
            const int fd = ::open(storage->databaseName.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        ::umask(previous);
        if (!made) {
            error = "cannot create the folder " + folder;
            return nullptr;
        }
        ::chmod(storage->databaseName.toLocal8Bit().constData(), 0600);
        storage->shown = "sqlite:" + storage->databaseName;
    } else if (address.startsWith("postgresql://") || address.startsWith("postgres://")) {
        // StrictMode makes malformed input such as bad percent escapes an invalid URL instead of
        // one quietly repaired.
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid()) {
            error = "not a valid PostgreSQL address";
            return nullptr;
        }
        storage->kind = Backend::PostgreSQL;
        storage->driver = "QPSQL";
        // The path "/votes" names the database "votes"; an address with no path leaves it empty
        // and is refused below.
        storage->databaseName = url.path().mid(1);
        storage->host = url.host();
        const QString socketDir = QUrlQuery(url).queryItemValue("host", QUrl::FullyDecoded);
        if (!socketDir.isEmpty())
            storage->host = socketDir;
        // -1 when the address has no port; connection() then sets none and the driver's default
        // applies.
        storage->port = url.port(-1);
        storage->user = url.userName(QUrl::FullyDecoded);
        storage->password = url.password(QUrl::FullyDecoded);
        // The address as shown in messages, without the password.
        storage->shown = url.toString(QUrl::RemovePassword);
        if (storage->databaseName.isEmpty()) {
            error = "the PostgreSQL address names no database";
            return nullptr;
        }
    } else {
        error = "the database must be sqlite:PATH or postgresql://...";
        return nullptr;
    }
    if (!QSqlDatabase::isDriverAvailable(storage->driver)) {
        error = "the Qt Sql driver " + storage->driver + " is not installed";
        return nullptr;
    }
    // Opens the calling thread's connection; on failure error already holds the reason, so only
    // null is returned.
    QSqlDatabase db = storage->connection(error);
    if (!db.isOpen() || !storage->migrate(error))
        return nullptr;
    return storage;
}

// Only the destroying thread's connection is closed and unregistered here; connections other
// threads opened under this prefix stay registered.
Storage::~Storage()
{
    // Connections of other threads end with their threads; this one's goes now.
    const QString name = prefix + QString::number(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

// Connections are named prefix plus thread id, one per thread per Storage. An open one is reused,
// a registered but closed one (after dropConnection) is reopened with its stored settings,
// otherwise one is created. The handle comes back even when opening failed, so every caller must
// check isOpen().
QSqlDatabase Storage::connection(QString &error)
{
    const QString name = prefix + QString::number(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
        if (!db.open())
            error = "cannot open the database " + shown + ": " + db.lastError().text().trimmed();
        return db;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    db.setDatabaseName(databaseName);
    if (kind == Backend::SQLite) {
        // SQLite waits up to 30 seconds for another writer's lock before failing, which matters
        // when another process shares the file.
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=30000");
    } else {
        if (!host.isEmpty())
            db.setHostName(host);
        if (port > 0)
            db.setPort(port);
        if (!user.isEmpty())
            db.setUserName(user);
        if (!password.isEmpty())
            db.setPassword(password);
        // PostgreSQL gives up connecting after 10 seconds.
        db.setConnectOptions("connect_timeout=10");
    }
    if (!db.open()) {
        error = "cannot open the database " + shown + ": " + db.lastError().text().trimmed();
        return db;
    }
    // A failed WAL switch sets error but still returns the open connection.
    if (kind == Backend::SQLite) {
        QSqlQuery query(db);
        // Readers (the results page) never wait for an upload's writer.
        if (!query.exec("pragma journal_mode=WAL"))
            error = query.lastError().text();
    }
    return db;
}

// Closes without unregistering, so the next connection() on this thread reopens with the same
// settings; used after errors that suggest the link to the database broke.
void Storage::dropConnection()
{
    const QString name = prefix + QString::number(quintptr(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name))
        QSqlDatabase::database(name, false).close();
}

int Storage::schemaVersion() const
{
    return version;
}

// Holding writeLock keeps this process's own writers out while the schema changes; the
// backend-specific locks below keep other servers out.
bool Storage::migrate(QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QMutexLocker lock(&writeLock);
    QSqlQuery query(db);
    if (kind == Backend::SQLite) {
        // Take the write lock before reading the version: a deferred transaction that reads and
        // then writes fails with "database is locked" when another server migrates at once.
        if (!run(query, "begin immediate", {}, error))
            return false;
        // Creating the version table inside the immediate transaction means a first start creates
        // it under the same lock as the migration.
        if (!run(query, "create table if not exists schema_version (version integer not null)", {}, error) ||
            !run(query, "select coalesce(max(version), 0) from schema_version", {}, error) || !query.next()) {
            // A fresh query object, because the one in use may be left in its failed state.
            QSqlQuery(db).exec("rollback");
            return false;
        }
        version = query.value(0).toInt();
        // Ends the read so the same query object can run the migration statements.
        query.finish();
        // If any step or the commit fails, the rollback below undoes every step, so schema_version
        // never records a step whose statements did not all run.
        const bool done = migrateSteps(query, error) && run(query, "commit", {}, error);
        if (!done)
            QSqlQuery(db).exec("rollback");
        return done;
    }
    // Two servers starting on one PostgreSQL database migrate one after the other: the lock comes
    // before the table is created, since concurrent creates of one table collide in the catalog.
    if (!run(query, "select pg_advisory_lock(7268001)", {}, error))
        return false;
    // Releases the advisory lock on every return path; the lock belongs to the session, so it
    // outlives the transaction. Declared before transaction, it is destroyed after it: a failed
    // migration is rolled back before the next server may start.
    struct Unlock {
        QSqlDatabase db;
        ~Unlock() { QSqlQuery(db).exec("select pg_advisory_unlock(7268001)"); }
    } unlock{db};
    // The table exists from the first start on; asking first keeps PostgreSQL from a NOTICE.
    if (!run(query, "select 1 from information_schema.tables where table_name = 'schema_version' "
                    "and table_schema = current_schema()", {}, error))
        return false;
    // No row means the table does not exist yet.
    if (!query.next() && !run(query, "create table schema_version (version integer not null)", {}, error))
        return false;
    Transaction transaction(db);
    if (!transaction.begun(error))
        return false;
    // Any return false from here on leaves the transaction uncommitted, so its destructor rolls
    // back.
    if (!run(query, "select coalesce(max(version), 0) from schema_version", {}, error) || !query.next())
        return false;
    version = query.value(0).toInt();
    if (!migrateSteps(query, error))
        return false;
    return transaction.commit(error);
}

// Fails when the database is newer than the steps known here. Otherwise each remaining step runs
// and then records its own number, so max(version) ends at steps.size(): from version 0 with two
// steps it inserts 1, then 2.
bool Storage::migrateSteps(QSqlQuery &query, QString &error)
{
    const QVector<QStringList> &steps = migrations();
    if (version > steps.size()) {
        error = QString("the database has schema version %1, newer than this server knows (%2)")
                    .arg(version)
                    .arg(steps.size());
        return false;
    }
    for (int step = version; step < steps.size(); ++step) {
        for (const QString &statement : steps[step])
            if (!run(query, statement, {}, error))
                return false;
        if (!run(query, "insert into schema_version (version) values (?)", {step + 1}, error))
            return false;
    }
    // Also covers the case where no step ran.
    version = steps.size();
    return true;
}

// On SQLite writeLock is held through lock until the caller's unique_ptr is destroyed, so this
// process writes one transaction at a time; on PostgreSQL no lock is taken and the database orders
// concurrent writers. No lock is taken when the connection failed.
QSqlDatabase Storage::writeConnection(std::unique_ptr<QMutexLocker> &lock, QString &error)
{
    QSqlDatabase db = connection(error);
    if (db.isOpen() && kind == Backend::SQLite)
        lock.reset(new QMutexLocker(&writeLock));
    return db;
}

// Writes a whole upload in one transaction with insert-or-update on each table's key, so sending
// the same upload again replaces rows instead of adding them, and every row gets the same received
// stamp.
bool Storage::store(const Upload &upload, QString &error)
{
    std::unique_ptr<QMutexLocker> lock;
    QSqlDatabase db = writeConnection(lock, error);
    if (!db.isOpen())
        return false;
    // Held in a unique_ptr so the transaction can be rebuilt on a reopened connection.
    std::unique_ptr<Transaction> begun(new Transaction(db));
    if (!begun->begun(error)) {
        // A connection broken by a database restart fails here, before anything was sent: renew it.
        begun.reset();
        dropConnection();
        db = connection(error);
        if (!db.isOpen())
            return false;
        begun.reset(new Transaction(db));
        if (!begun->begun(error))
            return false;
    }
    Transaction &transaction = *begun;
    // The upload's own receive time, in UTC, stamps every row.
    const QString received = upload.received.toUTC().toString(Qt::ISODateWithMs);
    const QString &inst = upload.installation;
    QSqlQuery query(db);
    // On conflict only last_seen changes, so first_seen keeps the installation's first upload.
    if (!run(query,
             "insert into installations (code, first_seen, last_seen) values (?, ?, ?) "
             "on conflict (code) do update set last_seen = excluded.last_seen",
             {inst, received, received}, error))
        return false;

    // Prepared only when there are rows; the comma expression sets error and then returns false.
    if (!upload.sessions.isEmpty() &&
        !query.prepare("insert into sessions (installation, session_id, title, started, received) values (?, ?, ?, ?, ?) "
                       "on conflict (installation, session_id) do update set title = excluded.title, "
                       "started = excluded.started, received = excluded.received"))
        return (error = query.lastError().text()), false;
    for (const rows::Row &row : upload.sessions) {
        namespace c = rows::sessions;
        query.bindValue(0, inst);
        query.bindValue(1, row[c::session]);
        query.bindValue(2, row[c::title]);
        query.bindValue(3, row[c::time]);
        query.bindValue(4, received);
        if (!query.exec())
            return (error = "session row: " + query.lastError().text().trimmed()), false;
    }

    if (!upload.questions.isEmpty() &&
        !query.prepare("insert into questions (installation, session_id, question_id, choice_no, text, parent, mode, "
                       "min_val, max_val, received) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "on conflict (installation, session_id, question_id, choice_no) do update set "
                       "text = excluded.text, parent = excluded.parent, mode = excluded.mode, "
                       "min_val = excluded.min_val, max_val = excluded.max_val, received = excluded.received"))
        return (error = query.lastError().text()), false;
    for (const rows::Row &row : upload.questions) {
        namespace c = rows::questions;
        const QVariantList values = {inst, row[c::session], row[c::question], row[c::choice], row[c::text],
                                     row[c::parent], row[c::mode], row[c::minVal], row[c::maxVal], received};
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values[i]);
        if (!query.exec())
            return (error = "question row: " + query.lastError().text().trimmed()), false;
    }

    // Votes are the bulk of an upload. PostgreSQL gets many rows per statement, one round trip each;
    // SQLite has no round trips and stores row by row faster (serverbench). A statement may not name
    // one key twice, so a key sent twice keeps its last row, as row-by-row storing would.
    {
        namespace c = rows::votes;
        // Maps each (session, question, handset) key to the index of its last row, since insert
        // overwrites. If rows 0 and 3 share a key the map holds 3 and order below keeps only 3,
        // still in ascending index order.
        QHash<QPair<QPair<qint64, qint64>, QString>, int> lastOfKey;
        for (int i = 0; i < upload.votes.size(); ++i) {
            const rows::Row &row = upload.votes[i];
            lastOfKey.insert({{row[c::session].toLongLong(), row[c::question].toLongLong()}, row[c::handset].toString()}, i);
        }
        QVector<int> order;
        for (int i = 0; i < upload.votes.size(); ++i) {
            const rows::Row &row = upload.votes[i];
            if (lastOfKey.value({{row[c::session].toLongLong(), row[c::question].toLongLong()}, row[c::handset].toString()}) == i)
                order.append(i);
        }
        // One row per statement on SQLite, 500 on PostgreSQL, which makes 3,500 bound parameters
        // in a full statement.
        const int perStatement = kind == Backend::SQLite ? 1 : 500;
        QString statement;
        // Row count of the currently prepared statement: it is prepared again only when the count
        // changes. 1,203 votes on PostgreSQL run as 500, 500 and 203 rows, so two prepares.
        int prepared = -1;
        for (int from = 0; from < order.size(); from += perStatement) {
            const int count = qMin(perStatement, order.size() - from);
            if (count != prepared) {
                QStringList values;
                for (int i = 0; i < count; ++i)
                    values << "(?, ?, ?, ?, ?, ?, ?)";
                statement = "insert into votes (installation, session_id, question_id, handset, vote, mode, received) "
                            "values " + values.join(", ") +
                            " on conflict (installation, session_id, question_id, handset) do update set "
                            "vote = excluded.vote, mode = excluded.mode, received = excluded.received";
                if (!query.prepare(statement))
                    return (error = query.lastError().text()), false;
                prepared = count;
            }
            // Running parameter index, seven per row, in the order of the column list.
            int at = 0;
            for (int i = 0; i < count; ++i) {
                const rows::Row &row = upload.votes[order[from + i]];
                query.bindValue(at++, inst);
                query.bindValue(at++, row[c::session]);
                query.bindValue(at++, row[c::question]);
                query.bindValue(at++, row[c::handset]);
                query.bindValue(at++, row[c::vote]);
                query.bindValue(at++, row[c::mode]);
                query.bindValue(at++, received);
            }
            if (!query.exec())
                return (error = "vote rows: " + query.lastError().text().trimmed()), false;
        }
    }

    if (!upload.rollcall.isEmpty() &&
        !query.prepare("insert into attendance (installation, session_id, attendant, ready, received) "
                       "values (?, ?, ?, ?, ?) on conflict (installation, session_id, attendant) "
                       "do update set ready = excluded.ready, received = excluded.received"))
        return (error = query.lastError().text()), false;
    for (const rows::Row &row : upload.rollcall) {
        namespace c = rows::rollcall;
        query.bindValue(0, inst);
        query.bindValue(1, row[c::session]);
        query.bindValue(2, row[c::attendant]);
        query.bindValue(3, row[c::ready]);
        query.bindValue(4, received);
        if (!query.exec())
            return (error = "attendance row: " + query.lastError().text().trimmed()), false;
    }
    // Any return above leaves the transaction open, so its destructor rolls back and none of the
    // upload is kept.
    return transaction.commit(error);
}

// Sets any to whether at least one token exists. A failed query closes the connection and tries
// once more on a fresh one; after two failures error holds the second reason.
bool Storage::anyToken(bool &any, QString &error)
{
    // The first statement of every upload: a connection broken by a database restart is renewed here.
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QSqlDatabase db = connection(error);
            if (!db.isOpen())
                return false;
            QSqlQuery query(db);
            if (run(query, "select 1 from tokens limit 1", {}, error)) {
                any = query.next();
                return true;
            }
        }
        // Reached only when the query failed; the inner block has already released its handles on
        // the connection.
        dropConnection();
    }
    return false;
}

// Reads all tokens keyed by hex hash; the role "viewer" sets the viewer flag, any other role
// leaves it false. out is cleared only once the query succeeds, so a failed read keeps the
// caller's previous table.
bool Storage::tokenTable(QHash<QByteArray, TokenEntry> &out, QString &error)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QSqlDatabase db = connection(error);
            if (db.isOpen()) {
                QSqlQuery query(db);
                if (run(query, "select hash, installation, role from tokens", {}, error)) {
                    out.clear();
                    while (query.next())
                        out.insert(query.value(0).toString().toLatin1(),
                                   TokenEntry{query.value(1).toString(), query.value(2).toString() == "viewer"});
                    return true;
                }
            }
        }
        dropConnection();
    }
    return false;
}

QByteArray Storage::hashOf(const QByteArray &token)
{
    return tokenHash(token);
}

// Error prefixes tell which stage failed: connect, begin, write, disk, or the commit message
// itself.
bool Storage::probeWrite(QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen()) {
        error = "connect: " + error;
        return false;
    }
    std::unique_ptr<QMutexLocker> lock;
    if (kind == Backend::SQLite)
        lock.reset(new QMutexLocker(&writeLock));
    // On SQLite the lock above is held while this transaction writes.
    Transaction transaction(db);
    if (!transaction.begun(error)) {
        dropConnection();
        error = "begin: " + error;
        return false;
    }
    QSqlQuery query(db);
    // A committed write: a rolled-back one never reaches SQLite's file, so a full disk would pass.
    if (!run(query,
             "insert into health (id, checked) values (1, ?) on conflict (id) do update set checked = excluded.checked",
             {now()}, error)) {
        error = "write: " + error;
        return false;
    }
    // The fixed id 1 makes the insert update one row, so the health table never grows.
    if (!transaction.commit(error))
        return false;
    if (kind == Backend::SQLite) {
        // The WAL reuses its own space: a write can succeed while the next upload finds no room.
        struct statvfs fs;
        // When statvfs fails the disk check is skipped and the probe passes.
        if (::statvfs(QFileInfo(databaseName).absolutePath().toLocal8Bit().constData(), &fs) == 0) {
            // Blocks available to unprivileged users times fragment size: 1,000 blocks of 4,096
            // bytes give 4,096,000 bytes.
            const quint64 free = quint64(fs.f_bavail) * fs.f_frsize;
            // 4 MiB (4,194,304 bytes): the 4,096,000 bytes of the example above fail the probe.
            if (free < (4u << 20)) {
                error = QString("disk: %1 bytes free beside the database").arg(free);
                return false;
            }
        }
    }
    return true;
}

// Returns true with found false when no token has this hash; installation is set only when found.
bool Storage::tokenInstallation(const QByteArray &token, QString &installation, bool &found, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!run(query, "select installation from tokens where hash = ?", {QString::fromLatin1(tokenHash(token))}, error))
        return false;
    found = query.next();
    if (found)
        installation = query.value(0).toString();
    return true;
}

// Makes 32 random bytes and returns them as unpadded base64url, 43 characters; only their hash is
// stored, so the returned token cannot be read back from the database later.
bool Storage::addToken(const QString &installation, QString &token, QString &error, bool viewer)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QByteArray random(32, Qt::Uninitialized);
    // 32 bytes filled as eight 32-bit words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QByteArray text = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Taken on both backends, unlike writeConnection.
    QMutexLocker lock(&writeLock);
    QSqlQuery query(db);
    if (!run(query, "insert into tokens (hash, installation, created, role) values (?, ?, ?, ?)",
             {QString::fromLatin1(tokenHash(text)), installation, now(), viewer ? "viewer" : "upload"}, error))
        return false;
    // token is set only after the insert succeeded.
    token = QString::fromLatin1(text);
    return true;
}

// Deletes one session's rows from four tables in one transaction; removed is the sum of affected
// rows, so 40 votes, 5 question rows, no attendance and 1 session row give 46.
bool Storage::removeSession(const QString &installation, qint64 session, qint64 &removed, QString &error)
{
    std::unique_ptr<QMutexLocker> lock;
    QSqlDatabase db = writeConnection(lock, error);
    if (!db.isOpen())
        return false;
    Transaction transaction(db);
    if (!transaction.begun(error))
        return false;
    removed = 0;
    QSqlQuery query(db);
    for (const char *table : {"votes", "questions", "attendance", "sessions"}) {
        if (!run(query, QString("delete from %1 where installation = ? and session_id = ?").arg(table),
                 {installation, session}, error))
            return false;
        removed += query.numRowsAffected();
    }
    return transaction.commit(error);
}

bool Storage::removeTokens(const QString &installation, int &removed, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QMutexLocker lock(&writeLock);
    QSqlQuery query(db);
    if (!run(query, "delete from tokens where installation = ?", {installation}, error))
        return false;
    // Affected rows count only tokens of this installation; zero when it had none.
    removed = query.numRowsAffected();
    return true;
}

// One tab-separated line per installation, sorted by code, with its token count and newest
// creation stamp.
bool Storage::listTokens(QStringList &lines, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!run(query, "select installation, count(*), max(created) from tokens group by installation order by installation",
             {}, error))
        return false;
    while (query.next())
        lines << QString("%1\t%2 token(s), newest %3")
                     .arg(query.value(0).toString())
                     .arg(query.value(1).toLongLong())
                     .arg(query.value(2).toString());
    return true;
}

// Replaces an access code's whole roster: delete and insert run in one transaction, so a failing
// entry leaves the previous roster in place. position is the 1-based order of people, which
// roster() sorts by.
bool Storage::importRoster(const QString &accessCode, const QVector<Person> &people, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QMutexLocker lock(&writeLock);
    Transaction transaction(db);
    if (!transaction.begun(error))
        return false;
    QSqlQuery query(db);
    if (!run(query, "delete from roster where access_code = ?", {accessCode}, error))
        return false;
    if (!query.prepare("insert into roster (access_code, unique_id, first_name, last_name, email, handset, position) "
                       "values (?, ?, ?, ?, ?, ?, ?)"))
        return (error = query.lastError().text()), false;
    for (int i = 0; i < people.size(); ++i) {
        const Person &p = people[i];
        // An empty CSV field is a null string; the columns hold empty text.
        auto text = [](const QString &v) { return v.isNull() ? QString("") : v; };
        const QVariantList values = {accessCode, text(p.id), text(p.firstName), text(p.lastName), text(p.email),
                                     p.handset, i + 1};
        for (int v = 0; v < values.size(); ++v)
            query.bindValue(v, values[v]);
        // On failure error names the 1-based entry and its ID.
        if (!query.exec())
            return (error = QString("roster entry %1 (%2): %3").arg(i + 1).arg(p.id, query.lastError().text().trimmed())),
                   false;
    }
    return transaction.commit(error);
}

// Replaces an access code's question set the same way; each question's choices are stored as a
// compact JSON array of strings.
bool Storage::importQuestions(const QString &accessCode, const QVector<SetQuestion> &questions, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QMutexLocker lock(&writeLock);
    Transaction transaction(db);
    if (!transaction.begun(error))
        return false;
    QSqlQuery query(db);
    if (!run(query, "delete from question_sets where access_code = ?", {accessCode}, error))
        return false;
    if (!query.prepare("insert into question_sets (access_code, session_no, question_no, text, mode, count_down, "
                       "min_val, max_val, choices) values (?, ?, ?, ?, ?, ?, ?, ?, ?)"))
        return (error = query.lastError().text()), false;
    for (const SetQuestion &q : questions) {
        const QString choices = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(q.choices)).toJson(QJsonDocument::Compact));
        const QVariantList values = {accessCode, q.session, q.number, q.text, q.mode, q.countDown, q.minVal, q.maxVal, choices};
        for (int v = 0; v < values.size(); ++v)
            query.bindValue(v, values[v]);
        if (!query.exec())
            return (error = QString("question %1: %2").arg(q.number).arg(query.lastError().text().trimmed())), false;
    }
    return transaction.commit(error);
}

// known is true when the access code has a roster entry or a question set.
bool Storage::accessCodeKnown(const QString &accessCode, bool &known, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // Only the first row is read, so how many rows match does not matter.
    if (!run(query,
             "select 1 from roster where access_code = ? union all select 1 from question_sets where access_code = ?",
             {accessCode, accessCode}, error))
        return false;
    known = query.next();
    return true;
}

// Entries come back in import order; handset stays a QVariant, null when the column is null.
bool Storage::roster(const QString &accessCode, QVector<Person> &people, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select unique_id, first_name, last_name, email, handset from roster where access_code = ? order by position",
             {accessCode}, error))
        return false;
    // Cleared only after the query succeeded.
    people.clear();
    while (query.next())
        people.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString(), query.value(4)});
    return true;
}

// Reads rows in session then question order; choices that are not a JSON array come back empty.
bool Storage::questionSet(const QString &accessCode, QVector<SetQuestion> &questions, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select session_no, question_no, text, mode, count_down, min_val, max_val, choices from question_sets "
             "where access_code = ? order by session_no, question_no",
             {accessCode}, error))
        return false;
    questions.clear();
    while (query.next()) {
        SetQuestion q;
        q.session = query.value(0).toInt();
        q.number = query.value(1).toInt();
        q.text = query.value(2).toString();
        q.mode = query.value(3).toInt();
        q.countDown = query.value(4).toInt();
        q.minVal = query.value(5).toInt();
        q.maxVal = query.value(6).toInt();
        for (const QJsonValue &choice : QJsonDocument::fromJson(query.value(7).toString().toUtf8()).array())
            q.choices << choice.toString();
        questions.append(q);
    }
    return true;
}

// The session count is the number of distinct session IDs across four tables, since union removes
// duplicates: sessions holding 1 and 2 and votes holding 2 and 3 count 3.
bool Storage::installations(QVector<Installation> &out, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!run(query,
             "select i.code, i.last_seen, (select count(*) from (select session_id from sessions s where "
             "s.installation = i.code union select session_id from votes v where v.installation = i.code union "
             "select session_id from questions q where q.installation = i.code union select session_id from "
             "attendance a where a.installation = i.code) k) from installations i order by i.code",
             {}, error))
        return false;
    out.clear();
    while (query.next())
        out.append({query.value(0).toString(), query.value(2).toLongLong(), query.value(1).toString()});
    return true;
}

// k collects every session ID this installation has in any of four tables, so a session with votes
// but no session row still appears, with null title and start. All seven ? take the installation;
// callers append their own order or where clause.
static const char *const sessionsSelect =
    "select k.session_id, s.title, s.started, "
    "(select count(*) from votes v where v.installation = ? and v.session_id = k.session_id), "
    "(select count(*) from attendance a where a.installation = ? and a.session_id = k.session_id) "
    "from (select session_id from sessions where installation = ? union select session_id from votes where "
    "installation = ? union select session_id from questions where installation = ? union select session_id "
    "from attendance where installation = ?) k left join sessions s on s.installation = ? and "
    "s.session_id = k.session_id";

bool Storage::sessions(const QString &installation, QVector<Session> &out, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    QVariantList values;
    // Seven copies, one for each ? in sessionsSelect.
    for (int i = 0; i < 7; ++i)
        values << installation;
    if (!run(query, QString(sessionsSelect) + " order by k.session_id", values, error))
        return false;
    out.clear();
    while (query.next())
        out.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                    query.value(3).toLongLong(), query.value(4).toLongLong()});
    return true;
}

bool Storage::session(const QString &installation, qint64 id, Session &out, bool &found, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    QVariantList values;
    for (int i = 0; i < 7; ++i)
        values << installation;
    values << id;
    // The where clause follows the join, so id is the eighth parameter.
    if (!run(query, QString(sessionsSelect) + " where k.session_id = ?", values, error))
        return false;
    // found is false when the installation has no rows with this session ID in any of the four
    // tables.
    found = query.next();
    if (found)
        out = {query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
               query.value(3).toLongLong(), query.value(4).toLongLong()};
    return true;
}

// Groups question rows into one results::Question per question ID, in ascending ID order. Question
// IDs that only appear in votes are added with just their ID, so their votes are not lost.
bool Storage::questions(const QString &installation, qint64 session, QVector<results::Question> &out, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select question_id, choice_no, text, parent, mode from questions where installation = ? and "
             "session_id = ? order by question_id, parent, choice_no",
             {installation, session}, error))
        return false;
    // As the console reads its own rows: parent 0 is the question, parent 1 a choice.
    QMap<int, results::Question> byNumber;
    // Rows come ordered by parent, so a question's own row precedes its choices and sets mode;
    // choice rows set mode only for a question without such a row, the last choice's mode winning.
    QMap<int, bool> hasQuestionRow;
    while (query.next()) {
        const int id = query.value(0).toInt();
        results::Question &question = byNumber[id];
        question.id = id;
        const int parent = query.value(3).toInt();
        if (parent == 0) {
            question.text = query.value(2).toString();
            question.mode = query.value(4).toInt();
            hasQuestionRow[id] = true;
        } else if (parent == 1) {
            // Choices arrive in choice_no order from the query's sort.
            question.choices.append({query.value(1).toInt(), query.value(2).toString()});
            if (!hasQuestionRow.value(id))
                question.mode = query.value(4).toInt();
        }
    }
    // The same query object runs the second statement; the first result is no longer needed.
    if (!run(query, "select distinct question_id from votes where installation = ? and session_id = ?",
             {installation, session}, error))
        return false;
    while (query.next()) {
        const int id = query.value(0).toInt();
        if (!byNumber.contains(id))
            byNumber[id].id = id;
    }
    // QMap returns values sorted by key, so questions come out by ascending ID.
    out = byNumber.values().toVector();
    return true;
}

// Counts votes per question and per distinct vote value; the key of out is the question ID.
bool Storage::values(const QString &installation, qint64 session, QHash<int, QVector<results::StoredValue>> &out,
                     QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select question_id, vote, count(*) from votes where installation = ? and session_id = ? "
             "group by question_id, vote",
             {installation, session}, error))
        return false;
    out.clear();
    while (query.next()) {
        // storedValue turns the raw vote column into a StoredValue; count is set afterward from
        // the group's count.
        results::StoredValue value = results::storedValue(query.value(1));
        value.count = query.value(2).toLongLong();
        out[query.value(0).toInt()].append(value);
    }
    return true;
}

bool Storage::attendance(const QString &installation, qint64 session, QVector<QPair<QString, QVariant>> &out,
                         QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!run(query, "select attendant, ready from attendance where installation = ? and session_id = ? "
                    // Handset numbers as numbers (2 before 10); other IDs after, by length and text.
                    "order by length(attendant), attendant",
             {installation, session}, error))
        return false;
    out.clear();
    while (query.next())
        out.append({query.value(0).toString(), query.value(1)});
    return true;
}

// Votes sorted by handset as in attendance (shorter texts first, so 2 before 10), then by
// question.
bool Storage::votes(const QString &installation, qint64 session, QVector<Vote> &out, QString &error)
{
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query,
             "select handset, question_id, vote, received from votes where installation = ? and session_id = ? "
             "order by length(handset), handset, question_id",
             {installation, session}, error))
        return false;
    out.clear();
    while (query.next())
        out.append({query.value(0).toString(), query.value(1).toInt(), query.value(2), query.value(3).toString()});
    return true;
}

// The table name is joined into the SQL text, so only names on this fixed list are accepted.
bool Storage::count(const QString &table, qint64 &rows, QString &error)
{
    static const QStringList known = {"votes", "attendance", "questions", "sessions", "installations", "roster",
                                      "question_sets", "tokens"};
    if (!known.contains(table)) {
        error = "no table " + table;
        return false;
    }
    QSqlDatabase db = connection(error);
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // A failed next() returns false without setting error.
    if (!run(query, "select count(*) from " + table, {}, error) || !query.next())
        return false;
    rows = query.value(0).toLongLong();
    return true;
}

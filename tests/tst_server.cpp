// The results server, started as its own program, with the real console uploading and
// downloading through it. The same tests run on SQLite and, when VANTIRO_TEST_DB names one
// (tests/withpostgres.sh), on a real PostgreSQL database.

#include <algorithm>
#include <QDir>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include "app/state.h"
#include "store/database.h"
#include "net/syncdata.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Writes to the native user-scope settings under the organisation and application names given
// here. The tests set syncData's keys this way before asking syncAgent to sync.
void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.setValue(key, value);
}

// The database under test, and a connection of the test's own to look into it.
class Database
{
public:
    // Uses the address in VANTIRO_TEST_DB, or else a new SQLite file inside this object's
    // temporary directory. The same address string is later passed to the server with --db, and
    // the test's own connection is named "check" so it stays apart from the default connection.
    Database()
    {
        address = qEnvironmentVariable("VANTIRO_TEST_DB");
        if (address.isEmpty())
            address = "sqlite:" + dir.path() + "/results.sqlite";
        const QUrl url(address);
        db = QSqlDatabase::addDatabase(address.startsWith("sqlite:") ? "QSQLITE" : "QPSQL", "check");
        if (address.startsWith("sqlite:")) {
            // Drops the seven characters of "sqlite:", leaving the file path.
            db.setDatabaseName(address.mid(7));
        } else {
            // The URL path begins with "/", so mid(1) leaves the database name. The host is read
            // from a host query item, not from the URL's authority part.
            db.setDatabaseName(url.path().mid(1));
            db.setHostName(QUrlQuery(url).queryItemValue("host"));
            db.setUserName(url.userName());
            // Only the PostgreSQL connection is opened here; the SQLite one is opened lazily by
            // rows().
            if (!db.open())
                qFatal("cannot open %s: %s", qPrintable(address), qPrintable(db.lastError().text()));
            // Every test starts on an empty database.
            QSqlQuery(db).exec("drop table if exists installations, sessions, questions, votes, attendance, roster, "
                               "question_sets, tokens, health, schema_version");
        }
    }
    // Closes the connection, drops the handle and only then removes the named connection, so no
    // QSqlDatabase copy still refers to it when it is removed. The SQLite file goes when dir is
    // destroyed, after db.
    ~Database()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("check");
    }

    // Returns the rows of a select through queryRows, in the "a|b|c" form seen in session7. If the
    // database cannot be opened, it returns a single "error: ..." entry so that comparisons fail
    // visibly.
    QStringList rows(const QString &select)
    {
        if (!db.isOpen() && !db.open())
            return {"error: " + db.lastError().text()};
        return queryRows(db, select);
    }
    // Rows of every table an upload writes.
    QStringList uploaded()
    {
        // Each select starts with a literal tag naming its table and ends with a full order by, so
        // the joined list is deterministic and can be compared whole against session7.
        return rows("select 'vote', installation, session_id, question_id, handset, vote, mode from votes "
                    "order by installation, session_id, question_id, handset") +
               rows("select 'attendance', installation, session_id, attendant, ready from attendance "
                    "order by installation, session_id, attendant") +
               rows("select 'question', installation, session_id, question_id, choice_no, text, parent, mode, min_val, "
                    "max_val from questions order by installation, session_id, question_id, choice_no") +
               rows("select 'session', installation, session_id, title, started from sessions "
                    "order by installation, session_id") +
               rows("select 'installation', code from installations order by code");
    }

    QTemporaryDir dir;
    QString address;
    QSqlDatabase db;
};

// vantiro-server as a process on a free port of 127.0.0.1.
class Server
{
public:
    Server(const QString &database, const QStringList &extra = {})
    {
        process.start(VANTIRO_SERVER_BINARY,
                      QStringList{"--listen", "127.0.0.1:0", "--db", database} + extra);
        // waitForReadyRead waits on the current read channel, which is standard output by default,
        // so the line read next has arrived.
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            qFatal("vantiro-server did not start: %s", process.readAllStandardError().constData());
        const QByteArray line = process.readLine().trimmed();
        baseUrl = QString::fromUtf8(line.mid(line.indexOf("http://"))).section(' ', 0, 0);
    }
    ~Server()
    {
        // terminate asks the process to stop; kill is used only if it is still running after ten
        // seconds.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    QByteArray log()
    {
        // A short wait lets lines just written arrive. readAllStandardError consumes what it
        // reads, so each call returns only what is new since the previous one.
        process.waitForReadyRead(100);
        return process.readAllStandardError();
    }

    // Runs a command of the administration line; its standard output, or a failure.
    static QByteArray admin(const QString &database, const QStringList &arguments, int expectedCode = 0)
    {
        // Runs a separate process on the same --db with a subcommand instead of --listen. It
        // returns standard output when the exit code equals expectedCode; otherwise it returns
        // "failed", so comparisons against the expected output fail, and a timeout counts as a
        // mismatch too.
        QProcess p;
        p.start(VANTIRO_SERVER_BINARY, QStringList{"--db", database} + arguments);
        if (!p.waitForFinished(30000) || p.exitCode() != expectedCode)
            qWarning("vantiro-server %s: %s", qPrintable(arguments.join(' ')), p.readAllStandardError().constData());
        return p.exitCode() == expectedCode ? p.readAllStandardOutput() : QByteArray("failed");
    }

    // Tests read processId() from this member to inspect the server under /proc.
    QProcess process;
    QString baseUrl;
};

// Sockets the process holds open: its listener, database links and every connection it accepted.
// Connections the server process has accepted on its port: its TCP sockets, not the database's.
int acceptedConnections(qint64 pid, quint16 port)
{
    // Works in two passes over Linux /proc. The first collects the inodes of established TCP
    // sockets whose local port is the server's; the second counts this pid's descriptors that link
    // to one of those inodes.
    QSet<QByteArray> inodes;
    // Only the IPv4 table is read, which matches a server listening on 127.0.0.1.
    QFile table(QString("/proc/%1/net/tcp").arg(pid));
    if (table.open(QIODevice::ReadOnly)) {
        table.readLine(); // header
        while (!table.atEnd()) {
            const QList<QByteArray> f = table.readLine().simplified().split(' ');
            // local address HEXIP:HEXPORT, state 01 = established, inode in column 10
            if (f.size() > 9 && f[1].split(':').value(1).toUInt(nullptr, 16) == port && f[3] == "01")
                inodes.insert(f[9]);
        }
    }
    int count = 0;
    const QString folder = QString("/proc/%1/fd").arg(pid);
    // Each descriptor that is a socket links to "socket:[INODE]". chopped(1) drops the closing
    // bracket so the inode matches the table's column.
    for (const QString &fd : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        // readlink writes no terminating NUL; the zeroed buffer and the byte left spare keep
        // target terminated.
        char target[64] = {};
        const QByteArray path = QFile::encodeName(folder + "/" + fd);
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:[", 8) == 0
            && inodes.contains(QByteArray(target + 8).chopped(1)))
            ++count;
    }
    // Gives 0 when /proc cannot be read, which the callers' waits for 0 would also accept.
    return count;
}

// status stays 0 when no HTTP status arrived, for example on a refused connection or a timeout.
struct Reply {
    int status = 0;
    QByteArray body;
};

// Sends a GET when fields is empty; otherwise it POSTs multipart/form-data with one part per
// field, in order, so the same name can be sent twice. A non-empty token adds a Bearer
// Authorization header.
Reply request(const QString &url, const Fields &fields, const QByteArray &token = {})
{
    // A new manager for each call, so no connection or state is shared between requests.
    QNetworkAccessManager manager;
    QNetworkRequest req{QUrl(url)};
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply;
    if (fields.isEmpty()) {
        reply = manager.get(req);
    } else {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &field : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + field.first + '"'));
            part.setBody(field.second);
            multiPart->append(part);
        }
        reply = manager.post(req, multiPart);
        // Parenting the multipart object to the reply ties its lifetime to the reply; deleting the
        // reply below frees both.
        multiPart->setParent(reply);
    }
    QSignalSpy done(reply, &QNetworkReply::finished);
    // The spy exists before this check, so a finish between the check and the wait is still
    // recorded.
    if (!reply->isFinished())
        done.wait(30000);
    // With a network error the status attribute is empty and converts to 0; body holds whatever
    // arrived.
    Reply out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return out;
}

// Waits for the end of the console's upload with this ticket: 1 synced, 0 failed, -1 still running.
int uploadResult(int ticket)
{
    // A ticket comes from a send or request call on syncAgent. Every recorded signal is scanned
    // for it on each pass, since another upload's finish may come first when two rounds overlap.
    QSignalSpy spy(syncAgent, &syncData::syncFinished);
    QDeadlineTimer deadline(30000);
    for (;;) {
        for (const QList<QVariant> &arguments : qAsConst(spy))
            if (arguments.at(0).toInt() == ticket)
                return arguments.at(1).toBool() ? 1 : 0;
        // qMax keeps the wait at one millisecond or more when the deadline is nearly spent.
        if (deadline.hasExpired() || !spy.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return -1;
    }
}

bool downloaded(const std::function<void()> &start)
{
    // The spy is attached before start runs, so a finish signalled during start is counted. Only
    // the first downloadFinished is judged, by its second argument.
    QSignalSpy spy(syncAgent, &syncData::downloadFinished);
    start();
    if (spy.isEmpty())
        spy.wait(30000);
    return !spy.isEmpty() && spy.first().at(1).toBool();
}

// SQL run on the console's own store. Session 7 has three votes on question 1 from handsets 5, 6
// and 7, plus a mode 2 vote of 42 on question 2; session 8 holds handset 9 and question 4. The
// texts carry quotes, a backslash, a comma, markup and non-ASCII characters so that escaping is
// exercised end to end.
const QStringList consoleSeed = {
    "insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) values "
    "(5,1,7,0,3,'2024-05-02 10:00:00'),(6,1,7,0,0,'2024-05-02 10:00:01'),(7,1,7,0,0,'2024-05-02 10:00:02'),"
    "(5,2,7,2,42,'2024-05-02 10:01:00'),(9,1,8,0,2,'2024-05-02 10:02:00')",
    "insert into sessionAttendants (id,attendantID,isReady) values (7,12,1),(7,13,NULL),(8,14,1)",
    QString::fromUtf8("insert into sessionquestions values (1,1,7,0,'He said \"yes\" \\ no, <b>',0,0,30,0,100),"
                      "(2,1,7,1,'Ωμέγα ✓',1,0,30,0,100),(3,1,7,4,'D',1,0,30,0,100),(4,1,8,0,'Elsewhere',0,0,-1,0,100)"),
    QString::fromUtf8("insert into sessioninfo values (7,'Café \"Ω\"','2024-05-02 09:00:00'),"
                      "(8,'Other','2024-05-03 09:00:00')"),
};

// What the console's uploads of session 7 leave on the server, once.
const QStringList session7 = {
    "vote|Room 101|7|1|5|3|0",
    "vote|Room 101|7|1|6|0|0",
    "vote|Room 101|7|1|7|0|0",
    "vote|Room 101|7|2|5|42|2",
    // Every handset that pressed in the session is present, beside the roll call already stored.
    "attendance|Room 101|7|12|1",
    "attendance|Room 101|7|13|NULL",
    "attendance|Room 101|7|5|1",
    "attendance|Room 101|7|6|1",
    "attendance|Room 101|7|7|1",
    QString::fromUtf8("question|Room 101|7|1|0|He said \"yes\" \\ no, <b>|0|0|0|100"),
    QString::fromUtf8("question|Room 101|7|1|1|Ωμέγα ✓|1|0|0|100"),
    QString::fromUtf8("question|Room 101|7|1|4|D|1|0|0|100"),
    QString::fromUtf8("session|Room 101|7|Café \"Ω\"|2024-05-02 09:00:00"),
    "installation|Room 101",
};

// Two R1 votes in session 7 from handsets 5 and 6, in the console's row syntax, for requests sent
// without the console.
const QByteArray goodVotes = R"(("5" , 7,1,3,0 , now() ,"R1"),("6" , 7,1,2,0 , now() ,"R1"))";

// Sends raw bytes from a loopback address and returns the status line's code, or 0 when
// the server closed or said nothing before the deadline.
int rawStatus(const QString &baseUrl, const QByteArray &bytes, const QString &from = "127.0.0.1", int waitMs = 10000)
{
    // Binding to a chosen loopback address lets a test appear as a different client; on Linux
    // every 127.x address reaches the local host.
    QTcpSocket socket;
    socket.bind(QHostAddress(from));
    socket.connectToHost("127.0.0.1", quint16(QUrl(baseUrl).port()));
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write(bytes);
    QByteArray got;
    QDeadlineTimer deadline(waitMs);
    // Reads until the status line's CRLF has arrived, the deadline passes, or the peer has closed
    // with nothing left to read.
    while (!got.contains("\r\n") && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) && socket.bytesAvailable() == 0 &&
            socket.state() != QAbstractSocket::ConnectedState)
            break;
        got += socket.readAll();
    }
    // "HTTP/1.1 " is nine characters long, so the next three are the code; "HTTP/1.1 413 ..."
    // gives 413, and an empty or other reply gives 0.
    return got.startsWith("HTTP/1.1 ") ? got.mid(9, 3).toInt() : 0;
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void consoleUploadsArriveOnce();
    void mergedSessionGoesAgainAndItsCopyCanBeRemoved();
    void refusedRequestsStoreNothing_data();
    void refusedRequestsStoreNothing();
    void tokens();
    void downloads();
    void resultsPageAndCsv();
    void manyVotesAndRepeatedKeys();
    void floodIsShed();
    void refusedFromTheHead_data();
    void refusedFromTheHead();
    void slowHeadsHoldNoOne();
    void viewerTokensReadTheirRoomOnly();
    void codeGuessingIsLimited();
    void logLinesCannotBeForged();
    void serversStartingTogetherBothMigrate();
    void databaseRestart();
};

void TestServer::consoleUploadsArriveOnce()
{
    Database database;
    Server server(database.address);
    TestProfile profile;
    // Seeds the console store and points syncAgent at this server. The installation code set below
    // is the "Room 101" that every stored row carries in session7.
    TestProfile::runOnFile(profile.storeFile(), consoleSeed);
    syncAgent->setAddress(server.baseUrl);
    currentSessionID = 7;
    setSetting(syncData::installationCodeKey, "Room 101");

    // Votes and attendance go with sendVotersList, and questions with sendQuestionsToserver. After
    // both, the server holds exactly session7, and nothing from session 8.
    QCOMPARE(uploadResult(syncAgent->sendVotersList(currentSessionID)), 1);
    QCOMPARE(uploadResult(syncAgent->sendQuestionsToserver(1, 7)), 1);
    QCOMPARE(database.uploaded(), session7);

    // Sent again, also two rounds at once: still one copy of each row.
    const int first = syncAgent->requestUpload(syncData::Everything, 7);
    const int second = syncAgent->requestUpload(syncData::Everything, 7);
    QCOMPARE(uploadResult(first), 1);
    QCOMPARE(uploadResult(second), 1);
    QCOMPARE(database.uploaded(), session7);

    // A changed vote replaces the stored one.
    TestProfile::runOnFile(profile.storeFile(), {"update sessionvotes set vote=1 where voterID=6 and sessionID=7"});
    QCOMPARE(uploadResult(syncAgent->sendVotersList(currentSessionID)), 1);
    QStringList changed = session7;
    // Index 1 is handset 6's vote on question 1, in session7's order.
    changed[1] = "vote|Room 101|7|1|6|1|0";
    QCOMPARE(database.uploaded(), changed);
}

void TestServer::mergedSessionGoesAgainAndItsCopyCanBeRemoved()
{
    Database database;
    Server server(database.address);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), consoleSeed);
    syncAgent->setAddress(server.baseUrl);
    setSetting(syncData::installationCodeKey, "Room 101");
    // Both sessions are uploaded first, so the server holds copies of 7 and 8 before the merge.
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 7)), 1);
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 8)), 1);

    // The merge queues session 8 again; session 7's question 1 follows 8's (1) as question 2.
    STORE_OK(database::mergeSessions(7, 8));
    // resumeUploads starts the queue that the merge refilled; isUploading being true right
    // afterwards shows that the merge queued work.
    syncAgent->resumeUploads();
    QVERIFY(syncAgent->isUploading());
    // Waits until the agent is idle and nothing is left unsent.
    QTRY_VERIFY_WITH_TIMEOUT(!syncAgent->isUploading() && !syncAgent->hasDataNotUploaded(), 30000);
    const QString eight = "select 'vote', handset, question_id, vote, mode from votes where session_id = 8 "
                          "order by question_id, handset";
    QStringList stored;
    // The server's session 8 votes must match the console's merged rows column for column, read
    // straight from the console store.
    for (const QString &row : storeRows("select voterID,questionID,vote,questionMode from sessionvotes "
                                        "where sessionID=8 order by questionID, voterID"))
        stored << "vote|" + row;
    QCOMPARE(database.rows(eight), stored);
    // Session 7's four votes remain on the server after the merge.
    QCOMPARE(database.rows("select count(*) from votes where session_id = 7"), QStringList("4"));

    // The server keeps session 7's copy until asked to remove it; another room's copy stays.
    QVERIFY(request(server.baseUrl + "/recieveVotersData.php", {{"voterData", goodVotes}}).status == 200);
    const Reply removed = request(server.baseUrl + "/removeSession.php", {{"installation", "Room 101"}, {"sessionID", "7"}});
    QCOMPARE(removed.status, 200);
    QVERIFY2(removed.body.contains("removed session 7"), removed.body.constData());
    for (const char *table : {"votes", "questions", "attendance", "sessions"})
        QCOMPARE(database.rows(QString("select count(*) from %1 where installation = 'Room 101' and session_id = 7")
                                   .arg(table)),
                 QStringList("0"));
    QCOMPARE(database.rows("select count(*) from votes where installation = 'R1' and session_id = 7"), QStringList("2"));
    QCOMPARE(database.rows(eight), stored);
    // A non-numeric session id, with no installation given, gets 400.
    QCOMPARE(request(server.baseUrl + "/removeSession.php", {{"sessionID", "seven"}}).status, 400);
}

void TestServer::refusedRequestsStoreNothing_data()
{
    // Columns are extra server arguments, the form fields to post, the expected status, and a
    // substring the reply body must contain.
    QTest::addColumn<QStringList>("serverArguments");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const QByteArray rollcall = R"(("12" , 7,1 , now()))";
    // A valid rollcall field comes first, then votes whose third row is malformed;
    // refusedRequestsStoreNothing then requires that the rollcall row is not stored either.
    QTest::newRow("malformed second vote row")
        << QStringList() << Fields{{"rollcallData", rollcall}, {"voterData", goodVotes + R"(,("7" , 7,1,2,0 , now() "R1"))"}}
        << 400 << "voterData row 3";
    // The appended text closes a row and adds SQL; it is refused as a malformed row 2.
    QTest::newRow("SQL in a field") << QStringList()
                                    << Fields{{"voterData", goodVotes + "); delete from votes; --"}} << 400
                                    << "voterData row 2";
    QTest::newRow("unknown field") << QStringList() << Fields{{"voterData", goodVotes}, {"extra", "1"}} << 400
                                   << "unknown form field";
    QTest::newRow("field twice") << QStringList() << Fields{{"voterData", goodVotes}, {"voterData", goodVotes}} << 400
                                 << "sent twice";
    // One field names installation R2 and the other R1, so the request is refused.
    QTest::newRow("two installations")
        << QStringList()
        << Fields{{"sendQuestions", R"((1,7 , 0, "Q",0 , 0 , -1,"R2",0,100))"},
                  {"sendSessionInfo", R"((7,"T" , "t","R1"))"}}
        << 400 << "more than one installation";
    QTest::newRow("attendance without a code") << QStringList() << Fields{{"rollcallData", rollcall}} << 400
                                               << "name no installation";
    // Adds a hundred rows of 32 bytes each, which brings the field to about 3,260 bytes, above
    // both limits set below.
    QByteArray manyVotes = goodVotes;
    for (int i = 100; i < 200; ++i)
        manyVotes += ",(\"" + QByteArray::number(i) + R"(" , 7,1,2,0 , now() ,"R1"))";
    QTest::newRow("field over the limit") << QStringList{"--max-field", "1000"} << Fields{{"voterData", manyVotes}}
                                          << 413 << "larger than 1000";
    QTest::newRow("body over the limit") << QStringList{"--max-body", "2000"} << Fields{{"voterData", manyVotes}} << 413
                                         << "too large";
}

// Each case starts its own server so that its arguments apply. A refused request must leave every
// table an upload writes empty.
void TestServer::refusedRequestsStoreNothing()
{
    QFETCH(QStringList, serverArguments);
    QFETCH(Fields, fields);
    QFETCH(int, status);
    QFETCH(QString, reason);

    Database database;
    Server server(database.address, serverArguments);
    const Reply reply = request(server.baseUrl + "/recieveVotersData.php", fields);
    QCOMPARE(reply.status, status);
    QVERIFY2(reply.body.contains(reason.toUtf8()), reply.body.constData());
    QCOMPARE(database.uploaded(), QStringList());
}

void TestServer::tokens()
{
    Database database;
    Server server(database.address);
    // Before any token exists, an upload without one is accepted.
    QCOMPARE(request(server.baseUrl + "/recieveVotersData.php", {{"voterData", goodVotes}}).status, 200);
    // The admin command prints the new token, which must be at least 40 characters long.
    const QByteArray token = Server::admin(database.address, {"token", "add", "R1"}).trimmed();
    QVERIFY(token.size() >= 40);
    Server::admin(database.address, {"token", "add", "R2"});

    // Once a token exists, the console without one is refused and stores nothing more.
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), consoleSeed);
    syncAgent->setAddress(server.baseUrl);
    currentSessionID = 7;
    setSetting(syncData::installationCodeKey, "R1");
    QCOMPARE(uploadResult(syncAgent->sendVotersList(currentSessionID)), 0);
    // A snapshot to compare with after the refused requests below.
    const QStringList before = database.uploaded();

    const QString upload = server.baseUrl + "/recieveVotersData.php";
    const QByteArray other = R"(("5" , 8,1,3,0 , now() ,"R1"))";
    // A made-up token and a token with one extra character both get 401. A valid R1 token whose
    // rows name R2 gets 403 instead.
    QCOMPARE(request(upload, {{"voterData", other}}, "not-a-token").status, 401);
    QCOMPARE(request(upload, {{"voterData", other}}, token + "x").status, 401);
    QCOMPARE(request(upload, {{"voterData", R"(("5" , 8,1,3,0 , now() ,"R2"))"}}, token).status, 403);
    QCOMPARE(database.uploaded(), before);

    // These rows are in session 8, so they stay apart from goodVotes' session 7.
    QCOMPARE(request(upload, {{"voterData", other}}, token).status, 200);
    // Rows of a console without an installation code belong to the token's room.
    QCOMPARE(request(upload, {{"rollcallData", R"(("12" , 9,1 , now()))"}}, token).status, 200);
    // Votes naming R1 and a rollcall with no installation column are both stored under R1, the
    // token's room.
    QCOMPARE(database.rows("select installation, session_id from votes where session_id = 8"), QStringList{"R1|8"});
    QCOMPARE(database.rows("select installation, session_id from attendance"), QStringList{"R1|9"});

    // Neither the token nor its hash reaches the log; the database keeps only hashes.
    const QByteArray log = server.log();
    // The refused requests appear in the log with their status.
    QVERIFY(log.contains("401"));
    QVERIFY(!log.contains(token));
    // Only the raw token text is looked for in the hash column; the hash format itself is not
    // examined.
    QVERIFY(!database.rows("select hash from tokens").join("").contains(QString::fromLatin1(token)));

    // A removed token stops counting within a second or so.
    Server::admin(database.address, {"token", "remove", "R1"});
    // The request is repeated for up to ten seconds until it gets 401, since the running server
    // sees the removal only after a short delay.
    QTRY_COMPARE_WITH_TIMEOUT(request(upload, {{"voterData", other}}, token).status, 401, 10000);
}

void TestServer::downloads()
{
    Database database;
    Server server(database.address);
    QTemporaryDir files;
    const QString roster = files.path() + "/roster.csv";
    const QString questions = files.path() + "/questions.csv";
    QFile r(roster);
    QVERIFY(r.open(QIODevice::WriteOnly));
    // A roster with a header, CRLF lines, a quoted name with doubled quotes, and an empty email
    // and handset for B2.
    r.write(QString::fromUtf8("id,first name,last name,email,handset\r\nA17,Ann,Lee,ann@example.org,4\r\n"
                              "B2,\"Zoë \"\"Z\"\"\",O'Neil,,\r\nC3,Cy,Ng,cy@example.org,12\r\n")
                .toUtf8());
    r.close();
    QFile q(questions);
    QVERIFY(q.open(QIODevice::WriteOnly));
    // Count-downs given as "0:30" and "manual". The second question has no choices column, so the
    // two choices both belong to the first question.
    q.write(QString::fromUtf8("question,mode,count-down,minimum,maximum,choices\r\nBest colour?,A-F single,0:30,0,100,"
                              "Red,Grün\r\nHow sure?,1-100,manual,0,100\r\n")
                .toUtf8());
    q.close();
    // Both imports use access code 123456789, and their printed output must match exactly.
    QCOMPARE(Server::admin(database.address, {"import-roster", "123456789", roster}),
             QByteArray("imported 3 attendants under access code 123456789\n"));
    QCOMPARE(Server::admin(database.address, {"import-questions", "123456789", questions, "--session", "4"}),
             QByteArray("imported 2 questions under access code 123456789\n"));

    TestProfile profile;
    syncAgent->setAddress(server.baseUrl);
    currentSessionID = 4;
    setSetting(syncData::accessCodeKey, "123456789");
    setSetting(syncData::localServerPortKey, QUrl(server.baseUrl).port());
    // Each download runs on its own and must report success.
    QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"),
             QStringList({"A17|Ann|Lee|4|NULL", QString::fromUtf8("B2|Zoë \"Z\"|O'Neil|4|NULL"), "C3|Cy|Ng|4|NULL"}));
    QSqlQuery assignments(storeConnection);
    QVERIFY(assignments.exec("select uniqueID, handsetNumber from handsetAssignments order by uniqueID"));
    QStringList assigned;
    while (assignments.next())
        assigned << assignments.value(0).toString() + "|" + assignments.value(1).toString();
    // Only roster lines with a handset number produce an assignment; B2 has none.
    QCOMPARE(assigned, QStringList({"A17|4", "C3|12"}));
    // Two questions plus the first question's two choices make four rows.
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionquestions").size(), 4); // 2 questions, 2 choices

    // An access code the server does not know gets nothing.
    setSetting(syncData::accessCodeKey, "987654321");
    QVERIFY(!downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
    // Both the unknown nine-digit code and a five-digit code get 403.
    QCOMPARE(request(server.baseUrl + "/syncAttendants.php", {{"syncDataReq", "987654321"}}).status, 403);
    QCOMPARE(request(server.baseUrl + "/syncAttendants.php", {{"syncDataReq", "12345"}}).status, 403);
}

void TestServer::resultsPageAndCsv()
{
    Database database;
    Server server(database.address);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), consoleSeed);
    syncAgent->setAddress(server.baseUrl);
    currentSessionID = 7;
    setSetting(syncData::installationCodeKey, "Room 101");
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 7)), 1);

    // No fields, so these requests are GETs.
    const Reply health = request(server.baseUrl + "/health", {});
    QCOMPARE(health.status, 200);
    QVERIFY(health.body.contains("\"status\":\"ok\""));

    const Reply index = request(server.baseUrl + "/", {});
    QCOMPARE(index.status, 200);
    // The index links each room with its code URL-encoded.
    QVERIFY2(index.body.contains("href=\"/room?code=Room%20101\""), index.body.constData());

    const Reply page = request(server.baseUrl + "/session?code=Room%20101&id=7", {});
    QCOMPARE(page.status, 200);
    // Two of three votes for A (stored 0), one for D (stored 3); texts escaped.
    QVERIFY2(page.body.contains(QString::fromUtf8("<td>A</td><td class=\"n votes\">2</td><td class=\"n\">66.7 %</td>"
                                                  "<td>Ωμέγα ✓<span")
                                    .toUtf8()),
             page.body.constData());
    // One of three votes is 33.3 %, and two of three is 66.7 %, each with one decimal.
    QVERIFY(page.body.contains("<td>D</td><td class=\"n votes\">1</td><td class=\"n\">33.3 %</td><td>D<span"));
    QVERIFY(page.body.contains("He said &quot;yes&quot; \\ no, &lt;b&gt;"));
    // The raw <b> from the question text must not appear in the page.
    QVERIFY(!page.body.contains("<b>"));
    // Five attendants: 12 and 13 from the roll call, plus voters 5, 6 and 7. Four are ready, since
    // 13's flag is NULL.
    QVERIFY(page.body.contains(QString::fromUtf8("Attendants: 5 · ready: 4").toUtf8()));

    const Reply csv = request(server.baseUrl + "/session.csv?code=Room%20101&id=7&by=question", {});
    QCOMPARE(csv.status, 200);
    // The CSV starts with the UTF-8 byte order mark and uses CRLF line ends and doubled quotes.
    // Question 2's mode 2 vote shows 42 as its choice, with empty texts and mode, and 1 vote as
    // 100.0.
    QCOMPARE(QString::fromUtf8(csv.body),
             QString::fromUtf8("\xEF\xBB\xBFsession,question,question_text,mode,choice,choice_text,votes,percent\r\n"
                               "7,1,\"He said \"\"yes\"\" \\ no, <b>\",A-F single,A,Ωμέγα ✓,2,66.7\r\n"
                               "7,1,\"He said \"\"yes\"\" \\ no, <b>\",A-F single,D,D,1,33.3\r\n"
                               "7,2,,,42,,1,100.0\r\n"));
    // The admin export must give the same bytes as the HTTP CSV.
    QCOMPARE(Server::admin(database.address, {"export", "Room 101", "7"}), csv.body);
    QCOMPARE(request(server.baseUrl + "/session?code=Room%20101&id=99", {}).status, 404);
}

void TestServer::manyVotesAndRepeatedKeys()
{
    Database database;
    Server server(database.address);
    // 1,203 rows over 1,200 keys: the first three keys come again at the end with vote 9.
    QByteArray votes;
    for (int i = 0; i < 1203; ++i) {
        // Key k gives handset 1 + k % 400 and question 1 + k / 400, so the 1,200 keys cover
        // handsets 1 to 400 on questions 1 to 3. Rows 1200 to 1202 repeat keys 0 to 2, which are
        // handsets 1, 2 and 3 on question 1.
        const int key = i % 1200;
        votes += (i ? "," : "") + QByteArray("(\"") + QByteArray::number(1 + key % 400) + "\" , 7," +
                 QByteArray::number(1 + key / 400) + "," + (i >= 1200 ? "9" : "1") + R"(,0 , now() ,"R1"))";
    }
    const Reply reply = request(server.baseUrl + "/recieveVotersData.php", {{"voterData", votes}});
    QCOMPARE(reply.status, 200);
    // The later rows replace the earlier ones: 1,197 votes of 1 plus three of 9 give 1,224.
    QCOMPARE(database.rows("select count(*), sum(vote) from votes"), QStringList{"1200|1224"});
    QCOMPARE(database.rows("select handset, question_id from votes where vote = 9 order by handset"),
             QStringList({"1|1", "2|1", "3|1"}));
}

void TestServer::floodIsShed()
{
    Database database;
    // One worker thread and a waiting queue of one.
    Server server(database.address, {"--threads", "1", "--max-waiting", "1"});
    const qint64 pid = server.process.processId();
    const quint16 port = quint16(QUrl(server.baseUrl).port());
    QMap<int, int> statuses;
    // One half-sent body is to hold the only worker while three more connections come. The server's
    // gate takes connections side by side, so on a busy machine the three may pass it before the
    // holder does and be served one after another: then the holder held nothing, and the round is
    // tried again.
    for (int round = 0; round < 5 && statuses.value(503) == 0; ++round) {
        statuses.clear();
        QTcpSocket holder;
        holder.connectToHost("127.0.0.1", port);
        QVERIFY(holder.waitForConnected(5000));
        // Announces a 100-byte body but sends only five bytes, so whichever worker reads it waits
        // for the rest.
        holder.write("POST /recieveVotersData.php HTTP/1.1\r\nContent-Length: 100\r\n\r\nvoter");
        QVERIFY(holder.waitForBytesWritten(5000));
        // Waits until the server has accepted the holder before the three requests go out.
        QTRY_COMPARE_WITH_TIMEOUT(acceptedConnections(pid, port), 1, 60000);

        QNetworkAccessManager manager;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 3; ++i) {
            QNetworkRequest req{QUrl(server.baseUrl + "/health")};
            // Connection: close keeps Qt from reusing one connection, so each request arrives as
            // its own connection.
            req.setRawHeader("Connection", "close");
            replies << manager.get(req);
        }
        // Beyond the queue's limit a request is turned away at once, before the worker comes free,
        // however busy the machine.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); }), 60000);
        // Aborting the holder frees the worker, so the queued requests can be served.
        holder.abort();
        for (QNetworkReply *reply : qAsConst(replies)) {
            if (!reply->isFinished())
                QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
            ++statuses[reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()];
            delete reply;
        }
        // Waits until every connection is gone, so the next round starts from zero.
        QTRY_COMPARE_WITH_TIMEOUT(acceptedConnections(pid, port), 0, 60000);
    }
    // Those beyond the limit are turned away, the queued ones served. Until the worker has taken the
    // holder from the queue the holder counts as waiting too, and one more is turned away.
    QString seen;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        seen += QString(" %1x%2").arg(it.value()).arg(it.key());
    QVERIFY2(statuses.value(503) >= 1 && statuses.value(200) >= 1 && statuses.value(503) + statuses.value(200) == 3,
             qPrintable(seen));
    // The log line is written after the answer has gone out.
    QByteArray log;
    // Appends on each try, since every log() call consumes what it read.
    QTRY_VERIFY_WITH_TIMEOUT((log += server.log()).contains("busy: 2 connections waiting"), 10000);
}

void TestServer::refusedFromTheHead_data()
{
    // Heads only: the body never comes, so an answer proves nothing waited for it.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    const QByteArray upload = "POST /recieveVotersData.php HTTP/1.1\r\nHost: x\r\n";
    QTest::newRow("length and chunked") << upload + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" << 400;
    QTest::newRow("space before colon") << upload + "Content-Length : 5\r\n\r\n" << 400;
    QTest::newRow("folded line") << upload + "X-A: 1\r\n continued\r\nContent-Length: 5\r\n\r\n" << 400;
    QTest::newRow("negative length") << upload + "Content-Length: -1\r\n\r\n" << 400;
    // The number is 2^64 + 1, one past what 64 bits hold.
    QTest::newRow("length past 64 bits") << upload + "Content-Length: 18446744073709551617\r\n\r\n" << 400;
    QTest::newRow("two lengths") << upload + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n" << 400;
    QTest::newRow("bare LF") << QByteArray("POST /recieveVotersData.php HTTP/1.1\nHost: x\r\n\r\n") << 400;
    // A declared body of 100 MiB is refused with 413 before any of it is sent.
    QTest::newRow("large body") << upload + "Content-Length: 104857600\r\n\r\n" << 413;
    // The shared server below has tokens, so an upload without one gets 401.
    QTest::newRow("upload without token") << upload + "Content-Length: 100\r\n\r\n" << 401;
    QTest::newRow("upload, wrong token") << upload + "Authorization: Bearer nope\r\nContent-Length: 100\r\n\r\n" << 401;
    // VIEWER is replaced at run time by a viewer token, which does not count for uploads.
    QTest::newRow("upload, viewer token") << upload + "Authorization: Bearer VIEWER\r\nContent-Length: 100\r\n\r\n"
                                          << 401;
    QTest::newRow("download without token")
        << QByteArray("POST /syncAttendants.php HTTP/1.1\r\nContent-Length: 100\r\n\r\n") << 401;
    // With tokens present, result pages also need a credential.
    QTest::newRow("page without credential") << QByteArray("GET /room?code=R1 HTTP/1.1\r\n\r\n") << 401;
}

void TestServer::refusedFromTheHead()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    // One database and server are shared across every data row through these statics. They are
    // created on the first row, with an R1 upload token and an R1 viewer token, and torn down
    // after the row tagged "page without credential". That row is the last one in
    // refusedFromTheHead_data; any row run after it would find server null.
    static Database *database = nullptr;
    static Server *server = nullptr;
    static QByteArray viewer;
    if (!server) {
        database = new Database;
        Server::admin(database->address, {"token", "add", "R1"});
        viewer = Server::admin(database->address, {"token", "add", "--viewer", "R1"}).trimmed();
        server = new Server(database->address);
    }
    head.replace("VIEWER", viewer);
    QCOMPARE(rawStatus(server->baseUrl, head), status);
    if (QByteArray(QTest::currentDataTag()) == "page without credential") {
        delete server;
        delete database;
        server = nullptr;
    }
}

void TestServer::slowHeadsHoldNoOne()
{
    Database database;
    auto slowHead = [](const QString &baseUrl) {
        auto *socket = new QTcpSocket;
        socket->bind(QHostAddress("127.0.0.2"));
        socket->connectToHost("127.0.0.1", quint16(QUrl(baseUrl).port()));
        if (!socket->waitForConnected(10000))
            qWarning("slow head: %s", qPrintable(socket->errorString()));
        socket->write("GET /health HTTP/1.1\r\nX-Slow: ");
        socket->waitForBytesWritten(5000);
        return socket;
    };
    {
        // Two slow heads fill one address's share; the one worker stays free for others.
        Server server(database.address, {"--threads", "1", "--per-address", "2", "--header-timeout", "60"});
        const quint16 port = quint16(QUrl(server.baseUrl).port());
        int status = 0;
        // A probe whose gate runs before the second slow head's takes that share for a moment, and
        // the slow head is the one refused: seen in its own answer, and then tried again.
        for (int attempt = 0; attempt < 5 && status != 503; ++attempt) {
            QScopedPointer<QTcpSocket> first(slowHead(server.baseUrl)), second(slowHead(server.baseUrl));
            // Waits until the server has accepted both slow heads.
            QTRY_COMPARE_WITH_TIMEOUT(acceptedConnections(server.process.processId(), port), 2, 60000);
            QDeadlineTimer deadline(20000);
            while (status != 503 && !deadline.hasExpired()) {
                status = rawStatus(server.baseUrl, "GET /health HTTP/1.1\r\n\r\n", "127.0.0.2");
                // Zero-length waits only pull in any answer a slow head got, without blocking.
                first->waitForReadyRead(0);
                second->waitForReadyRead(0);
                if (status != 503 && (first->bytesAvailable() > 0 || second->bytesAvailable() > 0))
                    break; // a slow head was refused: not held
            }
            if (status == 503) {
                QCOMPARE(rawStatus(server.baseUrl, "GET /health HTTP/1.1\r\n\r\n"), 200);
                break;
            }
            QVERIFY2(first->bytesAvailable() > 0 || second->bytesAvailable() > 0,
                     "two slow heads held, yet their address was not refused");
            // The one still held goes too, so the next try starts from an empty share.
            first->abort();
            second->abort();
            QTRY_COMPARE_WITH_TIMEOUT(acceptedConnections(server.process.processId(), port), 0, 60000);
        }
        QCOMPARE(status, 503);
    }
    // A byte now and then does not extend the head's deadline.
    Server server(database.address, {"--header-timeout", "2"});
    QScopedPointer<QTcpSocket> slow(slowHead(server.baseUrl));
    QByteArray answer;
    QDeadlineTimer deadline(20000);
    // One byte is sent about every 300 ms; if each byte reset the deadline, no 408 would come
    // within the 20 seconds.
    while (!answer.contains("408") && !deadline.hasExpired()) {
        slow->write("x");
        slow->waitForReadyRead(300);
        answer += slow->readAll();
    }
    QVERIFY2(answer.startsWith("HTTP/1.1 408"), answer.constData());
    QVERIFY(server.log().contains("408 0 bytes: the head did not arrive in time"));
}

void TestServer::viewerTokensReadTheirRoomOnly()
{
    Database database;
    // Both tokens are added before the server starts.
    const QByteArray token = Server::admin(database.address, {"token", "add", "R1"}).trimmed();
    const QByteArray viewer = Server::admin(database.address, {"token", "add", "--viewer", "R1"}).trimmed();
    Server server(database.address);
    QCOMPARE(request(server.baseUrl + "/recieveVotersData.php", {{"voterData", goodVotes}}, token).status, 200);
    // An R1 upload token cannot write rows naming R2.
    QCOMPARE(request(server.baseUrl + "/recieveVotersData.php", {{"voterData", R"(("5" , 3,1,3,0 , now() ,"R2"))"}},
                     token)
                 .status,
             403);
    // A browser sends the viewer token as the password of Basic authentication.
    const QByteArray basic = "Basic " + QByteArray(":" + viewer).toBase64();
    auto get = [&](const QByteArray &target, const QByteArray &authorization) {
        return rawStatus(server.baseUrl, "GET " + target + " HTTP/1.1\r\nAuthorization: " + authorization + "\r\n\r\n");
    };
    QCOMPARE(get("/room?code=R1", basic), 200);
    QCOMPARE(get("/session?code=R1&id=7", "Bearer " + viewer), 200);
    QCOMPARE(get("/session.csv?code=R1&id=7&by=question", basic), 200);
    // For a viewer, the index answers with a 303 redirect rather than the room list.
    QCOMPARE(get("/", basic), 303);
    // Another room reads as an unknown one.
    QCOMPARE(get("/room?code=R2", basic), get("/room?code=nowhere", basic));
    QCOMPARE(get("/room?code=R2", basic), 404);
    QCOMPARE(get("/room?code=R1", "Basic " + QByteArray(":wrong").toBase64()), 401);
}

void TestServer::codeGuessingIsLimited()
{
    Database database;
    Server server(database.address);
    QTemporaryDir files;
    QFile roster(files.path() + "/roster.csv");
    QVERIFY(roster.open(QIODevice::WriteOnly));
    roster.write("A1,Ann,Lee,,4\r\n");
    roster.close();
    Server::admin(database.address, {"import-roster", "123456789", roster.fileName()});
    const QString url = server.baseUrl + "/syncAttendants.php";
    // A good code before any wrong one is answered normally.
    QCOMPARE(request(url, {{"syncDataReq", "123456789"}}).status, 200);
    // Ten wrong codes get the answer of an unknown one; then the address waits, even for a good code.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(request(url, {{"syncDataReq", QByteArray::number(100000000 + i)}}).status, 403);
    // After ten misses, even a malformed code gets 429.
    QCOMPARE(request(url, {{"syncDataReq", "1234"}}).status, 429);
    QCOMPARE(request(url, {{"syncDataReq", "123456789"}}).status, 429);
    // Another address is not held back.
    QCOMPARE(rawStatus(server.baseUrl, "POST /syncAttendants.php HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "127.0.0.3"),
             400);
}

void TestServer::logLinesCannotBeForged()
{
    Database database;
    const QByteArray token = Server::admin(database.address, {"token", "add", "R1"}).trimmed();
    Server server(database.address);
    // An installation text carrying a newline followed by something shaped like a log line.
    const QByteArray forged = "R1\n2030-01-01T00:00:00.000Z #1 127.0.0.1 POST /recieveVotersData.php 200 1 bytes: ok";
    // Refused with 403, since the installation named is not R1, the token's room.
    QCOMPARE(request(server.baseUrl + "/recieveVotersData.php",
                     {{"voterData", "(\"5\" , 7,1,3,0 , now() ,\"" + forged + "\")"}}, token)
                 .status,
             403);
    // A path holding an encoded newline gets 404, and a request line without an HTTP version gets
    // 400.
    QCOMPARE(rawStatus(server.baseUrl, "GET /room%0a2030-01-01%20#1 HTTP/1.1\r\n\r\n"), 404);
    QCOMPARE(rawStatus(server.baseUrl, "GET /x\r\n\r\n"), 400);
    QByteArray log;
    QDeadlineTimer deadline(10000);
    // Reads until three log lines have arrived or ten seconds pass.
    while (log.count('\n') < 3 && !deadline.hasExpired())
        log += server.log();
    const QList<QByteArray> lines = log.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    // One line per request, each with its own id; the client's newline shows as \x0a.
    QSet<QByteArray> ids;
    for (const QByteArray &line : lines)
        ids << line.split(' ').value(1);
    QCOMPARE(ids, QSet<QByteArray>({"#1", "#2", "#3"}));
    // The newlines show as the four characters \x0a, so no extra line appears.
    QVERIFY2(log.contains("403 ") && log.contains("R1\\x0a2030"), log.constData());
    QVERIFY2(log.contains("/room\\x0a2030"), log.constData());
    QVERIFY(!log.contains(token));
}

void TestServer::serversStartingTogetherBothMigrate()
{
    // Each round, two admin "list" processes start at the same time on a new empty database. Both
    // must exit 0, and the schema must end at version 2. The race may not show on every start, so
    // it is run five times.
    for (int round = 0; round < 5; ++round) {
        Database database; // a new, empty database each round
        QProcess first, second;
        for (QProcess *p : {&first, &second})
            p->start(VANTIRO_SERVER_BINARY, {"--db", database.address, "list"});
        for (QProcess *p : {&first, &second}) {
            QVERIFY(p->waitForFinished(30000));
            QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
        }
        QCOMPARE(database.rows("select max(version) from schema_version"), QStringList{"2"});
    }
}

void TestServer::databaseRestart()
{
    const QString restart = qEnvironmentVariable("VANTIRO_TEST_PG_RESTART");
    // The variable holds a shell command that restarts the PostgreSQL server.
    if (restart.isEmpty())
        QSKIP("only with a PostgreSQL server this test may restart (tests/withpostgres.sh)");
    Database database;
    // One worker: the upload after the restart meets the very connection the restart broke.
    Server server(database.address, {"--threads", "1"});
    const QString upload = server.baseUrl + "/recieveVotersData.php";
    QCOMPARE(request(upload, {{"voterData", goodVotes}}).status, 200);
    // The test's own connection is closed first; rows() reopens it afterwards.
    database.db.close();
    // Runs the restart command through sh with its output discarded, and requires exit status 0.
    QCOMPARE(QProcess::execute("sh", {"-c", restart + " >/dev/null"}), 0);
    // Every connection the server held is broken now; the next upload still arrives.
    QCOMPARE(request(upload, {{"voterData", R"(("8" , 7,1,3,0 , now() ,"R1"))"}}).status, 200);
    // Handsets 5 and 6 come from goodVotes, and 8 from the upload after the restart.
    QCOMPARE(database.rows("select handset from votes order by handset"), QStringList({"5", "6", "8"}));
}

QTEST_MAIN(TestServer)
#include "tst_server.moc"

// Uploads, downloads and the server address dialog, against a real HTTP server on 127.0.0.1
// and a real store file.

#include <algorithm>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMap>
#include <QMenuBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

#include "app/wiring.h"
#include "app/home.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "consoleprocess.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "net/networkmanager.h"
#include "net/secretstore.h"
#include "net/syncdata.h"
#include "store/database.h"
#include "store/uploadqueue.h"
#include "storefixtures.h"
#include "testprofile.h"

namespace {

const QString accessCode = "123456789";

void setSetting(const QString &key, const QVariant &value)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.setValue(key, value);
}

QVariant settingValue(const QString &key)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    return settings.value(key);
}

// Downloads go to the test server and carry an access code.
void pointDownloadsAt(const LocalHttpServer &server)
{
    syncAgent->setAddress(server.baseUrl());
    setSetting(syncData::accessCodeKey, accessCode);
    setSetting(syncData::localServerPortKey, server.port());
}

// A round's votes post and questions post go side by side, so either may reach the server first:
// the votes post among requests first and first + 1.
LocalHttpServer::Request votesPostOf(const QList<LocalHttpServer::Request> &requests, int first)
{
    for (int i = first; i <= first + 1 && i < requests.size(); ++i)
        if (requests.at(i).partNames().contains("voterData"))
            return requests.at(i);
    return {};
}

QStringList questionRows()
{
    return storeRows("select questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal "
                     "from sessionquestions order by sessionID,questionID,choiceno");
}

QStringList assignmentRows()
{
    return storeRows("select uniqueID,handsetNumber from handsetAssignments order by uniqueID");
}

// Every table a download may write, for before/after comparisons.
QStringList downloadTables(const TestProfile &profile)
{
    return TestProfile::dumpTable(profile.storeFile(), "attendantsInfo") + questionRows() + assignmentRows();
}

// A diagnostic that tells why a download stored nothing.
bool explainsRefusal(const QStringList &lines)
{
    for (const QString &line : lines)
        if (line.startsWith("Failure") || line.contains("nothing stored") || line.contains("nothing sent"))
            return true;
    return false;
}

// Waits for the end of the upload with this ticket: 1 synced, 0 failed, -1 still running.
int uploadResult(int ticket, int timeoutMs = 30000)
{
    QSignalSpy spy(syncAgent, &syncData::syncFinished);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const QList<QVariant> &arguments : qAsConst(spy))
            if (arguments.at(0).toInt() == ticket)
                return arguments.at(1).toBool() ? 1 : 0;
        if (deadline.hasExpired() || !spy.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return -1;
    }
}

// Runs a download and waits for its end; true when it ended.
bool downloaded(const std::function<void()> &start)
{
    QSignalSpy spy(syncAgent, &syncData::downloadFinished);
    start();
    return !spy.isEmpty() || spy.wait(30000);
}

// An entry every download can read: attendant (1, 4, id 2), question 1 of session 4, handset 4 for "1".
const QByteArray goodEntry = R"(["1","4","2","Q","A","B"])";

// The vote rows of a "voterData" text, and the session each names.
QStringList voteRows(const QByteArray &field)
{
    static const QRegularExpression row("\\(\"[^\"]*\" , \\d+,[^\"]*now\\(\\) ,\"[^\"]*\"\\)");
    QStringList rows;
    auto it = row.globalMatch(QString::fromLatin1(field));
    while (it.hasNext())
        rows << it.next().captured(0);
    return rows;
}

int sessionOfVoteRow(const QString &row)
{
    return row.section(" , ", 1, 1).section(',', 0, 0).toInt();
}

// What a server that keeps what it answered 2xx holds: every vote row, by session.
QMap<int, QStringList> votesHeld(const LocalHttpServer &server)
{
    QMap<int, QStringList> held;
    for (const LocalHttpServer::Request &request : server.requests) {
        if (request.answered < 200 || request.answered > 299)
            continue;
        for (const QString &row : voteRows(request.field("voterData")))
            held[sessionOfVoteRow(row)] << row;
    }
    for (QStringList &rows : held)
        rows.sort();
    return held;
}

// The vote rows handsets first..last of a session send for question 1 (vote: handset mod 4).
QStringList expectedVotes(int session, int first, int last)
{
    QStringList rows;
    for (int handset = first; handset <= last; ++handset)
        rows << QString(R"(("%1" , %2,1,%3,0 , now() ,""))").arg(handset).arg(session).arg(handset % 4);
    rows.sort();
    return rows;
}

QString insertVotes(int session, int first, int last)
{
    QStringList values;
    for (int handset = first; handset <= last; ++handset)
        values << QString("(%1,1,%2,0,%3,NULL)").arg(handset).arg(session).arg(handset % 4);
    return "insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) values " +
           values.join(',');
}

QByteArray settingsBytes()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.sync();
    return TestProfile::fileBytes(settings.fileName());
}

// The secret file holds the text, and only its user may read it.
bool secretFileHolds(const QString &text)
{
    const QString file = secretStore::fallbackFile();
    if (QFile::permissions(file) != (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser))
        qFatal("secret file %s may be read by others", qPrintable(file));
    return TestProfile::fileBytes(file).contains(text.toUtf8());
}

// A console's start in the same profile: the objects go and come back, as the program would.
void restartConsole(const QString &address)
{
    destroyConsoleObjects();
    createConsoleObjects();
    syncAgent->setAddress(address);
}

// The store's votes of a session as an upload row carries them, sorted.
QStringList storedVoteRows(int session)
{
    QStringList rows;
    for (const QString &row : storeRows(QString("select voterID,sessionID,questionID,vote,questionMode from sessionvotes "
                                                "where sessionID=%1").arg(session))) {
        const QStringList c = row.split('|');
        rows << QString(R"(("%1" , %2,%3,%4,%5 , now() ,""))").arg(c.at(0), c.at(1), c.at(2), c.at(3), c.at(4));
    }
    rows.sort();
    return rows;
}

// A port on 127.0.0.1 where nothing listens: a server's, after it has gone.
QString deadAddress()
{
    LocalHttpServer gone;
    return gone.baseUrl();
}

} // namespace

class TestSync : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploads_data();
    void uploads();
    void uploadFailures_data();
    void uploadFailures();
    void uploadSuccessIsTwoHundreds_data();
    void uploadSuccessIsTwoHundreds();
    void requestsDuringAnUploadQueueOneRound();
    void queuedRoundsKeepTheirSession_data();
    void queuedRoundsKeepTheirSession();
    void failedRoundsAreRetriedWithBackOff();
    void mergedVotesAreSentAgain();
    void largeUploadOverSlowLine();
    void stalledUploadFails();
    void quitDuringUploadIsFailure();
    void closedConsoleUploadsAtNextStart();
    void serverHoldsWhatTheStoreHolds_data();
    void serverHoldsWhatTheStoreHolds();
    void newServerAddressStartsFromNothing();
    void connectReportsWhatItDid_data();
    void connectReportsWhatItDid();
    void closingNoticeNamesWhatWaits();
    void passwordsNeverShown_data();
    void passwordsNeverShown();

    void attendantsFromSecondEntry();
    void attendantElementTypes_data();
    void attendantElementTypes();
    void questionsStoredAsQuestionAndChoiceRows();
    void remotesStoredInTheirOwnTable();
    void badReplies_data();
    void badReplies();
    void badNumbersRefuseBatch_data();
    void badNumbersRefuseBatch();
    void noAccessCodeSendsNothing();
    void codesNeverLogged();

    void dialogFirstUse();
    void dialogHidesPassword();
    void tokenOnEveryRequest();
    void dialogCloseDiscardsEdits();
    void mainWindowOpensDialogs();
    void statusPanelShowsUploadState();
};

void TestSync::init()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.clear();
    QFile::remove(secretStore::fallbackFile());
    secretStore::forget();
    syncData::setStallLimit(30000);
    // No retry of a failed round comes in the middle of a case unless it asks for one.
    syncData::setRetryPauses(600000, 600000);
}

void TestSync::cleanup()
{
    syncData::setStallLimit(30000);
    syncData::setRetryPauses(10000, 600000);
}

void TestSync::uploads_data()
{
    QTest::addColumn<QStringList>("seed");
    QTest::addColumn<QString>("installation");
    QTest::addColumn<QByteArray>("rollcall");
    QTest::addColumn<QByteArray>("votes");
    QTest::addColumn<QByteArray>("questions");
    QTest::addColumn<QByteArray>("sessions");

    QTest::newRow("two votes of handset 5")
        << QStringList{"insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) values "
                       "(5,1,7,0,3,'2024-05-02 10:00:00'),(5,2,7,0,1,'2024-05-02 10:01:00'),"
                       "(6,1,8,0,2,'2024-05-02 10:02:00')",
                       "insert into sessionAttendants (id,attendantID,isReady) values (7,12,1),(7,13,NULL),(8,14,1)",
                       "insert into sessionquestions values (1,1,7,0,'Best colour?',0,0,30,0,100),"
                       "(2,1,7,1,'Red',1,0,30,0,100),(3,1,8,0,'Elsewhere',0,0,-1,0,100)",
                       "insert into sessioninfo values (7,'temporary stack_7','2024-05-02 09:00:00'),"
                       "(7,'Morning','2024-05-02 12:00:00'),(8,'Other','2024-05-03 09:00:00')"}
        << "INST-1" << QByteArray(R"(("12" , 7,1 , now()),("13" , 7, , now()),("5" , 7,1 , now()))")
        << QByteArray(R"(("5" , 7,1,3,0 , now() ,"INST-1"),("5" , 7,2,1,0 , now() ,"INST-1"))")
        << QByteArray(R"((1,7 , 0, "Best colour?",0 , 0 , -1,"INST-1",0,100),)"
                      R"((1,7 , 1, "Red",1 , 0 , -1,"INST-1",0,100))")
        << QByteArray(R"((7,"Morning" , "2024-05-02 12:00:00","INST-1"),)" // the key's order
                      R"((7,"temporary stack_7" , "2024-05-02 09:00:00","INST-1"))");

    QTest::newRow("empty session") << QStringList{"insert into sessionvotes values (5,1,8,0,3,NULL)"} << "INST-1"
                                   << QByteArray() << QByteArray() << QByteArray() << QByteArray();

    QTest::newRow("null limits")
        << QStringList{"insert into sessionquestions values (1,2,7,0,'Rate it',0,3,45,NULL,NULL)"} << ""
        << QByteArray() << QByteArray() << QByteArray(R"((2,7 , 0, "Rate it",0 , 3 , -1,"",0,0))") << QByteArray();

    QTest::newRow("outside Latin-1")
        << QStringList{QString::fromUtf8("insert into sessionAttendants values (7,'Zoë Ω😀',1)"),
                       QString::fromUtf8("insert into sessionquestions values (1,1,7,1,'Ωμέγα ✓ 😀',1,0,-1,0,100)"),
                       QString::fromUtf8("insert into sessioninfo values (7,'Café Ω','2024-05-02 09:00:00')")}
        << QString::fromUtf8("Ü1") << QByteArray("(\"Zo\xEB ??\" , 7,1 , now())") << QByteArray()
        << QByteArray(u8"(1,7 , 1, \"Ωμέγα ✓ 😀\",1 , 0 , -1,\"Ü1\",0,100)")
        << QByteArray(u8"(7,\"Café Ω\" , \"2024-05-02 09:00:00\",\"Ü1\")");

    QTest::newRow("quotes and backslashes")
        << QStringList{"insert into sessionvotes values (5,1,7,0,2,NULL)",
                       R"(insert into sessionquestions values (1,1,7,0,'He said "yes" \ no',0,0,-1,0,100))",
                       R"(insert into sessioninfo values (7,'a\"b','2024-05-02 09:00:00'))"}
        << R"(I"1\)" << QByteArray(R"(("5" , 7,1 , now()))")
        << QByteArray(R"(("5" , 7,1,2,0 , now() ,"I\"1\\"))")
        << QByteArray(R"((1,7 , 0, "He said \"yes\" \\ no",0 , 0 , -1,"I\"1\\",0,100))")
        << QByteArray(R"((7,"a\\\"b" , "2024-05-02 09:00:00","I\"1\\"))");
}

void TestSync::uploads()
{
    QFETCH(QStringList, seed);
    QFETCH(QString, installation);
    QFETCH(QByteArray, rollcall);
    QFETCH(QByteArray, votes);
    QFETCH(QByteArray, questions);
    QFETCH(QByteArray, sessions);

    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), seed);
    LocalHttpServer server;
    syncAgent->setAddress(server.baseUrl());
    currentSessionID = 7;
    setSetting(syncData::installationCodeKey, installation);

    QCOMPARE(uploadResult(syncAgent->sendVotersList(currentSessionID)), 1);
    QCOMPARE(uploadResult(syncAgent->sendQuestionsToserver(4, 7)), 1);
    QCOMPARE(uploadResult(syncAgent->sendQuestionsToserver(9, 7)), 1); // the question number plays no part
    QCOMPARE(server.requests.size(), 3);

    const QStringList fieldNames[] = {{"rollcallData", "voterData"}, {"sendQuestions", "sendSessionInfo"}};
    for (int i = 0; i < 3; ++i) {
        const LocalHttpServer::Request &request = server.requests.at(i);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/recieveVotersData.php"));
        QVERIFY2(request.multipart, request.body.constData());
        QCOMPARE(request.partNames(), fieldNames[i == 0 ? 0 : 1]);
        for (const LocalHttpServer::Part &part : request.parts) {
            const QByteArray disposition = "form-data; name=\"" + part.name.toUtf8() + '"';
            QCOMPARE(part.disposition, disposition);
            QCOMPARE(part.headerLines, QList<QByteArray>{"Content-Disposition: " + disposition});
        }
    }
    QCOMPARE(server.requests.at(0).field("rollcallData"), rollcall);
    QCOMPARE(server.requests.at(0).field("voterData"), votes);
    QCOMPARE(server.requests.at(1).field("sendQuestions"), questions);
    QCOMPARE(server.requests.at(1).field("sendSessionInfo"), sessions);
    QCOMPARE(server.requests.at(2).body.size(), server.requests.at(1).body.size());
    QCOMPARE(server.requests.at(2).field("sendQuestions"), questions);
    QCOMPARE(server.requests.at(2).field("sendSessionInfo"), sessions);
}

void TestSync::uploadFailures_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("address"); // "server", "closed port" or a literal address
    QTest::addColumn<QString>("logged");  // what the "Failure" line must say

    QTest::newRow("connection refused") << int(LocalHttpServer::Answer) << 200 << "closed port" << "refused";
    QTest::newRow("HTTP 500") << int(LocalHttpServer::Answer) << 500 << "server" << "Internal Server Error";
    QTest::newRow("HTTP 404") << int(LocalHttpServer::Answer) << 404 << "server" << "Not Found";
    QTest::newRow("HTTP 302") << int(LocalHttpServer::Answer) << 302 << "server"
                              << "redirected to http://127.0.0.1:9/elsewhere";
    QTest::newRow("HTTP 307") << int(LocalHttpServer::Answer) << 307 << "server"
                              << "redirected to http://127.0.0.1:9/elsewhere";
    QTest::newRow("connection dropped") << int(LocalHttpServer::CloseConnection) << 200 << "server" << "";
    QTest::newRow("server never answers") << int(LocalHttpServer::NeverAnswer) << 200 << "server" << "no bytes moved for 5";
    QTest::newRow("cut mid-body") << int(LocalHttpServer::CutMidBody) << 200 << "server" << "";
    QTest::newRow("no server address") << int(LocalHttpServer::Answer) << 200 << "" << "";
}

void TestSync::uploadFailures()
{
    QFETCH(int, behaviour);
    QFETCH(int, status);
    QFETCH(QString, address);
    QFETCH(QString, logged);

    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (5,1,7,0,3,NULL)"});
    LocalHttpServer server;
    server.setReply(status, "<html>no</html>");
    server.setReplyHeader("Location", "http://127.0.0.1:9/elsewhere");
    server.setBehaviour(LocalHttpServer::Behaviour(behaviour));
    syncAgent->setAddress(address == "server" ? server.baseUrl()
                          : address == "closed port"
                              ? "http://127.0.0.1:" + QString::number(LocalHttpServer::closedPort())
                              : address);
    currentSessionID = 7;
    syncData::setStallLimit(500);

    LogCapture log;
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 7)), 0);
    // Each post fails on its own and says which post of which session it was.
    QStringList failures = log.linesStartingWith("Failure");
    failures.sort();
    QCOMPARE(failures.size(), 2);
    QVERIFY2(failures.at(0).startsWith("Failure questions post, session 7: ") && failures.at(0).contains(logged),
             qPrintable(failures.at(0)));
    QVERIFY2(failures.at(1).startsWith("Failure votes post, session 7: ") && failures.at(1).contains(logged),
             qPrintable(failures.at(1)));
    // Both requests went out (the network layer may retry a dropped one).
    QVERIFY(server.requests.size() + server.cutRequests >= (address == "server" ? 2 : 0));
    // The panel keeps saying so after the round; the data stays queued.
    QVERIFY(syncAgent->hasDataNotUploaded());
    const QString text = syncAgent->statusText();
    QVERIFY2(QRegularExpression("^1 vote not uploaded, last try \\d\\d:\\d\\d: .*\\((votes|questions) post, session 7\\)$")
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
}

void TestSync::uploadSuccessIsTwoHundreds_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("200") << 200;
    QTest::newRow("201") << 201;
    QTest::newRow("204") << 204;
}

void TestSync::uploadSuccessIsTwoHundreds()
{
    QFETCH(int, status);
    TestProfile profile;
    LocalHttpServer server;
    server.setReply(status, status == 204 ? QByteArray() : QByteArray("stored"));
    syncAgent->setAddress(server.baseUrl());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, currentSessionID)), 1);
    QCOMPARE(server.requests.size(), 2);
}

void TestSync::requestsDuringAnUploadQueueOneRound()
{
    TestProfile profile;
    LocalHttpServer server;
    server.setDelay(300);
    syncAgent->setAddress(server.baseUrl());
    currentSessionID = 7;
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (5,1,7,0,3,NULL)"});

    const int first = syncAgent->requestUpload(syncData::Everything, 7);
    QVERIFY(syncAgent->isUploading());
    QCOMPARE(syncAgent->statusText(), QString("uploading session 7"));
    // Three more while the first runs: all carried by the one round after it.
    const int second = syncAgent->requestUpload(syncData::Votes, 7);
    const int third = syncAgent->requestUpload(syncData::Everything, 7);
    const int fourth = syncAgent->sendVotersList(currentSessionID);
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (6,1,7,0,2,NULL)"});

    QCOMPARE(uploadResult(first), 1);
    QSignalSpy finished(syncAgent, &syncData::syncFinished);
    QCOMPARE(uploadResult(fourth), 1);
    QCOMPARE(finished.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(finished.at(i).at(0).toInt(), (QList<int>{second, third, fourth}.at(i)));
    QVERIFY(!syncAgent->isUploading());
    QCOMPARE(syncAgent->statusText(), QString("all uploaded"));
    QCOMPARE(server.requests.size(), 4);
    QCOMPARE(votesPostOf(server.requests, 0).field("voterData"), QByteArray(R"(("5" , 7,1,3,0 , now() ,""))"));
    // Only what the server does not hold yet.
    QCOMPARE(votesPostOf(server.requests, 2).field("voterData"), QByteArray(R"(("6" , 7,1,2,0 , now() ,""))"));
    const QList<LocalHttpServer::Request> secondRound = server.requests.mid(2, 2);
    QVERIFY(std::any_of(secondRound.begin(), secondRound.end(), [](const LocalHttpServer::Request &request) {
        return request.partNames() == QStringList{"sendQuestions", "sendSessionInfo"};
    }));
}

void TestSync::queuedRoundsKeepTheirSession_data()
{
    QTest::addColumn<QString>("behaviour"); // of the server during the first round
    QTest::addColumn<bool>("restart");      // the console restarts after the first round
    QTest::addColumn<QString>("reason");    // why the first round failed; empty when it did not

    const QStringList behaviours = {"delay", "hang", "5xx", "cut mid-body", "slow trickle"};
    const QStringList reasons = {"", "no bytes moved for 1", "Internal Server Error", "*", ""};
    for (int i = 0; i < behaviours.size(); ++i) {
        QTest::newRow(qPrintable(behaviours.at(i))) << behaviours.at(i) << false << reasons.at(i);
        QTest::newRow(qPrintable(behaviours.at(i) + ", restart")) << behaviours.at(i) << true << reasons.at(i);
    }
}

// Stop in session 2 while the server misbehaves; 10 more votes and Stop in session 2 again, and
// Stop in session 1, while that round runs; maybe a restart; then the server recovers.
void TestSync::queuedRoundsKeepTheirSession()
{
    QFETCH(QString, behaviour);
    QFETCH(bool, restart);
    QFETCH(QString, reason);

    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(),
                           {insertVotes(2, 1, 10), insertVotes(1, 1, 5),
                            "insert into sessioninfo values (1,'One','2024-05-02 09:00:00'),(2,'Two','2024-05-02 10:00:00')"});
    LocalHttpServer server;
    syncAgent->setAddress(server.baseUrl());
    syncData::setStallLimit(1000);
    if (behaviour == "delay")
        server.setDelay(500);
    else if (behaviour == "hang")
        server.setBehaviour(LocalHttpServer::NeverAnswer);
    else if (behaviour == "5xx")
        server.setReply(500, "busy");
    else if (behaviour == "cut mid-body")
        server.setBehaviour(LocalHttpServer::CutMidBody);
    else if (behaviour == "slow trickle")
        server.setReadRate(5000);
    QCOMPARE(syncAgent->statusText(), QString("all uploaded"));

    const int first = syncAgent->requestUpload(syncData::Everything, 2);
    QCOMPARE(syncAgent->statusText(), QString("uploading session 2"));
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(2, 11, 20)});
    const int second = syncAgent->requestUpload(syncData::Everything, 2);
    const int third = syncAgent->requestUpload(syncData::Everything, 1);
    QCOMPARE(syncAgent->statusText(), QString("uploading session 2"));

    QCOMPARE(uploadResult(first), reason.isEmpty() ? 1 : 0);
    // Asked for meanwhile, the next round goes at once, a session of its own.
    QCOMPARE(syncAgent->statusText(), QString("uploading session 1"));
    QString status;
    if (!reason.isEmpty()) {
        // Each round fails; once nothing asked for is left, the pause begins and the panel says why.
        QCOMPARE(uploadResult(third), 0);
        QCOMPARE(syncAgent->statusText(), QString("uploading session 2"));
        QCOMPARE(uploadResult(second), 0);
        status = syncAgent->statusText();
        QVERIFY2(QRegularExpression("^25 votes not uploaded, last try \\d\\d:\\d\\d: .*\\((votes|questions) post, session 1\\)$")
                     .match(status)
                     .hasMatch(),
                 qPrintable(status));
        if (reason != "*")
            QVERIFY2(status.contains(reason), qPrintable(status));
    }

    if (restart) {
        restartConsole(server.baseUrl());
        // The queue and its last failure survive; a round cut by the restart is such a failure.
        if (reason.isEmpty()) {
            status = syncAgent->statusText();
            QVERIFY2(status.startsWith("15 votes not uploaded, last try ") &&
                         status.contains(": the console closed during the upload (") && status.endsWith("session 1)"),
                     qPrintable(status));
        } else {
            QCOMPARE(syncAgent->statusText(), status);
        }
    }

    server.setReply(200, "OK");
    server.setDelay(0);
    server.setReadRate(0);
    if (!restart)
        syncAgent->requestUpload(syncData::Everything, 1); // the operator asks again
    QTRY_COMPARE_WITH_TIMEOUT(syncAgent->statusText(), QString("all uploaded"), 20000);
    QVERIFY(!syncAgent->hasDataNotUploaded());

    // Exactly each session's votes, each request about one session.
    const QMap<int, QStringList> held = votesHeld(server);
    QCOMPARE(held.keys(), (QList<int>{1, 2}));
    QCOMPARE(held.value(1), expectedVotes(1, 1, 5));
    QCOMPARE(held.value(2), expectedVotes(2, 1, 20));
    QSet<int> sessionRowsHeld;
    for (const LocalHttpServer::Request &request : server.requests) {
        QSet<int> sessions;
        for (const QString &row : voteRows(request.field("voterData")))
            sessions << sessionOfVoteRow(row);
        const QByteArray info = request.field("sendSessionInfo");
        if (!info.isEmpty())
            sessions << info.mid(1, info.indexOf(',') - 1).toInt();
        QVERIFY2(sessions.size() <= 1, request.body.left(300).constData());
        if (request.answered == 200 && !info.isEmpty())
            sessionRowsHeld += sessions;
    }
    QCOMPARE(sessionRowsHeld, (QSet<int>{1, 2}));
}

void TestSync::failedRoundsAreRetriedWithBackOff()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(7, 1, 3)});
    LocalHttpServer server;
    server.setReply(500, "busy");
    syncAgent->setAddress(server.baseUrl());
    syncData::setRetryPauses(200, 800);
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    connect(&server, &LocalHttpServer::requestReceived, this, [&] { arrivals << clock.elapsed(); });

    // Alone, without anyone asking: tries after 0.2, 0.4, 0.8 and again 0.8 s.
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 7)), 0);
    QTRY_COMPARE_WITH_TIMEOUT(arrivals.size(), 5, 10000);
    const QList<qint64> least = {200, 400, 800, 800};
    for (int i = 0; i < 4; ++i) {
        const qint64 pause = arrivals.at(i + 1) - arrivals.at(i);
        // Timers may fire a little early (coarse timers allow 5 %), and a busy machine late; a pause
        // doubled once too often still shows.
        QVERIFY2(pause >= least.at(i) * 9 / 10 && pause < qMax(2 * least.at(i), least.at(i) + 400),
                 qPrintable(QString::number(pause)));
    }

    // A long pause is cut short when the operator asks ...
    syncData::setRetryPauses(60000, 60000);
    QTRY_VERIFY(!syncAgent->isUploading());
    QVERIFY(uploadResult(syncAgent->requestUpload(syncData::Votes, 7)) == 0);
    QTRY_VERIFY(!syncAgent->isUploading());
    const int tries = server.requests.size();
    // ... and when the server answers again.
    pointDownloadsAt(server);
    server.setReply(200, R"({"list":{"1":["A17","12"]}})");
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QTRY_COMPARE(syncAgent->statusText(), QString("all uploaded"));
    QCOMPARE(server.requests.size(), tries + 2);
    QCOMPARE(votesHeld(server).value(7), expectedVotes(7, 1, 3));
}

// Votes merged into a session keep their row numbers, below what the server already holds.
void TestSync::mergedVotesAreSentAgain()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(6, 11, 12), insertVotes(5, 1, 3),
                                                 "insert into sessioninfo values (5,'Five','2024-05-02 09:00:00'),"
                                                 "(6,'Six','2024-05-02 10:00:00')"});
    LocalHttpServer server;
    syncAgent->setAddress(server.baseUrl());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    QVERIFY(database::mergeSessions(6, 5).ok());
    const int first = server.requests.size();
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    // The merge queued the questions too: they go beside the votes.
    QStringList sent = voteRows(votesPostOf(server.requests, first).field("voterData"));
    sent.sort();
    // The merged votes come with their questions renumbered after the target's.
    QStringList all = expectedVotes(5, 1, 3) +
                      QStringList{R"(("11" , 5,2,3,0 , now() ,""))", R"(("12" , 5,2,0,0 , now() ,""))"};
    all.sort();
    QCOMPARE(sent, all);
}

// 200,000 votes (6.5 MB) through a line of 150 kB/s take about 45 s: more than the stall limit,
// which only a transfer that stops moving reaches.
void TestSync::largeUploadOverSlowLine()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(),
                           {"with recursive n(i) as (select 0 union all select i+1 from n where i<199999) "
                            "insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                            "select i%1000, i/1000, 3, 0, i%4, NULL from n"});
    LocalHttpServer server;
    server.setReadRate(150 * 1000);
    syncAgent->setAddress(server.baseUrl());
    setSetting(syncData::installationCodeKey, "A1");
    QCOMPARE(syncData::stallLimit(), 30000);

    QStringList progress;
    QElapsedTimer clock;
    qint64 lastChange = 0;
    qint64 longestSilence = 0;
    QString silenceEnded;
    connect(syncAgent, &syncData::statusChanged, this, [&](const QString &text) {
        if (clock.elapsed() - lastChange > longestSilence) {
            longestSilence = clock.elapsed() - lastChange;
            silenceEnded = progress.value(progress.size() - 1) + " -> " + text;
        }
        progress << text;
        lastChange = clock.elapsed();
    });
    clock.start();
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 3), 120000), 1);
    const qint64 took = clock.elapsed();
    QCOMPARE(server.requests.size(), 1);
    const qint64 bytes = server.requests.at(0).body.size();
    qInfo("uploaded %lld bytes through 150 kB/s in %lld ms; longest time without progress %lld ms (%s)", bytes, took,
          longestSilence, qPrintable(silenceEnded));
    QVERIFY2(bytes > 6500000, qPrintable(QString::number(bytes)));
    QCOMPARE(voteRows(server.requests.at(0).field("voterData")).size(), 200000);
    // The panel showed it moving.
    const QStringList moving = progress.filter(QRegularExpression("^uploading session 3: [1-9]\\d* of \\d+ kB$"));
    QVERIFY2(moving.size() >= 10, qPrintable(progress.join('\n')));
    QCOMPARE(syncAgent->statusText(), QString("all uploaded"));
}

void TestSync::stalledUploadFails()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(),
                           {"with recursive n(i) as (select 0 union all select i+1 from n where i<49999) "
                            "insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                            "select i%1000, i/1000, 3, 0, i%4, NULL from n"});
    LocalHttpServer server;
    server.setReadRate(1000 * 1000);
    server.setStallAfter(300 * 1000); // then the line stops
    syncAgent->setAddress(server.baseUrl());
    syncData::setStallLimit(1500);

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 3), 30000), 0);
    QVERIFY2(clock.elapsed() >= 1500, qPrintable(QString::number(clock.elapsed())));
    // At least the stall limit; more when the whole body was handed over before the line stopped.
    const QStringList failures = log.linesStartingWith("Failure");
    QCOMPARE(failures.size(), 1);
    const QRegularExpressionMatch waited =
        QRegularExpression("^Failure votes post, session 3: no bytes moved for (\\d+) ms$").match(failures.first());
    QVERIFY2(waited.hasMatch() && waited.captured(1).toInt() >= 1500, qPrintable(failures.first()));
    QVERIFY2(syncAgent->statusText().startsWith("50000 votes not uploaded, last try "), qPrintable(syncAgent->statusText()));
}

void TestSync::quitDuringUploadIsFailure()
{
    TestProfile profile;
    LocalHttpServer server;
    server.setBehaviour(LocalHttpServer::NeverAnswer);
    syncAgent->setAddress(server.baseUrl());
    currentSessionID = 7;
    LogCapture log;
    QSignalSpy finished(syncAgent, &syncData::syncFinished);
    const int ticket = syncAgent->sendVotersList(currentSessionID);
    QTimer::singleShot(300, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), ticket);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(log.linesStartingWith("Failure").value(0), QString("Failure votes post, session 7: the console quit during the upload"));
    // Still queued, with the reason, for the next start.
    QVERIFY(syncAgent->hasDataNotUploaded());
    QVERIFY2(syncAgent->statusText().endsWith(": the console quit during the upload (votes post, session 7)"),
             qPrintable(syncAgent->statusText()));
}

// The real program: closed by a signal while its upload hangs, it says so and uploads at its next start.
void TestSync::closedConsoleUploadsAtNextStart()
{
    QTemporaryDir serial;
    TestProfile profile;
    const QString folder = profile.profileFolder();
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(7, 1, 10)});
    LocalHttpServer server;
    server.setBehaviour(LocalHttpServer::NeverAnswer);
    QVERIFY(uploadQueue::request(server.baseUrl(), 7, uploadQueue::Votes | uploadQueue::Questions));
    destroyConsoleObjects(); // the file is the program's from here on

    {
        QSettings settings(folder + "/config/Quorix/Polling device.conf", QSettings::IniFormat);
        settings.setValue("server address", server.baseUrl());
    }
    {
        ConsoleProcess console(folder, serial.path());
        QVERIFY2(console.start(), qPrintable(console.output()));
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests.isEmpty(), 10000);
        console.sendSignal(SIGTERM);
        QVERIFY2(console.finishedCleanly(), qPrintable(console.output()));
        const QString output = console.output();
        QVERIFY2(output.contains("Failure votes post, session 7: the console quit during the upload"), qPrintable(output));
        QVERIFY2(output.contains("Not uploaded: 10 votes of session 7. The upload is tried again at the next start."),
                 qPrintable(output));
    }
    QVERIFY(votesHeld(server).isEmpty());

    server.setReply(200, "OK");
    {
        ConsoleProcess console(folder, serial.path());
        QVERIFY2(console.start(), qPrintable(console.output()));
        QTRY_COMPARE_WITH_TIMEOUT(votesHeld(server).value(7), expectedVotes(7, 1, 10), 10000);
        QTRY_VERIFY(console.output().contains("Upload: session 7 accepted by the server"));
        console.sendSignal(SIGTERM);
        QVERIFY2(console.finishedCleanly(), qPrintable(console.output()));
        QVERIFY2(!console.output().contains("Not uploaded"), qPrintable(console.output()));
    }
}

void TestSync::passwordsNeverShown_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("scheme, user and password") << "http://ann:s3cret@127.0.0.1:9/up" << "http://ann@127.0.0.1:9/up";
    QTest::newRow("no scheme") << "ann:s3cret@host/x@y" << "ann@host/x@y";
    QTest::newRow("password with @ and :") << "https://ann:p@ss:w@host" << "https://ann@host";
    QTest::newRow("user only") << "http://ann@host:8080" << "http://ann@host:8080";
    QTest::newRow("port, no user") << "http://host:8080/a:b@c" << "http://host:8080/a:b@c";
    QTest::newRow("empty") << "" << "";
}

void TestSync::passwordsNeverShown()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QCOMPARE(syncData::displayAddress(address), shown);

    // A failing upload's log line names the address without it either.
    TestProfile profile;
    LocalHttpServer server;
    server.setReply(500, "no");
    syncAgent->setAddress("http://ann:s3cret@127.0.0.1:" + QString::number(server.port()));
    LogCapture log;
    QCOMPARE(uploadResult(syncAgent->sendVotersList(currentSessionID)), 0);
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(!log.lines().isEmpty());
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains("s3cret"), qPrintable(line));
}

void TestSync::attendantsFromSecondEntry()
{
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    currentSessionID = 4;
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into attendantsInfo (uniqueID,sessionID,firstName,lastName) values ('A17',5,'Old','Row')"});

    server.setReply(200, R"({"list":{"1":["Head","Er","H1"],"2":["Ann","Lee","A17"],"3":["O\"Brien","D'Arcy","B2"]}})");
    QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID, "ignored"); }));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).path, QByteArray("/syncAttendants.php"));
    QCOMPARE(server.requests.at(0).partNames(), QStringList{"syncDataReq"});
    QCOMPARE(server.requests.at(0).field("syncDataReq"), accessCode.toLatin1());
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"),
             (QStringList{"A17|Ann|Lee|4|NULL", "A17|Old|Row|5|NULL", "B2|O\"Brien|D'Arcy|4|NULL"}));

    // Downloading again replaces the row of the same attendant and session.
    server.setReply(200, R"({"list":{"1":[],"2":["Ann","Leigh","A17"]}})");
    QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"),
             (QStringList{"A17|Ann|Leigh|4|NULL", "A17|Old|Row|5|NULL", "B2|O\"Brien|D'Arcy|4|NULL"}));
}

void TestSync::attendantElementTypes_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("number") << QByteArray(R"(["Ann",5,"A17"])");
    QTest::newRow("null") << QByteArray(R"(["Ann",null,"A17"])");
    QTest::newRow("object") << QByteArray(R"(["Ann",{"x":"Lee"},"A17"])");
    QTest::newRow("array") << QByteArray(R"(["Ann",["Lee"],"A17"])");
    QTest::newRow("boolean") << QByteArray(R"(["Ann",true,"A17"])");
}

void TestSync::attendantElementTypes()
{
    QFETCH(QByteArray, entry);
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    currentSessionID = 4;
    server.setReply(200, R"({"list":{"1":[],"2":)" + entry + "}}");
    QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"), QStringList{"A17|Ann||4|NULL"});
}

void TestSync::questionsStoredAsQuestionAndChoiceRows()
{
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionquestions values (1,3,4,0,'Old text',0,1,20,0,100),"
                                                 "(2,3,4,1,'a',1,1,20,0,100),(3,3,4,2,'b',1,1,20,0,100),"
                                                 "(4,3,4,3,'c',1,1,20,0,100),(5,1,4,0,'Kept',0,2,-1,0,100)"});

    server.setReply(200, R"({"list":{"1":["3","4","2","Capital?","Paris","","Rome","","",""],)"
                         R"("2":["5","4","0","Open question"],)"
                         R"("3":["1","9","6","Colours","R","G","B","C","M","Y \"light\""],)"
                         R"("4":["0","9","1","First of the session","Yes"]}})");
    QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).path, QByteArray("/zelmar/project2/syncQuestions.php"));
    QCOMPARE(server.requests.at(0).partNames(), QStringList{"syncQuestsReq"});
    QCOMPARE(server.requests.at(0).field("syncQuestsReq"), accessCode.toLatin1());
    // Question 3 of session 4 is replaced whole: its old third choice does not survive.
    QCOMPARE(questionRows(), (QStringList{"1|4|0|Kept|0|2|-1|0|100",
                                          "3|4|0|Capital?|0|0|-1|0|100",
                                          "3|4|1|Paris|1|0|-1|0|100",
                                          "3|4|2|Rome|1|0|-1|0|100",
                                          "5|4|0|Open question|0|0|-1|0|100",
                                          "0|9|0|First of the session|0|0|-1|0|100",
                                          "0|9|1|Yes|1|0|-1|0|100",
                                          "1|9|0|Colours|0|0|-1|0|100",
                                          "1|9|1|R|1|0|-1|0|100",
                                          "1|9|2|G|1|0|-1|0|100",
                                          "1|9|3|B|1|0|-1|0|100",
                                          "1|9|4|C|1|0|-1|0|100",
                                          "1|9|5|M|1|0|-1|0|100",
                                          "1|9|6|Y \"light\"|1|0|-1|0|100"}));
}

void TestSync::remotesStoredInTheirOwnTable()
{
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into attendantsInfo (uniqueID,sessionID,firstName,lastName) values ('A17',4,'Ann','Lee')"});
    const QStringList attendants = TestProfile::dumpTable(profile.storeFile(), "attendantsInfo");

    server.setReply(200, R"({"list":{"1":["A17","12"],"2":["B'2","401"]}})");
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).path, QByteArray("/zelmar/project2/syncRemotes.php"));
    QCOMPARE(server.requests.at(0).partNames(), QStringList{"syncRemotesBack"});
    QCOMPARE(server.requests.at(0).field("syncRemotesBack"), accessCode.toLatin1());
    QCOMPARE(assignmentRows(), (QStringList{"A17|12", "B'2|401"}));

    server.setReply(200, R"({"list":{"1":["A17","15"]}})");
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QCOMPARE(assignmentRows(), (QStringList{"A17|15", "B'2|401"}));
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"), attendants);

    // A handset is one person's: given twice, or to someone while another holds it, nothing is stored.
    LogCapture log;
    server.setReply(200, R"({"list":{"1":["C3","20"],"2":["D4","20"]}})");
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    server.setReply(200, R"({"list":{"1":["C3","21"],"2":["D4","401"]}})");
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QCOMPARE(assignmentRows(), (QStringList{"A17|15", "B'2|401"}));
    QCOMPARE(log.lines().filter("handset 20 is given to both C3 and D4; nothing stored").size(), 1);
    QCOMPARE(log.lines().filter("handset 401 already belongs to B'2; nothing stored").size(), 1);
}

void TestSync::badReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray e = goodEntry;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>Internal error</html>");
    QTest::newRow("empty body") << 200 << QByteArray();
    QTest::newRow("truncated JSON") << 200 << QByteArray(R"({"list":{"1":)" + e + R"(,"2":["Ann","Lee")");
    QTest::newRow("top level array") << 200 << QByteArray("[{\"list\":{\"1\":" + e + "}}]");
    QTest::newRow("no list") << 200 << QByteArray("{\"items\":{\"1\":" + e + ",\"2\":" + e + "}}");
    QTest::newRow("list is an array") << 200 << QByteArray("{\"list\":[" + e + "," + e + "]}");
    QTest::newRow("list is a string") << 200 << QByteArray(R"({"list":"1,2,3"})");
    QTest::newRow("list is empty") << 200 << QByteArray(R"({"list":{}})");
    QTest::newRow("entry is an object") << 200 << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + ",\"3\":{\"0\":\"x\"}}}");
    QTest::newRow("entry is a string") << 200 << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + ",\"3\":\"x\"}}");
    QTest::newRow("entry is a number") << 200 << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + ",\"3\":7}}");
    QTest::newRow("keys not numbers") << 200 << QByteArray("{\"list\":{\"a\":" + e + ",\"b\":" + e + ",\"c\":" + e + "}}");
    QTest::newRow("a key missing") << 200 << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + ",\"4\":" + e + "}}");
    QTest::newRow("deeply nested") << 200 << QByteArray(200000, '[');
    QTest::newRow("huge body") << 200
                               << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + "}}" +
                                             QByteArray(int(syncData::maxReplySize) + 1, ' '));
    QTest::newRow("HTTP 500 with a good body") << 500 << QByteArray("{\"list\":{\"1\":" + e + ",\"2\":" + e + "}}");
}

void TestSync::badReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    currentSessionID = 4;
    TestProfile::runOnFile(profile.storeFile(),
                           {"insert into attendantsInfo (uniqueID,sessionID,firstName,lastName) values ('A17',4,'Ann','Lee')",
                            "insert into sessionquestions values (1,1,4,0,'Kept',0,0,-1,0,100)"});
    const QStringList before = downloadTables(profile);
    server.setReply(status, body);

    const QList<QPair<const char *, std::function<void()>>> downloads = {
        {"syncAttendants", [] { syncAgent->syncAttendants(currentSessionID); }},
        {"syncQuestions", [] { syncAgent->syncQuestions(); }},
        {"syncRemotes", [] { syncAgent->syncRemotes(); }}};
    for (const auto &download : downloads) {
        LogCapture log;
        QVERIFY(downloaded(download.second));
        QVERIFY2(explainsRefusal(log.lines()), download.first);
        QCOMPARE(downloadTables(profile), before);
    }
    QCOMPARE(server.requests.size(), 3);
}

void TestSync::badNumbersRefuseBatch_data()
{
    QTest::addColumn<QByteArray>("badEntry");
    QTest::newRow("words") << QByteArray(R"(["x","y","2","Q","A"])");
    QTest::newRow("empty") << QByteArray(R"([])");
    QTest::newRow("JSON numbers") << QByteArray(R"([1,4,2,"Q","A"])");
}

void TestSync::badNumbersRefuseBatch()
{
    QFETCH(QByteArray, badEntry);
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    const QStringList before = downloadTables(profile);

    // The good first entry is not stored either: a batch is stored whole or not at all.
    server.setReply(200, "{\"list\":{\"1\":" + goodEntry + ",\"2\":" + badEntry + "}}");
    LogCapture log;
    QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QCOMPARE(downloadTables(profile), before);
    QCOMPARE(log.lines().filter("has no").size(), 2);
}

void TestSync::noAccessCodeSendsNothing()
{
    TestProfile profile;
    LocalHttpServer server;
    syncAgent->setAddress(server.baseUrl());
    setSetting(syncData::localServerPortKey, server.port());
    server.setReply(200, "{\"list\":{\"1\":" + goodEntry + ",\"2\":" + goodEntry + "}}");
    const QStringList before = downloadTables(profile);

    LogCapture log;
    QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
    QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QVERIFY(server.requests.isEmpty());
    QCOMPARE(log.lines().filter("no access code").size(), 3);
    QCOMPARE(downloadTables(profile), before);
}

void TestSync::codesNeverLogged()
{
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    const QString installation = "INSTALL-SECRET-7";
    const QString secretAccess = "424242424";
    setSetting(syncData::installationCodeKey, installation);
    setSetting(syncData::accessCodeKey, secretAccess);
    currentSessionID = 4;
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (5,1,4,0,3,NULL)",
                                                 "insert into sessionquestions values (1,1,4,0,'Q',0,0,-1,0,100)",
                                                 "insert into sessioninfo values (4,'S','2024-05-02 09:00:00')"});

    // A server that echoes the codes, in a reply that is read and in one that is refused.
    const QByteArray echo = (R"({"code":")" + secretAccess + R"(","installation":")" + installation +
                             R"(","list":{"1":["A","B","C"],"2":[")" + secretAccess + R"(","5"]}})")
                                .toUtf8();
    LogCapture log;
    for (int status : {200, 500}) {
        server.setReply(status, echo);
        QVERIFY(uploadResult(syncAgent->sendVotersList(currentSessionID)) >= 0);
        QVERIFY(uploadResult(syncAgent->sendQuestionsToserver(1, 4)) >= 0);
        QVERIFY(downloaded([] { syncAgent->syncAttendants(currentSessionID); }));
        QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
        QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    }
    // The second votes upload has nothing to send: the server holds every vote.
    QCOMPARE(server.requests.size(), 9);
    QVERIFY(server.requests.at(0).field("voterData").contains(installation.toLatin1()));
    QCOMPARE(server.requests.at(2).field("syncDataReq"), secretAccess.toLatin1());
    QVERIFY(!log.lines().isEmpty());
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(secretAccess), qPrintable(line));
        QVERIFY2(!line.contains(installation), qPrintable(line));
    }
}

void TestSync::dialogFirstUse()
{
    TestProfile profile;
    LocalHttpServer server;
    syncAgent->setAddress("left over");
    QVERIFY(!settingValue("server address").isValid());

    networkManager dialog(syncAgent, currentSessionID);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("network manager"));
    auto *edit = dialog.findChild<QLineEdit *>("serverAddress");
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(serverAddress, QString());

    const QString address = server.baseUrl();
    QTest::keyClicks(edit, address);
    server.setDelay(300);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);

    // Saved at once; the box does not block and tells how the upload went once it has ended.
    QCOMPARE(settingValue("server address").toString(), address);
    QCOMPARE(serverAddress, address);
    auto *box = dialog.findChild<QMessageBox *>();
    QVERIFY(box && box->isVisible() && !box->isModal());
    const QString saved = "Server address :\n" + address + "\nsaved successfully.\nSyncing procedure is about to begin automatically.";
    QCOMPARE(box->text(), saved);
    // Votes and questions both go, so the address is tried even when no vote waits; the box says
    // what each post did.
    QTRY_VERIFY(box->text().startsWith(saved + "\n\nData synced\n"));
    QCOMPARE(box->text().count("accepted by the server"), 2);
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests.at(0).path, QByteArray("/recieveVotersData.php"));
    QCOMPARE(votesPostOf(server.requests, 0).partNames(), (QStringList{"rollcallData", "voterData"}));
    QVERIFY(dialog.isVisible());

    // A failed upload says so in the same box.
    server.setReply(500, "no");
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QTRY_VERIFY(box->text().startsWith(saved + "\n\nSyncying failed!"));
}

void TestSync::dialogHidesPassword()
{
    TestProfile profile;
    LocalHttpServer server;
    const QString port = QString::number(server.port());
    const QString secret = "http://ann:s3cret@127.0.0.1:" + port;
    const QString shown = "http://ann@127.0.0.1:" + port;
    // An address saved with its password by an earlier version.
    setSetting("server address", secret);
    networkManager dialog(syncAgent, currentSessionID);
    dialog.show();
    auto *edit = dialog.findChild<QLineEdit *>("serverAddress");
    QCOMPARE(edit->text(), shown);
    QCOMPARE(serverAddress, secret);
    // The password has left the settings file for the secret file, which only its user may read.
    QCOMPARE(settingValue("server address").toString(), shown);
    QVERIFY(!settingsBytes().contains("s3cret"));
    QVERIFY(secretFileHolds("s3cret"));

    // Saved unedited, the address keeps its password; the box does not show it.
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QCOMPARE(serverAddress, secret);
    auto *box = dialog.findChild<QMessageBox *>();
    QVERIFY(!box->text().contains("s3cret"));
    QTRY_VERIFY(box->text().contains("\n\nData synced\n"));
    QVERIFY(!box->text().contains("s3cret"));

    // A new password typed in is used, kept apart and not echoed back.
    edit->setText("http://bob:n3w:p@ss@127.0.0.1:" + port);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QCOMPARE(edit->text(), "http://bob@127.0.0.1:" + port);
    QCOMPARE(serverAddress, "http://bob:n3w:p@ss@127.0.0.1:" + port);
    QVERIFY(!settingsBytes().contains("n3w"));
    QVERIFY(secretFileHolds("n3w:p@ss"));
    // A later run finds it again.
    restartConsole(QString());
    networkManager again(syncAgent, currentSessionID);
    QCOMPARE(serverAddress, "http://bob:n3w:p@ss@127.0.0.1:" + port);

    // An address without a password removes the stored one.
    auto *againEdit = again.findChild<QLineEdit *>("serverAddress");
    againEdit->setText("http://127.0.0.1:" + port);
    QTest::mouseClick(again.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QCOMPARE(settingValue("server address").toString(), againEdit->text());
    QVERIFY(!secretFileHolds("n3w"));
}

void TestSync::tokenOnEveryRequest()
{
    TestProfile profile;
    LocalHttpServer server;
    pointDownloadsAt(server);
    currentSessionID = 4;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(4, 1, 2)});
    const QString token = "tok-8f3a2c";
    setSetting(syncData::tokenKey, token); // typed into the settings file, moved on first use
    server.setReply(500, "no " + token.toUtf8());

    LogCapture log;
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 4)), 0);
    server.setReply(200, R"({"list":{"1":["A17","12"]}})");
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, 4)), 1);
    QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    QCOMPARE(server.requests.size(), 5);
    for (const LocalHttpServer::Request &request : server.requests)
        QCOMPARE(request.headers.value("authorization"), "Bearer " + token.toUtf8());
    // The bodies are what they are without a token.
    QCOMPARE(votesPostOf(server.requests, 2).field("voterData"),
             QByteArray(R"(("1" , 4,1,1,0 , now() ,""),("2" , 4,1,2,0 , now() ,""))"));
    QVERIFY(!settingValue(syncData::tokenKey).isValid());
    QVERIFY(secretFileHolds(token));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(token), qPrintable(line));
}

void TestSync::dialogCloseDiscardsEdits()
{
    TestProfile profile;
    setSetting("server address", "http://127.0.0.1:9/old");
    syncAgent->setAddress("something else");

    networkManager dialog(syncAgent, currentSessionID);
    dialog.show();
    QCOMPARE(serverAddress, QString("http://127.0.0.1:9/old"));
    auto *edit = dialog.findChild<QLineEdit *>("serverAddress");
    QCOMPARE(edit->text(), QString("http://127.0.0.1:9/old"));
    edit->setText("http://127.0.0.1:9/new");
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton"), Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(serverAddress, QString("http://127.0.0.1:9/old"));
    QCOMPARE(settingValue("server address").toString(), QString("http://127.0.0.1:9/old"));
}

void TestSync::mainWindowOpensDialogs()
{
    TestProfile profile;
    home window;
    QAction *action = nullptr;
    for (QAction *candidate : window.menuBar()->findChildren<QAction *>())
        if (candidate->text() == "server address")
            action = candidate;
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence("Ctrl+F"));

    action->trigger();
    action->trigger();
    const QList<networkManager *> dialogs = window.findChildren<networkManager *>();
    QCOMPARE(dialogs.size(), 2);
    for (networkManager *dialog : dialogs) {
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->parentWidget(), &window);
    }
}

void TestSync::statusPanelShowsUploadState()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(3, 1, 4)});
    home window;
    LocalHttpServer server;
    server.setReply(503, "later");
    syncAgent->setAddress(server.baseUrl());
    QLabel *graph = window.findChild<QLabel *>("graph");
    QVERIFY(graph);
    const auto panel = [&] {
        QMetaObject::invokeMethod(&window, "drawStatistics");
        return graph->toolTip();
    };
    QCOMPARE(panel(), QString("upload: all uploaded"));
    const int ticket = syncAgent->requestUpload(syncData::Everything, 3);
    QCOMPARE(panel(), QString("upload: uploading session 3"));
    QCOMPARE(uploadResult(ticket), 0);
    QVERIFY2(QRegularExpression("^upload: 4 votes not uploaded, last try \\d\\d:\\d\\d: .*\\((votes|questions) post, session 3\\)$")
                 .match(panel())
                 .hasMatch(),
             qPrintable(panel()));
    QCOMPARE(syncAgent->closingNotice(), QString("Not uploaded: 4 votes of session 3. The upload is tried again at the next start."));
}

void TestSync::serverHoldsWhatTheStoreHolds_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("run"); // the run's session at the end

    // Steps: "votes S|run FIRST LAST [QUESTION]" stores votes, "upload S|run", "merge F T",
    // "remove S", "delete S Q" (a question), "restart", "resume" (the queue's next rounds).
    QTest::newRow("merge 2 into 3, remove 3, restart, vote")
        << "votes 2 1 25; votes 3 26 35; upload 2; upload 3; merge 2 3; resume; remove 3; restart; "
           "votes run 1 3; upload run"
        << 5;
    QTest::newRow("merge queues the target") << "votes 2 1 25; votes 3 26 35; upload 2; upload 3; merge 2 3; resume" << 4;
    QTest::newRow("highest rows removed, their row numbers given again")
        << "votes 3 1 10; upload 3; delete 3 1; votes 3 1 4 2; upload 3" << 4;
}

void TestSync::serverHoldsWhatTheStoreHolds()
{
    QFETCH(QString, script);
    QFETCH(int, run);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessioninfo values (1,'One','2024-05-01 09:00:00'),"
                                                 "(2,'Lecture','2024-05-02 09:00:00'),(3,'Other','2024-05-03 09:00:00')"});
    LocalHttpServer server;
    restartConsole(server.baseUrl()); // the run takes its number after the seed
    auto session = [](const QString &word) { return word == "run" ? currentSessionID : word.toInt(); };
    for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = step.trimmed().split(' ');
        if (w.at(0) == "votes") {
            QString insert = insertVotes(session(w.at(1)), w.at(2).toInt(), w.at(3).toInt());
            if (w.size() > 4)
                insert.replace(QRegularExpression("\\((\\d+),1,"), "(\\1," + w.at(4) + ",");
            TestProfile::runOnFile(profile.storeFile(), {insert});
        } else if (w.at(0) == "upload") {
            QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, session(w.at(1)))), 1);
        } else if (w.at(0) == "merge") {
            STORE_OK(database::mergeSessions(w.at(1).toInt(), w.at(2).toInt()));
        } else if (w.at(0) == "remove") {
            STORE_OK(database::deleteSession(w.at(1).toInt()));
        } else if (w.at(0) == "delete") {
            STORE_OK(database::deleteQuestion(w.at(2).toInt(), w.at(1).toInt()));
        } else if (w.at(0) == "restart") {
            restartConsole(server.baseUrl());
        } else if (w.at(0) == "resume") {
            syncAgent->resumeUploads();
            QTRY_VERIFY_WITH_TIMEOUT(!syncAgent->isUploading() && !syncAgent->hasDataNotUploaded(), 30000);
        }
    }
    QCOMPARE(currentSessionID, run);
    QCOMPARE(syncAgent->statusText(), QString("all uploaded"));
    // Every vote the store holds is held by the server under its session, and no session the store
    // holds has votes there that the store does not (the server keeps removed sessions' copies).
    const QMap<int, QStringList> held = votesHeld(server);
    const QStringList sessions = storeRows("select distinct sessionID from sessionvotes order by 1");
    QVERIFY(!sessions.isEmpty());
    for (const QString &s : sessions) {
        QStringList serverRows = held.value(s.toInt());
        serverRows.removeDuplicates();
        for (const QString &row : storedVoteRows(s.toInt()))
            QVERIFY2(serverRows.contains(row), qPrintable("session " + s + " lacks " + row));
    }
    QStringList runRows = held.value(currentSessionID);
    runRows.removeDuplicates();
    if (storeRows(QString("select count(*) from sessionvotes where sessionID=%1").arg(currentSessionID)) != QStringList("0"))
        QCOMPARE(runRows, storedVoteRows(currentSessionID));
}

void TestSync::newServerAddressStartsFromNothing()
{
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(5, 1, 6), insertVotes(6, 1, 3),
                                                 "insert into sessioninfo values (5,'Five','2024-05-02 09:00:00'),"
                                                 "(6,'Six','2024-05-02 10:00:00')"});
    LocalHttpServer first;
    syncAgent->setAddress(first.baseUrl());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    QCOMPARE(votesHeld(first).value(5), expectedVotes(5, 1, 6));

    // Another server holds nothing of session 5 yet.
    LocalHttpServer second;
    syncAgent->setAddress(second.baseUrl());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    QCOMPARE(votesHeld(second).value(5), expectedVotes(5, 1, 6));
    QVERIFY(votesHeld(second).value(6).isEmpty());

    // "send everything again" sends it every session, also those never asked for.
    setSetting("server address", second.baseUrl());
    networkManager dialog(syncAgent, 5);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("sendEverything"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!syncAgent->isUploading() && !syncAgent->hasDataNotUploaded(), 30000);
    QCOMPARE(votesHeld(second).value(6), expectedVotes(6, 1, 3));
    QStringList fives = votesHeld(second).value(5);
    fives.removeDuplicates();
    QCOMPARE(fives, expectedVotes(5, 1, 6));
    // The first server's marks were not touched: going back to it sends nothing new.
    syncAgent->setAddress(first.baseUrl());
    const int before = first.requests.size();
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    QCOMPARE(first.requests.size(), before);
}

void TestSync::connectReportsWhatItDid_data()
{
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("result");   // the line after the box's first text
    QTest::addColumn<QString>("reported"); // a line of the report below it
    QTest::newRow("nothing listens") << false << "Syncying failed! (see the log)" << "questions post, session 5: failed";
    QTest::newRow("every vote held already")
        << true << "Data synced" << "votes post, session 5: not sent, the server holds every vote";
}

void TestSync::connectReportsWhatItDid()
{
    QFETCH(bool, listening);
    QFETCH(QString, result);
    QFETCH(QString, reported);
    TestProfile profile;
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(5, 1, 4)});
    // A server holds every vote of the session already; the dialog connects to it or to a dead address.
    LocalHttpServer server;
    syncAgent->setAddress(server.baseUrl());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 5)), 1);
    const QString address = listening ? server.baseUrl() : deadAddress();
    setSetting("server address", address);
    const int requestsBefore = server.requests.size();

    networkManager dialog(syncAgent, 5);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    auto *box = dialog.findChild<QMessageBox *>();
    QVERIFY(box);
    QTRY_VERIFY_WITH_TIMEOUT(box->text().contains("\n\n"), 30000);
    const QStringList lines = box->text().section("\n\n", 1).split('\n');
    QCOMPARE(lines.value(0), result);
    QVERIFY2(!lines.filter(reported).isEmpty(), qPrintable(box->text()));
    // "synced" stands on a reply: a post was answered.
    QCOMPARE(server.requests.size(), requestsBefore + (listening ? 1 : 0));
}

void TestSync::closingNoticeNamesWhatWaits()
{
    TestProfile profile;
    syncAgent->setAddress(deadAddress());
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Questions, 7)), 0);
    QCOMPARE(syncAgent->closingNotice(), QString("Not uploaded: the questions of session 7. The upload is tried again at the next start."));
    TestProfile::runOnFile(profile.storeFile(), {insertVotes(3, 1, 2)});
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Votes, 3)), 0);
    QCOMPARE(syncAgent->closingNotice(),
             QString("Not uploaded: 2 votes of session 3; the questions of session 7. The upload is tried again at the next start."));
}

QTEST_MAIN(TestSync)
#include "tst_sync.moc"

// Uploads, downloads and the server address dialog, against a real HTTP server on 127.0.0.1
// and a real store file.

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/home.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "net/networkmanager.h"
#include "net/syncdata.h"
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
    serverAddress = server.baseUrl();
    setSetting(syncData::accessCodeKey, accessCode);
    setSetting(syncData::localServerPortKey, server.port());
}

// Rows of a table on the store's connection, readable: the columns joined by "|", null as NULL.
QStringList tableRows(const QString &select)
{
    QStringList rows;
    QSqlQuery q(storeConnection);
    if (!q.exec(select))
        return {"error: " + q.lastError().text()};
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells << (q.value(i).isNull() ? QString("NULL") : q.value(i).toString());
        rows << cells.join('|');
    }
    return rows;
}

QStringList questionRows()
{
    return tableRows("select questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,maxVal "
                     "from sessionquestions order by sessionID,questionID,choiceno");
}

QStringList assignmentRows()
{
    return tableRows("select uniqueID,handsetNumber from handsetAssignments order by uniqueID");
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
int uploadResult(int ticket, int timeoutMs = 10000)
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
    return !spy.isEmpty() || spy.wait(10000);
}

// An entry every download can read: attendant (1, 4, id 2), question 1 of session 4, handset 4 for "1".
const QByteArray goodEntry = R"(["1","4","2","Q","A","B"])";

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
    void quitDuringUploadIsFailure();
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
    void dialogCloseDiscardsEdits();
    void mainWindowOpensDialogs();
};

void TestSync::init()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    settings.clear();
    syncData::setTimeLimit(30000);
}

void TestSync::cleanup()
{
    syncData::setTimeLimit(30000);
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
    serverAddress = server.baseUrl();
    currentSessionID = 7;
    setSetting(syncData::installationCodeKey, installation);

    QCOMPARE(uploadResult(syncAgent->sendVotersList()), 1);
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
    QTest::newRow("server never answers") << int(LocalHttpServer::NeverAnswer) << 200 << "server" << "within 500 ms";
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
    serverAddress = address == "server"        ? server.baseUrl()
                    : address == "closed port" ? "http://127.0.0.1:" + QString::number(LocalHttpServer::closedPort())
                                               : address;
    currentSessionID = 7;
    syncData::setTimeLimit(500);

    LogCapture log;
    QCOMPARE(uploadResult(syncAgent->sendVotersList()), 0);
    QCOMPARE(uploadResult(syncAgent->sendQuestionsToserver(1, 7)), 0);
    const QStringList failures = log.linesStartingWith("Failure");
    QCOMPARE(failures.size(), 2);
    QVERIFY2(failures.first().contains(logged), qPrintable(failures.first()));
    // Both requests went out (the network layer may retry a dropped one).
    QVERIFY(server.requests.size() >= (address == "server" ? 2 : 0));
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
    serverAddress = server.baseUrl();
    QCOMPARE(uploadResult(syncAgent->requestUpload(syncData::Everything, currentSessionID)), 1);
    QCOMPARE(server.requests.size(), 2);
}

void TestSync::requestsDuringAnUploadQueueOneRound()
{
    TestProfile profile;
    LocalHttpServer server;
    server.setDelay(300);
    serverAddress = server.baseUrl();
    currentSessionID = 7;
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (5,1,7,0,3,NULL)"});

    const int first = syncAgent->requestUpload(syncData::Everything, 7);
    QVERIFY(syncAgent->isUploading());
    // Three more while the first runs: one round behind it, reading the store when it starts.
    const int second = syncAgent->requestUpload(syncData::Votes, 7);
    QCOMPARE(syncAgent->requestUpload(syncData::Everything, 7), second);
    QCOMPARE(syncAgent->sendVotersList(), second);
    TestProfile::runOnFile(profile.storeFile(), {"insert into sessionvotes values (6,1,7,0,2,NULL)"});
    QVERIFY(second != first);

    QCOMPARE(uploadResult(first), 1);
    QCOMPARE(uploadResult(second), 1);
    QVERIFY(!syncAgent->isUploading());
    QCOMPARE(server.requests.size(), 4);
    QCOMPARE(server.requests.at(0).field("voterData").count("now()"), 1);
    QCOMPARE(server.requests.at(2).field("voterData").count("now()"), 2); // the newest data
    QCOMPARE(server.requests.at(3).partNames(), (QStringList{"sendQuestions", "sendSessionInfo"}));
}

void TestSync::quitDuringUploadIsFailure()
{
    TestProfile profile;
    LocalHttpServer server;
    server.setBehaviour(LocalHttpServer::NeverAnswer);
    serverAddress = server.baseUrl();
    LogCapture log;
    QSignalSpy finished(syncAgent, &syncData::syncFinished);
    const int ticket = syncAgent->sendVotersList();
    QTimer::singleShot(300, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), ticket);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QVERIFY(log.linesStartingWith("Failure").value(0).contains("quit"));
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
    serverAddress = "http://ann:s3cret@127.0.0.1:" + QString::number(server.port());
    LogCapture log;
    QCOMPARE(uploadResult(syncAgent->sendVotersList()), 0);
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
    QVERIFY(downloaded([] { syncAgent->syncAttendants("ignored"); }));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).path, QByteArray("/syncAttendants.php"));
    QCOMPARE(server.requests.at(0).partNames(), QStringList{"syncDataReq"});
    QCOMPARE(server.requests.at(0).field("syncDataReq"), accessCode.toLatin1());
    QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "attendantsInfo"),
             (QStringList{"A17|Ann|Lee|4|NULL", "A17|Old|Row|5|NULL", "B2|O\"Brien|D'Arcy|4|NULL"}));

    // Downloading again replaces the row of the same attendant and session.
    server.setReply(200, R"({"list":{"1":[],"2":["Ann","Leigh","A17"]}})");
    QVERIFY(downloaded([] { syncAgent->syncAttendants(QString()); }));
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
    QVERIFY(downloaded([] { syncAgent->syncAttendants(QString()); }));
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
        {"syncAttendants", [] { syncAgent->syncAttendants(QString()); }},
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
    serverAddress = server.baseUrl();
    setSetting(syncData::localServerPortKey, server.port());
    server.setReply(200, "{\"list\":{\"1\":" + goodEntry + ",\"2\":" + goodEntry + "}}");
    const QStringList before = downloadTables(profile);

    LogCapture log;
    QVERIFY(downloaded([] { syncAgent->syncAttendants(QString()); }));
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
        QVERIFY(uploadResult(syncAgent->sendVotersList()) >= 0);
        QVERIFY(uploadResult(syncAgent->sendQuestionsToserver(1, 4)) >= 0);
        QVERIFY(downloaded([] { syncAgent->syncAttendants(QString()); }));
        QVERIFY(downloaded([] { syncAgent->syncQuestions(); }));
        QVERIFY(downloaded([] { syncAgent->syncRemotes(); }));
    }
    QCOMPARE(server.requests.size(), 10);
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
    serverAddress = "left over";
    QVERIFY(!settingValue("server address").isValid());

    networkManager dialog;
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
    QTRY_COMPARE(box->text(), saved + "\n\nData synced");
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).path, QByteArray("/recieveVotersData.php"));
    QCOMPARE(server.requests.at(0).partNames(), (QStringList{"rollcallData", "voterData"}));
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
    const QString secret = "http://ann:s3cret@127.0.0.1:" + QString::number(server.port());
    setSetting("server address", secret);
    networkManager dialog;
    dialog.show();
    auto *edit = dialog.findChild<QLineEdit *>("serverAddress");
    QCOMPARE(edit->text(), "http://ann@127.0.0.1:" + QString::number(server.port()));
    QCOMPARE(serverAddress, secret);

    // Saved unedited, the address keeps its password; the box does not show it.
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QCOMPARE(settingValue("server address").toString(), secret);
    auto *box = dialog.findChild<QMessageBox *>();
    QVERIFY(!box->text().contains("s3cret"));
    QTRY_VERIFY(box->text().endsWith("Data synced"));

    // An edited address replaces it whole.
    edit->setText("http://127.0.0.1:" + QString::number(server.port()));
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_2"), Qt::LeftButton);
    QCOMPARE(settingValue("server address").toString(), edit->text());
}

void TestSync::dialogCloseDiscardsEdits()
{
    TestProfile profile;
    setSetting("server address", "http://127.0.0.1:9/old");
    serverAddress = "something else";

    networkManager dialog;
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

QTEST_MAIN(TestSync)
#include "tst_sync.moc"

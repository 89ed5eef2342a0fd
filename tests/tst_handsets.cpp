// The network handset service over real UDP sockets inside the private namespace: the handset
// end listens on 8887 and sends to 127.0.0.1:8888, where the service under test listens.

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "consolefixture.h"
#include "handsetsocket.h"
#include "logcapture.h"
#include "net/server.h"
#include "store/database.h"
#include "testprofile.h"

namespace {

QByteArray leaseRequest(const QByteArray &id, const QByteArray &payload = {})
{
    return id + "~|~" + payload;
}

// Question 4 "Lunch?" with the choices Yes and a@b, and question 5 without choices, in session 1.
const QStringList questionSeed = {
    "create table sessionquestions (ID int ,questionID int, sessionID int , choiceno int ,text varchar(100),  "
    "parent int ,mode int, validityTime int, minVal int, maxVal int , primary key(questionID,sessionID,choiceno))",
    "insert into sessionquestions (questionID,sessionID,choiceno,text,parent,mode) values (4,1,0,'Lunch?',0,0)",
    "insert into sessionquestions (questionID,sessionID,choiceno,text,parent,mode) values (4,1,1,'Yes',1,0)",
    "insert into sessionquestions (questionID,sessionID,choiceno,text,parent,mode) values (4,1,2,'a@b',1,0)",
    "insert into sessionquestions (questionID,sessionID,choiceno,text,parent,mode) values (5,1,0,'Why?',0,0)",
};

const int askedReceiveBuffer = 8 * 1024 * 1024;

// Takes CAP_NET_ADMIN out of this process's effective set while it lives (it stays permitted and
// comes back): the kernel then holds a socket to net.core.rmem_max, as for an ordinary user.
class WithoutNetAdmin
{
public:
    WithoutNetAdmin()
    {
        if (syscall(SYS_capget, &header, caps) != 0)
            return;
        saved = caps[0].effective;
        caps[0].effective &= ~(1u << CAP_NET_ADMIN);
        dropped = syscall(SYS_capset, &header, caps) == 0;
    }
    ~WithoutNetAdmin()
    {
        if (!dropped)
            return;
        caps[0].effective = saved;
        syscall(SYS_capset, &header, caps);
    }
    bool active() const { return dropped; }

private:
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] {};
    quint32 saved = 0;
    bool dropped = false;
};

qint64 systemReceiveLimit()
{
    QFile file("/proc/sys/net/core/rmem_max");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}

// Whether this process may pass net.core.rmem_max (CAP_NET_ADMIN towards the machine's kernel,
// not only inside a user namespace).
bool mayPassReceiveLimit()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    const bool allowed = setsockopt(probe, SOL_SOCKET, SO_RCVBUFFORCE, &askedReceiveBuffer, sizeof askedReceiveBuffer) == 0;
    close(probe);
    return allowed;
}

// SO_RCVBUF as the kernel reports it (on Linux twice the usable room) for this process's UDP
// socket bound to the port; -1 when there is none.
int boundDatagramSocket(quint16 port);

int kernelReceiveBuffer(quint16 port)
{
    const int fd = boundDatagramSocket(port);
    int size = 0;
    socklen_t sizeLength = sizeof size;
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) == 0 ? size : -1;
}

// The votes passed on, apart from those of the sync marker 0099, which a slow answer or a flood
// may have had sent more than once; markers counts those.
QList<QVariantList> besideMarker(const QSignalSpy &votes, int *markers)
{
    QList<QVariantList> others;
    *markers = 0;
    for (const QVariantList &vote : votes) {
        if (vote.value(0).toInt() == 99)
            ++*markers;
        else
            others << vote;
    }
    return others;
}

// The service's own socket bound to the port (a test handset binds 8887, not 8888); -1 if none.
int boundDatagramSocket(quint16 port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in6 address {}; // Qt binds "any" dual-stack where it can
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            (address.sin6_family == AF_INET || address.sin6_family == AF_INET6) && ntohs(address.sin6_port) == port &&
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

} // namespace

class tst_handsets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void leasesAreSharedAndRenewalsDoNotCount();
    void leaseLeavesWaitingDatagramsForTheNextNotification();
    void secondInstanceTakesNoDatagrams();
    void datagramAnswers_data();
    void datagramAnswers();
    void voteIsPassedOnBeforeItIsAcknowledged();
    void registration_data();
    void registration();
    void frames_data();
    void frames();
    void broadcasts_data();
    void broadcasts();
    void badInputIsHarmless();
    void floodLosesNoAcknowledgedVote();
    void closeSocketTwiceAndSendAfter();
    void mainWindowWiresTheService();
    void receiveBufferShortfallIsTold_data();
    void receiveBufferShortfallIsTold();

private:
    // Sends a vote from 0099 as a marker and waits for its answer: everything sent before it has
    // been handled and answered by then, since the service reads and answers in order.
    bool sync(HandsetSocket &handset, bool votingOpen);
};

void tst_handsets::initTestCase()
{
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("UDP tests broadcast: run them under scripts/netns");
    // Before any instance existed, nothing has been leased yet.
    QCOMPARE(server::nextLeaseNumber, 3000);
}

bool tst_handsets::sync(HandsetSocket &handset, bool votingOpen)
{
    // Sent again if a flood left no room for it in the service's socket buffer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        handset.send("0099~z~1");
        if (handset.waitForFrame(votingOpen ? "0000~{~0099" : "0000~}~0099", 2000))
            return true;
    }
    return false;
}

void tst_handsets::leasesAreSharedAndRenewalsDoNotCount()
{
    TestProfile profile;
    HandsetSocket handset;
    QVERIFY(handset.isBound());
    {
        server first;
        handset.send(leaseRequest("0007"));
        QVERIFY(handset.waitForFrame("0000~|~0007@3000@3600000"));
        handset.send("0007~x~");
        QVERIFY(handset.waitForFrame("0000~x~0007@2323@3600000"));
        QCOMPARE(server::nextLeaseNumber, 3001);
    }
    server second;
    handset.send(leaseRequest("0008"));
    QVERIFY(handset.waitForFrame("0000~|~0008@3001@3600000"));
    QCOMPARE(server::nextLeaseNumber, 3002);
}

void tst_handsets::leaseLeavesWaitingDatagramsForTheNextNotification()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    votingIsOpen = true;
    currentChoiceCount = 4;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    server &service = *console.service();
    QSignalSpy votes(&service, &server::voteRecieved);
    HandsetSocket &handset = console.handsets;
    const int lease = server::nextLeaseNumber;

    // Both wait in the socket before the service reads anything; the lease's payload must not
    // carry over into the vote.
    handset.send(leaseRequest("0007", "abcdef"));
    handset.send("0007~z~3");
    // Loopback delivery may lag the send on a busy machine: wait, without taking events (the
    // service would read them), until the service's socket has something.
    pollfd waiting {boundDatagramSocket(8888), POLLIN, 0};
    QVERIFY(waiting.fd >= 0);
    QCOMPARE(::poll(&waiting, 1, 20000), 1);
    service.newConnection();
    QCOMPARE(votes.count(), 0);
    QCOMPARE(server::nextLeaseNumber, lease + 1);

    QVERIFY(handset.waitForFrame("0000~{~0007"));
    QCOMPARE(votes.count(), 1);
    QCOMPARE(votes.at(0), QVariantList({7, 3, 0}));
    QVERIFY(handset.frames.contains("0000~|~0007@" + QByteArray::number(lease) + "@3600000"));
}

void tst_handsets::secondInstanceTakesNoDatagrams()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    votingIsOpen = true;
    currentChoiceCount = 4;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    server &main = *console.service();
    QSignalSpy mainVotes(&main, &server::voteRecieved);
    HandsetSocket &handset = console.handsets;

    // Like the statistics chart: created, sending once, destroyed, while the main one listens.
    auto *chart = new server;
    QSignalSpy chartVotes(chart, &server::voteRecieved);
    for (int id = 1; id <= 20; ++id)
        handset.send(QString("%1~z~2").arg(id, 4, 10, QChar('0')).toUtf8());
    chart->sendToHandsets("2@0@5@", server::Statistics);
    QVERIFY(sync(handset, true));
    int markers = 0;
    QCOMPARE(besideMarker(mainVotes, &markers).size(), 20);
    QVERIFY(markers >= 1);
    QCOMPARE(chartVotes.count(), 0);
    QVERIFY(handset.frames.contains(QByteArray("0000~\xC2\x81~2@0@5@")));
    delete chart;

    // The main instance still holds the port after the short-lived one is gone.
    handset.send("0042~z~1");
    QVERIFY(handset.waitForFrame("0000~{~0042"));
}

void tst_handsets::datagramAnswers_data()
{
    QTest::addColumn<bool>("votingOpen");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QVariantList>("vote"); // address, value; empty when nothing is passed on
    QTest::addColumn<QByteArray>("answer"); // empty when no answer is due

    const QVariantList none;
    QTest::newRow("vote, open") << true << QByteArray("0012~z~3") << QVariantList{12, 3} << QByteArray("0000~{~0012");
    QTest::newRow("vote, closed") << false << QByteArray("0012~z~3") << none << QByteArray("0000~}~0012");
    QTest::newRow("leading blank and sign") << true << QByteArray(" +12~z~ 3") << QVariantList{12, 3}
                                            << QByteArray("0000~{~ +12");
    QTest::newRow("value not a number") << true << QByteArray("0012~z~3a") << QVariantList{12, 0}
                                        << QByteArray("0000~{~0012");
    QTest::newRow("value beyond 32 bits") << true << QByteArray("0012~z~2147483648") << QVariantList{12, 0}
                                          << QByteArray("0000~{~0012");
    QTest::newRow("zero byte cuts the value") << true << QByteArray("0012~z~3\0" "9", 10) << QVariantList{12, 3}
                                              << QByteArray("0000~{~0012");
    QTest::newRow("other command, open") << true << QByteArray("0012~y~") << none << QByteArray();
    QTest::newRow("short, closed") << false << QByteArray("abc") << none << QByteArray("0000~}~");
    QTest::newRow("zero byte in the ID, closed") << false << QByteArray("00\0" "12~z~3", 9) << none
                                                 << QByteArray("0000~}~");
    // Handset 0 is the master remote: nobody on the network may speak for it.
    QTest::newRow("ID 0000") << true << QByteArray("0000~z~3") << none << QByteArray();
    QTest::newRow("ID abcd") << true << QByteArray("abcd~z~3") << none << QByteArray();
    QTest::newRow("ID -001") << true << QByteArray("-001~z~3") << none << QByteArray();
    QTest::newRow("ID with a trailing blank") << true << QByteArray("12  ~z~3") << none << QByteArray();
    QTest::newRow("ID 0000, closed") << false << QByteArray("0000~z~3") << none << QByteArray("0000~}~0000");
}

void tst_handsets::datagramAnswers()
{
    QFETCH(bool, votingOpen);
    QFETCH(QByteArray, datagram);
    QFETCH(QVariantList, vote);
    QFETCH(QByteArray, answer);

    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    votingIsOpen = votingOpen;
    currentChoiceCount = 4;
    currentQuestionMode = 1;
    if (votingIsOpen)
        takePollSnapshot(currentQuestionMode, 1);
    server &service = *console.service();
    QSignalSpy votes(&service, &server::voteRecieved);
    HandsetSocket &handset = console.handsets;

    if (votingOpen && datagram.endsWith("~z~3") && vote.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("vote ignored: device ID .* is not a handset number"));
    handset.send(datagram);
    QVERIFY(sync(handset, votingOpen));

    QList<QByteArray> answers = handset.frames;
    answers.removeAll(votingOpen ? "0000~{~0099" : "0000~}~0099");
    QCOMPARE(answers, answer.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{answer});
    int markers = 0;
    const QList<QVariantList> passedOn = besideMarker(votes, &markers);
    QCOMPARE(markers > 0, votingOpen);
    QCOMPARE(passedOn.size(), vote.isEmpty() ? 0 : 1);
    if (!vote.isEmpty())
        QCOMPARE(passedOn.at(0), vote + QVariantList{1});

    // What was passed on is what the store holds; the marker 0099 aside.
    QStringList expected;
    if (!vote.isEmpty())
        expected << QString("%1|%2").arg(vote.at(0).toInt()).arg(vote.at(1).toInt());
    if (votingOpen)
        expected << "99|1";
    // With voting closed the presses are kept as late ones, written with no answer to wait for.
    QVERIFY(voteStore->flushVotes());
    QSqlQuery q(storeConnection);
    QVERIFY2(q.exec("select voterID, vote from sessionvotes order by voterID"), qPrintable(q.lastError().text()));
    QStringList stored;
    while (q.next())
        stored << q.value(0).toString() + "|" + q.value(1).toString();
    QCOMPARE(stored, expected);
}

void tst_handsets::voteIsPassedOnBeforeItIsAcknowledged()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    votingIsOpen = true;
    currentQuestionMode = 2;
    currentChoiceCount = 4;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    server &service = *console.service();
    HandsetSocket &handset = console.handsets;
    bool ackBeforeVote = true;
    connect(&service, &server::voteRecieved, this, [&] {
        // A direct call inside the service's handling: the acknowledgement has not left yet,
        // and does not arrive however long it is given.
        QTest::qWait(100);
        handset.readPending();
        ackBeforeVote = handset.frames.contains("0000~{~0012");
    });
    QSignalSpy votes(&service, &server::voteRecieved);
    handset.send("0012~z~3");
    QVERIFY(handset.waitForFrame("0000~{~0012"));
    QCOMPARE(votes.count(), 1);
    QCOMPARE(votes.at(0), QVariantList({12, 3, 2}));
    QVERIFY(!ackBeforeVote);
}

void tst_handsets::registration_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("three fields, escaped @") << QByteArray("A17@Ann@Lee[_AT]2") << QStringList{"A17|Ann|Lee@2"};
    QTest::newRow("fields beyond the third") << QByteArray("A17@Ann@Lee@x") << QStringList{"A17|Ann|Lee"};
    QTest::newRow("empty fields kept") << QByteArray("A17@@") << QStringList{"A17||"};
    QTest::newRow("two fields") << QByteArray("A17@Ann") << QStringList();
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void tst_handsets::registration()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, rows);

    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    HandsetSocket &handset = console.handsets;
    handset.send("0007~u~" + payload);
    // A complete registration from 0099 as a marker: registrations are written in order, on the
    // store's writer, so once the marker's row is there the one before it has been written or
    // refused. (The "closed" answer goes out as the datagram is read, not once it is written.)
    handset.send("0099~u~M99@Mark@Er");
    QVERIFY(handset.waitForFrame("0000~}~0007"));
    QVERIFY(handset.waitForFrame("0000~}~0099"));

    // uniqueID|firstname|lastname|sessionID, or the reason the table could not be read.
    auto stored = [] {
        QSqlQuery q(storeConnection);
        if (!q.exec("select uniqueID, firstname, lastname, sessionID from attendantsInfo"))
            return QStringList{q.lastError().text()};
        QStringList rows;
        while (q.next())
            rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString()}.join('|');
        return rows;
    };
    const QString marker = QString("M99|Mark|Er|%1").arg(currentSessionID);
    QTRY_VERIFY2_WITH_TIMEOUT(stored().contains(marker), qPrintable(stored().join('\n')), 20000);
    QStringList expected;
    for (const QString &row : rows)
        expected << row + "|" + QString::number(currentSessionID);
    QStringList got = stored();
    got.removeOne(marker);
    QCOMPARE(got, expected);
}

void tst_handsets::frames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("close") << QByteArray("close") << int(server::CloseVoting) << QByteArray("0000~y~close");
    QTest::newRow("statistics, two-byte command") << QByteArray("2@0@5@") << int(server::Statistics)
                                                  << QByteArray("0000~\xC2\x81~2@0@5@");
    QTest::newRow("unused index 5") << QByteArray() << 5 << QByteArray("0000~v~");
    QTest::newRow("index out of the table") << QByteArray("x") << 10 << QByteArray("0000~\0~x", 8);
    QTest::newRow("negative index") << QByteArray("x") << -1 << QByteArray("0000~\0~x", 8);
    QTest::newRow("payload cut at a zero byte") << QByteArray("ab\0cd", 5) << int(server::VoteAccepted)
                                                << QByteArray("0000~{~ab");
    QTest::newRow("place markers kept") << QByteArray("%1 %2 %4") << int(server::Lease)
                                        << QByteArray("0000~|~%1 %2 %4");
    QTest::newRow("UTF-8 text") << QByteArray("K\xC3\xA4se") << int(server::CloseVoting)
                                << QByteArray("0000~y~K\xC3\xA4se");
}

void tst_handsets::frames()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, command);
    QFETCH(QByteArray, frame);
    server service;
    QCOMPARE(service.buildFrame(payload, command), frame);
}

void tst_handsets::broadcasts_data()
{
    QTest::addColumn<int>("question");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("question with choices")
        << 4 << "Lunch?" << int(server::Question) << QByteArray() << QByteArray("0000~z~4@0@Lunch?@1- Yes@2- a[_AT]b@");
    QTest::newRow("question without choices") << 5 << "Why?" << int(server::Question) << QByteArray()
                                              << QByteArray("0000~z~5@0@Why?@");
    QTest::newRow("question text keeps its @") << 5 << "a@b" << int(server::Question) << QByteArray()
                                               << QByteArray("0000~z~5@0@a@b@");
    QTest::newRow("statistics") << 4 << "Lunch?" << int(server::Statistics) << QByteArray("2@0@5@")
                                << QByteArray("0000~\xC2\x81~2@0@5@");
    QTest::newRow("close") << 4 << "Lunch?" << int(server::CloseVoting) << QByteArray("close")
                           << QByteArray("0000~y~close");
}

void tst_handsets::broadcasts()
{
    QFETCH(int, question);
    QFETCH(QString, text);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);

    TestProfile profile(questionSeed);
    ActiveQuestion asked;
    // Questions waiting under session 1, which has no session row, are the run's at start-up.
    asked.session = currentSessionID;
    asked.number = question;
    asked.text = text;
    server service;
    HandsetSocket handset;
    // A question goes out as the poll controller sends it: built from the question and its stored choices.
    service.sendToHandsets(command == server::Question ? server::questionPayload(asked) : payload, command);
    QVERIFY(handset.waitForFrame(frame));

    // One copy per IPv4 broadcast address: 127.255.255.255 and 10.77.0.255 in the namespace.
    QTRY_COMPARE(handset.frames.count(frame), 2);
    QCOMPARE(handset.frames.size(), 2);
}

void tst_handsets::badInputIsHarmless()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    QLoggingCategory::setFilterRules("vantiro.handsets=false");
    votingIsOpen = true;
    currentChoiceCount = 4;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    server &service = *console.service();
    QSignalSpy votes(&service, &server::voteRecieved);
    HandsetSocket &handset = console.handsets;

    QList<QByteArray> junk = {QByteArray(), "0", "00", "001", "0012", "0012~", "0012~z", QByteArray("\0\0\0\0\0\0", 6),
                              "0012~z~\xFF\xFE", "0013~u~\xFF@\xC3@\xE2\x82", "\xC3\x28\xA0\xA1~z~1",
                              "0014~z~99999999999999999999", "0015~z~-2147483649"};
    QRandomGenerator random(20240611);
    QByteArray big(65507, Qt::Uninitialized); // the largest UDP payload over IPv4
    for (char &c : big)
        c = char(random.bounded(256));
    junk << big << "0016~z~2" + QByteArray(1, '\0') + big.left(60000);
    for (const QByteArray &datagram : junk)
        handset.send(datagram);
    QVERIFY(sync(handset, true));
    QLoggingCategory::setFilterRules(QString());

    // A vote with no value or one that is not a 32-bit number reads as 0 (six bytes already make
    // a vote); the raw bytes never name a handset.
    int markers = 0;
    const QList<QVariantList> passedOn = besideMarker(votes, &markers);
    QVERIFY(markers >= 1);
    QCOMPARE(passedOn, QList<QVariantList>({{12, 0, 0}, {12, 0, 0}, {14, 0, 0}, {15, 0, 0}, {16, 2, 0}}));
    QCOMPARE(TestProfile::dumpTable(console.profile->storeFile(), "sessionvotes").size(), 5);
}

void tst_handsets::floodLosesNoAcknowledgedVote()
{
    ConsoleFixture console(ConsoleFixture::ServiceOnly);
    QLoggingCategory::setFilterRules("vantiro.handsets=false");
    votingIsOpen = true;
    currentChoiceCount = 4;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    HandsetSocket &handset = console.handsets;

    // 50,000 datagrams: votes from handsets 1..2000, each once, among junk that must name nobody.
    const int total = 50000;
    const int handsets = 2000;
    QRandomGenerator random(7);
    QHash<int, int> sent; // handset -> value
    QDeadlineTimer deadline(240000);
    for (int i = 0; i < total && !deadline.hasExpired(); ++i) {
        QByteArray datagram;
        if (i % (total / handsets) == 0 && sent.size() < handsets) {
            const int id = sent.size() + 1;
            const int value = random.bounded(5);
            sent.insert(id, value);
            datagram = QString("%1~z~%2").arg(id, 4, 10, QChar('0')).arg(value).toUtf8();
        } else {
            switch (random.bounded(4)) {
            case 0:
                datagram = "0000~z~" + QByteArray::number(random.bounded(5));
                break;
            case 1:
                datagram = "x" + QByteArray::number(random.bounded(1000)) + "~z~1";
                break;
            case 2:
                datagram.resize(random.bounded(64));
                for (char &c : datagram)
                    c = char(random.bounded(256));
                break;
            default:
                datagram = "0017~q~9";
            }
        }
        handset.send(datagram);
        // Let the service read now and then; a burst beyond its socket buffer is dropped by the
        // kernel, which is allowed: only acknowledged votes must be kept.
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    QVERIFY(!deadline.hasExpired());
    QVERIFY(sync(handset, true));
    QLoggingCategory::setFilterRules(QString());

    QSet<int> acknowledged;
    for (const QByteArray &frame : qAsConst(handset.frames))
        if (frame.startsWith("0000~{~"))
            acknowledged.insert(frame.mid(7).toInt());
    acknowledged.remove(99);

    QSqlQuery q(storeConnection);
    QVERIFY2(q.exec("select voterID, vote from sessionvotes where voterID<>99"), qPrintable(q.lastError().text()));
    QSet<int> stored;
    while (q.next()) {
        const int id = q.value(0).toInt();
        QVERIFY2(sent.contains(id), qPrintable(QString("row for handset %1 that never voted").arg(id)));
        QCOMPARE(q.value(1).toInt(), sent.value(id));
        stored.insert(id);
    }
    qInfo("%d votes sent, %d acknowledged, %d stored", int(sent.size()), int(acknowledged.size()), int(stored.size()));
    QVERIFY(!acknowledged.isEmpty());
    QCOMPARE(acknowledged - stored, QSet<int>());
}

void tst_handsets::closeSocketTwiceAndSendAfter()
{
    TestProfile profile;
    HandsetSocket handset;
    server service;
    service.closeSocket();
    service.closeSocket();
    service.sendToHandsets("close", server::CloseVoting);
    service.newConnection();

    // The port is free again for a new instance.
    server next;
    handset.send("0021~z~1");
    QVERIFY(handset.waitForFrame("0000~}~0021"));
    QVERIFY(!handset.frames.contains("0000~y~close"));
}

void tst_handsets::mainWindowWiresTheService()
{
    TestProfile profile;
    votingIsOpen = true;
    currentChoiceCount = 4;
    currentQuestionID = 3;
    // The service counts votes only for a poll in progress.
    takePollSnapshot(currentQuestionMode, 1);
    HandsetSocket handset;
    {
        home window;
        QVERIFY(handsetService);
        QCOMPARE(handsetService->parent(), static_cast<QObject *>(&window));
        handset.send("0031~z~2");
        QVERIFY(handset.waitForFrame("0000~{~0031"));
        QCOMPARE(TestProfile::dumpTable(profile.storeFile(), "sessionvotes").size(), 1);
        QVERIFY(TestProfile::dumpTable(profile.storeFile(), "sessionvotes").at(0).startsWith("31|3|"));
    }
    QVERIFY(!handsetService);
    // The window's end closed the voting it found open, and told the handsets.
    QVERIFY(!votingIsOpen);
    QVERIFY(handset.waitForFrame("0000~y~close"));
    // Gone with the window: its port is free for the next one.
    server next;
    handset.send("0032~z~2");
    QVERIFY(handset.waitForFrame("0000~}~0032"));
}

void tst_handsets::receiveBufferShortfallIsTold_data()
{
    QTest::addColumn<bool>("netAdmin");
    QTest::newRow("ordinary user: held to the system limit") << false;
    QTest::newRow("CAP_NET_ADMIN: passes the limit") << true;
}

void tst_handsets::receiveBufferShortfallIsTold()
{
    QFETCH(bool, netAdmin);
    // The limit is the machine's (not per network namespace): a shortfall needs it below the ask.
    const qint64 limit = systemReceiveLimit();
    if (limit <= 0 || limit >= askedReceiveBuffer)
        QSKIP("net.core.rmem_max is not below 8 MiB on this machine: no shortfall to tell");
    std::unique_ptr<WithoutNetAdmin> ordinaryUser;
    if (netAdmin && !mayPassReceiveLimit())
        QSKIP("this process may not pass net.core.rmem_max");
    if (!netAdmin) {
        ordinaryUser.reset(new WithoutNetAdmin);
        QVERIFY(ordinaryUser->active());
        QVERIFY(!mayPassReceiveLimit());
    }

    TestProfile profile;
    LogCapture log;
    home window;
    ordinaryUser.reset();
    QVERIFY(handsetService);
    // Held to the limit, or allowed past it to the whole ask.
    const qint64 room = netAdmin ? askedReceiveBuffer : limit;
    QCOMPARE(qint64(kernelReceiveBuffer(8888)), 2 * room);
    QCOMPARE(qint64(handsetService->receiveBufferBytes()), room);

    const QString notice = QString("Handset receive buffer: %1 KiB granted of 8192 KiB asked for").arg(limit / 1024);
    auto *communicationLog = window.findChild<QTextEdit *>("communicationLog");
    QVERIFY(communicationLog);
    if (netAdmin)
        QTest::qWait(200); // a notice would be shown by now
    else
        // The log takes its lines on a later turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(communicationLog->toPlainText().contains(notice), 10000);
    const QString shown = communicationLog->toPlainText();
    const QStringList logged = log.lines().filter("Handset receive buffer");
    if (netAdmin) {
        QVERIFY2(!shown.contains("Handset receive buffer"), qPrintable(shown));
        QVERIFY2(logged.isEmpty(), qPrintable(logged.join('\n')));
        return;
    }
    QCOMPARE(shown.count(notice), 1);
    QVERIFY2(shown.contains("sysctl -w net.core.rmem_max=8388608"), qPrintable(shown));
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.at(0).contains(notice) && logged.at(0).contains("sysctl -w net.core.rmem_max=8388608"),
             qPrintable(logged.at(0)));
}

QTEST_MAIN(tst_handsets)
#include "tst_handsets.moc"

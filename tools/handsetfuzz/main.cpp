// Feeds arbitrary datagrams to the handset service's handling, as if each had just been read
// from port 8888: the first input byte chooses voting open or closed and the question mode, the
// rest is the datagram. Votes go through to a real store in a temporary profile. Answers are
// broadcast, so run it inside scripts/netns.

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>

#include "app/state.h"
#include "app/wiring.h"
#include "net/server.h"
#include "store/database.h"

class serverProbe
{
public:
    static void handle(server &service, const QByteArray &datagram)
    {
        service.handleDatagram(datagram);
        // Nothing of one datagram may be left for the next.
        if (!service.deviceId.isEmpty() || !service.payload.isEmpty())
            abort();
    }
};

namespace {

struct Fixture {
    QTemporaryDir profile;
    QCoreApplication *app = nullptr;
    server *service = nullptr;

    Fixture()
    {
        qputenv("USERPROFILE", profile.path().toUtf8());
        QLoggingCategory::setFilterRules("*.debug=false\nvantiro.handsets=false");
        static int argc = 1;
        static char name[] = "handsetfuzz";
        static char *argv[] = {name, nullptr};
        createConsoleObjects();
        app = new QCoreApplication(argc, argv);
        // Speed only: a crash loses nothing worth keeping here.
        QSqlQuery("PRAGMA synchronous=OFF", storeConnection);
        currentQuestionID = 1;
        currentChoiceCount = 4;
        service = new server;
        wireConsole({service, nullptr});
        // The safety rule: nothing from the network reaches the store as handset 0 or below.
        QObject::connect(service, &server::voteRecieved, [](int address, int, int) {
            if (address < 1)
                abort();
        });
    }
};

void fuzzOne(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return;
    votingIsOpen = data[0] & 1;
    currentQuestionMode = (data[0] >> 1) & 3;
    const QByteArray datagram(reinterpret_cast<const char *>(data + 1), int(size - 1));
    serverProbe::handle(*fixture.service, datagram);
    voteStore->flushVotes();
    // Frames built from any payload and any index.
    fixture.service->buildFrame(datagram, int(data[0]) - 128);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzOne(data, size);
    return 0;
}

#ifndef VANTIRO_LIBFUZZER
// Without libFuzzer: random datagrams, half of them shaped like handset frames.
int main(int argc, char *argv[])
{
    QTextStream out(stdout);
    if (qgetenv("VANTIRO_NETNS") != "inside") {
        out << "handsetfuzz: run inside scripts/netns" << Qt::endl;
        return 2;
    }
    const int runs = qBound(1, argc > 1 ? atoi(argv[1]) : 20000, 10000000);
    QRandomGenerator random(argc > 2 ? quint32(atoi(argv[2])) : 1u);
    const char commands[] = "yz{|}vwxu\x81~";
    for (int i = 0; i < runs; ++i) {
        QByteArray input(1 + int(random.bounded(i % 100 == 0 ? 70000 : 40)), Qt::Uninitialized);
        for (char &c : input)
            c = char(random.bounded(256));
        if (i % 2 && input.size() > 7) {
            input[5] = '~';
            input[6] = commands[random.bounded(int(sizeof commands) - 1)];
            input[7] = '~';
            for (int k = 1; k < 5; ++k)
                input[k] = char('0' + random.bounded(10));
        }
        fuzzOne(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
    }
    out << runs << " inputs handled" << Qt::endl;
    return 0;
}
#endif

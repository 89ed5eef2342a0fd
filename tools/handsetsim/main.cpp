// Plays one or many network handsets against the console's UDP handset service: leases,
// renewals, attendant registration and votes, and prints what the console broadcasts.
// Run it inside scripts/netns, in the same namespace as the console.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

// Every datagram goes to this port on the console address; the console's answers are read on
// handsetPort, which the listener binds with ShareAddress so more than one process can listen
// there.
const quint16 consolePort = 8888;
const quint16 handsetPort = 8887;

// Pads the handset number to four digits, so 7 becomes "0007" and 1234 stays "1234"; main keeps
// numbers within 1-9999 so the id is always four bytes, which is what read() relies on when it
// slices ids out of answers.
QByteArray deviceId(int number)
{
    return QByteArray::number(number).rightJustified(4, '0');
}

// '@' separates the fields of a register payload, so each '@' inside a field becomes "[_AT]";
// describe() turns "[_AT]" back into '@' for question choices. The parameter is taken by value, so
// the caller's string is left as it was.
QString escapeField(QString field)
{
    return field.replace("@", "[_AT]");
}

// One line for a console frame: 0000 ~ command ~ payload.
QString describe(const QByteArray &frame)
{
    // This frame is tested first because its command is two bytes long, which puts the second '~'
    // at index 7 instead of 6; the general check below would print it as unknown. Its payload
    // therefore starts at index 8.
    if (frame.startsWith("0000~\xC2\x81~"))
        return "statistics: " + QString::fromUtf8(frame.mid(8)).split('@', Qt::SkipEmptyParts).join(' ');
    // Every other frame must be "0000~", one command byte, then '~'; anything shorter or shaped
    // otherwise is printed as hex bytes.
    if (frame.size() < 7 || !frame.startsWith("0000~") || frame.at(6) != '~')
        return "unknown frame: " + QString::fromLatin1(frame.toHex(' '));
    const QString payload = QString::fromUtf8(frame.mid(7));
    switch (frame.at(5)) {
    case 'y':
        return "voting closed by the console (" + payload + ")";
    // A question payload is split on '@' into number, mode, text and choices. For example,
    // "3@1@Best?@A@@B" prints as "question 3, mode 1: Best? | A | B", because empty choices are
    // skipped; a payload with fewer than three fields is printed raw.
    case 'z': {
        QStringList fields = payload.split('@');
        if (fields.size() >= 3) {
            QString line = QString("question %1, mode %2: %3").arg(fields.at(0), fields.at(1), fields.at(2));
            for (int i = 3; i < fields.size(); ++i)
                if (!fields.at(i).isEmpty())
                    line += " | " + QString(fields.at(i)).replace("[_AT]", "@");
            return line;
        }
        return "question: " + payload;
    }
    case '{':
        return "vote accepted for " + payload;
    case '}':
        return "voting is closed, answer to " + payload;
    case '|': {
        const QStringList fields = payload.split('@');
        // Only a payload of exactly three '@'-separated fields is formatted, with the third
        // printed as milliseconds; any other shape is printed raw.
        return fields.size() == 3 ? QString("lease for %1: %2, %3 ms").arg(fields.at(0), fields.at(1), fields.at(2))
                                  : "lease: " + payload;
    }
    case 'x':
        return "lease renewed: " + payload;
    default:
        return "frame " + QString(QChar(frame.at(5))) + ": " + payload;
    }
}

// Holds the run's settings, which main fills in before calling start(). Timers then drive the
// sending, read() tallies the console's answers, and finish() prints a summary and ends the event
// loop with an exit code.
class Handsets : public QObject
{
public:
    QHostAddress console;
    QString action;
    // The handsets played are firstId to firstId + count - 1.
    int firstId = 1;
    int count = 1;
    bool fixedValue = false;
    int value = 0;
    int minValue = 1;
    int maxValue = 4;
    // The number of datagrams per second for crowd and --paced; maxVotes and seconds bound only
    // crowd, and seconds also sets how long listen runs.
    int rate = 10;
    int maxVotes = 1000;
    int seconds = 10;
    int waitMs = 1000;
    bool quiet = false;
    bool paced = false;
    bool probe = false;
    // Three register fields; "%n" in any of them is replaced by each handset's number.
    QStringList attendant;

    // Call this once, after the fields are set and before the event loop runs. It returns false
    // only when the answer port cannot be bound. listen just waits; crowd and --paced send from a
    // 10 ms timer; otherwise every handset sends at once and finish() follows after waitMs.
    bool start()
    {
        if (!listener.bind(QHostAddress::AnyIPv4, handsetPort,
                           QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            err << "cannot listen on port " << handsetPort << ": " << listener.errorString() << Qt::endl;
            return false;
        }
        // 4 MiB of room, so that a burst of answers is not dropped while the event loop is busy;
        // the kernel may grant less than this.
        listener.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        connect(&listener, &QUdpSocket::readyRead, this, &Handsets::read);
        clock.start();
        if (probe) {
            // Each probe renewal records when it was sent, and read() pairs the answers with these
            // times oldest first.
            connect(&probeTimer, &QTimer::timeout, this, [this] {
                probesSent << clock.elapsed();
                send(deviceId(probeId) + "~x~");
            });
            probeTimer.start(10);
        }

        if (action == "listen") {
            QTimer::singleShot(seconds * 1000, this, &Handsets::finish);
            return true;
        }
        if (action == "crowd") {
            connect(&pace, &QTimer::timeout, this, &Handsets::crowdTick);
            pace.start(10);
            return true;
        }
        if (paced) {
            connect(&pace, &QTimer::timeout, this, &Handsets::pacedTick);
            pace.start(10);
            return true;
        }
        for (int i = 0; i < count; ++i)
            sendOne(firstId + i);
        QTimer::singleShot(waitMs, this, &Handsets::finish);
        return true;
    }

    // Renewals of this handset measure how long the console takes to answer.
    static const int probeId = 9999;

private:
    void send(const QByteArray &datagram)
    {
        if (sender.writeDatagram(datagram, console, consolePort) < 0)
            err << "send failed: " << sender.errorString() << Qt::endl;
    }

    // Both ends are inclusive. With the defaults 1 and 4, bounded(4) yields 0 to 3, so the values
    // are 1 to 4; main rejects a minimum above the maximum.
    int randomValue() { return minValue + int(QRandomGenerator::global()->bounded(maxValue - minValue + 1)); }

    // The id enters waiting before the datagram goes out, so that an answer clears it. The vote
    // branch serves both vote and crowd. Because waiting is a set, a crowd handset that is picked
    // twice counts once.
    void sendOne(int number)
    {
        const QByteArray id = deviceId(number);
        waiting.insert(id);
        if (action == "lease") {
            send(id + "~|~");
        } else if (action == "renew") {
            send(id + "~x~");
        } else if (action == "register") {
            QStringList fields;
            for (const QString &field : qAsConst(attendant))
                fields << escapeField(QString(field).replace("%n", QString::number(number)));
            send(id + "~u~" + fields.join('@').toUtf8());
        } else {
            send(id + "~z~" + QByteArray::number(fixedValue ? value : randomValue()));
            ++votesSent;
        }
    }

    // due is the number of votes that should exist by now; for example, rate 10 at 2500 ms gives
    // 25. Pacing stops at maxVotes or after the set number of seconds, and finish() runs waitMs
    // later.
    void crowdTick()
    {
        // Catch up with the rate from the start, a tick's worth at most, within both bounds.
        const qint64 due = clock.elapsed() * rate / 1000;
        while (votesSent < due && votesSent < maxVotes)
            sendOne(firstId + int(QRandomGenerator::global()->bounded(count)));
        if (votesSent >= maxVotes || clock.elapsed() >= seconds * 1000LL) {
            pace.stop();
            QTimer::singleShot(waitMs, this, &Handsets::finish);
        }
    }

    // Handsets are sent in order, and pacedSent is both the count sent so far and the offset of
    // the next handset. For example, with rate 100 and count 5, due is 3 at 30 ms, so ids firstId
    // to firstId+2 have gone out.
    void pacedTick()
    {
        const qint64 due = qMin<qint64>(clock.elapsed() * rate / 1000, count);
        while (pacedSent < due)
            sendOne(firstId + int(pacedSent++));
        if (pacedSent >= count) {
            pace.stop();
            QTimer::singleShot(waitMs, this, &Handsets::finish);
        }
    }

    // Drains all pending datagrams. An answer has more than 7 bytes, starts "0000~", carries one
    // of the commands { } | x, and names the handset in payload bytes 7-10. Probe renewals only
    // feed the timing. Any other answer removes its handset from waiting, and frames that are not
    // answers are printed even when quiet is set.
    void read()
    {
        while (listener.hasPendingDatagrams()) {
            const QByteArray frame = listener.receiveDatagram().data();
            const bool answer = frame.size() > 7 && frame.startsWith("0000~") &&
                                QByteArray("{}|x").contains(frame.at(5));
            if (answer) {
                const QByteArray id = frame.mid(7, 4);
                if (probe && frame.at(5) == 'x' && id == deviceId(probeId)) {
                    const qint64 sentAt = probesSent.isEmpty() ? -1 : probesSent.takeFirst();
                    // The wait is measured from the matched send time to now, and the longest one
                    // seen is kept along with when it was sent.
                    if (sentAt >= 0 && clock.elapsed() - sentAt > longestProbeMs) {
                        longestProbeMs = clock.elapsed() - sentAt;
                        longestProbeAt = sentAt;
                    }
                    continue;
                }
                if (frame.at(5) == '{')
                    ++accepted;
                else if (frame.at(5) == '}')
                    ++refused;
                waiting.remove(id);
            }
            if (!quiet || !answer)
                out << QString::number(clock.elapsed() / 1000.0, 'f', 3) << "  " << describe(frame) << Qt::endl;
        }
    }

    // The final read() picks up datagrams that arrived together with the timer. The sent count is
    // votesSent for vote and crowd and count for the rest. The exit status is 1 only when lease,
    // renew, register or vote left some handset without an answer.
    void finish()
    {
        read();
        if (action != "listen") {
            out << "sent " << (action == "vote" || action == "crowd" ? votesSent : count) << " " << action
                << " datagram(s)";
            if (votesSent)
                out << "; " << accepted << " acknowledgement(s), " << refused << " voting-closed answer(s)";
            if (action != "crowd")
                out << "; " << waiting.size() << " handset(s) without an answer";
            out << Qt::endl;
        }
        if (probe)
            out << "longest wait for an answer to a renewal (sent every 10 ms): " << longestProbeMs << " ms (sent at "
                << QString::number(longestProbeAt / 1000.0, 'f', 2) << " s); "
                << probesSent.size() << " unanswered" << Qt::endl;
        QCoreApplication::exit(action != "listen" && action != "crowd" && !waiting.isEmpty() ? 1 : 0);
    }

    // A separate, unbound socket sends the datagrams, so only the listener receives on the answer
    // port.
    QUdpSocket listener;
    QUdpSocket sender;
    QTimer pace;
    QTimer probeTimer;
    // Send times of probes not yet answered, oldest first; those still here at the end are
    // reported as unanswered.
    QList<qint64> probesSent;
    qint64 longestProbeMs = 0;
    qint64 longestProbeAt = 0;
    qint64 pacedSent = 0;
    QElapsedTimer clock;
    // Ids of handsets sent to but not yet answered.
    QSet<QByteArray> waiting;
    qint64 votesSent = 0;
    int accepted = 0;
    int refused = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("handsetsim");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Plays network handsets against the console (UDP, port 8888; answers on 8887).\n"
        "Actions:\n"
        "  lease     ask for a lease for each handset\n"
        "  renew     renew each handset's lease\n"
        "  register  register an attendant for each handset: UNIQUE FIRST LAST (%n: the handset's number)\n"
        "  vote      each handset votes once (--value, or a random value)\n"
        "  crowd     random handsets vote random values at --rate, until --votes or --seconds\n"
        "  listen    print what the console broadcasts for --seconds\n"
        "Run it inside scripts/netns, with the console in the same namespace.");
    parser.addHelpOption();
    parser.addPositionalArgument("action", "lease, renew, register, vote, crowd or listen");
    parser.addPositionalArgument("fields", "for register: unique ID, first name, last name", "[fields...]");
    const QCommandLineOption consoleOption("console", "Address the handsets send to (default 255.255.255.255).",
                                           "address", "255.255.255.255");
    const QCommandLineOption idOption("id", "Number of the first handset (1-9999, default 1).", "number", "1");
    const QCommandLineOption handsetsOption("handsets", "How many handsets to play (default 1).", "count", "1");
    const QCommandLineOption valueOption("value", "The value every vote carries (default: random).", "value");
    const QCommandLineOption minOption("min-value", "Smallest random value (default 1).", "value", "1");
    const QCommandLineOption maxOption("max-value", "Largest random value (default 4).", "value", "4");
    const QCommandLineOption rateOption("rate", "crowd: votes per second (1-20000, default 10).", "rate", "10");
    const QCommandLineOption votesOption("votes", "crowd: at most this many votes (default 1000, at most 1000000).",
                                         "count", "1000");
    const QCommandLineOption secondsOption("seconds", "crowd and listen: at most this long (default 10, at most 3600).",
                                           "seconds", "10");
    const QCommandLineOption waitOption("wait", "How long to wait for answers at the end, in ms (default 1000).", "ms",
                                        "1000");
    const QCommandLineOption quietOption("quiet", "Do not print the answers to single handsets.");
    const QCommandLineOption pacedOption("paced", "lease, renew, register, vote: one handset after another at --rate.");
    const QCommandLineOption probeOption("probe", "Meanwhile renew handset 9999's lease every 10 ms and print the longest "
                                                  "wait for an answer (the console's longest stall, to 10 ms).");
    parser.addOptions({consoleOption, idOption, handsetsOption, valueOption, minOption, maxOption, rateOption,
                       votesOption, secondsOption, waitOption, quietOption, pacedOption, probeOption});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // The first positional argument must be one of these actions; any further ones become the
    // register fields.
    const QStringList actions = {"lease", "renew", "register", "vote", "crowd", "listen"};
    if (args.isEmpty() || !actions.contains(args.first())) {
        err << "give one of: " << actions.join(", ") << Qt::endl;
        return 2;
    }

    Handsets handsets;
    handsets.action = args.first();
    handsets.attendant = args.mid(1);
    handsets.console = QHostAddress(parser.value(consoleOption));
    // toInt() gives 0 for text that is not a number, and the range checks below then reject it for
    // id, handsets, rate, votes and seconds.
    handsets.firstId = parser.value(idOption).toInt();
    handsets.count = parser.value(handsetsOption).toInt();
    handsets.fixedValue = parser.isSet(valueOption);
    handsets.value = parser.value(valueOption).toInt();
    handsets.minValue = parser.value(minOption).toInt();
    handsets.maxValue = parser.value(maxOption).toInt();
    handsets.rate = parser.value(rateOption).toInt();
    handsets.maxVotes = parser.value(votesOption).toInt();
    handsets.seconds = parser.value(secondsOption).toInt();
    handsets.waitMs = parser.value(waitOption).toInt();
    handsets.quiet = parser.isSet(quietOption);
    handsets.paced = parser.isSet(pacedOption);
    handsets.probe = parser.isSet(probeOption);

    QString problem;
    // Only the first failing check is reported, with exit status 2.
    if (handsets.console.isNull() || handsets.console.protocol() != QAbstractSocket::IPv4Protocol)
        problem = "--console needs an IPv4 address";
    else if (handsets.firstId < 1 || handsets.count < 1 || handsets.firstId + handsets.count - 1 > 9999)
        problem = "handset numbers must stay within 1-9999";
    else if (handsets.minValue > handsets.maxValue)
        problem = "--min-value is above --max-value";
    else if (handsets.rate < 1 || handsets.rate > 20000)
        problem = "--rate must be 1-20000";
    else if (handsets.maxVotes < 1 || handsets.maxVotes > 1000000)
        problem = "--votes must be 1-1000000";
    else if (handsets.seconds < 1 || handsets.seconds > 3600)
        problem = "--seconds must be 1-3600";
    else if (handsets.waitMs < 0 || handsets.waitMs > 60000)
        problem = "--wait must be 0-60000";
    else if (handsets.action == "register" && handsets.attendant.size() != 3)
        problem = "register needs UNIQUE FIRST LAST";
    // Handset traffic must never reach this machine's real interfaces.
    else if (!handsets.console.isLoopback() && qgetenv("VANTIRO_NETNS") != "inside")
        problem = "run inside scripts/netns (or send to 127.0.0.1 with --console)";
    if (!problem.isEmpty()) {
        err << "handsetsim: " << problem << Qt::endl;
        return 2;
    }

    // After a successful start the event loop runs until finish() sets the exit code.
    if (!handsets.start())
        return 1;
    return app.exec();
}

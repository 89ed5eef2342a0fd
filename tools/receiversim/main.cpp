// Receiver simulator: pseudo-terminals named COM<n> in a folder, for the console to find
// through QUORIX_SERIAL_DIR. Each answers a probe like a radio receiver (or stays silent),
// prints every frame the console sends with its check bytes verified, and sends vote chunks
// from a script, from standard input, or as a random burst.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "ptypair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Silent receivers never answer a probe and never get votes, since sendVote picks only Main or
// Extensive ones.
enum class Role { Main, Extensive, Silent };

// One simulated port; main builds them in the order of the --main, --extensive and --silent
// options, and the poll set follows that order.
struct Receiver
{
    std::unique_ptr<PtyPair> pty; // null while unplugged
    int number;
    Role role;
    QByteArray pending; // bytes from the console not yet parsed into a frame
};

// delayUs is in microseconds; the first vote's delay counts from when sending starts, each later
// one from the previous vote's due time rather than from when it was written.
struct Vote
{
    int handset;
    int value;
    qint64 delayUs; // wait before this vote, after the previous one
};

// Set by onSignal; the main loop checks it on each pass, and poll failing with EINTR on a signal
// brings the loop round at once.
volatile std::sig_atomic_t quitRequested = 0;
// Set once at start, so every say line carries the seconds since launch.
const Clock::time_point started = Clock::now();

void onSignal(int)
{
    quitRequested = 1;
}

// Flushes after each line so the output keeps pace when stdout goes to a pipe or a file.
void say(const QString &line)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("[%8.3f] %s\n", seconds, qPrintable(line));
    std::fflush(stdout);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The low nibble is the value's low nibble XOR the tag's, the high nibble is the value's XOR 0x50:
// checkByte(0x5A, 0x80) gives 0xD0 | 0x0A = 0xDA.
unsigned char checkByte(unsigned char tag, unsigned char value)
{
    return static_cast<unsigned char>(((value & 0xF0) ^ 0x50) | ((value ^ tag) & 0x0F));
}

int valueOf(unsigned char byte)
{
    // Bytes from 0x80 up map to 0, 1, 2 and so on, 0x84 giving 4; a byte below 0x80 wraps, 0x7F
    // giving 255.
    return (byte - 0x80) & 0xFF;
}

QString portName(const Receiver &r)
{
    return "COM" + QString::number(r.number);
}

// Parses as many whole frames as have arrived; returns false when the rest is incomplete.
bool takeFrame(Receiver &r, bool &votingOpened)
{
    // Each call handles only the frame at the front of pending, and the caller repeats while it
    // returns true; the first byte picks the frame kind and so its length.
    const QByteArray &b = r.pending;
    if (b.isEmpty())
        return false;
    // u reads a byte as unsigned so comparisons with hex constants hold; need tells whether a
    // frame's bytes have all arrived.
    const auto u = [&b](int i) { return static_cast<unsigned char>(b[i]); };
    const unsigned char tag = u(0);
    auto need = [&b](int n) { return b.size() >= n; };
    const QString name = portName(r);
    // Anything not recognised consumes just its first byte, so the parser steps past noise one
    // byte at a time until a known tag lines up.
    int used = 1;
    // Probe frames are three bytes compared whole with the main and the extensive probe; any other
    // three bytes starting with these tags are reported and dropped.
    if (tag == 0x70 || tag == 0x40) {
        if (!need(3))
            return false;
        used = 3;
        const bool asMain = b.left(3) == QByteArray::fromHex("7099e9");
        const bool asExtensive = b.left(3) == QByteArray::fromHex("4099d9");
        if (!asMain && !asExtensive) {
            say(name + " <- unknown probe-like frame " + hex(b.left(3)));
        } else if (r.role == Role::Silent) {
            say(name + " <- probe (" + (asMain ? "main" : "extensive") + "); staying silent");
        } else {
            // A receiver answers either probe; matches only adds a note when the probe's kind
            // differs from the role the receiver was started with.
            const bool matches = asMain == (r.role == Role::Main);
            say(name + " <- probe (" + (asMain ? "main" : "extensive") + "); answering"
                + (matches ? QString() : QString(" (note: this receiver was started as the other kind)")));
            // Four bytes: never mistaken for a vote if the console reads it late.
            r.pty->write(QByteArray::fromHex("a5") + b.left(3), 1000);
        }
    } else if (tag == 0x52) {
        if (!need(6))
            return false;
        used = 6;
        // Byte 2 is derived from byte 1, byte 3 is fixed, byte 4 chooses single or multi, and byte
        // 5 must be checkByte of byte 4; byte 1 also gives the choice count through valueOf.
        const bool ok = u(2) == 0xD0 + ((u(1) ^ 0x52) & 0x0F) && u(3) == 0x5A && (u(4) == 0x80 || u(4) == 0x81)
                        && u(5) == checkByte(0x5A, u(4));
        if (ok) {
            // Only a frame that passes its checks opens voting and so releases a waiting script or
            // burst.
            votingOpened = true;
            say(name + " <- open voting: " + (u(4) == 0x80 ? "A-F single" : "A-F multi") + ", "
                + QString::number(valueOf(u(1))) + " choices  [" + hex(b.left(6)) + "]");
        } else {
            say(name + " <- BAD open-voting frame (A-F) " + hex(b.left(6)));
        }
    } else if (tag == 0x53) {
        if (!need(9))
            return false;
        used = 9;
        // The lower bound sits in byte 1 and the upper in byte 4, each followed by a check byte
        // made with its own tag, then a fixed three-byte tail.
        const bool ok = u(2) == checkByte(0x53, u(1)) && u(3) == 0x54 && u(5) == checkByte(0x54, u(4))
                        && b.mid(6, 3) == QByteArray::fromHex("5a82d8");
        if (ok) {
            votingOpened = true;
            say(name + " <- open voting: numerical, lower " + QString::number(valueOf(u(1))) + ", upper "
                + QString::number(valueOf(u(4))) + "  [" + hex(b.left(9)) + "]");
        } else {
            say(name + " <- BAD open-voting frame (numerical) " + hex(b.left(9)));
        }
    } else if (tag == 0x5B) {
        if (!need(3))
            return false;
        used = 3;
        // Every three-byte frame starting 0x5B is consumed, but only the exact stop frame is
        // reported as stop; neither changes votingOpened or halts a schedule already sending.
        say(name + (b.left(3) == QByteArray::fromHex("5b80db") ? " <- stop voting" : " <- BAD stop frame ")
            + (b.left(3) == QByteArray::fromHex("5b80db") ? QString() : hex(b.left(3))));
    } else if ((tag & 0xF0) == 0x60) {
        if (!need(3))
            return false;
        used = 3;
        // The tag's low nibble gives the number's low four bits and byte 1 the rest: tag 0x62 with
        // byte 1 0x81 gives 1<<4 | 2 = 18, and the expected check is (0x0E<<4) + ((0x62^0x81) &
        // 0x0F) = 0xE0 + 3 = 0xE3.
        const int number = (valueOf(u(1)) << 4) | (tag & 0x0F);
        const unsigned char expected
            = static_cast<unsigned char>((((0x0E + (number >> 8)) << 4) + ((tag ^ u(1)) & 0x0F)) & 0xFF);
        if (u(2) == expected)
            say(name + " <- handset ID " + QString::number(number) + "  [" + hex(b.left(3)) + "]");
        else
            say(name + " <- BAD handset-ID frame " + hex(b.left(3)));
    } else {
        say(name + " <- unexpected byte " + hex(b.left(1)));
    }
    // True after every consumed frame, good or bad, so the caller carries on; the false returns
    // above leave a partial frame in pending for the next read.
    r.pending.remove(0, used);
    return true;
}

// Byte 0 holds the handset number's high bits, byte 1 its low four, then come two zero bytes and
// the value cut to seven bits: handset 291 voting 5 gives 12 03 00 00 05.
QByteArray chunkFor(int number, int value)
{
    QByteArray bytes(5, '\0');
    bytes[0] = char((number >> 4) & 0xFF);
    bytes[1] = char(number & 0x0F);
    bytes[4] = char(value & 0x7F);
    return bytes;
}

// Main receivers carry handsets 0-400, extensive ones 401-800 (sent as the number minus 400).
void sendVote(std::vector<Receiver> &receivers, const Vote &vote)
{
    // Handset 450 goes out as 50 on an extensive receiver, while 400 itself still goes to a main
    // one.
    const bool extensive = vote.handset > 400;
    // Only the first plugged-in receiver of the right kind gets the vote, whether or not its write
    // succeeds; the return ends the scan.
    for (Receiver &r : receivers) {
        const bool kindMatches = extensive ? r.role == Role::Extensive : r.role == Role::Main;
        if (!kindMatches || !r.pty)
            continue;
        const QByteArray bytes = chunkFor(vote.handset - (extensive ? 400 : 0), vote.value);
        if (r.pty->write(bytes, 1000))
            say(portName(r) + " -> handset " + QString::number(vote.handset) + " votes "
                + QString::number(vote.value) + "  [" + hex(bytes) + "]");
        else
            say(portName(r) + " -> could not send handset " + QString::number(vote.handset));
        return;
    }
    // Reached when every receiver of that kind is unplugged, or none was started.
    say(QString("no ") + (extensive ? "extensive" : "main") + " receiver for handset "
        + QString::number(vote.handset) + "; not sent");
}

// "handset value [delay-ms]"; blank lines and lines starting with # are skipped.
bool parseVoteLine(const QString &text, Vote &vote, QString &problem)
{
    // Blank and # lines return false with problem left empty, which callers take as a line to skip
    // rather than a bad one.
    const QString line = text.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return false;
    // Fields are split on whitespace or commas: "18, 3, 250" gives handset 18, value 3 and a delay
    // of 250000 µs.
    const QStringList f = line.split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts);
    // okD starts true so that a line without a delay passes.
    bool okH = false, okV = false, okD = true;
    vote.handset = f.value(0).toInt(&okH);
    vote.value = f.value(1).toInt(&okV);
    const int delayMs = f.size() > 2 ? f[2].toInt(&okD) : 0;
    vote.delayUs = qint64(delayMs) * 1000;
    // Values stop at 127 because chunkFor keeps only seven bits; handsets run to 800, the top of
    // the extensive range.
    if (f.size() < 2 || f.size() > 3 || !okH || !okV || !okD || vote.handset < 0 || vote.handset > 800
        || vote.value < 0 || vote.value > 127 || delayMs < 0) {
        problem = "not a vote line (handset 0-800, value 0-127, delay ms >= 0): " + line;
        return false;
    }
    return true;
}

// "unplug N" closes port N's far end and removes its device, as pulling the cable does;
// "replug N" makes it again under the same name.
void plug(std::vector<Receiver> &receivers, const QString &folder, const QString &line)
{
    // f[0] exists because the caller passes only lines that begin with unplug or replug.
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int number = f.value(1).toInt(&ok);
    for (Receiver &r : receivers) {
        // A missing or non-numeric N matches no receiver, and the call ends at the "no port"
        // message.
        if (!ok || r.number != number)
            continue;
        if (f[0] == "unplug" && r.pty) {
            r.pty.reset();
            // Dropping pending keeps a half frame from before the unplug from merging with bytes
            // that arrive after a replug.
            r.pending.clear();
            say(portName(r) + " unplugged");
        } else if (f[0] == "replug" && !r.pty) {
            r.pty = std::make_unique<PtyPair>(folder, number);
            say(portName(r) + (r.pty->isValid() ? QString(" plugged in again: ") + r.pty->devicePath()
                                                 : QString(" failed: ") + r.pty->error()));
            // A failed replug leaves pty null, so the port stays unplugged and a later replug can
            // try again.
            if (!r.pty->isValid())
                r.pty.reset();
        } else {
            say(portName(r) + (r.pty ? " is plugged in" : " is unplugged") + " already");
        }
        return;
    }
    say("no port to " + line);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: receiversim --dir FOLDER [--main N] [--extensive N] [--silent N]...\n"
                 "                   [--script FILE | --stdin | --burst COUNT --rate PER_SECOND]\n"
                 "                   [--values MAX] [--seed S] [--start-now] [--quit-when-done]\n"
                 "Makes FOLDER/COM<N> pseudo-terminals; run the console with QUORIX_SERIAL_DIR=FOLDER.\n"
                 "Script and stdin lines: HANDSET VALUE [DELAY_MS]; stdin also: unplug N, replug N.\n"
                 "Script and burst votes start when\n"
                 "the console opens voting, unless --start-now.\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Skips the program name.
    QStringList args = app.arguments().mid(1);
    QString folder, scriptFile;
    std::vector<std::pair<int, Role>> wanted;
    bool fromStdin = false, startNow = false, quitWhenDone = false;
    int burst = 0, maxValue = 4;
    double rate = 10;
    // Random unless --seed is given; it is printed with the burst so that a run can be repeated.
    quint32 seed = QRandomGenerator::global()->generate();

    // Consumes the next argument as a number; when it is missing or not a number, no branch
    // matches and the chain ends at usage with exit 2.
    auto number = [&args](const QString &option, double &out) {
        bool ok = false;
        out = args.isEmpty() ? 0 : args.takeFirst().toDouble(&ok);
        if (!ok)
            std::fprintf(stderr, "%s needs a number\n", qPrintable(option));
        return ok;
    };
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        double n = 0;
        if (option == "--dir" && !args.isEmpty())
            folder = args.takeFirst();
        else if (option == "--main" && number(option, n))
            wanted.emplace_back(int(n), Role::Main);
        else if (option == "--extensive" && number(option, n))
            wanted.emplace_back(int(n), Role::Extensive);
        else if (option == "--silent" && number(option, n))
            wanted.emplace_back(int(n), Role::Silent);
        else if (option == "--script" && !args.isEmpty())
            scriptFile = args.takeFirst();
        else if (option == "--stdin")
            fromStdin = true;
        else if (option == "--burst" && number(option, n))
            burst = int(n);
        else if (option == "--rate" && number(option, n))
            rate = n;
        else if (option == "--values" && number(option, n))
            maxValue = int(n);
        else if (option == "--seed" && number(option, n))
            seed = quint32(n);
        else if (option == "--start-now")
            startNow = true;
        else if (option == "--quit-when-done")
            quitWhenDone = true;
        else {
            usage();
            return 2;
        }
    }
    // A rate above 0 keeps the spacing division finite, a burst of at most 800 keeps its handsets
    // within the main and extensive ranges, and maxValue stays within the values a vote can carry.
    if (folder.isEmpty() || wanted.empty() || rate <= 0 || burst < 0 || burst > 800 || maxValue < 1
        || maxValue > 127) {
        usage();
        return 2;
    }

    std::deque<Vote> schedule;
    if (!scriptFile.isEmpty()) {
        QFile file(scriptFile);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(scriptFile));
            return 1;
        }
        QTextStream in(&file);
        int lineNo = 0;
        while (!in.atEnd()) {
            Vote vote;
            QString problem;
            ++lineNo;
            if (parseVoteLine(in.readLine(), vote, problem))
                schedule.push_back(vote);
            else if (!problem.isEmpty()) {
                std::fprintf(stderr, "%s:%d: %s\n", qPrintable(scriptFile), lineNo, qPrintable(problem));
                return 1;
            }
        }
    }
    // Burst votes are queued after any script votes in the same schedule.
    if (burst > 0) {
        // Handsets 1..COUNT in a random order, evenly spaced.
        QRandomGenerator random(seed);
        std::vector<int> handsets;
        for (int h = 1; h <= burst; ++h)
            handsets.push_back(h);
        std::shuffle(handsets.begin(), handsets.end(), random);
        // Microseconds between votes: rate 10 gives 100000.
        const qint64 spacing = qint64(1e6 / rate);
        for (int h : handsets)
            schedule.push_back({h, int(random.bounded(1, maxValue + 1)), schedule.empty() ? 0 : spacing});
    }

    QDir().mkpath(folder);
    std::vector<Receiver> receivers;
    for (const auto &w : wanted) {
        // A port that cannot be made ends the program with exit 1.
        Receiver r {std::make_unique<PtyPair>(folder, w.first), w.first, w.second, {}};
        if (!r.pty->isValid()) {
            std::fprintf(stderr, "%s\n", qPrintable(r.pty->error()));
            return 1;
        }
        receivers.push_back(std::move(r));
    }
    // The handlers only set quitRequested.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    for (const Receiver &r : receivers) {
        const char *kind = r.role == Role::Main ? "main" : r.role == Role::Extensive ? "extensive" : "silent";
        say("ready: " + r.pty->linkPath() + " -> " + r.pty->devicePath() + " (" + kind + ")");
    }
    if (burst > 0)
        say(QString("burst of %1 handsets at %2 per second, seed %3").arg(burst).arg(rate).arg(seed));

    bool votingOpened = false;
    // With --start-now sending begins at once and the first vote is due after its own delay;
    // otherwise sending waits for a valid open-voting frame.
    bool sending = startNow;
    bool stdinOpen = fromStdin;
    Clock::time_point nextDue = Clock::now();
    if (sending && !schedule.empty())
        nextDue += std::chrono::microseconds(schedule.front().delayUs);
    QByteArray stdinPending;

    while (!quitRequested) {
        // Once begun, sending stays on: a later stop or open frame neither pauses nor restarts the
        // schedule.
        if (!sending && votingOpened && !schedule.empty()) {
            sending = true;
            nextDue = Clock::now() + std::chrono::microseconds(schedule.front().delayUs);
            say("voting is open: sending " + QString::number(schedule.size()) + " votes");
        }
        // Each due time is the previous one plus the next delay, so a late pass sends every vote
        // already due in one go and the pace does not drift.
        while (sending && !schedule.empty() && Clock::now() >= nextDue) {
            sendVote(receivers, schedule.front());
            schedule.pop_front();
            if (!schedule.empty())
                nextDue += std::chrono::microseconds(schedule.front().delayUs);
        }
        const bool scheduleDone = schedule.empty();
        // Quits only when the schedule is sent, stdin is closed, and either sending began or
        // nothing was ever scheduled, so a script still waiting for voting to open keeps the
        // program running.
        if (quitWhenDone && scheduleDone && !stdinOpen && (sending || (scriptFile.isEmpty() && burst == 0)))
            break;

        std::vector<pollfd> fds;
        // One entry per receiver in the same order, so fds[i] matches receivers[i]; an unplugged
        // port gets -1, which poll ignores, leaving revents 0 so its null pty is never read. When
        // stdin is open it is the last entry.
        for (const Receiver &r : receivers)
            fds.push_back({r.pty ? r.pty->masterFd() : -1, POLLIN, 0});
        if (stdinOpen)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        // 200 ms caps each wait so that a signal or newly opened voting is seen soon; while
        // sending, poll returns when the next vote is due, or at once if it is already late.
        int timeout = 200;
        if (sending && !schedule.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - Clock::now()).count();
            timeout = int(std::max<long long>(0, std::min<long long>(wait, 200)));
        }
        // A signal gives EINTR and the loop goes round to check quitRequested; any other poll
        // error ends the loop.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;

        for (size_t i = 0; i < receivers.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            receivers[i].pending += receivers[i].pty->readAvailable();
            // Parses every whole frame now in pending.
            while (takeFrame(receivers[i], votingOpened)) {
            }
        }
        // POLLHUP counts too, so end of input is noticed: read then returns 0 and stdin leaves the
        // poll set.
        if (stdinOpen && (fds.back().revents & (POLLIN | POLLHUP))) {
            char buffer[1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinOpen = false;
                say("end of standard input");
            } else {
                stdinPending.append(buffer, int(n));
                int end;
                // Each whole line is handled as it arrives; a line still lacking its newline stays
                // in stdinPending until the rest comes.
                while ((end = stdinPending.indexOf('\n')) >= 0) {
                    Vote vote;
                    QString problem;
                    const QString line = QString::fromLocal8Bit(stdinPending.left(end)).trimmed();
                    // Plug commands are tested first; vote lines from stdin go out at once,
                    // whatever their delay field and whether or not voting is open.
                    if (line.startsWith("unplug") || line.startsWith("replug"))
                        plug(receivers, folder, line);
                    else if (parseVoteLine(line, vote, problem))
                        sendVote(receivers, vote);
                    else if (!problem.isEmpty())
                        say(problem);
                    stdinPending.remove(0, end + 1);
                }
            }
        }
    }
    say("stopping");
    return 0;
}

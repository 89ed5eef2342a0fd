/*
 * Acts as a receiver on its own thread. The constructor starts the thread only if the
 * pseudo-terminal was made. The thread polls the master every 10 ms until `stopping` is set, and
 * appends each read to `log` under `lock`. When answers is true, it replies to each probe found in
 * the recent bytes. stop sets the flag and joins the thread, and disappear does that before
 * closing the master.
 */
#include "receiverstub.h"

#include <chrono>
#include <poll.h>

ReceiverStub::ReceiverStub(const QString &folder, int portNumber, bool answersProbes, int replyDelayMs)
    : pair(folder, portNumber)
    , answers(answersProbes)
    , replyDelay(replyDelayMs)
{
    if (pair.isValid())
        worker = std::thread(&ReceiverStub::serve, this);
}

ReceiverStub::~ReceiverStub()
{
    // Joins the thread before the members it uses are destroyed.
    stop();
}

QByteArray ReceiverStub::received() const
{
    // A deep copy: the serving thread goes on appending to the log.
    std::lock_guard<std::mutex> guard(lock);
    return QByteArray(log.constData(), log.size());
}

void ReceiverStub::clearReceived()
{
    std::lock_guard<std::mutex> guard(lock);
    log.clear();
}

void ReceiverStub::disappear()
{
    stop();
    // The thread is stopped first, so it no longer reads a master that is being closed.
    pair.closeMaster();
}

void ReceiverStub::stop()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void ReceiverStub::serve()
{
    static const QByteArray probes[] = {QByteArray::fromHex("7099e9"), QByteArray::fromHex("4099d9")};
    while (!stopping) {
        pollfd p {pair.masterFd(), POLLIN, 0};
        // The 10 ms poll timeout bounds how long the thread takes to notice `stopping`.
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const QByteArray got = pair.readAvailable();
        QByteArray recent;
        {
            // A probe may straddle two reads: look again at the last two bytes before these.
            std::lock_guard<std::mutex> guard(lock);
            const int kept = qMin(2, log.size());
            // Up to two earlier bytes are kept, so a three-byte probe whose first bytes came with
            // the previous read is still found.
            recent = QByteArray(log.constData() + log.size() - kept, kept) + got;
            log.append(got.constData(), got.size()); // copied: the log never shares its data
        }
        if (!answers)
            continue;
        for (const QByteArray &probe : probes) {
            if (!recent.contains(probe))
                continue;
            // The sleep holds up only this thread, but reading stops while it sleeps.
            if (replyDelay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(replyDelay));
            // Waits up to 1 s for room to send the reply.
            pair.write(QByteArray::fromHex("a5") + probe, 1000);
        }
    }
}

#pragma once
// An in-process receiver on a pseudo-terminal: a thread of its own records every byte the
// console sends and, when asked to, answers each probe frame the way a receiver does (after
// replyDelayMs), whatever the test's own thread is doing.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

#include "ptypair.h"

class ReceiverStub
{
public:
    // answersProbes false makes a port that opens but never replies.
    ReceiverStub(const QString &folder, int portNumber, bool answersProbes = true, int replyDelayMs = 0);
    ~ReceiverStub();

    PtyPair &pty() { return pair; }
    // Everything the console has sent so far.
    QByteArray received() const;
    void clearReceived();
    // Stops the thread and closes the far end: the device is gone.
    void disappear();

private:
    void serve();
    void stop();

    PtyPair pair;
    const bool answers;
    const int replyDelay;
    std::atomic<bool> stopping {false};
    mutable std::mutex lock;
    QByteArray log;
    std::thread worker;
};

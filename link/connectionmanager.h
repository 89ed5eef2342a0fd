#pragma once
// One radio receiver slot: detection on a serial port, the command frames that switch the receiver
// into and out of voting, and the thread that turns what it sends into votes. The bytes-to-votes
// rules and the port itself are the Qt-free link core (link/core); this class moves bytes and emits.
//
// Threads: the object lives on the main thread, which calls startDetection/startPolling, the send*
// operations and stopPolling, and owns every plain field. run() opens, probes and polls on the
// slot's own thread, emits sendRemoteCommand from there (queued to the main thread, in order) and
// reports detection, loss and return through queued signals that update the fields.

#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link/core/serialport.h"
#include "link/core/wire.h"
#include "store/activequestion.h"

class connectionManager : public QThread
{
    Q_OBJECT
public:
    // Free: nothing assigned. Detecting: probe sent, waiting for the answer. Ready: an answering
    // receiver, polled. Lost: its device went away; the thread reopens and probes it again.
    // NoAnswer/Unavailable: detection ended without a receiver (the port is closed again).
    enum class State { Free, Detecting, Ready, Lost, NoAnswer, Unavailable };

    explicit connectionManager(QObject *parent = nullptr);
    // Stops and joins the thread, then closes the port.
    ~connectionManager() override;

    // Opens the device, sends the probe for the role and waits up to probeWaitMs for an answer on
    // the slot's own thread; detectionFinished tells the outcome. portNumber is -1 for a named port.
    void startDetection(const QString &device, const QString &label, int portNumber, wire::Role probeAs);
    // Polls a port opened by the caller as a receiver of the given role, without probing.
    void startPolling(wire::Role role);
    // Set the decoding mode and switch the receiver into voting for it (modes 0-3) on the question's
    // choices and range, or out of it. The caller waits the receiver's pause after them (a timer,
    // never a sleep). False when the receiver did not take the frame.
    bool writeOpenFrame(int mode, const ActiveQuestion &question);
    bool writeStopFrame();
    // How long a receiver needs after a stop frame.
    static constexpr int stopPauseMs = 300;
    // Programs the handset in front of the receiver (1-400; 401-800 count from 1 again).
    void sendHandsetId(int number);
    // Ends the thread and waits for it; safe when it never ran.
    void stopPolling();
    // The same, but a polling thread first reads on until the deadline (a receiver's bytes after its
    // stop frame), for a close that cannot wait for a timer. Several links share one deadline.
    static std::chrono::steady_clock::time_point pauseDeadline();
    void stopPollingAfter(std::chrono::steady_clock::time_point deadline);
    // Releases a lost receiver's slot and role, so another receiver may take them. False when the
    // slot is not lost.
    bool forget();

    // Frames the bytes of one read made at nowMs and emits a vote per whole frame (polling thread;
    // public for tests).
    void takeBytes(const unsigned char *bytes, int length, qint64 nowMs);

    // The status-line text of an assigned slot ("Main Device(1-400): COM2", "... lost"), else empty.
    QString statusText() const;
    // The ready receiver among links serving that handset number, or null.
    static connectionManager *receiverFor(const QList<connectionManager *> &links, int handset);
    // Programs a handset through the receiver among links that serves its number; says what was done.
    static QString programHandset(const QList<connectionManager *> &links, int number);
    // Where a receiver that answers late reads whether a poll is open and on which question.
    void setPollSource(PollSource source) { poll = std::move(source); }

    static const int probeWaitMs = 500;
    static const int reopenIntervalMs = 250;

    // Slot holds a receiver that answered (also while lost): it gets command frames.
    bool connected = false;
    unsigned char probeBytes[3] = {0, 0, 0};
    int deviceIndex = 0;
    SerialPort port;
    bool isMainDevice = false;
    // Written by the main thread when voting opens, read by the polling thread while decoding.
    std::atomic<int> openMode {0};
    int portNumber = -1;
    QString device;
    QString label;
    // The device's own name when the system gives one (the by-id name of a USB adapter, which holds
    // its serial number), found when it answered; empty when there is none.
    QString identity;
    State state = State::Free;
    // Why detection found no receiver ("no answer", "busy: ...").
    QString problem;
    // stopPolling was called since the last start: the console is closing, no scan goes on.
    bool stopRequested = false;
    // The link's health, written by the polling thread (any thread may read). Frames taken; frames
    // dropped for a handset number outside the receiver's range; bytes that never completed a frame;
    // times framing was lost and found again; master-remote commands refused from doubtful frames;
    // when the last frame came (ms since the epoch, 0: never).
    std::atomic<quint64> frames {0};
    std::atomic<quint64> outOfRange {0};
    std::atomic<quint64> strayBytes {0};
    std::atomic<quint64> resyncs {0};
    std::atomic<quint64> doubtfulMasters {0};
    std::atomic<qint64> lastSeenMs {0};
    // "frames 120, dropped bytes 3, out of range 0, resyncs 2, doubtful master 0".
    QString healthText() const;

signals:
    // A receiver took the main role; the port number (0 for a port given by name).
    void becameMain(int portNumber);
    void sendSignalToUi(int, QString);
    void sendRemoteCommand(int, int, int);
    // The main-thread fields changed (detection, loss, return).
    void stateChanged();
    // The dropped-byte, out-of-range, resync or doubtful-master count went up (main thread, at most
    // once a second; the log has a line for it).
    void healthChanged();
    void detectionFinished(bool answered);
    // From the slot's thread to the main thread only (a Report and its detail).
    void threadReport(int report, QString detail);

private:
    enum Report { Answered, NoReply, OpenFailed, Stopped, LostDevice, Returned, Note, Health };
    void onThreadReport(int report, const QString &detail);

    void run() override;
    bool openPort();
    bool probe();
    void pollLoop();
    bool recover();
    // Whether the device now at the slot's name may be the lost receiver (polling thread).
    bool sameDeviceBack(bool &targetWasGone, const std::string &linkAtLoss);
    bool waitUnlessStopping(int ms);
    // True when the receiver took at least part of the frame.
    bool writeFrame(const wire::Bytes &frame);
    void takeFrames(const std::vector<wire::Frame> &taken);
    void logHealth();

    // Faults already written to the log, and whether a line is due (main thread).
    QString loggedFaults;
    bool healthLinePending = false;

    bool detect = false;
    bool forgotten = false;
    std::atomic<int> role {int(wire::Role::Unknown)};
    std::string devicePath;
    // identity as the polling thread found it.
    std::string threadIdentity;
    wire::Framer framer;
    // The framer's counts already added to the link's (polling thread).
    quint64 framerDropped = 0;
    quint64 framerResyncs = 0;
    // Writes from the main thread against the thread's close and reopen after a loss.
    std::mutex portLock;
    // The open-voting frame to send again when a lost receiver comes back while voting is open.
    wire::Bytes resumeFrame;
    PollSource poll; // main thread
    std::mutex stopLock;
    std::condition_variable stopSignal;
    std::atomic<bool> stopping {false};
    // nowMs() until which a stopping polling thread still reads; 0: none.
    std::atomic<qint64> readUntilMs {0};
};

#pragma once
// One radio receiver: detection on its serial port, the command frames that switch it into and
// out of voting, and the polling thread that turns what it sends into votes.
//
// Threads: the object lives on the main thread, which calls connectDevice and the send*
// operations; run() polls the port on the receiver's own thread and emits sendRemoteCommand
// from there, so receivers on the main thread get the votes as queued calls, in order.

#include <QString>
#include <QThread>

#include <atomic>

#include "link/serialport.h"

class connectionManager : public QThread
{
    Q_OBJECT
public:
    explicit connectionManager(QObject *parent = nullptr);
    // Stops and joins the polling thread, then closes the port.
    ~connectionManager() override;

    // Opens the port, probes it and reports a receiver that answers. Main thread, before start().
    void connectDevice(int portNumber);
    // Sets the decoding mode and switches the receiver into voting for it (modes 0-3).
    void sendOpenVoting(int mode);
    void sendStopVoting();
    // The same frames without the pause the receiver needs after them; the caller waits (a timer).
    void writeOpenFrame(int mode);
    void writeStopFrame();
    // How long a receiver needs after a stop frame.
    static constexpr int stopPauseMs = 300;
    // Programs the handset in front of the receiver with number mod 400.
    void sendHandsetId(int number);
    // Ends the polling loop and waits for the thread; safe when it never ran.
    void stopPolling();

    // Turns one read into at most one vote (polling thread; public for tests).
    void decodeChunk(const unsigned char *bytes, int length);

    bool connected = false;
    unsigned char probeBytes[3] = {0, 0, 0};
    int deviceIndex = 0;
    SerialPort port;
    bool isMainDevice = false;
    // Written by the main thread when voting opens, read by the polling thread while decoding.
    std::atomic<int> openMode {0};
    int portNumber = 0;

signals:
    void sendSignalToUi(int, QString);
    void sendRemoteCommand(int, int, int);

protected:
    void run() override;
};

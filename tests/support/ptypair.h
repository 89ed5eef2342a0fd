#pragma once
// A pseudo-terminal standing in for a receiver's serial port: the console opens <folder>/COM<n>
// (a symlink to the terminal's device, found through QUORIX_SERIAL_DIR); the owner reads and
// writes the master end. Also used by the receiver simulator, so it needs Qt Core only.

#include <QByteArray>
#include <QString>

class PtyPair
{
public:
    PtyPair(const QString &folder, int portNumber);
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master >= 0; }
    QString error() const { return problem; }
    int portNumber() const { return port; }
    int masterFd() const { return master; }
    QString devicePath() const { return device; }
    QString linkPath() const { return link; }

    // Sends bytes to the console's side, waiting for room up to timeoutMs; false if not all went.
    bool write(const QByteArray &bytes, int timeoutMs = 5000);
    // What the console sent: returns once count bytes arrived or timeoutMs passed.
    QByteArray read(int count, int timeoutMs);
    // Whatever the console sent that is already here.
    QByteArray readAvailable();
    // Bytes on the console's side not read by it yet.
    int queuedAtConsole() const;
    // The far end goes away: the console's side sees a hang-up from now on.
    void closeMaster();

private:
    int port;
    int master = -1;
    // Our own descriptor on the device keeps the line up while the console closes and reopens
    // it (without it the master reports EIO and loses what was queued).
    int keeper = -1;
    QString device;
    QString link;
    bool linked = false;
    QString problem;
};

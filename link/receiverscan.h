#pragma once
// Finds the receivers: probes each configured port that no slot holds, one port after another, each
// in a free slot's own thread, so the window keeps running while a port takes its time to answer.
// The first receiver to answer becomes the main receiver, later ones extensive receivers; a port
// that may be a lost receiver come back under another name is probed for that receiver's role and,
// when it answers, takes it over. While a receiver is lost, a port that appears starts a scan.
// Main thread only.

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QSettings;
class connectionManager;

class receiverScan : public QObject
{
    Q_OBJECT
public:
    struct Port
    {
        QString device;
        QString label;
        int number; // -1 for a port given by name
    };

    // Scans for the given receiver slots, with the ports the settings name.
    receiverScan(const QList<connectionManager *> &links, const QSettings *settings, QObject *parent = nullptr);

    // Starts a scan; during one, asks for another when it ends.
    void start();
    bool isRunning() const { return running; }
    // The status line: every assigned slot, then the ports found unusable in the last scan.
    QString statusLine() const;
    bool anyLost() const;
    bool anyReady() const;

    // The "receiver ports" setting (names or numbers, comma separated), else the ports the system
    // lists, else port numbers 0-4 (1-8 on Windows).
    static QList<Port> configuredPorts(const QSettings *settings);

signals:
    void changed();
    void finished();

private:
    void next();
    void linkFinished(connectionManager *link, bool answered);
    // The lost receiver the device at this port may be, or null.
    connectionManager *lostReceiverFor(const Port &port) const;
    void watchWhileLost();
    QSet<QString> presentPorts() const;

    const QList<connectionManager *> links;
    const QSettings *settings;
    QList<Port> queue;
    connectionManager *current = nullptr;
    // The lost receiver whose role the current probe is for.
    connectionManager *replacing = nullptr;
    // While a receiver is lost: the ports there at the last look.
    QTimer watch;
    QSet<QString> present;
    bool running = false;
    bool again = false;
};

#pragma once
// Finds the receivers: probes each configured port that no slot holds, one port after another, each
// in a free slot's own thread, so the window keeps running while a port takes its time to answer.
// The first receiver to answer becomes the main receiver, later ones extensive receivers.
// Main thread only.

#include <QList>
#include <QObject>
#include <QString>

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

    explicit receiverScan(QObject *parent = nullptr);

    // Starts a scan; during one, asks for another when it ends.
    void start();
    bool isRunning() const { return running; }
    // The status line: every assigned slot, then the ports found unusable in the last scan.
    QString statusLine() const;
    bool anyLost() const;
    bool anyReady() const;

    // The "receiver ports" setting (names or numbers, comma separated), else the ports the system
    // lists, else port numbers 0-4 (1-8 on Windows).
    static QList<Port> configuredPorts();

signals:
    void changed();
    void finished();

private:
    void next();
    void linkFinished(connectionManager *link, bool answered);

    QList<Port> queue;
    connectionManager *current = nullptr;
    bool running = false;
    bool again = false;
};

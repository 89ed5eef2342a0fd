#include "link/receiverscan.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

#include "link/connectionmanager.h"

Q_DECLARE_LOGGING_CATEGORY(linkLog)

receiverScan::receiverScan(const QList<connectionManager *> &links, const QSettings *settings, QObject *parent)
    : QObject(parent)
    , links(links)
    , settings(settings)
{
    watch.setInterval(500);
    connect(&watch, &QTimer::timeout, this, [this] {
        const QSet<QString> now = presentPorts();
        bool appeared = false;
        for (const QString &device : now)
            appeared = appeared || !present.contains(device);
        present = now;
        if (appeared)
            start();
    });
    for (connectionManager *link : links) {
        connect(link, &connectionManager::stateChanged, this, &receiverScan::changed);
        connect(link, &connectionManager::stateChanged, this, &receiverScan::watchWhileLost);
        connect(link, &connectionManager::detectionFinished, this,
                [this, link](bool answered) { linkFinished(link, answered); });
    }
}

QList<receiverScan::Port> receiverScan::configuredPorts(const QSettings *settings)
{
    QStringList names;
    if (settings) {
        // A hand-written "a, b" reads back as a list, "a" as a string: take both.
        for (const QString &entry : settings->value("receiver ports").toStringList())
            names += entry.split(QRegularExpression("[,;]"), Qt::SkipEmptyParts);
    }
    QList<Port> ports;
    static const QRegularExpression numbered("^(?:COM)?(\\d{1,3})$", QRegularExpression::CaseInsensitiveOption);
    for (const QString &raw : names) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        const QRegularExpressionMatch m = numbered.match(name);
        if (m.hasMatch()) {
            const int n = m.captured(1).toInt();
            ports.append({QString::fromStdString(SerialPort::deviceName(n)), "COM" + QString::number(n), n});
        } else {
            ports.append({name, name, -1});
        }
    }
    if (!ports.isEmpty())
        return ports;
    // No setting: the ports the system knows of, else the first port numbers (COM0 is no Windows port).
    for (const SerialPort::Found &found : SerialPort::list()) {
        const QString name = QString::fromStdString(found.name);
        const QString label = found.identity.empty() || found.number >= 0
                                  ? name.section('/', -1)
                                  : QString::fromStdString(found.identity);
        ports.append({QString::fromStdString(found.device), found.number >= 0 ? "COM" + QString::number(found.number) : label,
                      found.number});
    }
    if (ports.isEmpty()) {
#ifdef Q_OS_WIN
        const int first = 1, last = 8;
#else
        const int first = 0, last = 4;
#endif
        for (int n = first; n <= last; ++n)
            ports.append({QString::fromStdString(SerialPort::deviceName(n)), "COM" + QString::number(n), n});
    }
    return ports;
}

void receiverScan::start()
{
    if (running) {
        again = true;
        return;
    }
    running = true;
    queue = configuredPorts(settings);
    // Findings of the last scan about ports no slot holds are stale now.
    for (connectionManager *link : links)
        if (!link->connected && !link->isRunning())
            link->state = connectionManager::State::Free;
    emit changed();
    next();
}

void receiverScan::next()
{
    while (!queue.isEmpty()) {
        const Port port = queue.takeFirst();
        // A slot keeps its port while lost, so a re-plugged device never lands in a second slot.
        // A free slot, else one that only holds a finding of this scan (the finding then goes).
        bool held = false;
        connectionManager *free = nullptr;
        connectionManager *reusable = nullptr;
        for (connectionManager *link : links) {
            const bool busy = link->connected || link->isRunning() || link == current;
            if (busy && link->device == port.device)
                held = true;
            if (!busy && link->state == connectionManager::State::Free && !free)
                free = link;
            if (!busy && !reusable)
                reusable = link;
        }
        if (!free)
            free = reusable;
        if (held)
            continue;
        if (!free) {
            qCWarning(linkLog).noquote() << "no free receiver slot for" << port.label;
            break;
        }
        bool mainFound = false;
        for (connectionManager *link : links)
            mainFound = mainFound || (link->connected && link->isMainDevice);
        current = free;
        replacing = lostReceiverFor(port);
        const wire::Role role = replacing ? (replacing->isMainDevice ? wire::Role::Main : wire::Role::Extensive)
                                          : mainFound ? wire::Role::Extensive : wire::Role::Main;
        free->startDetection(port.device, port.label, port.number, role);
        return;
    }
    queue.clear();
    current = nullptr;
    running = false;
    emit finished();
    if (again) {
        again = false;
        start();
    }
}

void receiverScan::linkFinished(connectionManager *link, bool)
{
    if (link != current)
        return;
    current = nullptr;
    connectionManager *lost = replacing;
    replacing = nullptr;
    if (link->connected && lost && lost->connected && lost->state == connectionManager::State::Lost) {
        qCWarning(linkLog).noquote() << "receiver on" << lost->label << "is back as" << link->label
                                     << (link->isMainDevice ? "(main)" : "(extensive)");
        lost->forget();
    }
    // Receivers were stopped for good (the console is closing): no further port is tried.
    if (link->stopRequested) {
        queue.clear();
        again = false;
    }
    next();
}

// By the device's own name when both have one; else, without a name to tell them apart, the lost
// main receiver first, then a lost extensive one (the operator can Forget a lost receiver instead).
connectionManager *receiverScan::lostReceiverFor(const Port &port) const
{
    const QString id = QString::fromStdString(SerialPort::identityOf(QFile::encodeName(port.device).toStdString()));
    connectionManager *guess = nullptr;
    for (connectionManager *link : links) {
        if (!link->connected || link->state != connectionManager::State::Lost)
            continue;
        if (!id.isEmpty() && link->identity == id)
            return link;
        if ((id.isEmpty() || link->identity.isEmpty()) && (!guess || (link->isMainDevice && !guess->isMainDevice)))
            guess = link;
    }
    return guess;
}

QSet<QString> receiverScan::presentPorts() const
{
    QSet<QString> ports;
#ifdef Q_OS_WIN
    // Device names of COM ports cannot be looked at as files; the system's list tells.
    for (const SerialPort::Found &found : SerialPort::list())
        ports.insert(QString::fromStdString(found.device));
#else
    for (const Port &port : configuredPorts(settings))
        if (QFileInfo::exists(port.device))
            ports.insert(port.device);
#endif
    return ports;
}

void receiverScan::watchWhileLost()
{
    if (anyLost() == watch.isActive())
        return;
    if (watch.isActive()) {
        watch.stop();
        return;
    }
    present = presentPorts();
    watch.start();
}

QString receiverScan::statusLine() const
{
    QStringList parts;
    // Main first, whichever slot a returning receiver landed in.
    for (connectionManager *link : links)
        if (link->connected && link->isMainDevice)
            parts << link->statusText();
    for (connectionManager *link : links)
        if (link->connected && !link->isMainDevice)
            parts << link->statusText();
    for (connectionManager *link : links)
        if (!link->connected && !link->statusText().isEmpty())
            parts << link->statusText();
    return parts.join(", ");
}

bool receiverScan::anyLost() const
{
    for (connectionManager *link : links)
        if (link->state == connectionManager::State::Lost)
            return true;
    return false;
}

bool receiverScan::anyReady() const
{
    for (connectionManager *link : links)
        if (link->state == connectionManager::State::Ready)
            return true;
    return false;
}

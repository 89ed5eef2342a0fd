/*
 * Builds the operator's view of the receivers from the global receiverLinks slots and appSettings.
 * lines() makes one coloured text per slot in use, then one per configured port whose device file
 * does not exist. html() turns those lines into HTML-escaped rows. statusStyle() folds every
 * slot's state into a single colour for the status line, with red winning over amber and amber
 * over green.
 */
#include "app/receiverspanel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSettings>

#include "app/state.h"
#include "link/connectionmanager.h"
#include "link/receiverscan.h"

namespace receiversPanel {

namespace {

const QColor red(0xC0, 0x00, 0x00);
const QColor amber(0xB3, 0x6B, 0x00);
const QColor green(0x00, 0x80, 0x00);
const QColor grey(0x70, 0x70, 0x70);

// A link in the Unavailable state counts as busy, so statusStyle shows it red like a lost one.
bool busy(const connectionManager *link)
{
    return link->state == connectionManager::State::Unavailable;
}

} // namespace

QList<Line> lines()
{
    using State = connectionManager::State;
    QList<Line> result;
    QStringList shown;
    for (connectionManager *link : receiverLinks) {
        // Empty slots, slots without a label, and free slots with no connection are skipped; a
        // free slot that is still connected is listed.
        if (!link || link->label.isEmpty() || (link->state == State::Free && !link->connected))
            continue;
        QString role = link->isMainDevice ? "main receiver (1-400)" : "extensive receiver (401-800)";
        // Without a connection the role reads "no receiver", whatever isMainDevice says.
        if (!link->connected)
            role = "no receiver";
        QString state;
        QColor colour;
        switch (link->state) {
        case State::Ready: state = "ready"; colour = green; break;
        case State::Lost: state = "lost, waiting for it to come back (right-click to forget it)"; colour = red; break;
        case State::Detecting: state = "probing"; colour = grey; break;
        case State::NoAnswer: state = "no answer"; colour = amber; break;
        // Unavailable shows the link's own problem text instead of a fixed word.
        case State::Unavailable: state = link->problem; colour = red; break;
        case State::Free: state = "free"; colour = grey; break;
        }
        QString text = link->label + ": " + role + ", " + state;
        if (link->connected) {
            text += "; " + link->healthText();
            const qint64 seen = link->lastSeenMs.load();
            // A last-seen value of zero means nothing has been heard yet; any other value is shown
            // as the local time of day.
            text += seen ? QString(", last seen " + QDateTime::fromMSecsSinceEpoch(seen).toString("HH:mm:ss"))
                         : QString(", nothing heard yet");
        }
        result.append({text, colour});
        // The devices collected here let the absent-port pass below skip ports that already have a
        // line.
        shown << link->device;
    }
    // Ports the operator named that are not there at all.
    if (appSettings && !appSettings->value("receiver ports").toStringList().isEmpty()) {
        // A configured port is reported absent only if no non-free slot holds its device and no
        // file exists at that path.
        for (const receiverScan::Port &port : receiverScan::configuredPorts(appSettings)) {
            if (shown.contains(port.device))
                continue;
            bool held = false;
            for (connectionManager *link : receiverLinks)
                held = held || (link && link->device == port.device && link->state != State::Free);
            if (!held && !QFileInfo::exists(port.device))
                result.append({port.label + ": absent (no such port)", grey});
        }
    }
    return result;
}

QString html()
{
    QString text;
    // Only the text is HTML-escaped, and white-space:pre keeps its spacing in the row.
    for (const Line &line : lines())
        text += QString("<div style=\"color:%1; white-space:pre\">%2</div>").arg(line.colour.name(), line.text.toHtmlEscaped());
    return text;
}

QString statusStyle()
{
    bool lost = false, silent = false, ready = false;
    for (connectionManager *link : receiverLinks) {
        if (!link)
            continue;
        // A busy (Unavailable) link sets the same flag as a lost one.
        lost = lost || link->state == connectionManager::State::Lost || busy(link);
        silent = silent || link->state == connectionManager::State::NoAnswer;
        ready = ready || link->state == connectionManager::State::Ready;
    }
    if (lost)
        return "color: " + red.name() + ";";
    if (silent)
        return "color: " + amber.name() + ";";
    // If no slot is ready, lost, busy or silent, the style is empty and the default colour stays.
    return ready ? "color: " + green.name() + ";" : QString();
}

} // namespace receiversPanel

/*
 * Captures Qt log messages while an instance lives and still passes them on. The constructor
 * installs a static handler and remembers both the handler it replaced and any capture that was
 * already active; only the innermost capture records messages. The destructor restores both, so
 * nested captures have to be destroyed in reverse order of creation.
 */
#include "logcapture.h"

namespace {
LogCapture *active = nullptr;
}

LogCapture::LogCapture()
    : previous(qInstallMessageHandler(&LogCapture::handler))
    , outer(active)
{
    active = this;
}

LogCapture::~LogCapture()
{
    active = outer;
    qInstallMessageHandler(previous);
}

QStringList LogCapture::lines() const
{
    return messages;
}

QStringList LogCapture::linesStartingWith(const QString &start) const
{
    QStringList found;
    for (const QString &line : messages)
        if (line.startsWith(start))
            found << line;
    return found;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Without an active capture the message is dropped.
    if (!active)
        return;
    active->messages << message;
    if (active->previous)
        active->previous(type, context, message);
}

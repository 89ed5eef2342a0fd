#pragma once
// Records the debug log while it lives (the console reports failures there, and tests check
// the lines). Messages still reach the previous handler.

#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    Q_DISABLE_COPY(LogCapture)

    // Every message so far, in order.
    QStringList lines() const;
    // The messages that start with the given text.
    QStringList linesStartingWith(const QString &start) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler previous;
    LogCapture *outer;
    QStringList messages;
};

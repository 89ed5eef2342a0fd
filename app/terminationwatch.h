#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a normal close on the main thread, so a service manager or
// Ctrl+C ends the console through the same path as its "Close" button.

#include <QObject>

class QSocketNotifier;

class terminationWatch : public QObject
{
    Q_OBJECT
public:
    // Catches the signals from now on; call first thing in main. A signal caught before the
    // watch exists waits for it.
    static void install();

    explicit terminationWatch(QObject *parent = nullptr);
    ~terminationWatch() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier *notifier = nullptr;
};

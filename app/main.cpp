#include <QApplication>
#include <QTextStream>

#include "app/home.h"
#include "app/state.h"
#include "app/terminationwatch.h"
#include "store/exportcsv.h"

int main(int argc, char *argv[])
{
    // An export for scripts: no window, no port, no network, and the store opened read-only
    // (the console objects would write a start-up row).
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        if (exportcsv::isCommand(arguments)) {
            QCoreApplication app(argc, argv);
            QTextStream errors(stderr);
            return exportcsv::runCommand(arguments, errors);
        }
    }
    // From the first instruction on, SIGTERM/SIGINT/SIGHUP wait for an orderly close instead of killing.
    terminationWatch::install();
    QApplication app(argc, argv);
    // After the application object: the upload agent ties its quit hook to it.
    createConsoleObjects();
    // The console ends when its orderly close is complete, not when its last window hides: the
    // close stores what the receivers and handsets sent before it, with the event loop running.
    app.setQuitOnLastWindowClosed(false);
    int result = 0;
    {
        terminationWatch watch;
        home console;
        console.show();
        console.setWindowTitle("Vantiro");
        QObject::connect(&console, &home::finishedClosing, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        // Signals take the "Close" button's path; a Windows session's end saves, then closes.
        console.followTermination(&watch);
        result = app.exec();
    }
    destroyConsoleObjects();
    return result;
}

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
    // From the first instruction on, SIGTERM/SIGINT wait for an orderly close instead of killing.
    terminationWatch::install();
    createConsoleObjects();
    QApplication app(argc, argv);
    int result = 0;
    {
        terminationWatch watch;
        home console;
        console.show();
        console.setWindowTitle("Vantiro");
        // SIGTERM/SIGINT take the "Close" button's path; quit() as well in case another
        // top-level window (a notice, say) would otherwise keep the event loop alive.
        QObject::connect(&watch, &terminationWatch::terminationRequested, &console, [&console] {
            QMetaObject::invokeMethod(&console, "on_closeBtn_clicked");
            QCoreApplication::quit();
        });
        result = app.exec();
    }
    return result;
}

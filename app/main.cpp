#include <QApplication>

#include "app/home.h"
#include "app/state.h"
#include "app/terminationwatch.h"

int main(int argc, char *argv[])
{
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

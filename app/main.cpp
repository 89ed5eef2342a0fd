#include <QApplication>

#include "app/home.h"
#include "app/state.h"
#include "app/terminationwatch.h"

int main(int argc, char *argv[])
{
    createConsoleObjects();
    QApplication app(argc, argv);
    int result = 0;
    {
        // Watching starts before the window is built: a signal during start-up is handled as
        // soon as the event loop runs, instead of killing the console half-way.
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

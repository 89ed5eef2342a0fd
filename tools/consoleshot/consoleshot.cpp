// Starts the console as main() does, activates a sample question, opens voting and, after the
// given number of seconds of live traffic (from the simulators), saves a picture of the window.
// Usage: consoleshot OUT.png [SECONDS]   (inside scripts/netns; QT_QPA_PLATFORM=offscreen is fine)

#include <QApplication>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>

#include "app/home.h"
#include "app/state.h"
#include "store/database.h"

int main(int argc, char *argv[])
{
    createConsoleObjects();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: consoleshot OUT.png [SECONDS]\n";
        return 2;
    }
    const QString out = args.at(1);
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 8;

    home console;
    console.show();
    console.setWindowTitle("Vantiro");

    currentSessionTitle = "Annual members' meeting";
    (void)database::saveQuestionRow("Which talk was the best?", 0, 0, 0, 0, -1); // a tool's fixture; its output shows what is missing
    for (const char *choice : {"Keynote", "Panel", "Workshop", "Closing"})
        (void)database::saveQuestionRow(choice, 0, -1, 1, 0, -1); // a tool's fixture; its output shows what is missing
    voteStore->activateQuestion(0);
    currentQuestionModeName = "A-F single";
    currentValidityTime = -1;

    QTimer::singleShot(500, &console, [&console] { QMetaObject::invokeMethod(&console, "on_pushButton_clicked"); });
    QTimer::singleShot(seconds * 1000, &console, [&console, out] {
        const bool saved = console.grab().save(out);
        QTextStream(stderr) << (saved ? "saved " : "could not save ") << out << "\n";
        QCoreApplication::quit();
    });
    return app.exec();
}

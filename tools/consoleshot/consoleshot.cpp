// Starts the console as main() does, activates a sample question, opens voting and, after the
// given number of seconds of live traffic (from the simulators), saves a picture of the window.
// With --handset-id N it programs handset N after the given seconds instead of opening voting, and
// saves the whole screen half a second later (the notice is a window of its own).
// Usage: consoleshot OUT.png [SECONDS] [--handset-id N]   (inside scripts/netns; under xvfb-run for
// a screen of a chosen size, QT_QPA_PLATFORM=offscreen otherwise)

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTextStream>
#include <QTimer>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "store/database.h"

int main(int argc, char *argv[])
{
    createConsoleObjects();
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    int handsetId = 0;
    const int flag = args.indexOf("--handset-id");
    if (flag > 0 && flag + 1 < args.size()) {
        handsetId = args.at(flag + 1).toInt();
        args.erase(args.begin() + flag, args.begin() + flag + 2);
    }
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: consoleshot OUT.png [SECONDS] [--handset-id N]\n";
        return 2;
    }
    const QString out = args.at(1);
    const int seconds = args.size() > 2 ? args.at(2).toInt() : 8;

    home console;
    console.show();
    console.setWindowTitle("Vantiro");

    currentSessionTitle = "Annual members' meeting";
    (void)database::saveQuestionRow(currentSessionID, "Which talk was the best?", 0, 0, 0, 0,
                                    -1); // a tool's fixture; its output shows what is missing
    for (const char *choice : {"Keynote", "Panel", "Workshop", "Closing"})
        (void)database::saveQuestionRow(currentSessionID, choice, 0, -1, 1, 0,
                                        -1); // a tool's fixture; its output shows what is missing
    activateStoredQuestion(0);
    currentQuestionModeName = "A-F single";
    currentValidityTime = -1;

    if (handsetId > 0) {
        QTimer::singleShot(seconds * 1000, &console, [&console, handsetId] {
            console.findChild<QSpinBox *>("spinBox")->setValue(handsetId);
            console.findChild<QPushButton *>("pushButton_3")->click();
        });
        QTimer::singleShot(seconds * 1000 + 500, &console, [out] {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(out);
            QTextStream(stderr) << (saved ? "saved " : "could not save ") << out << "\n";
            QCoreApplication::quit();
        });
        return app.exec();
    }
    QTimer::singleShot(500, &console, [&console] { QMetaObject::invokeMethod(&console, "on_pushButton_clicked"); });
    QTimer::singleShot(seconds * 1000, &console, [&console, out] {
        const bool saved = console.grab().save(out);
        QTextStream(stderr) << (saved ? "saved " : "could not save ") << out << "\n";
        QCoreApplication::quit();
    });
    return app.exec();
}

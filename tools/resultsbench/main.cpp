// Times the results views on the real main window and store, in a throw-away profile:
// - one who-voted panel repaint, and single presses each handled in full (repaint included):
//   the main thread's time per press, with and without the panel;
// - a burst of presses emitted by a receiver link from a thread of its own, as a polling thread
//   does, until every press is stored and shown: without the panel, then with it open; with the
//   longest stretch the event loop could not run a 5 ms timer meanwhile.
// With --shots DIR it instead stores sample votes and writes the chart, the panel and its banner
// as PNG files into DIR.
// Usage: resultsbench [PRESSES [SINGLES]]  (defaults 800 and 200; at most 5000 presses, 120 s a burst)
//        resultsbench --shots DIR
// It starts the handset service: run it under scripts/netns.

#include <QApplication>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "app/home.h"
#include "app/state.h"
#include "dialogs/drawvotingstatistics.h"
#include "dialogs/submittedpeople.h"
#include "link/connectionmanager.h"
#include "store/database.h"

namespace {

bool activate(int questionId, int mode, int choices)
{
    database::saveQuestionRow("Which colour do you like best?", questionId, 0, 0, mode, -1);
    for (int choice = 1; choice <= choices; ++choice)
        database::saveQuestionRow("choice " + QString::number(choice), questionId, choice, 1, mode, -1);
    return voteStore->activateQuestion(questionId);
}

submittedPeople *openPanel(home &window)
{
    QMetaObject::invokeMethod(&window, "showSubmitedPeople");
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        if (auto *panel = qobject_cast<submittedPeople *>(widget))
            return panel;
    return nullptr;
}

int storedVotes(int questionId)
{
    QSqlQuery query;
    query.exec("select count(*) from sessionvotes where questionID=" + QString::number(questionId) +
               " and sessionID=" + QString::number(currentSessionID));
    return query.next() ? query.value(0).toInt() : -1;
}

struct Burst {
    double seconds = 0;
    double longestStall = 0;
    int stored = 0;
    bool complete = false;
};

// Emits the presses from another thread, then runs the event loop until the last one has been
// handled and whatever it scheduled has run.
Burst burst(int questionId, int presses)
{
    Burst result;
    int handled = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        result.longestStall = qMax(result.longestStall, sinceTick.nsecsElapsed() / 1e9);
        sinceTick.restart();
    });
    QObject::connect(voteStore, &database::updateDemonstrativePanels, &loop, [&] {
        if (++handled == presses)
            QTimer::singleShot(0, &loop, [&] {
                result.seconds = clock.nsecsElapsed() / 1e9;
                result.complete = true;
                loop.quit();
            });
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);

    clock.start();
    sinceTick.start();
    ticker.start();
    std::thread sender([presses] {
        for (int voter = 1; voter <= presses; ++voter)
            emit receiverLinks[0]->sendRemoteCommand(voter, voter % 4, 0);
    });
    loop.exec();
    sender.join();
    result.longestStall = qMax(result.longestStall, sinceTick.nsecsElapsed() / 1e9);
    result.stored = storedVotes(questionId);
    QObject::disconnect(voteStore, &database::updateDemonstrativePanels, &loop, nullptr);
    return result;
}

// One press at a time, on the main thread, each followed by what it posted (the panel's repaint):
// the main thread's time per handled press. Returns the mean in ms and sets the worst.
double spaced(int presses, double &worst)
{
    worst = 0;
    QElapsedTimer total;
    total.start();
    for (int voter = 1; voter <= presses; ++voter) {
        QElapsedTimer one;
        one.start();
        emit receiverLinks[0]->sendRemoteCommand(voter, voter % 4, 0);
        QCoreApplication::sendPostedEvents();
        worst = qMax(worst, one.nsecsElapsed() / 1e6);
    }
    return total.nsecsElapsed() / 1e6 / presses;
}

void printSpaced(const char *what, int presses)
{
    double worst = 0;
    const double mean = spaced(presses, worst);
    std::printf("%-22s %5d single presses: %.3f ms a press on the main thread (worst %.3f ms)\n", what, presses,
                mean, worst);
}

void printBurst(const char *what, const Burst &b, int presses)
{
    std::printf("%-22s %5d presses: %s in %.3f s (%.2f ms a press), %d stored, event loop stalled up to %.3f s\n",
                what, presses, b.complete ? "handled" : "NOT all handled", b.seconds, 1000 * b.seconds / presses,
                b.stored, b.longestStall);
}

int shots(const QString &folder)
{
    home window;
    window.show();
    if (!activate(1, 0, 5))
        return 1;
    const int values[] = {0, 0, 0, 1, 1, 2, 2, 2, 2, 4, 0, 2, 3, 1, 2};
    int voter = 3;
    for (int value : values) {
        voteStore->saveVote(voter, value, 0);
        voter += 7;
    }
    voteStore->saveVote(57, 1, 3); // an average-mode vote: counts, lights nothing
    voteStore->flushVotes();

    auto *chart = new drawVotingStatistics(&window);
    chart->show();
    submittedPeople *panel = openPanel(window);
    QWidget *banner = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "bannerWindow")
            banner = widget;
    QApplication::processEvents();
    bool ok = chart->grab().save(folder + "/chart.png") && panel && banner &&
              panel->grab().save(folder + "/panel.png") && banner->grab().save(folder + "/banner.png");
    if (panel) {
        panel->nextPage();
        ok = ok && banner->grab().save(folder + "/banner-page50.png");
        panel->resize(961, 306);
        ok = ok && panel->grab().save(folder + "/panel-form-size.png");
    }
    const QRect desktop = QApplication::desktop()->geometry();
    std::printf("desktop %dx%d, shots in %s: %s\n", desktop.width(), desktop.height(), qPrintable(folder),
                ok ? "written" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir profile;
    qputenv("USERPROFILE", profile.path().toUtf8());
    createConsoleObjects();
    int status = 0;
    {
        QApplication app(argc, argv);
        const QStringList args = app.arguments();
        if (args.size() >= 3 && args[1] == "--shots") {
            status = shots(args[2]);
        } else {
            const int presses = qBound(1, args.value(1, "800").toInt(), 5000);
            const int repaints = qBound(1, args.value(2, "200").toInt(), 5000); // single presses and repaints
            // Only errors: a line per press would be timed as well.
            qputenv("QT_LOGGING_RULES", "*.debug=false");
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    std::fprintf(stderr, "%s\n", qPrintable(text));
            });
            home window;
            window.show();
            const QRect desktop = QApplication::desktop()->geometry();
            std::printf("desktop %dx%d\n", desktop.width(), desktop.height());

            activate(1, 0, 4);
            printBurst("without panel", burst(1, presses), presses);
            activate(4, 0, 4);
            printSpaced("without panel", repaints);

            activate(2, 0, 4);
            submittedPeople *panel = openPanel(window);
            if (!panel) {
                std::fprintf(stderr, "the panel did not open\n");
                status = 1;
            } else {
                printBurst("with panel", burst(2, presses), presses);
                activate(5, 0, 4);
                printSpaced("with panel", repaints);
                activate(2, 0, 4);
                QElapsedTimer clock;
                clock.start();
                for (int i = 0; i < repaints; ++i)
                    panel->update();
                std::printf("panel repaint          %.3f ms each (%d repaints, %d voters stored)\n",
                            clock.nsecsElapsed() / 1e6 / repaints, repaints, storedVotes(2));
            }
        }
    }
    destroyConsoleObjects();
    return status;
}

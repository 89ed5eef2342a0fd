// Times the results views on the real main window and store, in a throw-away profile:
// - one who-voted panel repaint, and single presses each handled in full (repaint included):
//   the main thread's time per press, with and without the panel;
// - a burst of presses emitted by a receiver link from a thread of its own, as a polling thread
//   does, until every press is stored and shown: without the panel, then with it open; with the
//   longest stretch the event loop could not run a 5 ms timer meanwhile.
// - the same burst with the presenter view open, its store read, and the CSV exports of a session
//   of 100,000 votes (EXPORT_VOTES) through a read-only connection of their own, as the command
//   line does.
// With --shots DIR it instead stores sample votes and writes the chart, the panel and its banner,
// the whole desktop with both, and the presenter view at 1920x1080 and 1024x768 as PNG files.
// With --export-while-voting it times both exports of such a session, each on a thread of its own,
// while the window stores RATE presses a second, and says whether every press was stored unalarmed.
// Usage: resultsbench [PRESSES [SINGLES [EXPORT_VOTES]]]  (defaults 800, 200, 100000; at most 5000
//        presses, 120 s a burst)
//        resultsbench --export-while-voting [EXPORT_VOTES [RATE]]  (defaults 100000, 200)
//        resultsbench --import-questions [ROWS]  (default 10000: times a question-set import)
//        resultsbench --shots DIR
// It starts the handset service: run it under scripts/netns.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSqlError>
#include <QDesktopWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "dialogs/drawvotingstatistics.h"
#include "dialogs/presenterview.h"
#include "dialogs/submittedpeople.h"
#include "link/connectionmanager.h"
#include "store/database.h"
#include "store/exportcsv.h"
#include "store/questionset.h"

namespace {

bool activate(int questionId, int mode, int choices)
{
    (void)database::saveQuestionRow(currentSessionID, "Which colour do you like best?", questionId, 0, 0, mode,
                                    -1); // a tool's fixture; its output shows what is missing
    for (int choice = 1; choice <= choices; ++choice)
        (void)database::saveQuestionRow(currentSessionID, "choice " + QString::number(choice), questionId, choice, 1,
                                        mode, -1); // a tool's fixture; its output shows what is missing
    return activateStoredQuestion(questionId);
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
    QSqlQuery query(storeConnection);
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
    bool finishing = false;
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
        // One signal per stored batch: done once the last press is in the file.
        if (finishing || storedVotes(questionId) < presses)
            return;
        finishing = true;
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
        voteStore->flushVotes(); // written at once, not at the end of a turn that never ends here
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

bool presenterShots(home &window, const QString &folder)
{
    const int question = 8;
    (void)database::saveQuestionRow(currentSessionID,
                                    "Which of these should the city invest in first over the next ten years?", question,
                                    0, 0, 0, -1);
    const QStringList choices {"Solar panels on public buildings", "Wind farms", "Geothermal heat pumps",
                               "Hydro-electric, on the river", QString::fromUtf8("Énergie marémotrice — 潮力"),
                               "Don't know"};
    for (int i = 0; i < choices.size(); ++i)
        (void)database::saveQuestionRow(currentSessionID, choices[i], question, i + 1, 1, 0,
                                        -1); // a tool's fixture; its output shows what is missing
    activateStoredQuestion(question);
    const int values[] = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 4, 4, 4, 4, 5, 0, 1, 7};
    int voter = 1;
    for (int value : values)
        voteStore->saveVote(voter++, value, 0, pollQuestion());
    voteStore->flushVotes();

    auto *view = new presenterView(&window);
    view->show();
    bool ok = true;
    auto shot = [&](const QSize &size, const QString &name) {
        view->resize(size);
        view->refresh();
        QApplication::processEvents();
        ok = view->savePicture(folder + "/" + name) && ok;
        const presenterView::Sizes used = view->lastSizes();
        std::printf("%-44s question %d px (%.1f %%), choices and figures %d px (%.1f %%)\n", qPrintable(name),
                    used.question, 100.0 * used.question / size.height(), used.rows, 100.0 * used.rows / size.height());
    };
    shot(QSize(1920, 1080), "presenter-1920x1080.png");
    shot(QSize(1024, 768), "presenter-1024x768.png");
    view->toggleResults();
    shot(QSize(1024, 768), "presenter-hidden-1024x768.png");
    view->toggleResults();

    // Questions without choice rows cannot be activated: made current by hand.
    (void)database::saveQuestionRow(currentSessionID, "How many minutes did you need for the homework?", question + 1,
                                    0, 0, 2, -1); // a tool's fixture; its output shows what is missing
    currentQuestionID = question + 1;
    // Stored as they lie in a file: a question without 100 choice rows refuses values above its count.
    QSqlQuery insert(storeConnection);
    for (int i = 0; i < 60; ++i)
        insert.exec(QString("insert into sessionvotes values(%1,%2,%3,2,%4,datetime('now'))")
                        .arg(100 + i)
                        .arg(question + 1)
                        .arg(currentSessionID)
                        .arg(1 + (i * i * 37) % 100));
    shot(QSize(1024, 768), "presenter-1to100-1024x768.png");
    (void)database::saveQuestionRow(currentSessionID, "Rate today's lecture from 1 to 10", question + 2, 0, 0, 3,
                                    -1); // a tool's fixture; its output shows what is missing
    currentQuestionID = question + 2;
    currentQuestionMode = 3;
    for (int i = 0; i < 25; ++i)
        voteStore->saveVote(200 + i, 1 + (i * 7) % 10, 3, pollQuestion());
    voteStore->flushVotes();
    shot(QSize(1024, 768), "presenter-average-1024x768.png");

    // The back row's case: a 300-character question, six long choices, 800 votes, first spread,
    // then all on one choice (the widest figures).
    const int longQuestion = question + 3;
    QString text = "Considering the budget constraints described in the previous lecture, the long-term maintenance "
                   "costs, the expected growth of the city's population and the feedback from the public hearings, "
                   "which of the following investments should the council approve first, and why would you rank it "
                   "above the others on the list?";
    text = text.left(300);
    (void)database::saveQuestionRow(currentSessionID, text, longQuestion, 0, 0, 0,
                                    -1); // a tool's fixture; its output shows what is missing
    const QStringList longChoices {
        "Solar panels on the roofs of every public building, including schools and libraries",
        "An offshore wind farm shared with the two neighbouring municipalities on the coast",
        "Geothermal heat pumps for the new housing district north of the railway station",
        "Renovating the hydro-electric plant on the river and its fish ladders upstream",
        QString::fromUtf8("Énergie marémotrice — a tidal power pilot at the harbour entrance, 潮力発電"),
        "None of these: spend the money on insulating existing homes before producing more energy"};
    for (int i = 0; i < longChoices.size(); ++i)
        (void)database::saveQuestionRow(currentSessionID, longChoices[i], longQuestion, i + 1, 1, 0, -1); // as above
    activateStoredQuestion(longQuestion);
    currentQuestionMode = 0;
    for (int i = 0; i < 800; ++i)
        voteStore->saveVote(1000 + i,
                            i < 310   ? 0
                            : i < 500 ? 1
                            : i < 690 ? 2
                            : i < 760 ? 3
                            : i < 800 ? 4
                                      : 5,
                            0, pollQuestion());
    voteStore->flushVotes();
    shot(QSize(1920, 1080), "presenter-backrow-1920x1080.png");
    shot(QSize(1024, 768), "presenter-backrow-1024x768.png");
    for (int i = 0; i < 800; ++i)
        voteStore->saveVote(1000 + i, 0, 0, pollQuestion());
    voteStore->flushVotes();
    shot(QSize(1920, 1080), "presenter-backrow-one-choice-1920x1080.png");
    shot(QSize(1024, 768), "presenter-backrow-one-choice-1024x768.png");
    view->toggleResults();
    shot(QSize(1024, 768), "presenter-backrow-hidden-1024x768.png");
    view->toggleResults();
    view->close();
    return ok;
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
        voteStore->saveVote(voter, value, 0, pollQuestion());
        voter += 7;
    }
    voteStore->saveVote(57, 1, 3, pollQuestion()); // an average-mode vote: counts, lights nothing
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
    if (panel && banner) {
        // Both windows where they sit on the desktop, over a grey stand-in for the console.
        panel->setGeometry(submittedPeople::placementFor(desktop.size()).summary);
        QImage screen(desktop.size(), QImage::Format_RGB32);
        screen.fill(QColor(90, 90, 90));
        QPainter painter(&screen);
        painter.drawPixmap(banner->geometry().topLeft(), banner->grab());
        painter.drawPixmap(panel->geometry().topLeft(), panel->grab());
        painter.end();
        ok = screen.save(folder + "/desktop-with-panel.png") && ok;
        panel->on_pushButton_clicked();
    }
    ok = presenterShots(window, folder) && ok;
    std::printf("desktop %dx%d, shots in %s: %s\n", desktop.width(), desktop.height(), qPrintable(folder),
                ok ? "written" : "FAILED");
    return ok ? 0 : 1;
}

// A session of the given number of votes (200 questions of four choices, handsets numbered up),
// stored in one transaction; its number.
int seedSession(int votes)
{
    const int session = currentSessionID + 1;
    const int questions = 200;
    storeConnection.transaction();
    QSqlQuery query(storeConnection);
    query.prepare("insert into sessionquestions (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,"
                  "minVal,maxVal) values (0,?,?,?,?,?,0,-1,0,100)");
    for (int q = 0; q < questions; ++q) {
        for (int choice = 0; choice <= 4; ++choice) {
            query.addBindValue(q);
            query.addBindValue(session);
            query.addBindValue(choice);
            query.addBindValue(choice == 0 ? QString("Question %1, \"quoted\", with a comma").arg(q)
                                           : QString("choice %1").arg(choice));
            query.addBindValue(choice == 0 ? 0 : 1);
            query.exec();
        }
    }
    query.prepare("insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                  "values (?,?,?,0,?,'2026-12-15 09:00:00')");
    for (int i = 0; i < votes; ++i) {
        query.addBindValue(1 + i / questions);
        query.addBindValue(i % questions);
        query.addBindValue(session);
        query.addBindValue((i * 7) % 5);
        query.exec();
    }
    storeConnection.commit();
    return session;
}

// Both exports of a seeded session timed through a read-only connection of their own.
void timeExports(int votes)
{
    const int session = seedSession(votes);
    QTemporaryDir out;
    const QString name = "export-bench";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(database::storeFile());
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (!db.open()) {
            std::fprintf(stderr, "cannot open the store read-only: %s\n", qPrintable(db.lastError().text()));
            return;
        }
        for (exportcsv::Kind kind : {exportcsv::Kind::ByQuestion, exportcsv::Kind::ByParticipant}) {
            const bool byQuestion = kind == exportcsv::Kind::ByQuestion;
            const QString file = out.path() + (byQuestion ? "/q.csv" : "/p.csv");
            QString error;
            qint64 rows = 0;
            QElapsedTimer clock;
            clock.start();
            const bool done = exportcsv::write(db, session, kind, file, error, &rows);
            std::printf("export by %-11s %d votes: %s %lld rows, %.1f KiB in %.3f s\n",
                        byQuestion ? "question" : "participant", votes, done ? "wrote" : "FAILED", rows,
                        QFileInfo(file).size() / 1024.0, clock.nsecsElapsed() / 1e9);
        }
    }
    QSqlDatabase::removeDatabase(name);
}

// Both exports of a seeded session, each on a thread of its own as the menu runs them, while the
// window stores presses at `rate` a second on the active question: the export's time, and
// whether every press was stored without the store's alarm.
int timeExportsWhileVoting(int votes, int rate)
{
    const int session = seedSession(votes);
    activate(7, 0, 4);
    int alarms = 0;
    QObject::connect(voteStore, &database::alarmChanged, [&alarms](const QString &text) {
        if (!text.isEmpty())
            ++alarms;
    });
    int sent = 0;
    QTimer presses;
    presses.setTimerType(Qt::PreciseTimer);
    presses.setInterval(1000 / rate);
    QObject::connect(&presses, &QTimer::timeout, [&sent] {
        ++sent;
        voteStore->saveVote(sent, 1 + sent % 4, 0, pollQuestion());
    });
    presses.start();
    QTemporaryDir out;
    const QString store = storeConnection.databaseName();
    bool allDone = true;
    for (exportcsv::Kind kind : {exportcsv::Kind::ByQuestion, exportcsv::Kind::ByParticipant}) {
        const bool byQuestion = kind == exportcsv::Kind::ByQuestion;
        const QString file = out.path() + (byQuestion ? "/q.csv" : "/p.csv");
        QString error;
        qint64 rows = 0;
        bool done = false;
        double seconds = 0;
        QEventLoop loop;
        std::thread worker([&] {
            QElapsedTimer clock;
            clock.start();
            const QString name = "export-while-voting";
            if (exportcsv::openReader(name, store, error))
                done = exportcsv::write(QSqlDatabase::database(name, false), session, kind, file, error, &rows);
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
            seconds = clock.nsecsElapsed() / 1e9;
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        allDone = allDone && done;
        std::printf("export by %-11s %d votes while %d presses/s arrive: %s %lld rows in %.3f s%s%s\n",
                    byQuestion ? "question" : "participant", votes, rate, done ? "wrote" : "FAILED", rows, seconds,
                    done ? "" : ": ", qPrintable(done ? QString() : error));
    }
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    presses.stop();
    const bool flushed = voteStore->flushVotes();
    std::printf("presses sent %d, stored %d, store alarms %d, all written %s\n", sent, storedVotes(7), alarms,
                flushed ? "yes" : "NO");
    return allDone && flushed && alarms == 0 && storedVotes(7) == sent ? 0 : 1;
}

// A question set of `rows` questions with four choices each written as a file, then imported
// into the store as the editor does, timed.
int timeQuestionSetImport(int rows)
{
    QTemporaryDir folder;
    const QString file = folder.path() + "/set.csv";
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    QByteArray text = "\xEF\xBB\xBFquestion,mode,count-down,minimum,maximum,choices\r\n";
    for (int q = 0; q < rows; ++q)
        text += QString("\"Question %1, with a comma\",A-F single,2:30,0,100,one,two,\"three, quoted\",four\r\n")
                    .arg(q)
                    .toUtf8();
    out.write(text);
    out.close();
    // As the editor does it: read and checked on a thread, written on this one; a 5 ms timer
    // shows the longest stretch the window's thread could not handle events.
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = qMax(longestStall, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    ticker.start(5);
    QVector<questionSet::Question> questions;
    QString problem;
    double readSeconds = 0;
    QThread *reader = QThread::create([&] { problem = questionSet::readFile(file, &questions); });
    QEventLoop wait;
    QObject::connect(reader, &QThread::finished, &wait, &QEventLoop::quit);
    reader->start();
    wait.exec();
    delete reader;
    readSeconds = clock.nsecsElapsed() / 1e9;
    int added = 0;
    QElapsedTimer writing;
    writing.start();
    if (problem.isEmpty())
        problem = questionSet::store(questions, currentSessionID, &added);
    const qint64 writeStall = writing.nsecsElapsed();
    const double seconds = clock.nsecsElapsed() / 1e9;
    QTimer::singleShot(20, &wait, &QEventLoop::quit); // one more tick, to count the write's stall
    wait.exec();
    std::printf("question set import    %d rows (%.1f KiB): %s %d questions in %.3f s (read on a thread %.3f s, "
                "written %.3f s)%s%s\n",
                rows, text.size() / 1024.0, problem.isEmpty() ? "imported" : "FAILED", added, seconds, readSeconds,
                writeStall / 1e9, problem.isEmpty() ? "" : ": ", qPrintable(problem));
    std::printf("longest event-loop stall during the import: %.0f ms\n", longestStall / 1e6);
    return problem.isEmpty() && added == rows ? 0 : 1;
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
        } else if (args.size() >= 2 && args[1] == "--import-questions") {
            qputenv("QT_LOGGING_RULES", "*.debug=false");
            home window;
            status = timeQuestionSetImport(qBound(1, args.value(2, "10000").toInt(), 1000000));
        } else if (args.size() >= 2 && args[1] == "--export-while-voting") {
            qputenv("QT_LOGGING_RULES", "*.debug=false");
            home window;
            status = timeExportsWhileVoting(qBound(1, args.value(2, "100000").toInt(), 10000000),
                                            qBound(1, args.value(3, "200").toInt(), 1000));
        } else {
            const int presses = qBound(1, args.value(1, "800").toInt(), 5000);
            const int repaints = qBound(1, args.value(2, "200").toInt(), 5000); // single presses and repaints
            const int exportVotes = qBound(1, args.value(3, "100000").toInt(), 10000000);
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
                panel->on_pushButton_clicked();
            }

            // The presenter view alone: what it adds to a burst, and one read of the store.
            activate(3, 0, 4);
            auto *view = new presenterView(&window);
            QObject::connect(voteStore, &database::updateDemonstrativePanels, view, &presenterView::scheduleRefresh);
            view->resize(1920, 1080);
            view->show();
            const int refreshesBefore = view->refreshCount();
            printBurst("with presenter view", burst(3, presses), presses);
            std::printf("presenter view         %d store reads during the burst\n",
                        view->refreshCount() - refreshesBefore);
            activate(6, 0, 4);
            printSpaced("with presenter view", repaints);
            activate(3, 0, 4);
            QElapsedTimer clock;
            clock.start();
            // What each stored batch costs the view while a refresh is already due: its slot alone.
            const int calls = 1000000;
            for (int i = 0; i < calls; ++i)
                view->scheduleRefresh();
            std::printf("presenter per batch    %.1f ns a call of its slot while a refresh is due\n",
                        clock.nsecsElapsed() / double(calls));
            clock.restart();
            for (int i = 0; i < repaints; ++i) {
                view->refresh();
                view->repaint();
            }
            std::printf("presenter refresh      %.3f ms each, read and painted at 1920x1080 (%d votes stored)\n",
                        clock.nsecsElapsed() / 1e6 / repaints, storedVotes(3));
            view->close();

            timeExports(exportVotes);
        }
    }
    destroyConsoleObjects();
    return status;
}

// participantsbench [HANDSETS [QUESTIONS [KEYED]]]: a throw-away store with HANDSETS people (each
// with a handset) who answered QUESTIONS questions each, KEYED of them with a correct answer;
// prints the milliseconds of the roster import, of reading the roster and of the score sheet
// (one refresh of the participants window reads the sheet once).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include "app/state.h"
#include "app/wiring.h"
#include "store/database.h"
#include "store/grades.h"
#include "store/participants.h"

int main(int argc, char *argv[])
{
    QTemporaryDir profile;
    qputenv("USERPROFILE", profile.path().toUtf8());
    createConsoleObjects();
    QCoreApplication app(argc, argv);
    // QString::toInt gives 0 for text that is not a number, and nothing bounds these counts, so a
    // bad argument yields an empty store rather than an error.
    const int handsets = argc > 1 ? QString(argv[1]).toInt() : 800;
    const int questions = argc > 2 ? QString(argv[2]).toInt() : 50;
    const int keyed = argc > 3 ? QString(argv[3]).toInt() : 10;
    QTextStream out(stdout);
    const int session = 1;

    // One transaction around all the inserts below, committed only after the last vote row, so the
    // bulk load is one commit and is not part of any figure.
    storeConnection.transaction();
    QSqlQuery query(storeConnection);
    query.prepare("insert into sessionquestions (ID,questionID,sessionID,choiceno,text,parent,mode,validityTime,minVal,"
                  "maxVal) values (?,?,?,?,?,?,0,-1,0,100)");
    // Each question takes five rows with IDs q*5+c: c 0 is the question text with parent 0, c 1-4
    // its choices with parent 1. Question 3 uses IDs 15-19.
    for (int q = 0; q < questions; ++q)
        for (int c = 0; c <= 4; ++c) {
            query.addBindValue(q * 5 + c);
            query.addBindValue(q);
            query.addBindValue(session);
            query.addBindValue(c);
            query.addBindValue(c == 0 ? QString("Question %1").arg(q) : QString("Choice %1").arg(c));
            query.addBindValue(c == 0 ? 0 : 1);
            query.exec();
        }
    query.prepare("insert into sessionvotes (voterID,questionID,sessionID,questionMode,vote,submissionTime) "
                  "values (?,?,?,0,?,?)");
    // One vote per handset per question, handsets*questions rows in all, valued (h+q)%4. Handset 2
    // on question 3 votes 1.
    for (int h = 1; h <= handsets; ++h)
        for (int q = 0; q < questions; ++q) {
            query.addBindValue(h);
            query.addBindValue(q);
            query.addBindValue(session);
            query.addBindValue((h + q) % 4);
            // The minute field is q%60 and the second field is h%60, both zero-padded, so h 61 on
            // q 5 gives 09:05:01.
            query.addBindValue(QString("2026-12-14 09:%1:%2").arg(q % 60, 2, 10, QChar('0')).arg(h % 60, 2, 10, QChar('0')));
            query.exec();
        }
    storeConnection.commit();
    // Keys are stored after the commit. A failure is printed, and the run carries on.
    for (int q = 0; q < keyed && q < questions; ++q)
        if (!grades::setKey(session, q, "B").ok())
            out << "question " << q << ": correct answer not stored" << Qt::endl;

    QVector<participants::RosterRow> rows;
    for (int h = 1; h <= handsets; ++h)
        rows << participants::RosterRow {QString("S-%1").arg(h), "First", "Last", "someone@uni.example", h, h + 1};
    // restart() returns the time since the last start and starts again, so each printed figure
    // covers only its own step.
    QElapsedTimer timer;
    timer.start();
    const participants::Outcome imported = participants::importRoster(session, rows);
    out << "roster import, " << handsets << " people: " << timer.restart() << " ms"
        << (imported.ok() ? QString() : " (" + imported.reason() + ")") << Qt::endl;
    participants::Roster roster;
    QString error;
    participants::readRoster(storeConnection, session, roster, error);
    // readRoster and readSheet report into the same error string, and a non-empty one makes the
    // exit code 1.
    out << "roster, " << handsets * questions << " votes: " << timer.restart() << " ms" << Qt::endl;
    grades::Sheet sheet;
    grades::readSheet(storeConnection, session, sheet, error);
    out << "score sheet (one window refresh), " << keyed << " keyed questions: " << timer.restart() << " ms"
        << Qt::endl;
    destroyConsoleObjects();
    return error.isEmpty() ? 0 : 1;
}

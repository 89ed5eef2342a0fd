#pragma once
// The vote store: the one SQLite file of the console and every operation on it.
// Lives on the main thread (it is never started as a thread); all statements run on the
// default connection, so votes announced by receiver threads arrive here as queued calls.

#include <QString>
#include <QStringList>
#include <QThread>

class database : public QThread
{
    Q_OBJECT
public:
    explicit database(QObject *parent = nullptr);

    // Folder and file of the store for this platform and environment.
    static QString storeFolder();
    static QString storeFile();

    // What went wrong while opening, for the operator; empty when the store is usable.
    QString openProblem() const { return problem; }

    void startTemporarySession();
    void saveSessionInfo();

    // Attendance. registerAttendant takes the fields of a handset's registration:
    // identifier, first name, last name (more are ignored, fewer store nothing).
    static void registerAttendant(QStringList fields);

public slots:
    // One handset press: a vote for the active question, an out-of-range vote or, from
    // handset 0, a master remote command.
    void saveVote(int voterId, int choice, int mode);

signals:
    void illegalVote(int, int);
    void updateDemonstrativePanels();
    void masterCommand(int);
    void changeModeStatus(int);

protected:
    void run() override {}

private:
    void noteProblem(const QString &text);

    QString problem;
};

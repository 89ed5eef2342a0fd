#pragma once
// The vote store: the one SQLite file of the console and every operation on it.
// Lives on the main thread (it is never started as a thread); all statements run on the
// default connection, so votes announced by receiver threads arrive here as queued calls.

#include <QString>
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

#pragma once
// "Export results...": pick a session and the kind of export, then a file; the CSV is written on a
// thread of its own through a read-only connection, with progress, while voting goes on. Main
// thread only; it never waits in a nested event loop.

#include <QDialog>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

class exportResults : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(exportResults)
public:
    explicit exportResults(QWidget *parent = nullptr);

    // Sessions offered, by number; the active one is picked at the start.
    QList<int> sessions() const;

public slots:
    // Asks for the file (without waiting for the answer); exportTo follows its choice.
    void chooseFile();
    // Starts writing the picked session's export into file; false when it cannot start (no
    // session, or an export still running). finished says how it went.
    bool exportTo(const QString &file);

signals:
    void finished(bool done);

private slots:
    void showProgress(int percent);
    void showOutcome(bool done, const QString &text);

private:
    QComboBox *sessionBox = nullptr;
    QRadioButton *byQuestion = nullptr;
    QRadioButton *byParticipant = nullptr;
    QRadioButton *byGrades = nullptr;
    QRadioButton *byAttendance = nullptr;
    QComboBox *formatBox = nullptr; // for grades and attendance
    QLabel *outcome = nullptr;
    QPushButton *exportButton = nullptr;
    QProgressBar *progress = nullptr;
    bool running = false;
};

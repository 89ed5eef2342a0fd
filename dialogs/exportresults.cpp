/*
 * Lets the user pick a stored session, one of four export kinds and, for grades or attendance, a
 * format, then a target file through a save dialog that does not block. exportTo flushes waiting
 * votes and starts a QThread that runs exportcsv::writeFromFile on the store file. An ExportJob
 * created on the main thread carries progress and the final message from the worker to
 * showProgress and showOutcome. The running flag refuses a second export until showOutcome clears
 * it and emits finished.
 */
#include "dialogs/exportresults.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/state.h"
#include "store/database.h"
#include "store/exportcsv.h"

namespace {

// Lives on the window's thread and outlives the dialog: the worker reports through its signals,
// which reach the dialog only while it exists.
class ExportJob : public QObject
{
    Q_OBJECT
signals:
    // Emitted from the worker thread; the lambda in exportTo sends a percent only when it differs
    // from the last one sent.
    void progressed(int percent);
    // done is true when the write succeeded; text becomes the outcome label's message, either the
    // row count with the file or the error.
    void done(bool done, const QString &text);
};

} // namespace

exportResults::exportResults(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("exportResults");
    setWindowTitle("Export results");
    // The dialog deletes itself on close; signals from an export still running then reach no
    // receiver, since Qt drops connections to a destroyed object.
    setAttribute(Qt::WA_DeleteOnClose);

    sessionBox = new QComboBox(this);
    sessionBox->setObjectName("session");
    // The map is ordered by number, so sessions are listed ascending; each item's data is the
    // number, and its text adds the name when there is one, e.g. 3 named Lab shows "3  Lab".
    const QMap<int, QString> sessions = database::knownSessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it)
        sessionBox->addItem(it.value().isEmpty() ? QString::number(it.key())
                                                 : QString("%1  %2").arg(it.key()).arg(it.value()),
                            it.key());
    // The active session is picked when listed, otherwise the last and highest-numbered one; with
    // an empty box the index is -1 and nothing is selected.
    const int active = sessionBox->findData(currentSessionID);
    sessionBox->setCurrentIndex(active >= 0 ? active : sessionBox->count() - 1);

    byQuestion = new QRadioButton("By question: votes and percent per choice", this);
    byQuestion->setObjectName("byQuestion");
    byQuestion->setChecked(true);
    byParticipant = new QRadioButton("By participant: every vote with the handset's attendant", this);
    byParticipant->setObjectName("byParticipant");
    byGrades = new QRadioButton("Grades: each person's score", this);
    byGrades->setObjectName("byGrades");
    byAttendance = new QRadioButton("Attendance: who was present", this);
    byAttendance->setObjectName("byAttendance");
    formatBox = new QComboBox(this);
    formatBox->setObjectName("format");
    formatBox->addItem("Generic score sheet", int(exportcsv::Format::Generic));
    formatBox->addItem("Moodle import", int(exportcsv::Format::Moodle));
    formatBox->addItem("Canvas gradebook import", int(exportcsv::Format::Canvas));
    // Starts disabled because byQuestion is checked; leaving grades or attendance also emits that
    // button's toggled(false), so these two connections see every change of kind.
    formatBox->setEnabled(false);
    auto followKind = [this] { formatBox->setEnabled(byGrades->isChecked() || byAttendance->isChecked()); };
    connect(byGrades, &QRadioButton::toggled, this, followKind);
    connect(byAttendance, &QRadioButton::toggled, this, followKind);

    outcome = new QLabel(this);
    outcome->setObjectName("outcome");
    outcome->setWordWrap(true);
    // Selectable so a file path or an error can be copied.
    outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    exportButton = buttons->addButton("Export...", QDialogButtonBox::ActionRole);
    exportButton->setObjectName("exportButton");
    // An empty store has nothing to export, so the button starts disabled.
    exportButton->setEnabled(sessionBox->count() > 0);
    connect(exportButton, &QPushButton::clicked, this, &exportResults::chooseFile);
    // Close goes through close(), which with WA_DeleteOnClose also deletes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto *form = new QFormLayout;
    form->addRow("Session", sessionBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(byQuestion);
    layout->addWidget(byParticipant);
    layout->addWidget(byGrades);
    layout->addWidget(byAttendance);
    auto *formatForm = new QFormLayout;
    formatForm->addRow("Format", formatBox);
    layout->addLayout(formatForm);
    progress = new QProgressBar(this);
    progress->setObjectName("progress");
    progress->setRange(0, 100);
    progress->hide();
    layout->addWidget(progress);
    layout->addWidget(outcome);
    layout->addStretch();
    layout->addWidget(buttons);
    if (sessionBox->count() == 0)
        outcome->setText("The store holds no session yet.");
}

// Item data in box order, which is ascending session number.
QList<int> exportResults::sessions() const
{
    QList<int> numbers;
    for (int i = 0; i < sessionBox->count(); ++i)
        numbers << sessionBox->itemData(i).toInt();
    return numbers;
}

void exportResults::chooseFile()
{
    // Proposed name from session and kind, e.g. session 4 by participant gives
    // "session-4-by-participant.csv" in the home directory.
    const QString name = QString("session-%1-by-%2.csv")
                             .arg(sessionBox->currentData().toInt())
                             .arg(byQuestion->isChecked()      ? "question"
                                  : byParticipant->isChecked() ? "participant"
                                  : byGrades->isChecked()      ? "grades"
                                                               : "attendance");
    auto *dialog = new QFileDialog(this, "Export results", QDir::homePath() + "/" + name, "CSV files (*.csv)");
    dialog->setObjectName("exportFile");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix("csv");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &exportResults::exportTo);
    // open() shows the dialog window-modal and returns at once; a chosen file reaches exportTo
    // through fileSelected, and the dialog deletes itself when closed.
    dialog->open();
}

bool exportResults::exportTo(const QString &file)
{
    // Refuses when there is no session or an export has not reported back yet; running is cleared
    // only in showOutcome.
    if (sessionBox->count() == 0 || running)
        return false;
    const int session = sessionBox->currentData().toInt();
    const exportcsv::Kind kind = byQuestion->isChecked()      ? exportcsv::Kind::ByQuestion
                                 : byParticipant->isChecked() ? exportcsv::Kind::ByParticipant
                                 : byGrades->isChecked()      ? exportcsv::Kind::Grades
                                                              : exportcsv::Kind::Attendance;
    // The format is read for every kind, even while its box is disabled.
    const exportcsv::Format format = exportcsv::Format(formatBox->currentData().toInt());
    // Presses waiting in memory belong in the export too.
    if (voteStore)
        voteStore->flushVotes();
    // The path is taken here on the main thread; the lambda below captures it and every other
    // choice by value, so the worker touches no widget.
    const QString store = database::storeFile();
    auto *job = new ExportJob;
    connect(job, &ExportJob::progressed, this, &exportResults::showProgress);
    connect(job, &ExportJob::done, this, &exportResults::showOutcome);
    QThread *thread = QThread::create([job, store, session, kind, format, file] {
        QString error;
        qint64 rows = 0;
        // Starts at -1 so the first report, even 0, is sent.
        int shown = -1;
        const bool done = exportcsv::writeFromFile(store, session, kind, file, error, &rows, format, [job, &shown](int percent) {
            if (percent != shown)
                emit job->progressed(shown = percent);
        });
        // The connection to showOutcome is queued, because job and dialog live on the main thread
        // while this runs on the worker.
        emit job->done(done, done ? QString("Session %1: %2 rows written to %3.")
                                        .arg(session)
                                        .arg(rows)
                                        .arg(QDir::toNativeSeparators(file))
                                  : "Nothing was written: " + error + ".");
    });
    // Job and thread are both deleted once the thread finishes; the job's deleteLater runs in the
    // main thread's event loop, where the job lives.
    connect(thread, &QThread::finished, job, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The worker's signals are queued, so they are handled only after this state is set and
    // control returns to the event loop.
    running = true;
    exportButton->setEnabled(false);
    progress->setValue(0);
    progress->show();
    // Clears the red left by an earlier failure.
    outcome->setStyleSheet(QString());
    outcome->setText(QString("Exporting session %1...").arg(session));
    thread->start();
    return true;
}

void exportResults::showProgress(int percent)
{
    progress->setValue(percent);
}

void exportResults::showOutcome(bool done, const QString &text)
{
    // Ends the running state, so exportTo accepts the next file.
    running = false;
    exportButton->setEnabled(true);
    progress->hide();
    outcome->setStyleSheet(done ? QString() : QString("color: #b00000;"));
    outcome->setText(text);
    emit finished(done);
}

#include "exportresults.moc"

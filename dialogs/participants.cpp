/*
 * Shows the active session's people in a sortable table with handset, presence, answered count and
 * score, and edits the session's flags, points, answer keys, handset bindings and loans, roster
 * imports and handset merges. Each edit calls a participants:: or grades:: function, reports
 * through say, then calls refresh, which rereads everything through consoleReads and rebuilds
 * table and form. Store updates come in through scheduleRefresh and are gathered by a one-second
 * single-shot timer. While refresh loads stored values into the form, showingSettings keeps the
 * form's change handlers from writing them back.
 */
#include "dialogs/participants.h"
#include "ui_participants.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "app/state.h"
#include "net/syncdata.h"
#include "store/database.h"
#include "store/participants.h"
#include "store/reads.h"

namespace {

// Column indices used by every setItem and item call on participantsTable.
enum Column { IdColumn, FirstColumn, LastColumn, EmailColumn, HandsetColumn, PresentColumn, AnsweredColumn, ScoreColumn };

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // The tooltip shows text that the column cuts off.
    item->setToolTip(text);
    return item;
}

// Sorts by number, not by text, in the handset column.
QTableWidgetItem *numberCell(int value, const QString &text)
{
    auto *item = new QTableWidgetItem;
    // An empty text leaves the cell empty; otherwise the int is the display value, so the column
    // compares numbers, e.g. 9 before 12.
    item->setData(Qt::DisplayRole, text.isEmpty() ? QVariant(QString()) : QVariant(value));
    // When the text is more than the bare number, e.g. handset 12 lent shows "12 (this session)",
    // the string replaces the number.
    if (!text.isEmpty() && text != QString::number(value))
        item->setData(Qt::DisplayRole, text);
    return item;
}

} // namespace

participantsWindow::participantsWindow(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::participantsWindow)
    , refreshTimer(new QTimer(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    ui->participantsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->participantsTable->horizontalHeader()->setStretchLastSection(true);
    ui->participantsTable->verticalHeader()->hide();

    // Single-shot, and started by scheduleRefresh only when idle, so a burst of store updates
    // gives one refresh a second later.
    refreshTimer->setSingleShot(true);
    // Reading every person's votes costs more than a chart: a second between refreshes.
    refreshTimer->setInterval(1000);
    connect(refreshTimer, &QTimer::timeout, this, &participantsWindow::refresh);
    connect(ui->refreshButton, &QPushButton::clicked, this, &participantsWindow::refresh);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->importButton, &QPushButton::clicked, this, &participantsWindow::chooseRosterFile);
    connect(ui->assignButton, &QPushButton::clicked, this, [this] { assign(false); });
    connect(ui->lendButton, &QPushButton::clicked, this, [this] { assign(true); });
    connect(ui->mergeButton, &QPushButton::clicked, this, &participantsWindow::askMerge);
    // Assigning or lending needs a selected row; the spin box is preloaded with that row's raw
    // handset number from Qt::UserRole, 0 when it has none.
    connect(ui->participantsTable, &QTableWidget::itemSelectionChanged, this, [this] {
        const QList<QTableWidgetItem *> chosen = ui->participantsTable->selectedItems();
        ui->assignButton->setEnabled(!chosen.isEmpty());
        ui->lendButton->setEnabled(!chosen.isEmpty());
        if (!chosen.isEmpty())
            ui->handsetSpin->setValue(
                ui->participantsTable->item(chosen.first()->row(), HandsetColumn)->data(Qt::UserRole).toInt());
    });
    // Rereads the stored settings so that only the two flags change and the stored points stay as
    // they are.
    auto saveFlags = [this] {
        if (showingSettings)
            return;
        participants::SessionSettings settings;
        QString error;
        consoleReads::sessionSettings(shownSession, settings, error);
        settings.anonymous = ui->anonymousCheck->isChecked();
        settings.showNames = ui->showNamesCheck->isChecked();
        const participants::Outcome saved = participants::saveSessionSettings(shownSession, settings);
        // E.g. "Session 2 is not anonymous, names shown on the who-voted panel."
        say(saved.ok() ? QString("Session %1 is %2%3.")
                           .arg(shownSession)
                           .arg(settings.anonymous ? "anonymous" : "not anonymous")
                           .arg(!settings.anonymous && settings.showNames ? ", names shown on the who-voted panel" : "")
                     : "Not saved: " + saved.reason(),
            saved.ok());
        // Showing names is offered only for sessions that are not anonymous.
        ui->showNamesCheck->setEnabled(!settings.anonymous);
    };
    connect(ui->anonymousCheck, &QCheckBox::toggled, this, saveFlags);
    connect(ui->showNamesCheck, &QCheckBox::toggled, this, saveFlags);
    connect(ui->setKeyButton, &QPushButton::clicked, this, &participantsWindow::setKey);
    connect(ui->keyEdit, &QLineEdit::returnPressed, this, &participantsWindow::setKey);
    // The answer field follows the chosen question, showing its stored key text kept in
    // Qt::UserRole + 1, or nothing.
    connect(ui->keyQuestionBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        ui->keyEdit->setText(ui->keyQuestionBox->currentData(Qt::UserRole + 1).toString());
    });
    auto savePoints = [this] {
        if (showingSettings)
            return;
        participants::SessionSettings settings;
        QString error;
        consoleReads::sessionSettings(shownSession, settings, error);
        settings.pointsCorrect = ui->pointsCorrectSpin->value();
        settings.pointsAnswered = ui->pointsAnsweredSpin->value();
        const participants::Outcome saved = participants::saveSessionSettings(shownSession, settings);
        if (!saved.ok())
            say("Points not saved: " + saved.reason(), false);
        // Scores depend on the points, so the table is reread.
        refresh();
    };
    connect(ui->pointsCorrectSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, savePoints);
    connect(ui->pointsAnsweredSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, savePoints);
    // The download buttons are wired only when a sync agent exists.
    if (syncAgent) {
        // The session is read when the button is clicked, not when the window opened.
        connect(ui->downloadAttendantsButton, &QPushButton::clicked, syncAgent,
                [] { syncAgent->syncAttendants(currentSessionID); });
        connect(ui->downloadHandsetsButton, &QPushButton::clicked, syncAgent, &syncData::syncRemotes);
        connect(syncAgent, &syncData::downloadFinished, this, [this](const QString &what, bool ok) {
            // downloadFinished reports other downloads too; only these two are reported and
            // refresh the window.
            if (what != "syncAttendants" && what != "syncRemotes")
                return;
            say(QString("%1: %2").arg(what == "syncAttendants" ? "Attendants" : "Handsets",
                                      ok ? "downloaded." : "nothing stored (see the log)."),
                ok);
            refresh();
        });
    }
    if (voteStore)
        connect(voteStore, &database::updateDemonstrativePanels, this, &participantsWindow::scheduleRefresh);
    refresh();
}

participantsWindow::~participantsWindow()
{
    delete ui;
}

participantsWindow *participantsWindow::showFor(QWidget *parent)
{
    // parent must not be null; only its direct children are searched, and an open window is reread
    // and raised instead of a second one being made.
    for (QObject *child : parent->children())
        if (auto *open = qobject_cast<participantsWindow *>(child)) {
            open->refresh();
            open->raise();
            open->activateWindow();
            return open;
        }
    auto *window = new participantsWindow(parent);
    window->show();
    return window;
}

void participantsWindow::scheduleRefresh()
{
    if (!refreshTimer->isActive())
        refreshTimer->start();
}

void participantsWindow::refresh()
{
    // setKey, assign, merge and the settings handlers work on shownSession, the session this
    // refresh read, not on whatever became active since.
    shownSession = currentSessionID;
    grades::Sheet sheet;
    QString error;
    QTableWidget *table = ui->participantsTable;
    // The selection is kept by person id, since rows are rebuilt and may end up in another order.
    const QString selected = selectedId();
    // With sorting on, the table would re-sort after each setItem and rows would move under the
    // row index being filled.
    table->setSortingEnabled(false);
    table->setRowCount(0);
    // On a failed read the table stays empty and the form keeps its last values.
    if (!consoleReads::gradeSheet(shownSession, sheet, error)) {
        table->setSortingEnabled(true);
        say("The vote store cannot be read: " + error, false);
        return;
    }
    const participants::Roster &roster = sheet.roster;
    int present = 0;
    table->setRowCount(roster.people.size());
    for (int row = 0; row < roster.people.size(); ++row) {
        const participants::Person &person = roster.people.at(row);
        table->setItem(row, IdColumn, cell(person.id));
        table->setItem(row, FirstColumn, cell(person.firstName));
        table->setItem(row, LastColumn, cell(person.lastName));
        table->setItem(row, EmailColumn, cell(person.email));
        // Handset text: empty for 0, e.g. "12 (this session)" for a loan, else the bare number.
        QTableWidgetItem *handset = numberCell(person.handset, person.handset == 0 ? QString()
                                                               : person.lent ? QString("%1 (this session)").arg(person.handset)
                                                                             : QString::number(person.handset));
        // The raw number for the selection handler, whatever the text shows.
        handset->setData(Qt::UserRole, person.handset);
        table->setItem(row, HandsetColumn, handset);
        table->setItem(row, PresentColumn, cell(person.present ? "present" : "not yet voted"));
        // E.g. "3 of 5": questions answered out of the session's questions.
        table->setItem(row, AnsweredColumn, cell(QString("%1 of %2").arg(person.answered).arg(roster.questions)));
        if (person.present)
            ++present;
    }
    // Scores by person id; a person without a line gets 0 from QHash::value.
    QHash<QString, double> scores;
    for (const grades::Line &line : qAsConst(sheet.lines))
        scores.insert(line.person.id, line.score);
    for (int row = 0; row < table->rowCount(); ++row) {
        auto *score = new QTableWidgetItem;
        // A double as display value, so the column sorts numerically.
        score->setData(Qt::DisplayRole, scores.value(table->item(row, IdColumn)->text()));
        table->setItem(row, ScoreColumn, score);
    }
    // Turning sorting back on reorders the rows, so the old selection is looked up by id only
    // afterwards.
    table->setSortingEnabled(true);
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, IdColumn)->text() == selected)
            table->selectRow(row);
    ui->assignButton->setEnabled(!table->selectedItems().isEmpty());
    ui->lendButton->setEnabled(!table->selectedItems().isEmpty());

    ui->summaryLabel->setText(QString("Session %1: %2 of %3 present, %4 questions")
                                  .arg(shownSession)
                                  .arg(present)
                                  .arg(roster.people.size())
                                  .arg(roster.questions));
    QStringList loose;
    for (int handset : qAsConst(roster.unassigned))
        loose << QString::number(handset);
    ui->unassignedLabel->setText(loose.isEmpty() ? QString()
                                                 : "Handsets that voted but belong to nobody: " + loose.join(", "));

    const participants::SessionSettings &settings = sheet.settings;
    // setChecked and setValue emit the signals that save settings; without this flag they would
    // write the stored values back, and the points handler would call refresh from inside refresh.
    showingSettings = true;
    ui->anonymousCheck->setChecked(settings.anonymous);
    ui->showNamesCheck->setChecked(settings.showNames);
    ui->showNamesCheck->setEnabled(!settings.anonymous);
    ui->pointsCorrectSpin->setValue(settings.pointsCorrect);
    ui->pointsAnsweredSpin->setValue(settings.pointsAnswered);
    // The question list keeps its choice unless the session's questions changed.
    const int chosen = ui->keyQuestionBox->currentData().toInt();
    QVector<results::Question> questions;
    QHash<int, grades::Key> keys;
    consoleReads::questions(shownSession, questions, error);
    consoleReads::answerKeys(shownSession, keys, error);
    ui->keyQuestionBox->clear();
    for (const results::Question &question : qAsConst(questions)) {
        // Questions with a negative mode get no answer key.
        if (question.mode < 0)
            continue;
        // Text such as "7: " and the first 40 characters of the question, the full text as tooltip
        // and the question id as item data.
        ui->keyQuestionBox->addItem(QString("%1: %2").arg(question.id).arg(question.text.left(40)), question.id);
        const int index = ui->keyQuestionBox->count() - 1;
        ui->keyQuestionBox->setItemData(index, question.text, Qt::ToolTipRole);
        // Qt::UserRole + 1 holds the stored key as text for that question's mode, empty when it
        // has none.
        ui->keyQuestionBox->setItemData(
            index, keys.contains(question.id) ? grades::keyText(keys.value(question.id), question.mode) : QString(),
            Qt::UserRole + 1);
    }
    const int again = ui->keyQuestionBox->findData(chosen);
    // Falls back to the first question when the one chosen before is gone.
    ui->keyQuestionBox->setCurrentIndex(again >= 0 ? again : 0);
    ui->keyEdit->setText(ui->keyQuestionBox->currentData(Qt::UserRole + 1).toString());
    ui->setKeyButton->setEnabled(ui->keyQuestionBox->count() > 0);
    showingSettings = false;
}

void participantsWindow::setKey()
{
    if (ui->keyQuestionBox->count() == 0)
        return;
    const int question = ui->keyQuestionBox->currentData().toInt();
    // The key goes to grades::setKey as typed; the message trims it, and an empty key reports that
    // the question has no correct answer now.
    const participants::Outcome outcome = grades::setKey(shownSession, question, ui->keyEdit->text());
    say(outcome.ok() ? (ui->keyEdit->text().trimmed().isEmpty()
                          ? QString("Question %1 has no correct answer now.").arg(question)
                          : QString("Question %1: correct answer %2.").arg(question).arg(ui->keyEdit->text().trimmed()))
                   : "Not set: " + outcome.reason(),
        outcome.ok());
    // Rereads keys and scores.
    refresh();
}

QString participantsWindow::selectedId() const
{
    const QList<QTableWidgetItem *> chosen = ui->participantsTable->selectedItems();
    // The first selected cell gives the row; empty when nothing is selected.
    if (chosen.isEmpty())
        return QString();
    return ui->participantsTable->item(chosen.first()->row(), IdColumn)->text();
}

void participantsWindow::say(const QString &text, bool ok)
{
    ui->outcomeLabel->setStyleSheet(ok ? QString() : QString("color: #b00000;"));
    ui->outcomeLabel->setText(text);
}

void participantsWindow::chooseRosterFile()
{
    auto *dialog = new QFileDialog(this, "Import roster", QDir::homePath(), "CSV files (*.csv);;All files (*)");
    dialog->setObjectName("rosterFile");
    // Only an existing file can be picked; open() returns at once and the choice reaches
    // importRoster through fileSelected.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &participantsWindow::importRoster);
    dialog->open();
}

bool participantsWindow::importRoster(const QString &file)
{
    int added = 0;
    // The roster goes into currentSessionID, which can differ from the session shown until the
    // refresh below.
    const participants::Outcome outcome = participants::importRosterFile(file, currentSessionID, &added);
    say(outcome.ok() ? QString("%1 participants imported into session %2.").arg(added).arg(currentSessionID)
                   : "Nothing imported: " + outcome.reason(),
        outcome.ok());
    refresh();
    return outcome.ok();
}

void participantsWindow::assign(bool lend)
{
    const QString id = selectedId();
    if (id.isEmpty())
        return;
    const int handset = ui->handsetSpin->value();
    // A loan is tied to the shown session; assignHandset gets no session and binds the handset to
    // the person alone. Handset 0 clears either, as the messages below say.
    const participants::Outcome outcome =
        lend ? participants::lendHandset(shownSession, id, handset) : participants::assignHandset(id, handset);
    QString done;
    if (handset == 0)
        done = lend ? QString("%1 has no loaner in session %2 now.").arg(id).arg(shownSession)
                    : QString("%1 has no handset of their own now.").arg(id);
    else
        done = lend ? QString("Handset %1 is lent to %2 in session %3.").arg(handset).arg(id).arg(shownSession)
                    : QString("Handset %1 belongs to %2.").arg(handset).arg(id);
    say(outcome.ok() ? done : "Not changed: " + outcome.reason(), outcome.ok());
    refresh();
}

void participantsWindow::askMerge()
{
    const int from = ui->mergeFromSpin->value();
    const int into = ui->mergeIntoSpin->value();
    if (from < 1 || into < 1 || from == into) {
        say("Give two different handset numbers to merge.", false);
        return;
    }
    // The session is fixed when the question is asked, since the answer may come much later.
    const int session = shownSession;
    auto *box = new QMessageBox(QMessageBox::Question, "Merge handsets",
                                QString("Move the votes of handset %1 onto handset %2 in session %3?\n"
                                        "Where both answered a question, the later vote stays.")
                                    .arg(from)
                                    .arg(into)
                                    .arg(session),
                                QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter alone never merges.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, from, into, session](int) {
        // Any way of closing the box other than Yes merges nothing.
        if (box->clickedButton() != box->button(QMessageBox::Yes))
            return;
        // The question named this session; once another one is active, the merge would not match
        // what was confirmed.
        if (session != currentSessionID) {
            say("Another session became active meanwhile; nothing merged.", false);
            refresh();
            return;
        }
        merge(from, into);
    });
    box->open();
}

void participantsWindow::merge(int from, int into)
{
    // Presses still queued must be in the file, or they would land on the old handset afterwards.
    if (voteStore)
        voteStore->flushVotes();
    const participants::Outcome outcome = participants::mergeHandsets(shownSession, from, into);
    say(outcome.ok() ? QString("The votes of handset %1 are now handset %2's.").arg(from).arg(into)
                   : "Nothing merged: " + outcome.reason(),
        outcome.ok());
    refresh();
}

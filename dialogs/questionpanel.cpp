/*
 * A dialog for editing the questions and choices of the shown session: two tables, each backed by
 * a QStandardItemModel, and a form for the selected question and choice. Selecting a row loads it
 * into the form. When the form has unsaved edits, the switch is held back and a queued
 * switchAfterAsking asks about them first. Each write goes through stored() and is followed by a
 * table refresh and a new baseline (savedQuestion, savedChoice), against which unsaved() compares
 * the form. The refreshing flag mutes the selection handlers while tables are rebuilt or rows are
 * marked from code. Every write first checks sessionUnchanged(). CSV imports are read on a worker
 * thread and stored on the main thread.
 */
#include "dialogs/questionpanel.h"
#include "ui_questionpanel.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>

#include "app/activation.h"
#include "app/state.h"
#include "dialogs/boxtext.h"
#include "store/database.h"
#include "store/questionset.h"

#include <memory>

namespace {

QString number(int value)
{
    return QString::number(value);
}

// The value a cell stands for (its number, mode or seconds), kept apart from the text shown.
constexpr int valueRole = Qt::UserRole;

// Makes a read-only cell. Its valueRole holds the given value, or the text itself when none is
// given. Lookups (rowWithValue, cellValue) read that role, so the shown text, such as a mode name
// or a count-down like "2:30", may differ from the value found.
QStandardItem *cell(const QString &text, const QVariant &value = QVariant())
{
    auto *item = new QStandardItem(text);
    item->setData(value.isValid() ? value : QVariant(text), valueRole);
    item->setEditable(false);
    return item;
}

// Reads valueRole from another column of the same row. A cell holding text that is not a number,
// such as a title, gives 0.
int cellValue(const QModelIndex &index, int column)
{
    return index.sibling(index.row(), column).data(valueRole).toInt();
}

// Linear search on column 0 for the first row whose value matches. It returns -1 when none does,
// which the callers take as "not listed".
int rowWithValue(const QStandardItemModel *model, int value)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(valueRole).toInt() == value)
            return row;
    return -1;
}

// Bolds every cell of the row and puts the icon and tooltip on the first cell, so the list must
// hold at least one cell.
void markActive(const QList<QStandardItem *> &cells, const QIcon &icon)
{
    for (QStandardItem *item : cells) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    cells.first()->setIcon(icon);
    cells.first()->setToolTip(QObject::tr("the active question"));
}

// Gives a table its model and its select-only behaviour. The selection model the constructor
// connects to only exists after this setModel.
void setupTable(QTableView *view, QStandardItemModel *model, QObject *filter)
{
    view->setModel(model);
    // The tables only show and select; the texts are edited in the fields above them.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->verticalHeader()->hide();
    // Tab leaves the table for the next field instead of walking its cells.
    view->setTabKeyNavigation(false);
    // The panel sees the table's key presses first: eventFilter turns Enter and Delete into
    // activation and deletion.
    view->installEventFilter(filter);
}

// Every column as wide as its content, except the title, which takes the rest and is cut short.
void fitColumns(QTableView *view)
{
    // Column 1 (the title) stretches; every other column fits its content. This runs after each
    // rebuild, since clear() drops the section settings along with the columns.
    QHeaderView *header = view->horizontalHeader();
    for (int column = 0; column < view->model()->columnCount(); ++column)
        header->setSectionResizeMode(column, column == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
}

// From Open until the receivers have stopped, the question being polled keeps its number and rows.
bool beingVotedOn(int session, int question)
{
    // All four must hold: a poll is running, a question is selected, and both the session and the
    // question number are the active ones.
    return pollInProgress && questionIsSelected && session == currentSessionID && question == currentQuestionID;
}

} // namespace

questionPanel::questionPanel(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::questionPanel)
    , questionsModel(new QStandardItemModel(1, 3, this))
    , choicesModel(new QStandardItemModel(1, 3, this))
{
    ui->setupUi(this);
    // Enter belongs to the tables (activation), never to whichever button Qt would make the default.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    // Wide ranges: a value out of bounds is refused with a message, not clamped or reverted.
    ui->minValue->setRange(-1000000, 1000000);
    ui->maxValue->setRange(-1000000, 1000000);
    // A count-down problem disappears as soon as the field is typed in, like the other problem
    // labels.
    connect(ui->questionLength, &QLineEdit::textEdited, ui->lengthProblem, &QWidget::hide);
    // Must run before anything calls inputsValid or showFormProblem, which use formProblem
    // unchecked.
    addFormProblemLabel();
    // Added in code rather than in the form, just after the add-question button. It stays disabled
    // until updateButtons finds a listed question.
    copyButton = new QPushButton(tr("Copy as a new question"), this);
    copyButton->setObjectName("copyQuestion");
    copyButton->setToolTip(tr("A new question with the form's fields and this question's choices, without its votes"));
    copyButton->setEnabled(false);
    ui->horizontalLayout_2->insertWidget(ui->horizontalLayout_2->indexOf(ui->commandLinkButton) + 1, copyButton);
    connect(copyButton, &QPushButton::clicked, this, &questionPanel::copyQuestion);
    // Emitted from the import's finished handler. Each outcome message is opened from here, apart
    // from the reading itself.
    connect(this, &questionPanel::questionSetImported, this, &questionPanel::showImportOutcome);
    ui->verticalLayout_2->setStretch(1, 1);
    // Room for several rows at any font size: with a larger font the window grows instead.
    for (QTableView *view : {ui->questionsTable, ui->choicesTable})
        view->setMinimumHeight(fontMetrics().height() * 10);
    ui->horizontalLayout_4->setColumnStretch(1, 3);
    ui->horizontalLayout_4->setColumnStretch(2, 2);

    // setupTable comes before the loop below: the selection models only exist once the models are
    // set.
    setupTable(ui->choicesTable, choicesModel, this);
    setupTable(ui->questionsTable, questionsModel, this);
    // The arrow keys select, and so load, as a click does. A row made current without being
    // selected (a mouse press, or the table gaining the focus) is selected too, so that the
    // highlighted row is always the one loaded.
    for (QTableView *view : {ui->questionsTable, ui->choicesTable}) {
        // A later setModel on either table would replace this selection model and drop both
        // connections.
        QItemSelectionModel *selection = view->selectionModel();
        connect(selection, &QItemSelectionModel::currentRowChanged, this,
                [this, selection](const QModelIndex &current) {
                    // Skipped while refreshing, so rows marked from code are not selected a second
                    // time and load nothing.
                    if (!refreshing && current.isValid() && !selection->isRowSelected(current.row(), QModelIndex()))
                        selection->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                });
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this, view, selection] {
            const QModelIndexList rows = selection->selectedRows();
            // A cleared selection or an empty table reaches here with no rows and is ignored. Only
            // a single selected row loads, through choose().
            if (refreshing || rows.size() != 1)
                return;
            choose(view, cellValue(rows.first(), 0));
        });
    }
    // Fills both tables, sets the window title and takes the empty form as the baseline for
    // unsaved edits.
    showSession();
    ui->questionTitle->setFocus();
}

questionPanel::~questionPanel()
{
    delete ui;
}

void questionPanel::showSession()
{
    // The editor keeps its own session number. Every later write compares it with currentSessionID
    // through sessionUnchanged().
    shownSession = currentSessionID;
    setWindowTitle(currentSessionTitle);
    selectedQuestionID = -1;
    selectedChoiceNo = 0;
    ui->choiceno->clear();
    refreshQuestions();
    // Whatever the form still shows becomes the baseline, so text left over from another session
    // is not counted as an unsaved edit.
    keepFormAsSaved();
}

bool questionPanel::sessionUnchanged()
{
    // When it returns false, the editor already shows the new active session, and each caller
    // drops its write.
    if (currentSessionID == shownSession)
        return true;
    showSession();
    QMessageBox::information(this, tr("Session changed"),
                             tr("Session %1 became the active session meanwhile. Nothing was saved; the editor "
                                "now shows the questions of session %1.")
                                 .arg(currentSessionID));
    return false;
}

void questionPanel::changeEvent(QEvent *event)
{
    // Only a gain of activation can reload the session here, and only when there are no edits to
    // lose.
    QDialog::changeEvent(event);
    // With edits unsaved the editor stays as it is: their save meets the session change and says so.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && currentSessionID != shownSession &&
        unsaved(true).what.isEmpty())
        showSession();
}

void questionPanel::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Opened again after being hidden: the store may have changed meanwhile.
    if (currentSessionID != shownSession)
        showSession();
    else
        refreshQuestions();
}

bool questionPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses are handled; every other event goes to QDialog as usual.
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (watched == ui->questionsTable) {
        // Enter activates the current row even when no row is selected, because activate() works
        // from the row index.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ui->questionsTable->currentIndex().isValid()) {
            activate(ui->questionsTable->currentIndex().row());
            return true;
        }
        // Delete only acts when the delete button is enabled, so the key meets the same conditions
        // as a click. Returning true keeps the table from also handling the key.
        if (key == Qt::Key_Delete && ui->delete_2->isEnabled()) {
            on_delete_2_clicked();
            return true;
        }
    } else if (watched == ui->choicesTable && key == Qt::Key_Delete && ui->deleteChoice->isEnabled()) {
        on_deleteChoice_clicked();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void questionPanel::refreshQuestions()
{
    // refreshing stays set while the model is rebuilt. clear() and appendRow fire selection
    // signals that would otherwise load a row or ask about edits.
    refreshing = true;
    questionsModel->clear();
    // Five columns. Column 0 holds the number, 2 the mode, 3 the choice count and 4 the count-down
    // seconds; activate() reads columns 2 and 3 by value.
    questionsModel->setHorizontalHeaderLabels({tr("#no"), tr("title"), tr("Mode"), tr("#options"), tr("#length")});

    QVector<database::QuestionSummary> questions;
    // If the listing fails, the table stays empty, and the lookup below then drops the selected
    // question.
    if (database::listQuestions(shownSession, questions)) {
        const QIcon activeIcon = style()->standardIcon(QStyle::SP_MediaPlay);
        for (const database::QuestionSummary &q : qAsConst(questions)) {
            const int n = q.id;
            const QString title = q.text;
            const int mode = q.mode;
            const int seconds = q.validityTime;
            // Each cell keeps a value apart from its text. For example, a 150-second question
            // stores 150 behind countDownText(150), and a choice count "3" stores 3.
            const QList<QStandardItem *> cells{cell(number(n), n), cell(title), cell(questionSet::modeName(mode), mode),
                                               cell(q.choices, q.choices.toInt()),
                                               cell(questionSet::countDownText(seconds), seconds)};
            cells.at(1)->setToolTip(title);
            // The play icon marks the active question only while this editor shows the active
            // session.
            if (questionIsSelected && shownSession == currentSessionID && n == currentQuestionID)
                markActive(cells, activeIcon);
            questionsModel->appendRow(cells);
        }
    }
    fitColumns(ui->questionsTable);
    // The selection is found again by its number, not by its row, since moves, adds and deletes
    // shift the rows. If the question is gone, selectedQuestionID becomes -1 and the choices table
    // comes out empty.
    const int row = rowOfQuestion(selectedQuestionID);
    if (row >= 0)
        markCurrent(ui->questionsTable, row);
    else
        selectedQuestionID = -1;
    refreshing = false;
    // Every question refresh also rebuilds the choices and re-enables the buttons.
    refreshChoices();
}

void questionPanel::refreshChoices()
{
    refreshing = true;
    choicesModel->clear();
    choicesModel->setHorizontalHeaderLabels({tr("choice"), tr("title"), tr("#votes")});

    QVector<database::ChoiceSummary> choices;
    // With no question selected (-1), or a failed listing, the choices table keeps only its
    // headers.
    if (selectedQuestionID >= 0 && database::listChoices(shownSession, selectedQuestionID, choices)) {
        for (const database::ChoiceSummary &choice : qAsConst(choices)) {
            // No votes shows as an empty cell, as it always has.
            const QList<QStandardItem *> cells{cell(number(choice.number), choice.number), cell(choice.text),
                                               cell(choice.votes ? QString::number(choice.votes) : QString())};
            cells.at(1)->setToolTip(choice.text);
            choicesModel->appendRow(cells);
        }
    }
    fitColumns(ui->choicesTable);
    // Choice 0 means no choice: rowOfChoice gives -1 for it, and the label is cleared to match.
    const int row = rowOfChoice(selectedChoiceNo);
    if (row >= 0) {
        markCurrent(ui->choicesTable, row);
    } else {
        selectedChoiceNo = 0;
        ui->choiceno->clear();
    }
    refreshing = false;
    // Buttons are set last, after both tables hold their final rows.
    updateButtons();
}

int questionPanel::rowOfQuestion(int n) const
{
    // Negative numbers never match a row, so -1 always stands for "no question".
    return n < 0 ? -1 : rowWithValue(questionsModel, n);
}

int questionPanel::rowOfChoice(int n) const
{
    // Choice numbers start at 1; 0 and below always give -1.
    return n < 1 ? -1 : rowWithValue(choicesModel, n);
}

void questionPanel::markCurrent(QTableView *view, int row)
{
    // Saves and restores the flag rather than clearing it, so a call made during a refresh leaves
    // the flag set for the rest of that refresh.
    const bool was = refreshing;
    refreshing = true;
    // Selecting the row from code loads nothing, because the selection handlers return early while
    // refreshing.
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    refreshing = was;
}

void questionPanel::updateButtons()
{
    // Every button depends on the selected question still being listed, not just on
    // selectedQuestionID being set.
    const bool question = rowOfQuestion(selectedQuestionID) >= 0;
    ui->edit->setEnabled(question);
    ui->delete_2->setEnabled(question);
    if (copyButton)
        copyButton->setEnabled(question);
    ui->addnewChoice->setEnabled(question);
    // Up swaps with the next higher number. For example, with question 4 selected, Up needs 5
    // listed, and move(1) exchanges 4 and 5. Down needs 3.
    ui->goUp->setEnabled(question && rowOfQuestion(selectedQuestionID + 1) >= 0);
    ui->goDown->setEnabled(question && rowOfQuestion(selectedQuestionID - 1) >= 0);
    // Choice buttons need both a listed question and a listed choice; adding a choice needs only
    // the question.
    const bool choice = question && rowOfChoice(selectedChoiceNo) >= 0;
    ui->saveChoice->setEnabled(choice);
    ui->deleteChoice->setEnabled(choice);
}

void questionPanel::addFormProblemLabel()
{
    // A single red label for text problems in the form, placed second in verticalLayout_3. It
    // hides again when either text field is typed in.
    formProblem = new QLabel(this);
    formProblem->setObjectName("formProblem");
    formProblem->setStyleSheet("color:#b00000");
    formProblem->setWordWrap(true);
    formProblem->hide();
    ui->verticalLayout_3->insertWidget(1, formProblem);
    // One character over the limit gets through, so that a longer paste is refused, never cut.
    for (QLineEdit *edit : {ui->questionTitle, ui->choiceText}) {
        edit->setMaxLength(questionSet::longestText + 1);
        connect(edit, &QLineEdit::textEdited, formProblem, &QWidget::hide);
    }
}

bool questionPanel::showFormProblem(const QString &problem, QWidget *focus)
{
    // Returns false so that callers can write valid = showFormProblem(...). A null focus leaves
    // the focus where it is.
    formProblem->setText(problem);
    formProblem->show();
    if (focus)
        focus->setFocus();
    return false;
}

bool questionPanel::inputsValid()
{
    bool valid = true;
    // The title is checked before the choice text, and only the first text problem is shown, since
    // both share one label. The count-down and the limits have labels of their own and are checked
    // as well.
    formProblem->hide();
    if (!questionSet::checkText(ui->questionTitle->text()).isEmpty())
        valid = showFormProblem(tr("The title may hold at most %1 characters: shorten it.").arg(questionSet::longestText),
                                ui->questionTitle);
    else if (!questionSet::checkText(ui->choiceText->text()).isEmpty())
        valid = showFormProblem(tr("A choice may hold at most %1 characters: shorten it.").arg(questionSet::longestText),
                                ui->choiceText);
    if (ui->autoValidityTime->isChecked()) {
        // The file's rule: minutes:seconds or whole seconds, within the same bounds.
        int seconds = 0;
        // Refused when the text does not read, reads as negative, or falls outside the bounds
        // checkCountDown applies.
        if (!questionSet::readCountDown(ui->questionLength->text(), &seconds) || seconds < 0 ||
            !questionSet::checkCountDown(seconds).isEmpty()) {
            ui->lengthProblem->setText(tr("Enter a count-down as minutes:seconds (2:30) or seconds (150), from %1 to %2.")
                                           .arg(questionSet::countDownText(questionSet::shortestCountDown),
                                                questionSet::countDownText(questionSet::longestCountDown)));
            ui->lengthProblem->show();
            ui->questionLength->setFocus();
            valid = false;
        }
    }
    {
        // Kept for every mode, so checked in every mode, as a question-set file's are.
        const int low = ui->minValue->value();
        const int high = ui->maxValue->value();
        // Checked even while the fields are disabled. The message then adds that Average must be
        // picked to change them, since only that mode enables them.
        if (low < questionSet::lowestLimit || high > questionSet::highestLimit || low > high) {
            ui->limitsProblem->setText(tr("Enter limits from %1 to %2, the minimum not above the maximum.%3")
                                           .arg(questionSet::lowestLimit)
                                           .arg(questionSet::highestLimit)
                                           .arg(ui->oneTo100Avg->isChecked() ? QString()
                                                                             : tr(" Pick Average to change them.")));
            ui->limitsProblem->show();
            // The limits take the focus only when no earlier check has failed.
            if (valid)
                ui->minValue->setFocus();
            valid = false;
        }
    }
    return valid;
}

int questionPanel::formCountDown() const
{
    // Called after inputsValid(), which refuses a count-down that does not read.
    int seconds = -1;
    // Timed with readable text gives its seconds. Manual gives -1, the value loadQuestion reads as
    // untimed.
    if (ui->autoValidityTime->isChecked() && questionSet::readCountDown(ui->questionLength->text(), &seconds))
        return seconds;
    if (ui->manualValidityTime->isChecked())
        return -1;
    // Reached when neither option is checked, or the timed text does not read: the question keeps
    // its stored count-down.
    return loadedCountDown;
}

std::array<QRadioButton *, 4> questionPanel::modeButtons() const
{
    // The index is the mode number: 0 single, 1 multiple, 2 the 1-100 mode, 3 average (the only
    // one with limits).
    return {ui->afSingle, ui->afMultiple, ui->oneTo100, ui->oneTo100Avg};
}

int questionPanel::shownMode() const
{
    const auto modes = modeButtons();
    for (int mode = 0; mode < int(modes.size()); ++mode)
        if (modes[mode]->isChecked())
            return mode;
    // -1 when no mode button is checked; formMode then falls back to the mode last loaded or
    // stored.
    return -1;
}

int questionPanel::formMode() const
{
    const int mode = shownMode();
    return mode >= 0 ? mode : loadedMode;
}

bool questionPanel::stored(const QString &action, const storeOutcome &outcome)
{
    // A failure shows the action and the store's reason; the caller gets false and stops.
    if (!outcome.ok())
        QMessageBox::warning(this, action, tr("%1 failed: %2.\nNothing was changed.").arg(action, outcome.reason()));
    return outcome.ok();
}

bool questionPanel::QuestionForm::operator==(const QuestionForm &other) const
{
    // Equality over every field, and length is already normalised by shownQuestion. An untimed
    // form keeps length empty, so its leftover text never counts as a change.
    return title == other.title && mode == other.mode && timed == other.timed && length == other.length &&
           minVal == other.minVal && maxVal == other.maxVal;
}

questionPanel::QuestionForm questionPanel::shownQuestion() const
{
    QuestionForm form;
    form.title = ui->questionTitle->text();
    form.mode = shownMode();
    form.timed = ui->autoValidityTime->isChecked();
    if (form.timed) {
        // "2:30" and "150" are the same count-down; text that does not read is compared as typed.
        int seconds = 0;
        // Both "2:30" and "150" become countDownText(150), so retyping the same time is not an
        // unsaved edit.
        form.length = questionSet::readCountDown(ui->questionLength->text(), &seconds) && seconds >= 0
                          ? questionSet::countDownText(seconds)
                          : ui->questionLength->text();
    }
    form.minVal = ui->minValue->value();
    form.maxVal = ui->maxValue->value();
    return form;
}

void questionPanel::showQuestion(const QuestionForm &form)
{
    ui->questionTitle->setText(form.title);
    ui->minValue->setValue(form.minVal);
    ui->maxValue->setValue(form.maxVal);
    // A mode outside 0 to 3 leaves the mode buttons and the limits fields as they were.
    if (form.mode >= 0 && form.mode < int(modeButtons().size())) {
        modeButtons()[form.mode]->setChecked(true);
        setLimitsEnabled(form.mode == 3);
    }
    if (form.timed) {
        ui->autoValidityTime->setChecked(true);
        ui->questionLength->setText(form.length);
    } else {
        ui->manualValidityTime->setChecked(true);
    }
    // Loading a question also clears any leftover count-down and limits problems.
    ui->questionLength->setEnabled(form.timed);
    ui->lengthProblem->hide();
    ui->limitsProblem->hide();
}

void questionPanel::keepFormAsSaved()
{
    // The baseline for unsaved(): the question form and the choice text as they stand now.
    savedQuestion = shownQuestion();
    savedChoice = ui->choiceText->text();
}

questionPanel::Unsaved questionPanel::unsaved(bool leavingQuestion) const
{
    Unsaved edits;
    // Question edits count as changes to a listed question when one is selected. Otherwise a
    // non-empty title counts as a new question, and an empty one counts as nothing.
    const bool listed = rowOfQuestion(selectedQuestionID) >= 0;
    const QuestionForm form = shownQuestion();
    // With leavingQuestion false (moving between choices), question edits are not counted and stay
    // in the form.
    if (leavingQuestion && !(form == savedQuestion)) {
        if (listed) {
            edits.saveQuestion = true;
            edits.what << tr("the changes to question %1 \"%2\"")
                              .arg(number(selectedQuestionID), boxQuote(savedQuestion.title));
        } else if (!form.title.isEmpty()) {
            edits.addQuestion = true;
            edits.what << tr("the new question \"%1\"").arg(boxQuote(form.title));
        }
    }
    const QString text = ui->choiceText->text();
    // Choice edits only count while a question is listed. For example, text typed with no choice
    // selected counts as a new choice of that question, and an empty field counts as nothing.
    if (listed && text != savedChoice) {
        if (rowOfChoice(selectedChoiceNo) >= 0) {
            edits.saveChoice = true;
            edits.what << tr("the changes to choice %1 of question %2")
                              .arg(number(selectedChoiceNo), number(selectedQuestionID));
        } else if (!text.isEmpty()) {
            edits.addChoice = true;
            edits.what << tr("the new choice \"%1\" of question %2").arg(boxQuote(text), number(selectedQuestionID));
        }
    }
    return edits;
}

bool questionPanel::settleEdits(bool leavingQuestion)
{
    const Unsaved edits = unsaved(leavingQuestion);
    if (edits.what.isEmpty())
        return true;
    // Save is the default. Discard restores the baseline; Cancel, or closing the box, keeps the
    // edits and returns false.
    const auto answer = QMessageBox::question(this, tr("Unsaved changes"),
                                              tr("Save %1?").arg(edits.what.join(tr(" and "))),
                                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                              QMessageBox::Save);
    if (answer == QMessageBox::Discard) {
        if (edits.saveQuestion || edits.addQuestion)
            showQuestion(savedQuestion);
        if (edits.saveChoice || edits.addChoice)
            ui->choiceText->setText(savedChoice);
        return true;
    }
    if (answer != QMessageBox::Save)
        return false;
    // The question is saved first and the first failure stops the rest. After addQuestion,
    // selectedQuestionID is the new question, so a new choice then goes to it.
    if ((edits.saveQuestion && !saveQuestion()) || (edits.addQuestion && !addQuestion()))
        return false;
    return !(edits.saveChoice && !saveChoice()) && !(edits.addChoice && !addChoice());
}

void questionPanel::choose(QTableView *view, int n)
{
    const bool question = view == ui->questionsTable;
    // With nothing unsaved, the row loads at once and any queued ask is cancelled.
    if (unsaved(question).what.isEmpty()) {
        pendingView = nullptr;
        if (question)
            loadQuestion(n);
        else
            loadChoice(n);
        return;
    }
    // The row being edited, chosen again, keeps its edits.
    if (n == (question ? selectedQuestionID : selectedChoiceNo))
        return;
    // Until the operator answers, the highlight goes back to the row being edited, or is cleared
    // when that row is new, so the table never shows a row the form does not hold.
    const int row = question ? rowOfQuestion(selectedQuestionID) : rowOfChoice(selectedChoiceNo);
    if (row >= 0) {
        markCurrent(view, row);
    } else {
        const bool was = refreshing;
        refreshing = true;
        view->selectionModel()->clear();
        refreshing = was;
    }
    // One ask for a burst of choices (a press and its click): the last row chosen wins.
    if (!pendingView)
        QMetaObject::invokeMethod(this, &questionPanel::switchAfterAsking, Qt::QueuedConnection);
    pendingView = view;
    pendingNumber = n;
}

void questionPanel::switchAfterAsking()
{
    QTableView *view = pendingView;
    pendingView = nullptr;
    // Null when reject or activate cancelled the ask after it was queued.
    if (!view)
        return;
    const bool question = view == ui->questionsTable;
    if (!settleEdits(question))
        return;
    // Saving refreshed the tables: the chosen row is found again by its number.
    const int row = question ? rowOfQuestion(pendingNumber) : rowOfChoice(pendingNumber);
    if (row < 0)
        return;
    if (question)
        loadQuestion(pendingNumber);
    else
        loadChoice(pendingNumber);
    markCurrent(view, row);
}

void questionPanel::reject()
{
    // A queued ask is cancelled: closing settles all edits here. Cancel keeps the dialog open.
    pendingView = nullptr;
    if (settleEdits(true))
        QDialog::reject();
}

void questionPanel::setLimitsEnabled(bool enabled)
{
    // Only average mode (3) enables the limits; disabling them also hides their problem.
    ui->minValue->setEnabled(enabled);
    ui->maxValue->setEnabled(enabled);
    if (!enabled)
        ui->limitsProblem->hide();
}

void questionPanel::on_commandLinkButton_clicked()
{
    addQuestion();
}

bool questionPanel::addQuestion()
{
    // A session change or an invalid form stops the add before the store is touched.
    if (!sessionUnchanged() || !inputsValid())
        return false;
    int added = 0;
    if (!stored(tr("Adding the question"),
                database::addQuestion(shownSession, ui->questionTitle->text(), formMode(), formCountDown(),
                                      ui->minValue->value(), ui->maxValue->value(), added))) {
        // The form stays a new question: saving it later adds it, never writes over the selected one.
        leaveSelectedQuestion();
        return false;
    }
    // Later choice writes pass loadedMode, so it must follow what was just stored.
    loadedMode = formMode();
    loadedCountDown = formCountDown();
    // The new question is the one the operator works on next: its choices come after it.
    selectedQuestionID = added;
    selectedChoiceNo = 0;
    refreshQuestions();
    keepFormAsSaved();
    return true;
}

void questionPanel::loadQuestion(int n)
{
    selectedQuestionID = n;
    selectedChoiceNo = 0;
    ui->choiceno->clear();
    // The form's own copy: browsing questions never touches the active question.
    database::QuestionDetails question;
    // If the read fails, the form keeps its previous contents, which still become the baseline
    // below.
    if (database::readQuestion(shownSession, selectedQuestionID, question)) {
        QuestionForm form;
        form.title = question.text;
        form.mode = loadedMode = question.mode;
        loadedCountDown = question.validityTime;
        // A stored count-down of -1 means manual: the length field is left empty and disabled.
        form.timed = loadedCountDown != -1;
        form.length = form.timed ? questionSet::countDownText(loadedCountDown) : QString();
        form.minVal = question.minVal;
        form.maxVal = question.maxVal;
        showQuestion(form);
    }
    keepFormAsSaved();
    refreshChoices();
}

void questionPanel::on_questionsTable_clicked(const QModelIndex &index)
{
    choose(ui->questionsTable, cellValue(index, 0));
}

void questionPanel::on_edit_clicked()
{
    saveQuestion();
}

void questionPanel::leaveSelectedQuestion()
{
    // Drops the selection without clearing the form. The form then counts as a new question
    // whenever its title is not empty.
    selectedQuestionID = -1;
    selectedChoiceNo = 0;
    ui->choiceno->clear();
    const bool was = refreshing;
    refreshing = true;
    // Clearing the selection from code must not load a row or ask about edits.
    ui->questionsTable->selectionModel()->clear();
    refreshing = was;
    // A default form as baseline means any non-empty title reads as an unsaved new question.
    savedQuestion = QuestionForm();
    savedChoice = ui->choiceText->text();
    refreshChoices();
    updateButtons();
}

bool questionPanel::refusedWhilePolled(const QString &action)
{
    // A true result means refused: the caller stops without writing.
    if (!beingVotedOn(shownSession, selectedQuestionID))
        return false;
    QMessageBox::information(this, action,
                             tr("Question %1 is being voted on. Stop voting before changing it.").arg(selectedQuestionID));
    return true;
}

void questionPanel::edited()
{
    // The active question follows its stored rows, so that the next poll opens with them.
    const bool active = questionIsSelected && shownSession == currentSessionID && selectedQuestionID == currentQuestionID;
    questionEdited(shownSession, selectedQuestionID);
    if (active && questionIsSelected)
        emit activeQuestionEdited(currentQuestionMode);
}

void questionPanel::copyQuestion()
{
    // Copying needs a listed question and an unchanged session; the copy itself does not check the
    // form.
    if (rowOfQuestion(selectedQuestionID) < 0 || !sessionUnchanged())
        return;
    int copy = 0;
    // The copy is stored first. If the form is invalid, it keeps what copyQuestion stored and only
    // the problem is shown.
    if (!stored(tr("Copying the question"), database::copyQuestion(shownSession, selectedQuestionID, copy)))
        return;
    // The copy takes the form as it stands (a new mode, say), since it has no votes yet.
    if (inputsValid()) {
        const storeOutcome saved = database::saveQuestionRow(shownSession, ui->questionTitle->text(), copy, 0, 0,
                                                             formMode(), formCountDown(), ui->minValue->value(),
                                                             ui->maxValue->value());
        stored(tr("Copying the question"), saved);
    }
    loadedMode = formMode();
    loadedCountDown = formCountDown();
    // The copy becomes the selection and is loaded, so the form shows what the store holds for it.
    selectedQuestionID = copy;
    refreshQuestions();
    loadQuestion(copy);
}

bool questionPanel::saveQuestion()
{
    // Each check stops the save; the last refuses a question that is being polled.
    if (rowOfQuestion(selectedQuestionID) < 0 || !sessionUnchanged() || !inputsValid() ||
        refusedWhilePolled(tr("Saving the question")))
        return false;
    const int choices = database::countChoices(shownSession, selectedQuestionID);
    // Mode 2 (1-100) is the only one that takes more than choicesOutsideOneTo100 choices. The
    // check uses the mode shown in the form, the one about to be stored.
    if (shownMode() != 2 && choices > questionSet::choicesOutsideOneTo100) {
        showFormProblem(tr("This question has %1 choices; modes other than 1-100 take at most %2. Delete choices "
                           "first.")
                            .arg(choices)
                            .arg(questionSet::choicesOutsideOneTo100),
                        nullptr);
        return false;
    }
    if (!stored(tr("Saving the question"),
                database::saveQuestionRow(shownSession, ui->questionTitle->text(), selectedQuestionID, 0, 0, formMode(),
                                          formCountDown(), ui->minValue->value(), ui->maxValue->value())))
        return false;
    loadedMode = formMode();
    loadedCountDown = formCountDown();
    refreshQuestions();
    // Only the question's baseline is reset; an edited choice text still counts as unsaved.
    savedQuestion = shownQuestion();
    // Lets an active question follow its new stored rows.
    edited();
    return true;
}

void questionPanel::on_delete_2_clicked()
{
    const int row = rowOfQuestion(selectedQuestionID);
    if (row < 0 || !sessionUnchanged())
        return;
    // Refused before the confirmation box, so the counts below are never shown for a polled
    // question.
    if (beingVotedOn(shownSession, selectedQuestionID)) {
        QMessageBox::information(this, tr("Delete question"),
                                 tr("Question %1 is being voted on. Stop voting before deleting it.")
                                     .arg(selectedQuestionID));
        return;
    }
    const QString title = questionsModel->index(row, 1).data().toString();
    const int choices = database::countChoices(shownSession, selectedQuestionID);
    const qint64 votes = database::countVotes(shownSession, selectedQuestionID);
    // Counts are read for the box only and are not used to refuse.
    if (QMessageBox::question(this, tr("Delete question"),
                              tr("Delete question %1 \"%2\" with its %3 choices and its %4 votes?")
                                  .arg(number(selectedQuestionID), boxQuote(title), number(choices),
                                       QString::number(votes)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes ||
        refusedWhilePolled(tr("Delete question")))
        return;
    if (!stored(tr("Deleting the question"), database::deleteQuestion(selectedQuestionID, shownSession)))
        return;
    // Reported only after a successful delete, then the selection and title are cleared and the
    // emptied form becomes the baseline.
    questionDeleted(shownSession, selectedQuestionID);
    selectedQuestionID = -1;
    refreshQuestions();
    ui->questionTitle->clear();
    keepFormAsSaved();
}

void questionPanel::on_goUp_clicked()
{
    move(1);
}

void questionPanel::on_goDown_clicked()
{
    move(-1);
}

void questionPanel::move(int direction)
{
    const int q = selectedQuestionID;
    // For example, q 4 with direction 1 gives k 5; both must be listed.
    const int k = q + direction;
    if (rowOfQuestion(q) < 0 || rowOfQuestion(k) < 0 || !sessionUnchanged())
        return;
    // Refused when either of the two questions being exchanged is polled.
    if (beingVotedOn(shownSession, q) || beingVotedOn(shownSession, k)) {
        QMessageBox::information(this, tr("Move question"),
                                 tr("Stop voting before moving the question being voted on."));
        return;
    }
    // The selection, and an activated question, follow the question only when it moved.
    if (stored(tr("Moving the question"), database::moveQuestion(shownSession, q, direction))) {
        selectedQuestionID = k;
        // The selection follows the question to its new number only when the move was stored.
        questionsSwapped(shownSession, q, k);
    }
    // Refreshed in every case, so the table shows the store even after a failed move.
    refreshQuestions();
}

void questionPanel::on_questionsTable_doubleClicked(const QModelIndex &index)
{
    activate(index.row());
}

void questionPanel::activate(int row)
{
    if (!sessionUnchanged() || !questionsModel->index(row, 0).isValid())
        return;
    // The number is read before settleEdits, whose saving may rebuild the table and shift rows.
    const int n = cellValue(questionsModel->index(row, 0), 0);
    // A queued ask from an earlier click is cancelled: the edits are settled here instead.
    pendingView = nullptr;
    if (!settleEdits(true))
        return;
    // Saving refreshed the table; and the form shows the question activated, as after a click.
    row = rowOfQuestion(n);
    if (row < 0)
        return;
    if (n != selectedQuestionID) {
        loadQuestion(n);
        markCurrent(ui->questionsTable, row);
    }
    const QModelIndex index = questionsModel->index(row, 0);
    // Mode and choice count come from the cell values, not the shown text.
    const int m = cellValue(index, 2);
    const int k = cellValue(index, 3);
    // Modes 0 to 2 need at least one choice; average mode (3) is activated without choices.
    if (k <= 0 && m <= 2) {
        QMessageBox box;
        box.setText(tr("This question is not in favor of any choices."));
        box.exec();
        return;
    }
    const QString t = questionSet::modeName(m);
    const QString title = index.sibling(index.row(), 1).data().toString();
    // One pass of arg(): a "%1" inside the title stays as it is.
    const QString text =
        tr("Do yo want to active this question?\n%1\nThis question benefits from %2 options in %3 mode.")
            .arg(boxQuote(title), number(k), t);
    if (QMessageBox::question(this, tr("Activate this question?"), text, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;

    // The active question is set from what is stored (the shown session is the active one).
    if (!activateStoredQuestion(n, true)) {
        QMessageBox::warning(this, tr("Activate this question?"), tr("Question %1 cannot be read.").arg(n));
        return;
    }
    selectedQuestionID = n;
    emit changeModeStatus(currentQuestionMode);
    // Only a timed question asks to start voting; a manual one only reports its mode.
    if (currentValidityTime != -1)
        emit setQuestionActive();
    close();
}

void questionPanel::on_manualValidityTime_clicked()
{
    // A manual question has no length, so its problem is hidden too.
    ui->questionLength->setEnabled(false);
    ui->lengthProblem->hide();
}

void questionPanel::on_autoValidityTime_clicked()
{
    ui->questionLength->setEnabled(true);
}

void questionPanel::on_oneTo100Avg_clicked()
{
    // Average is the only mode whose limits can be edited.
    setLimitsEnabled(true);
}

void questionPanel::on_oneTo100_clicked()
{
    setLimitsEnabled(false);
}

void questionPanel::on_afMultiple_clicked()
{
    setLimitsEnabled(false);
}

void questionPanel::on_afSingle_clicked()
{
    setLimitsEnabled(false);
}

void questionPanel::on_maxValue_valueChanged(int)
{
    // Any change to a limit hides the limits problem until the next check.
    ui->limitsProblem->hide();
}

void questionPanel::on_minValue_valueChanged(int)
{
    ui->limitsProblem->hide();
}

// Choices of the selected question.

void questionPanel::loadChoice(int n)
{
    selectedChoiceNo = n;
    // The label shows the choice loaded, so an empty label means no choice is selected.
    ui->choiceno->setText(tr("option: ") + number(selectedChoiceNo));
    const QString text = database::choiceText(shownSession, selectedQuestionID, selectedChoiceNo);
    // A null result leaves the field as it was; either way the field becomes the baseline.
    if (!text.isNull())
        ui->choiceText->setText(text);
    savedChoice = ui->choiceText->text();
    updateButtons();
}

void questionPanel::on_choicesTable_clicked(const QModelIndex &index)
{
    choose(ui->choicesTable, cellValue(index, 0));
}

void questionPanel::on_saveChoice_clicked()
{
    saveChoice();
}

bool questionPanel::saveChoice()
{
    if (rowOfChoice(selectedChoiceNo) < 0 || rowOfQuestion(selectedQuestionID) < 0 || !sessionUnchanged() ||
        !inputsValid() || refusedWhilePolled(tr("Saving the choice")))
        return false;
    // Uses loadedMode, the stored mode. Modes 2 and 3 take any choice number; modes 0 and 1 only
    // choices 1 to 6. Other cases fall through to a debug message and write nothing.
    if (loadedMode > 1 || selectedChoiceNo <= 6) {
        // The selection stays on the saved choice: a second press saves it again, never the next one.
        if (!stored(tr("Saving the choice"),
                    database::saveQuestionRow(shownSession, ui->choiceText->text(), selectedQuestionID,
                                              selectedChoiceNo, 1, loadedMode, formCountDown(), ui->minValue->value(),
                                              ui->maxValue->value())))
            return false;
        refreshQuestions();
        // Only the choice baseline moves; question edits in the form stay unsaved.
        savedChoice = ui->choiceText->text();
        edited();
        return true;
    }
    qDebug() << "choices exeed from permitted number";
    return false;
}

void questionPanel::on_addnewChoice_clicked()
{
    addChoice();
}

bool questionPanel::addChoice()
{
    if (rowOfQuestion(selectedQuestionID) < 0 || !sessionUnchanged() || !inputsValid() ||
        refusedWhilePolled(tr("Adding the choice")))
        return false;
    const int k = database::countChoices(shownSession, selectedQuestionID);
    qDebug().noquote().nospace() << k << " :: choiceno";
    // Outside the 1-100 mode, adding stops once there are six choices. For example, k 5 lets a
    // sixth be added, and k 6 refuses it.
    if (loadedMode != 2 && k > 5) {
        QMessageBox box;
        box.setText(tr("Error!\nChoices are exceeding from permitted sum.\nyou cannot add new choices anymore.\nyou "
                       "can delete or edit existing choices or you can change questionmode to 1-100 to cover more "
                       "options."));
        box.exec();
        return false;
    }
    // No choice is selected after adding, so the refresh clears the choice label.
    selectedChoiceNo = 0;
    if (!stored(tr("Adding the choice"),
                database::saveQuestionRow(shownSession, ui->choiceText->text(), selectedQuestionID, -1, 1, loadedMode,
                                          formCountDown(), ui->minValue->value(), ui->maxValue->value())))
        return false;
    refreshQuestions();
    savedChoice = ui->choiceText->text();
    edited();
    return true;
}

void questionPanel::on_deleteChoice_clicked()
{
    const int row = rowOfChoice(selectedChoiceNo);
    if (row < 0 || rowOfQuestion(selectedQuestionID) < 0 || !sessionUnchanged() ||
        refusedWhilePolled(tr("Deleting the choice")))
        return;
    const QString text = choicesModel->index(row, 1).data().toString();
    if (QMessageBox::question(this, tr("Delete choice"),
                              tr("Delete choice %1 \"%2\" of question %3?")
                                  .arg(number(selectedChoiceNo), boxQuote(text), number(selectedQuestionID)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes ||
        refusedWhilePolled(tr("Deleting the choice")))
        return;
    // Unlike the question, the choice text stays in the field and becomes the baseline.
    if (!stored(tr("Deleting the choice"), database::deleteChoice(selectedQuestionID, shownSession, selectedChoiceNo)))
        return;
    selectedChoiceNo = 0;
    refreshQuestions();
    savedChoice = ui->choiceText->text();
    edited();
}

// Question sets in CSV files. The file choosers are Qt's own, opened without blocking.

void questionPanel::on_importBtn_clicked()
{
    // Opened with open(), so the dialog does not block. It deletes itself when closed, and the
    // file is read only when one is picked.
    auto *chooser = new QFileDialog(this, tr("Import questions"), QString(), tr("CSV files (*.csv);;All files (*)"));
    chooser->setObjectName("questionSetChooser");
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this,
            [this](const QString &file) { importQuestionSet(file, questionSet::Encoding::Unicode); });
    chooser->open();
}

void questionPanel::importQuestionSet(const QString &file, questionSet::Encoding encoding)
{
    // A non-null importProgress means a read is still running, so a second import is ignored.
    if (!sessionUnchanged() || importProgress)
        return;
    // Reading and checking a big file takes a while: it runs on a thread of its own while votes
    // are stored; the questions are then written here, on the store's connection, in one transaction.
    struct Read
    {
        QVector<questionSet::Question> questions;
        QString problem;
        bool notUtf8 = false;
        std::atomic<int> percent{0};
    };
    // Shared by the reader thread and the finished handler, so it lives until both are done.
    // percent is atomic because the reader writes it while the poll timer reads it on this thread.
    auto read = std::make_shared<Read>();
    QThread *reader = QThread::create([read, file, encoding] {
        read->problem = questionSet::readFile(file, &read->questions, encoding, &read->notUtf8, &read->percent);
    });
    importProgress = new QProgressDialog(tr("Reading %1...").arg(QDir::toNativeSeparators(file)), QString(), 0, 100, this);
    importProgress->setObjectName("importProgress");
    importProgress->setWindowTitle(tr("Import questions"));
    // The box appears only if reading lasts over 300 ms. Reaching 100 neither hides nor resets it;
    // the finished handler removes it.
    importProgress->setMinimumDuration(300);
    importProgress->setAutoClose(false);
    importProgress->setAutoReset(false);
    // A child of the box, so it stops and is deleted along with it.
    auto *poll = new QTimer(importProgress);
    QProgressDialog *progress = importProgress; // the member is cleared before this one is deleted
    connect(poll, &QTimer::timeout, progress, [progress, read] { progress->setValue(read->percent); });
    poll->start(100);
    ui->importBtn->setEnabled(false);
    // The session is taken now; the finished handler refuses to store into a different one.
    const int session = shownSession;
    // The thread object deletes itself once its work has returned.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    // Runs on this object's thread, after the reader's lambda has returned, so read is complete by
    // then.
    connect(reader, &QThread::finished, this, [this, read, file, session] {
        importProgress->deleteLater();
        importProgress = nullptr;
        ui->importBtn->setEnabled(true);
        int added = 0;
        QString problem = read->problem;
        if (problem.isEmpty()) {
            // The shown session, or the active one, may have changed during the read; either
            // refuses the store.
            if (session != shownSession || !sessionUnchanged())
                problem = tr("the editor changed to another session meanwhile");
            else
                problem = questionSet::store(read->questions, session, &added);
        }
        // Refreshed even on failure, so the table always shows what the store holds.
        refreshQuestions();
        // Every import ends in exactly one outcome message, including a failed read.
        emit questionSetImported(file, added, problem, read->notUtf8);
    });
    reader->start();
}

void questionPanel::showImportOutcome(const QString &file, int added, const QString &problem, bool notUtf8)
{
    const QString name = QDir::toNativeSeparators(file);
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Import questions"));
    if (problem.isEmpty()) {
        box->setIcon(QMessageBox::Information);
        // One question gets the singular text; any other count, 0 included, gets the plural.
        box->setText(added == 1 ? tr("1 question imported from %1.").arg(name)
                                : tr("%1 questions imported from %2.").arg(added).arg(name));
    } else if (notUtf8) {
        // Older spreadsheets save "CSV" in the Windows code page; only the operator knows it is one.
        box->setIcon(QMessageBox::Question);
        box->setText(tr("%1 is not UTF-8.\n%2\n\nRead it as Windows-1252 (Western European)?").arg(name, problem));
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::No);
        // No is the default. Yes reads the same file again; importProgress is already cleared, so
        // the new import is not refused.
        connect(box, &QMessageBox::finished, this, [this, box, file](int) {
            if (box->clickedButton() == box->button(QMessageBox::Yes))
                importQuestionSet(file, questionSet::Encoding::Windows1252);
        });
    } else {
        box->setIcon(QMessageBox::Warning);
        box->setText(tr("Nothing was imported from %1.\n%2").arg(name, problem));
    }
    // Non-blocking, and the box deletes itself when closed.
    box->open();
}

void questionPanel::on_exportBtn_clicked()
{
    auto *chooser = new QFileDialog(this, tr("Export questions"), QString(), tr("CSV files (*.csv)"));
    chooser->setObjectName("questionSetChooser");
    chooser->setOption(QFileDialog::DontUseNativeDialog);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets ".csv".
    chooser->setDefaultSuffix("csv");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString &file) {
        // An empty problem means the export worked, and nothing is shown.
        const QString problem = questionSet::exportTo(file, shownSession);
        if (!problem.isEmpty())
            QMessageBox::warning(this, tr("Export questions"),
                                 tr("The questions could not be written to %1.\n%2")
                                     .arg(QDir::toNativeSeparators(file), problem));
    });
    chooser->open();
}

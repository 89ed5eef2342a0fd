#include "dialogs/questionpanel.h"
#include "ui_questionpanel.h"

#include <QDebug>
#include <QMessageBox>
#include <QSqlQuery>
#include <QStandardItemModel>

#include "app/state.h"
#include "store/database.h"

namespace {

QString number(int value)
{
    return QString::number(value);
}

// Puts every result row into the model, each value as text (a null as empty text).
void fillModel(QStandardItemModel *model, QSqlQuery &query, int columns)
{
    for (int row = 0; query.next(); ++row)
        for (int column = 0; column < columns; ++column)
            model->setItem(row, column, new QStandardItem(query.value(column).toString()));
}

int cellNumber(const QModelIndex &index, int column)
{
    return index.sibling(index.row(), column).data().toString().toInt();
}

QString modeName(int mode)
{
    switch (mode) {
    case 0:
        return "A-F single";
    case 1:
        return "A-F multiple";
    case 2:
        return "1-100";
    case 3:
        return "Average";
    default:
        return QString();
    }
}

} // namespace

questionPanel::questionPanel(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::questionPanel)
    , questionsModel(new QStandardItemModel(1, 3, this))
    , choicesModel(new QStandardItemModel(1, 3, this))
{
    ui->setupUi(this);
    setWindowTitle(currentSessionTitle);
    ui->choicesTable->setModel(choicesModel);
    ui->questionsTable->setModel(questionsModel);
    refreshQuestions();
}

questionPanel::~questionPanel()
{
    delete ui;
}

void questionPanel::refreshQuestions()
{
    questionsModel->clear();
    questionsModel->setHorizontalHeaderLabels({tr("#no"), tr("title"), tr("Mode"), tr("#options"), tr("#length")});
    ui->questionsTable->setColumnWidth(0, 30);
    ui->questionsTable->setColumnWidth(1, 120);
    ui->questionsTable->setColumnWidth(3, 60);

    QSqlQuery query;
    if (query.exec("select  A.questionID,A.text,A.mode , B.cnt,A.validityTime from sessionquestions  as A left join "
                   "(select questionID,sessionID,count(choiceno) as cnt  from sessionquestions where parent=1 group "
                   "by questionID,sessionID) as B  on A.sessionID=B.sessionID and A.questionID=B.questionID  where "
                   "A.parent=0 and A.sessionID=" + number(currentSessionID) + " group by A.questionID,A.sessionID"))
        fillModel(questionsModel, query, 5);
    refreshChoices();
}

void questionPanel::refreshChoices()
{
    choicesModel->clear();
    choicesModel->setHorizontalHeaderLabels({tr("choice"), tr("title"), tr("#votes")});
    ui->choicesTable->setColumnWidth(0, 80);
    ui->choicesTable->setColumnWidth(1, 200);

    const QString s = number(currentSessionID);
    QSqlQuery query;
    if (query.exec("select A.choiceno,A.text,B.b from sessionquestions as A left join ( select vote,count(vote) as "
                   "b,questionID,sessionID from sessionvotes where sessionID=" + s + " group by vote,questionID ) as "
                   "B on A.choiceno=B.vote and A.sessionID=B.sessionID and A.questionID=B.questionID where  "
                   "A.parent=1 and A.sessionID=" + s + " and A.questionID=" + number(selectedQuestionID) +
                   " order by A.questionID asc"))
        fillModel(choicesModel, query, 3);
}

void questionPanel::readCountDown()
{
    // Whole seconds, dropping a fraction of a second; the small margin keeps products such as
    // 2.05 * 60 = 122.99999... at the second they stand for.
    if (ui->autoValidityTime->isChecked())
        currentValidityTime = static_cast<int>(ui->questionLength->value() * 60 + 1e-6);
    else if (ui->manualValidityTime->isChecked())
        currentValidityTime = -1;
}

void questionPanel::readMode()
{
    if (ui->afSingle->isChecked())
        currentQuestionMode = 0;
    else if (ui->afMultiple->isChecked())
        currentQuestionMode = 1;
    else if (ui->oneTo100->isChecked())
        currentQuestionMode = 2;
    else if (ui->oneTo100Avg->isChecked())
        currentQuestionMode = 3;
}

void questionPanel::setLimitsEnabled(bool enabled)
{
    ui->minValue->setEnabled(enabled);
    ui->maxValue->setEnabled(enabled);
}

void questionPanel::on_commandLinkButton_clicked()
{
    currentMinVal = ui->minValue->value();
    currentMaxVal = ui->maxValue->value();
    readMode();
    readCountDown();

    QSqlQuery query;
    if (!query.exec("select max(questionID)+1 from sessionQuestions where sessionID=" + number(currentSessionID) +
                    " and parent=0"))
        return;
    // Without a number read, saving would overwrite whichever question is selected.
    bool numbered = false;
    while (query.next()) {
        selectedQuestionID = query.value(0).toInt();
        numbered = true;
    }
    if (!numbered)
        return;
    database::saveQuestionRow(ui->questionTitle->text(), selectedQuestionID, 0, 0, currentQuestionMode,
                              currentValidityTime);
    refreshQuestions();
    ui->delete_2->setEnabled(false);
    ui->edit->setEnabled(false);
}

void questionPanel::on_questionsTable_clicked(const QModelIndex &index)
{
    selectedQuestionID = cellNumber(index, 0);
    QSqlQuery query;
    if (query.exec("select text,mode,validityTime,minVal,maxVal from sessionquestions where questionID=" +
                   number(selectedQuestionID) + " and sessionID=" + number(currentSessionID) + " and parent=0")) {
        while (query.next()) {
            ui->questionTitle->setText(query.value(0).toString());
            currentQuestionMode = query.value(1).toInt();
            currentValidityTime = query.value(2).toInt();
            // Setting the minimum runs its value-changed slot, which copies the maximum still shown
            // into currentMaxVal: the stored maximum is kept aside until it is shown too.
            const int minVal = query.value(3).toInt();
            const int maxVal = query.value(4).toInt();
            ui->minValue->setValue(minVal);
            ui->maxValue->setValue(maxVal);
            currentMinVal = ui->minValue->value();
            currentMaxVal = ui->maxValue->value();
        }
    }

    switch (currentQuestionMode) {
    case 0:
        ui->afSingle->setChecked(true);
        setLimitsEnabled(false);
        break;
    case 1:
        ui->afMultiple->setChecked(true);
        setLimitsEnabled(false);
        break;
    case 2:
        ui->oneTo100->setChecked(true);
        setLimitsEnabled(false);
        break;
    case 3:
        ui->oneTo100Avg->setChecked(true);
        setLimitsEnabled(true);
        break;
    default:
        break;
    }

    if (currentValidityTime == -1) {
        ui->manualValidityTime->setChecked(true);
        ui->questionLength->setEnabled(false);
    } else {
        ui->autoValidityTime->setChecked(true);
        ui->questionLength->setValue(currentValidityTime / 60.0);
        ui->questionLength->setEnabled(true);
    }

    refreshChoices();
    ui->delete_2->setEnabled(true);
    ui->edit->setEnabled(true);
}

void questionPanel::on_edit_clicked()
{
    currentMinVal = ui->minValue->value();
    currentMaxVal = ui->maxValue->value();
    readCountDown();
    readMode();
    database::saveQuestionRow(ui->questionTitle->text(), selectedQuestionID, 0, 0, currentQuestionMode,
                              currentValidityTime);
    refreshQuestions();
}

void questionPanel::on_delete_2_clicked()
{
    database::deleteQuestion(selectedQuestionID, currentSessionID);
    refreshQuestions();
    ui->questionTitle->clear();
    ui->delete_2->setEnabled(false);
    ui->edit->setEnabled(false);
}

void questionPanel::on_goUp_clicked()
{
    database::moveQuestion(selectedQuestionID, 1);
    refreshQuestions();
    selectedQuestionID += 1;
}

void questionPanel::on_goDown_clicked()
{
    if (selectedQuestionID <= 1)
        return;
    database::moveQuestion(selectedQuestionID, -1);
    refreshQuestions();
    selectedQuestionID -= 1;
}

void questionPanel::on_questionsTable_doubleClicked(const QModelIndex &index)
{
    const int n = cellNumber(index, 0);
    const int m = cellNumber(index, 2);
    const int k = cellNumber(index, 3);
    if (k <= 0 && m <= 2) {
        QMessageBox box;
        box.setText(tr("This question is not in favor of any choices."));
        box.exec();
        return;
    }
    const QString t = modeName(m);
    const QString title = index.sibling(index.row(), 1).data().toString();
    // One pass of arg(): a "%1" inside the title stays as it is.
    const QString text =
        tr("Do yo want to active this question?\n%1\nThis question benefits from %2 options in %3 mode.")
            .arg(title, number(k), t);
    if (QMessageBox::question(this, tr("Activate this question?"), text, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;

    currentQuestionText = title;
    questionIsSelected = true;
    currentQuestionMode = m;
    selectedQuestionID = n;
    currentQuestionModeName = t;
    currentQuestionID = n;
    currentChoiceCount = k;
    emit changeModeStatus(currentQuestionMode);
    if (currentValidityTime != -1)
        emit setQuestionActive();
    close();
}

void questionPanel::on_manualValidityTime_clicked()
{
    ui->questionLength->setEnabled(false);
}

void questionPanel::on_autoValidityTime_clicked()
{
    ui->questionLength->setEnabled(true);
}

void questionPanel::on_oneTo100Avg_clicked()
{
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
    currentMinVal = ui->minValue->value();
    currentMaxVal = ui->maxValue->value();
}

void questionPanel::on_minValue_valueChanged(int)
{
    currentMinVal = ui->minValue->value();
    currentMaxVal = ui->maxValue->value();
}

// Choices of the selected question.

void questionPanel::on_choicesTable_clicked(const QModelIndex &index)
{
    selectedChoiceNo = cellNumber(index, 0);
    ui->choiceno->setText(tr("option: ") + number(selectedChoiceNo));
    // The number goes in as read, so an edited cell cannot change the statement.
    QSqlQuery query;
    if (query.exec("select text from sessionquestions where questionID=" + number(selectedQuestionID) +
                   " and sessionID=" + number(currentSessionID) + " and parent=1 and choiceno=" +
                   number(selectedChoiceNo)))
        while (query.next())
            ui->choiceText->setText(query.value(0).toString());
    ui->deleteChoice->setEnabled(true);
    ui->saveChoice->setEnabled(true);
}

void questionPanel::on_saveChoice_clicked()
{
    readCountDown();
    // Choice number 0 is the question row itself (an edited number cell reads as 0): saving there
    // would replace the question with a choice.
    if (selectedChoiceNo < 1) {
        qDebug() << "no choice selected";
        return;
    }
    if (currentQuestionMode > 1 || selectedChoiceNo <= 6) {
        database::saveQuestionRow(ui->choiceText->text(), selectedQuestionID, selectedChoiceNo, 1,
                                  currentQuestionMode, currentValidityTime);
        selectedChoiceNo += 1;
        refreshQuestions();
    } else {
        qDebug() << "choices exeed from permitted number";
    }
}

void questionPanel::on_addnewChoice_clicked()
{
    readCountDown();
    const int k = database::countChoices(currentSessionID, selectedQuestionID);
    selectedChoiceNo = k;
    qDebug().noquote().nospace() << k << " :: choiceno";
    if (currentQuestionMode != 2 && k > 5) {
        QMessageBox box;
        box.setText(tr("Error!\nChoices are exceeding from permitted sum.\nyou cannot add new choices anymore.\nyou "
                       "can delete or edit existing choices or you can change questionmode to 1-100 to cover more "
                       "options."));
        box.exec();
        return;
    }
    ui->deleteChoice->setEnabled(false);
    ui->saveChoice->setEnabled(false);
    database::saveQuestionRow(ui->choiceText->text(), selectedQuestionID, -1, 1, currentQuestionMode,
                              currentValidityTime);
    refreshQuestions();
}

void questionPanel::on_deleteChoice_clicked()
{
    database::deleteChoice(selectedQuestionID, currentSessionID, selectedChoiceNo);
    refreshQuestions();
    ui->deleteChoice->setEnabled(false);
    ui->saveChoice->setEnabled(false);
}

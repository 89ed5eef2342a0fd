#pragma once
// The question editor: writes, orders and activates the questions of the active session and
// edits their choices. It works on the program-wide question variables directly, so selecting,
// adding and saving change them for the whole console. Main thread only.

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;

namespace Ui {
class questionPanel;
}

class questionPanel : public QDialog
{
    Q_OBJECT
public:
    explicit questionPanel(QWidget *parent = nullptr);
    ~questionPanel() override;

signals:
    void changeModeStatus(int mode);
    void setQuestionActive();

private slots:
    void on_commandLinkButton_clicked();
    void on_saveChoice_clicked();
    void on_questionsTable_clicked(const QModelIndex &index);
    void on_edit_clicked();
    void on_delete_2_clicked();
    void on_choicesTable_clicked(const QModelIndex &index);
    void on_addnewChoice_clicked();
    void on_deleteChoice_clicked();
    void on_goUp_clicked();
    void on_goDown_clicked();
    void on_questionsTable_doubleClicked(const QModelIndex &index);
    void on_manualValidityTime_clicked();
    void on_autoValidityTime_clicked();
    void on_oneTo100Avg_clicked();
    void on_oneTo100_clicked();
    void on_afMultiple_clicked();
    void on_afSingle_clicked();
    void on_maxValue_valueChanged(int);
    void on_minValue_valueChanged(int);

private:
    void refreshQuestions();
    void refreshChoices();
    void readCountDown();
    void readMode();
    void setLimitsEnabled(bool enabled);

    Ui::questionPanel *ui;
    QStandardItemModel *questionsModel;
    QStandardItemModel *choicesModel;
    // No question is selected until a row is clicked, so the choices table starts empty.
    int selectedQuestionID = -1;
    int selectedChoiceNo = 0;
};

#pragma once
// The question editor: writes, orders and activates the questions of the active session and
// edits their choices. It works on the program-wide question variables directly, so selecting,
// adding and saving change them for the whole console. Main thread only.

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
class QTableView;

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

protected:
    // Enter and Delete on the tables; see the constructor.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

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
    void on_importBtn_clicked();
    void on_exportBtn_clicked();

private:
    void refreshQuestions();
    void refreshChoices();
    void readCountDown();
    void readMode();
    void setLimitsEnabled(bool enabled);

    // Loads the question or choice of a table row, as a click or the arrow keys select it.
    void loadQuestion(int number);
    void loadChoice(int number);
    // Rows of the tables by the number they show; -1 when not listed.
    int rowOfQuestion(int number) const;
    int rowOfChoice(int number) const;
    // Selects the row of the question (or choice) without loading it again.
    void markCurrent(QTableView *view, int row);
    void updateButtons();
    // Checks the count-down and the limits of the form; shows what is wrong next to the field.
    bool inputsValid();
    // False, after reloading the editor for it, when another session became active meanwhile:
    // nothing may then be written for the session the editor still showed.
    bool sessionUnchanged();
    void showSession();
    void activate(int row);
    // Swaps the selected question with the number before (-1) or after (+1) it.
    void move(int direction);

    Ui::questionPanel *ui;
    QStandardItemModel *questionsModel;
    QStandardItemModel *choicesModel;
    // No question is selected until a row is clicked, so the choices table starts empty.
    int selectedQuestionID = -1;
    // 0: no choice selected (choice 0 is the question row itself).
    int selectedChoiceNo = 0;
    int shownSession = 0;
    // Set while the tables are rebuilt, so that their selection changes load nothing.
    bool refreshing = false;
};

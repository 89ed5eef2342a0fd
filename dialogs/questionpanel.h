#pragma once
// The question editor: writes, orders and activates the questions of the active session and
// edits their choices. It works on the program-wide question variables directly, so selecting,
// adding and saving change them for the whole console. Main thread only.

#include <QDialog>
#include <QModelIndex>
#include <QStringList>

#include <array>

#include "store/outcome.h"
#include "store/questionset.h"

class QLabel;
class QProgressDialog;
class QPushButton;
class QRadioButton;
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
    // The active question was edited and read again (no poll was running); it is not an activation.
    void activeQuestionEdited(int mode);
    void setQuestionActive();
    // A question-set import ended: questions added, or the problem (with its line); notUtf8 when
    // the file may be read again as Windows-1252.
    void questionSetImported(const QString &file, int added, const QString &problem, bool notUtf8);

protected:
    // Enter and Delete on the tables; see the constructor.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

public slots:
    // Escape, the window's close button and close() all come here: unsaved changes are asked about.
    void reject() override;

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
    void importQuestionSet(const QString &file, questionSet::Encoding encoding);


private:
    // The question fields of the form, to tell whether the operator changed them since they were
    // loaded or saved.
    struct QuestionForm
    {
        QString title;
        int mode = -1; // -1: no mode button checked
        bool timed = false;
        QString length; // count-down as m:ss, or as typed when it does not read
        int minVal = 0;
        int maxVal = 0;
        bool operator==(const QuestionForm &other) const;
    };
    // What leaving the loaded question (or only the loaded choice) would drop, and how each part
    // is kept when the operator chooses to save it.
    struct Unsaved
    {
        QStringList what;
        bool saveQuestion = false;
        bool addQuestion = false;
        bool saveChoice = false;
        bool addChoice = false;
    };

    void refreshQuestions();
    void refreshChoices();
    // The form's count-down (seconds, -1 manual) and mode; the loaded question's where none is chosen.
    int formCountDown() const;
    int formMode() const;
    // Shows why a store edit was refused; true when it was done.
    bool stored(const QString &action, const storeOutcome &outcome);
    void setLimitsEnabled(bool enabled);
    // The mode buttons, indexed by the mode they stand for.
    std::array<QRadioButton *, 4> modeButtons() const;
    int shownMode() const;
    QuestionForm shownQuestion() const;
    void showQuestion(const QuestionForm &form);
    // The form as shown is what the store holds (loaded, added, or its question deleted): a text
    // left in the choice field is not an edit of the question now loaded.
    void keepFormAsSaved();
    Unsaved unsaved(bool leavingQuestion) const;
    // True when nothing unsaved is left: there was none, or the operator saved or discarded it.
    // False when the operator cancelled or the changes could not be saved.
    bool settleEdits(bool leavingQuestion);
    // A row chosen in a table while changes are unsaved is asked about on the next turn of the
    // event loop, outside the mouse and key handlers; the highlight stays on the loaded row meanwhile.
    void choose(QTableView *view, int number);
    void switchAfterAsking();
    // The four actions of the form's buttons; false when nothing was saved.
    bool addQuestion();
    bool saveQuestion();
    // A failed Add: the form is a new question again, no longer the selected one's.
    void leaveSelectedQuestion();
    // True, after saying so, while the selected question is being polled.
    bool refusedWhilePolled(const QString &action);
    // After an edit of the selected question that the store took.
    void edited();
    void copyQuestion();
    bool addChoice();
    bool saveChoice();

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
    QPushButton *copyButton = nullptr;
    QLabel *formProblem = nullptr; // under the title: texts too long, too many choices for the mode
    void addFormProblemLabel();
    // Shows why the form cannot be saved; always false.
    bool showFormProblem(const QString &problem, QWidget *focus);
    QStandardItemModel *questionsModel;
    QStandardItemModel *choicesModel;
    // No question is selected until a row is clicked, so the choices table starts empty.
    int selectedQuestionID = -1;
    // 0: no choice selected (choice 0 is the question row itself).
    int selectedChoiceNo = 0;
    // Mode and count-down of the question as loaded or last saved.
    int loadedMode = 0;
    int loadedCountDown = -1;
    int shownSession = 0;
    // Set while the tables are rebuilt, so that their selection changes load nothing.
    bool refreshing = false;
    // The form as last loaded or saved.
    QuestionForm savedQuestion;
    QString savedChoice;
    // The row chosen while changes were unsaved, waiting for its ask: its table and number
    // (nullptr: none).
    QTableView *pendingView = nullptr;
    int pendingNumber = 0;
    // The file being read off this thread for an import, and its progress; null when none is.
    QProgressDialog *importProgress = nullptr;
    void showImportOutcome(const QString &file, int added, const QString &problem, bool notUtf8);
};

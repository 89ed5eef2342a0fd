#pragma once
// The session manager: lists every stored session and activates, renames, adds, removes and
// merges them through the store, and copies an earlier session's questions into the active one.
// Main thread only.

#include <QDialog>
#include <QList>
#include <QModelIndex>

#include "store/outcome.h"

class QMouseEvent;
class QStandardItemModel;

namespace Ui {
class sessionManagement;
}

class sessionManagement : public QDialog
{
    Q_OBJECT
public:
    explicit sessionManagement(QWidget *parent = nullptr);
    ~sessionManagement() override;

public slots:
    // Closing with edited titles asks first (also Escape).
    void reject() override;

protected:
    // A right-button press on the dialog outside the table reloads the list.
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Enter and Delete on the table.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_sessionsInfo_clicked(const QModelIndex &index);
    void on_saveBtn_clicked();
    void on_sessionsInfo_doubleClicked(const QModelIndex &index);
    void on_removeBtn_clicked();
    void on_addBtn_clicked();
    void on_mergeBtn_clicked();
    void on_copyBtn_clicked();

private:
    void loadSessions();
    // The session number of a table row: its first cell's text as a number (0 when it is none).
    int sessionOfRow(int row) const;
    QString titleOfSession(int session) const;
    // The distinct sessions of the selected cells, in the order of the selection.
    QList<int> selectedSessions() const;
    void activate(int row);
    // False, with the reason shown, when the store refused the titles.
    bool saveTitles();
    // Edited titles not saved yet: asks to save or drop them. False when the operator cancels.
    bool settleEdits();
    // After the active session was removed: the newest remaining one, or a new one.
    static storeOutcome chooseActiveSession();

    Ui::sessionManagement *ui;
    QStandardItemModel *model;
    // The pair to merge, recorded by the last click; valid only while pairRecorded holds.
    int mergeFirst = 0;
    int mergeSecond = 0;
    bool pairRecorded = false;
    bool titlesEdited = false;
};

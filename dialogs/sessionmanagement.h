#pragma once
// The session manager: lists every stored session and activates, renames, adds, removes and
// merges them through the store. Main thread only.

#include <QDialog>
#include <QModelIndex>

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

protected:
    // A right-button press on the dialog outside the table reloads the list.
    void mousePressEvent(QMouseEvent *event) override;

private slots:
    void on_sessionsInfo_clicked(const QModelIndex &index);
    void on_saveBtn_clicked();
    void on_sessionsInfo_doubleClicked(const QModelIndex &index);
    void on_removeBtn_clicked();
    void on_addBtn_clicked();
    void on_mergeBtn_clicked();

private:
    void loadSessions();
    // The session number of a table row: its first cell's text as a number (0 when it is none).
    int sessionOfRow(int row) const;

    Ui::sessionManagement *ui;
    QStandardItemModel *model;
    // The pair to merge, recorded by the last click; valid only while pairRecorded holds.
    int mergeFirst = 0;
    int mergeSecond = 0;
    bool pairRecorded = false;
};

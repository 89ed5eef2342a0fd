#include "dialogs/sessionmanagement.h"
#include "ui_sessionmanagement.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QSqlQuery>
#include <QStandardItemModel>

#include "app/state.h"
#include "store/database.h"

sessionManagement::sessionManagement(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::sessionManagement)
    , model(new QStandardItemModel(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("Session manager"));
    loadSessions();
    ui->sessionsInfo->setModel(model);
    ui->sessionsInfo->setColumnWidth(1, 200);
}

sessionManagement::~sessionManagement()
{
    delete ui;
}

void sessionManagement::loadSessions()
{
    model->clear();
    // The pair of the last click named rows of the old table.
    pairRecorded = false;
    ui->sessionsInfo->setSelectionMode(QAbstractItemView::ExtendedSelection);
    model->setHorizontalHeaderLabels({tr("Session ID"), tr("Session Title"), tr("Date"), tr("questions")});
    ui->sessionsInfo->setColumnWidth(1, 200);

    QSqlQuery query;
    if (!query.exec("select  distinct A.sessionID,A.sessionTitle,A.time,B.cnt from sessioninfo as A left join "
                    "(select sessionID,count(questionID) as cnt from sessionquestions  where parent=0 group by "
                    "sessionID) AS B on A.sessionID=B.sessionID group by A.sessionID order by A.time desc"))
        return;
    while (query.next()) {
        QList<QStandardItem *> cells;
        for (int column = 0; column < 4; ++column)
            cells << new QStandardItem(query.value(column).toString());
        model->appendRow(cells);
    }
}

int sessionManagement::sessionOfRow(int row) const
{
    return model->index(row, 0).data().toString().toInt();
}

void sessionManagement::on_sessionsInfo_clicked(const QModelIndex &)
{
    const QModelIndexList selected = ui->sessionsInfo->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        pairRecorded = false;
        return;
    }
    const int a = sessionOfRow(selected.at(0).row());
    if (selected.size() == 1) {
        mergeFirst = a;
        pairRecorded = false;
        return;
    }
    const int b = sessionOfRow(selected.at(1).row());
    mergeFirst = qMin(a, b);
    mergeSecond = qMax(a, b);
    pairRecorded = true;
}

void sessionManagement::on_saveBtn_clicked()
{
    const int rows = model->rowCount();
    if (rows == 0)
        return;
    // One statement for all rows. Rows of a number no table row carries keep their title; where a
    // renaming makes two rows of a session identical, "or replace" keeps one of them instead of
    // failing the whole renaming on the key.
    QString sql = "update or replace sessioninfo set sessionTitle=CASE sessionID";
    for (int row = 0; row < rows; ++row)
        sql += " WHEN ? THEN ?";
    sql += " ELSE sessionTitle END";
    QSqlQuery query;
    if (!query.prepare(sql))
        return;
    for (int row = 0; row < rows; ++row) {
        query.addBindValue(sessionOfRow(row));
        // A null text would be bound as NULL: an emptied cell stores an empty title instead.
        const QString title = model->index(row, 1).data().toString();
        query.addBindValue(title.isNull() ? QString("") : title);
    }
    query.exec();
}

void sessionManagement::on_sessionsInfo_doubleClicked(const QModelIndex &index)
{
    database::selectSession(sessionOfRow(index.row()));
    loadSessions();
    if (QMessageBox::question(this, tr("Activate"), currentSessionTitle, QMessageBox::Yes | QMessageBox::No) ==
        QMessageBox::Yes)
        close();
}

void sessionManagement::on_removeBtn_clicked()
{
    if (QMessageBox::question(this, tr("Are you sure?"),
                              tr("The corresponding votes and activities will be lost. Do you still want to do it?"),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::No)
        return;
    const QModelIndexList selected = ui->sessionsInfo->selectionModel()->selectedIndexes();
    for (const QModelIndex &cell : selected)
        database::deleteSession(sessionOfRow(cell.row()));
    loadSessions();
}

void sessionManagement::on_addBtn_clicked()
{
    database::addSession();
    loadSessions();
}

void sessionManagement::mousePressEvent(QMouseEvent *event)
{
    if (event->buttons() == Qt::RightButton)
        loadSessions();
}

void sessionManagement::on_mergeBtn_clicked()
{
    // The merge moves the lower session's votes into the higher one and removes the lower one, so
    // it runs only on two sessions the operator has just picked.
    if (!pairRecorded) {
        QMessageBox::information(this, tr("Merge"),
                                 tr("Select the two sessions to merge first: click a cell of one session, then "
                                    "click a cell of the other with the control key held."));
        return;
    }
    if (mergeFirst == mergeSecond) {
        QMessageBox::information(this, tr("Merge"),
                                 tr("Both selected cells belong to session %1. Select cells of two different "
                                    "sessions to merge them.")
                                     .arg(mergeFirst));
        return;
    }
    database::mergeSessions(mergeFirst, mergeSecond);
    loadSessions();
}

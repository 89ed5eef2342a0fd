/*
 * Lists the stored sessions in a four-column model and carries each operator action (activate,
 * rename, add, remove, merge, copy questions) to the database and store calls, then reloads the
 * table from the store. A title edit only sets titlesEdited until it is saved; activating, adding,
 * removing, merging and closing first call settleEdits, so the operator saves or drops the edits.
 * Actions that touch the active session check pollInProgress again after their confirmation box.
 * Store refusals are shown through applied.
 */
#include "dialogs/sessionmanagement.h"
#include "ui_sessionmanagement.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyle>

#include "app/activation.h"
#include "app/state.h"
#include "net/syncdata.h"
#include "dialogs/boxtext.h"
#include "store/database.h"

namespace {

QString named(int session, const QString &title)
{
    // Gives text such as: session 3 "Intro", the title passed through boxQuote.
    return QObject::tr("session %1 \"%2\"").arg(QString::number(session), boxQuote(title));
}

// Shows why a store edit was refused; true when it was done.
bool applied(QWidget *parent, const QString &action, const storeOutcome &outcome)
{
    // The warning names the action and the store's reason; the caller decides what to do next from
    // the returned value.
    if (!outcome.ok())
        QMessageBox::warning(parent, action,
                             QObject::tr("%1 failed: %2.\nNothing was changed.").arg(action, outcome.reason()));
    return outcome.ok();
}

} // namespace

sessionManagement::sessionManagement(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::sessionManagement)
    , model(new QStandardItemModel(this))
{
    ui->setupUi(this);
    setWindowTitle(tr("Session manager"));
    // Enter belongs to the table (activation), never to a default button such as Add.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    ui->sessionsInfo->setModel(model);
    loadSessions();
    // A double click activates; titles are edited by typing, F2 or a click on a selected cell.
    ui->sessionsInfo->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                                      QAbstractItemView::AnyKeyPressed);
    ui->sessionsInfo->verticalHeader()->hide();
    ui->sessionsInfo->setTabKeyNavigation(false);
    ui->sessionsInfo->installEventFilter(this);
    connect(model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
        if (item->column() == 1)
            titlesEdited = true;
    });
    // Widens the dialog to at least 640 pixels and keeps the height the form gave it.
    resize(qMax(width(), 640), height());
}

sessionManagement::~sessionManagement()
{
    delete ui;
}

void sessionManagement::loadSessions()
{
    // clear also drops the header labels, which is why they are set again below.
    model->clear();
    // The pair of the last click named rows of the old table.
    pairRecorded = false;
    // Reloading shows the store's titles, so any unsaved edit is gone and no longer tracked.
    titlesEdited = false;
    ui->sessionsInfo->setSelectionMode(QAbstractItemView::ExtendedSelection);
    model->setHorizontalHeaderLabels({tr("Session ID"), tr("Session Title"), tr("Date"), tr("questions")});

    QVector<database::SessionSummary> sessions;
    // When the list cannot be read, the table stays empty, with its headers only.
    if (database::listSessions(sessions)) {
        const QIcon activeIcon = style()->standardIcon(QStyle::SP_MediaPlay);
        for (const database::SessionSummary &session : qAsConst(sessions)) {
            QList<QStandardItem *> cells;
            for (const QString &text : {QString::number(session.id), session.title, session.time, session.questions}) {
                // Cells follow the header order; when the title is created, cells holds one item,
                // so column 1 is the only editable one.
                auto *item = new QStandardItem(text);
                // Only the title is the operator's to edit; the number names the session.
                item->setEditable(cells.size() == 1);
                cells << item;
            }
            // The active session is bolded across all four cells and marked by an icon on its
            // number.
            if (session.id == currentSessionID) {
                for (QStandardItem *item : cells) {
                    QFont font = item->font();
                    font.setBold(true);
                    item->setFont(font);
                }
                cells.first()->setIcon(activeIcon);
                cells.first()->setToolTip(tr("the active session"));
            }
            model->appendRow(cells);
        }
    }
    QHeaderView *header = ui->sessionsInfo->horizontalHeader();
    // The title column takes the spare width; the others fit their contents.
    for (int column = 0; column < 4; ++column)
        header->setSectionResizeMode(column, column == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
}

int sessionManagement::sessionOfRow(int row) const
{
    // toInt gives 0 for text that is not a number, and a row outside the model gives empty text,
    // so also 0.
    return model->index(row, 0).data().toString().toInt();
}

QString sessionManagement::titleOfSession(int session) const
{
    // Reads the title as shown, so an unsaved edit is what the confirmation boxes quote. An
    // unknown session gives an empty title.
    for (int row = 0; row < model->rowCount(); ++row)
        if (sessionOfRow(row) == session)
            return model->index(row, 1).data().toString();
    return QString();
}

QList<int> sessionManagement::selectedSessions() const
{
    QList<int> sessions;
    // Each selected cell is one index, so a whole selected row gives four; the contains check
    // keeps one entry per session.
    for (const QModelIndex &cell : ui->sessionsInfo->selectionModel()->selectedIndexes()) {
        const int session = sessionOfRow(cell.row());
        if (!sessions.contains(session))
            sessions << session;
    }
    return sessions;
}

void sessionManagement::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Opened again after being hidden: sessions may have changed meanwhile.
    if (!titlesEdited)
        loadSessions();
}

bool sessionManagement::eventFilter(QObject *watched, QEvent *event)
{
    // Keys of an open title editor that it leaves unhandled (Enter, which commits the title)
    // come up to the table too: they are the editor's, not the operator's asking to activate.
    if (watched == ui->sessionsInfo && event->type() == QEvent::KeyPress &&
        !ui->sessionsInfo->indexWidget(ui->sessionsInfo->currentIndex())) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ui->sessionsInfo->currentIndex().isValid()) {
            activate(ui->sessionsInfo->currentIndex().row());
            return true;
        }
        // Delete takes the same path as the Remove button, confirmation included; returning true
        // keeps the table from handling the key itself.
        if (key == Qt::Key_Delete) {
            on_removeBtn_clicked();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void sessionManagement::on_sessionsInfo_clicked(const QModelIndex &)
{
    const QList<int> sessions = selectedSessions();
    // Records the pair only for exactly two distinct sessions, lower first: selecting 7 then 3
    // gives mergeFirst 3 and mergeSecond 7. With one session, mergeFirst is that session and
    // pairRecorded is false.
    pairRecorded = sessions.size() == 2;
    if (sessions.isEmpty())
        return;
    mergeFirst = sessions.size() == 2 ? qMin(sessions.at(0), sessions.at(1)) : sessions.at(0);
    if (pairRecorded)
        mergeSecond = qMax(sessions.at(0), sessions.at(1));
}

bool sessionManagement::settleEdits()
{
    // Nothing edited: the caller can go on without a question.
    if (!titlesEdited)
        return true;
    const auto answer =
        QMessageBox::question(this, tr("Edited titles"), tr("Save the edited session titles first?"),
                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel)
        return false;
    // Cancel, or a Save the store refused, keeps the edits tracked. Discard only clears the flag:
    // the edited text stays shown until the next reload.
    if (answer == QMessageBox::Save && !saveTitles())
        return false;
    titlesEdited = false;
    return true;
}

void sessionManagement::on_saveBtn_clicked()
{
    (void)saveTitles(); // a refusal has been shown and the titles stay edited
}

bool sessionManagement::saveTitles()
{
    // Every row's title is sent in one renameSessions call, edited or not.
    QVector<QPair<int, QString>> titles;
    for (int row = 0; row < model->rowCount(); ++row)
        titles << qMakePair(sessionOfRow(row), model->index(row, 1).data().toString());
    if (!applied(this, tr("Saving the titles"), renameSessions(titles)))
        return false;
    titlesEdited = false;
    return true;
}

void sessionManagement::on_sessionsInfo_doubleClicked(const QModelIndex &index)
{
    activate(index.row());
}

void sessionManagement::activate(int row)
{
    const int session = sessionOfRow(row);
    // Asked again after the box: a poll may have opened meanwhile (the master remote's Open).
    auto pollHolds = [this, session] {
        // The active session itself can always be reactivated; only another one is held back while
        // a poll runs.
        if (session == currentSessionID || !pollInProgress)
            return false;
        QMessageBox::information(this, tr("Activate"), tr("Stop voting before making another session active."));
        return true;
    };
    if (pollHolds())
        return;
    // Asked before anything changes; the dialog closes on Yes, so edited titles are settled first.
    if (QMessageBox::question(this, tr("Activate"),
                              tr("Make %1 the active session?").arg(named(session, titleOfSession(session))),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes ||
        !settleEdits() || pollHolds())
        return;
    // After a refusal the table is reloaded to show the store's state and the dialog stays open.
    // After success it closes; settleEdits has already cleared titlesEdited, so closeEvent does
    // not ask again.
    if (!applied(this, tr("Activate"), activateSession(session))) {
        loadSessions();
        return;
    }
    loadSessions();
    close();
}

storeOutcome sessionManagement::chooseActiveSession()
{
    QList<int> sessions = database::sessionNumbers();
    if (sessions.isEmpty()) {
        // With no session left, one is added and the numbers are read again; a refused add is
        // returned as it is.
        const storeOutcome added = database::addSession();
        if (!added.ok())
            return added;
        sessions = database::sessionNumbers();
    }
    if (sessions.isEmpty())
        return storeOutcome::failed(tr("no session could be read back"));
    // The first number in the order database::sessionNumbers returns is activated.
    return activateSession(sessions.first());
}

void sessionManagement::on_removeBtn_clicked()
{
    const QList<int> sessions = selectedSessions();
    if (sessions.isEmpty()) {
        QMessageBox::information(this, tr("Remove"), tr("Select the sessions to remove first."));
        return;
    }
    auto pollHolds = [this, &sessions] {
        // Removal is held back only when the active session is among those selected while a poll
        // runs.
        if (!pollInProgress || !sessions.contains(currentSessionID))
            return false;
        QMessageBox::information(this, tr("Remove"),
                                 tr("Session %1 is the active session and voting is open: stop voting before "
                                    "removing it.")
                                     .arg(currentSessionID));
        return true;
    };
    if (pollHolds())
        return;
    QStringList names;
    for (int session : sessions)
        names << named(session, titleOfSession(session));
    if (QMessageBox::question(this, tr("Are you sure?"),
                              tr("Remove %1?\nThe corresponding votes and activities will be lost. Do you still want "
                                 "to do it?")
                                  .arg(names.join(tr(", "))),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes ||
        !settleEdits() || pollHolds())
        return;
    // Stops at the first refusal; sessions removed before it stay removed. Selecting 2, 5 and 9
    // with 5 refused removes 2 and leaves 5 and 9.
    for (int session : sessions) {
        if (!applied(this, tr("Removing %1").arg(named(session, titleOfSession(session))),
                  database::deleteSession(session)))
            break;
        // Reported after each successful delete, before any new active session is chosen.
        sessionRemoved(session);
        // The console must not go on voting into, or recreate on closing, a session that is gone.
        if (session == currentSessionID)
            (void)applied(this, tr("Choosing another active session"), chooseActiveSession());
    }
    loadSessions();
}

void sessionManagement::on_addBtn_clicked()
{
    // A cancelled or refused save leaves the edits in place and adds nothing.
    if (!settleEdits())
        return;
    (void)applied(this, tr("Add"), database::addSession());
    loadSessions();
}

void sessionManagement::mousePressEvent(QMouseEvent *event)
{
    // Only a press with the right button alone held counts; Cancel in settleEdits keeps the table,
    // edits included.
    if (event->buttons() == Qt::RightButton && settleEdits())
        loadSessions();
}

void sessionManagement::closeEvent(QCloseEvent *event)
{
    // Cancel in settleEdits keeps the dialog open with its edits.
    if (settleEdits())
        event->accept();
    else
        event->ignore();
}

void sessionManagement::reject()
{
    // Escape and the window's reject path ask like closing does.
    if (settleEdits())
        QDialog::reject();
}

void sessionManagement::on_mergeBtn_clicked()
{
    // The merge moves the lower session's votes into the higher one and removes the lower one, so
    // it runs only on the two sessions selected now, and only when the operator confirms.
    const QList<int> sessions = selectedSessions();
    // The cell count tells a session picked through several of its cells apart from a single
    // click: two cells of session 4 give one session and two cells, and get their own message.
    const int cells = ui->sessionsInfo->selectionModel()->selectedIndexes().size();
    if (sessions.size() == 1 && cells > 1) {
        QMessageBox::information(this, tr("Merge"),
                                 tr("Both selected cells belong to session %1. Select cells of two different "
                                    "sessions to merge them.")
                                     .arg(sessions.first()));
        return;
    }
    if (sessions.size() > 2) {
        QMessageBox::information(this, tr("Merge"),
                                 tr("%1 sessions are selected. Select exactly two sessions to merge.")
                                     .arg(sessions.size()));
        return;
    }
    if (sessions.size() < 2) {
        QMessageBox::information(this, tr("Merge"),
                                 tr("Select the two sessions to merge first: click a cell of one session, then "
                                    "click a cell of the other with the control key held."));
        return;
    }
    // The lower number is always the source and the higher the target, whatever the click order.
    mergeFirst = qMin(sessions.at(0), sessions.at(1));
    mergeSecond = qMax(sessions.at(0), sessions.at(1));
    auto pollHolds = [this] {
        // Only merging the active session away is blocked; merging into the active session is
        // allowed while voting is open.
        if (!pollInProgress || mergeFirst != currentSessionID)
            return false;
        QMessageBox::information(this, tr("Merge"),
                                 tr("Session %1 is the active session and voting is open: stop voting before "
                                    "merging it away.")
                                     .arg(mergeFirst));
        return true;
    };
    if (pollHolds())
        return;
    if (QMessageBox::question(this, tr("Merge"),
                              tr("Move the questions of %1, each with its votes and answer key, into %2 (numbered "
                                 "after its questions) and remove %1?\n\nThe web server gets %2 again; one that received "
                                 "%1 keeps its copy until it is removed there.")
                                  .arg(named(mergeFirst, titleOfSession(mergeFirst)),
                                       named(mergeSecond, titleOfSession(mergeSecond))),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes ||
        !settleEdits() || pollHolds())
        return;
    if (applied(this, tr("Merge"), database::mergeSessions(mergeFirst, mergeSecond))) {
        // The store queued the target for the servers that had either session: it goes now.
        if (syncAgent)
            syncAgent->resumeUploads();
        // The merged votes live on in the target: it becomes the active session in place of the source.
        if (mergeFirst == currentSessionID)
            (void)applied(this, tr("Activating the merged session"), activateSession(mergeSecond));
    }
    // Reloaded whether or not the merge was done, so the table shows the store's state.
    loadSessions();
}

void sessionManagement::on_copyBtn_clicked()
{
    const QList<int> sessions = selectedSessions();
    // Exactly one session, other than the active one, must be selected; copying does not settle
    // title edits first.
    if (sessions.size() != 1 || sessions.first() == currentSessionID) {
        QMessageBox::information(this, tr("Copy questions"),
                                 tr("Select one session other than the active session %1: its questions are "
                                    "copied into the active session.")
                                     .arg(currentSessionID));
        return;
    }
    const int from = sessions.first();
    int copied = 0;
    // copied receives the number of questions added, used in the report below.
    const storeOutcome outcome = database::copyQuestions(from, currentSessionID, &copied);
    if (!outcome.ok())
        QMessageBox::warning(this, tr("Copy questions"),
                             tr("The questions of session %1 could not be copied: %2.\nNothing was changed.")
                                 .arg(QString::number(from), outcome.reason()));
    else
        QMessageBox::information(this, tr("Copy questions"),
                                 tr("%1 questions of %2 were added to the active session %3.")
                                     .arg(QString::number(copied), named(from, titleOfSession(from)),
                                          QString::number(currentSessionID)));
    // The reload is skipped while titles are edited, so unsaved edits stay in the table.
    if (!titlesEdited)
        loadSessions();
}

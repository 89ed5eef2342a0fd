// The main window's openers of the results views: the statistics chart, the who-voted panel, the
// presenter view and the export dialog.
// Main thread only.

#include "app/home.h"

#include <QMessageBox>

#include "app/state.h"
#include "dialogs/drawvotingstatistics.h"
#include "dialogs/exportresults.h"
#include "dialogs/presenterview.h"
#include "dialogs/submittedpeople.h"
#include "store/database.h"

void home::showVotingStatistics()
{
    auto *chart = new drawVotingStatistics(this);
    chart->show();
    connect(this, &home::closeAll, chart, &QWidget::close);
    connect(this, &home::closeAll, chart, &QObject::deleteLater);
}

void home::showSubmitedPeople()
{
    if (!questionIsSelected) {
        QMessageBox box;
        box.setText("Error!\nThere is nothing to see about.\nyou should select a question before performing this "
                    "action...\nPlease select or make a question from 'question management' menu.");
        box.exec();
        return;
    }
    // No parent: the panel goes on its own (Close button, closeAll, endIt).
    auto *panel = new submittedPeople();
    connect(this, &home::closeAll, panel, &submittedPeople::on_pushButton_clicked);
    connect(this, &home::endIt, panel, &submittedPeople::on_pushButton_clicked);
    connect(voteStore, &database::updateDemonstrativePanels, panel, &submittedPeople::scheduleUpdate);
    panel->show();
}

void home::showPresenterView()
{
    // One is enough: a second opening brings the open one forward.
    if (auto *open = findChild<presenterView *>()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto *view = new presenterView(this);
    connect(voteStore, &database::updateDemonstrativePanels, view, &presenterView::scheduleRefresh);
    view->show();
}

void home::togglePresenterResults()
{
    if (auto *view = findChild<presenterView *>())
        view->toggleResults();
}

void home::showExportResults()
{
    auto *dialog = new exportResults(this);
    dialog->show();
}

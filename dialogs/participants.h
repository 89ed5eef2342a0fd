#pragma once
// "Attendants" > "Participants...": the active session's people with their handsets, whether
// they were present and how many questions they answered; roster import, handsets bound or lent
// after the fact, merging two handsets, and the server's attendants and handset downloads.
// Main thread only; it never waits in a nested event loop (file choice and questions are
// window-modal boxes whose answers arrive as signals).

#include <QDialog>

class QTimer;

namespace Ui {
class participantsWindow;
}

class participantsWindow : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(participantsWindow)
public:
    explicit participantsWindow(QWidget *parent = nullptr);
    ~participantsWindow() override;

    // One window per parent: a second opening brings the open one forward.
    static participantsWindow *showFor(QWidget *parent);

    int session() const { return shownSession; }

public slots:
    // Reads the session again (at most once a second while votes arrive).
    void scheduleRefresh();
    void refresh();
    // Imports a roster file into the session; the window says how it went.
    bool importRoster(const QString &file);
    // Asks first, then merges the handsets given in the merge row.
    void askMerge();
    // Marks the correct answer of the question chosen in the scoring row.
    void setKey();

private:
    void chooseRosterFile();
    void assign(bool lend);
    void merge(int from, int into);
    void say(const QString &text, bool ok);
    QString selectedId() const;

    Ui::participantsWindow *ui;
    QTimer *refreshTimer;
    int shownSession = 0;
    bool showingSettings = false; // while the form shows stored settings, its signals write nothing
};

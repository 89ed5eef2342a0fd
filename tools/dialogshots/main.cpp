// Renders the session manager and the question editor, filled with sample data from a throw-away
// profile, into PNG files, to look at the forms without a display:
//   QT_QPA_PLATFORM=offscreen dialogshots [folder [point size]]   (default /tmp/shots, 9)
// The offscreen platform's default font is 12 points; desktops give 9 (Windows, plain X11), so the
// forms are drawn at 9 unless another size is asked for.
// It opens no port and sends nothing.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include "app/wiring.h"
#include "app/activation.h"
#include "app/state.h"
#include "dialogs/participants.h"
#include "dialogs/questionpanel.h"
#include "dialogs/sessionmanagement.h"
#include "store/database.h"
#include "store/grades.h"
#include "store/participants.h"

namespace {

void clickFirstRow(QWidget *dialog, const char *table)
{
    auto *view = dialog->findChild<QAbstractItemView *>(table);
    if (!view || view->model()->rowCount() == 0)
        return;
    // The view's clicked() signal is what the dialog listens to: a press and release on the cell.
    const QPoint centre = view->visualRect(view->model()->index(0, 0)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    }
}

// Grabs the next message box into the file and answers it with Cancel.
void saveNextBox(const QString &file, bool *ok)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, file, ok] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        *ok &= box->grab().save(file);
        box->button(QMessageBox::Cancel)->click();
        poll->deleteLater();
    });
    poll->start(20);
}

bool save(QWidget *dialog, const QString &file)
{
    dialog->show();
    QApplication::processEvents();
    return dialog->grab().save(file);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir profile;
    qputenv("USERPROFILE", profile.path().toUtf8());
    createConsoleObjects();
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("/tmp/shots");
    QDir().mkpath(folder);
    const int pointSize = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 9;
    if (pointSize > 0) {
        QFont font = QApplication::font();
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }

    voteStore->startTemporarySession();
    (void)database::addSession(); // a tool's fixture; its output shows what is missing
    (void)database::addSession(); // a tool's fixture; its output shows what is missing
    currentSessionTitle = QString::fromUtf8("Physics 101 – \"Waves\" (Müller's group)");

    const struct {
        const char *title;
        int mode;
        int validityTime;
        QStringList choices;
    } questions[] = {
        {"Which wave is longitudinal?", 0, -1, {"Light", "Sound", "Radio", "X-ray"}},
        {"Pick every vector quantity", 1, 90, {"Speed", "Velocity", "Force", "Mass", "Momentum"}},
        {"Rate today's lecture", 3, 150, {}},
    };
    for (int q = 0; q < 3; ++q) {
        currentMinVal = questions[q].mode == 3 ? 1 : 0;
        currentMaxVal = questions[q].mode == 3 ? 10 : 100;
        (void)database::saveQuestionRow(
            currentSessionID, questions[q].title, q, 0, 0, questions[q].mode,
            questions[q].validityTime); // a tool's fixture; its output shows what is missing
        for (const QString &choice : questions[q].choices)
            (void)database::saveQuestionRow(
                currentSessionID, choice, q, -1, 1, questions[q].mode,
                questions[q].validityTime); // a tool's fixture; its output shows what is missing
    }
    currentQuestionID = 0;
    currentChoiceCount = 4;
    for (int voter = 1; voter <= 9; ++voter)
        voteStore->saveVote(voter, 1 + voter % 3, 0, pollQuestion());
    voteStore->flushVotes();

    QTextStream out(stdout);
    bool ok = true;
    {
        sessionManagement manager;
        const QString file = folder + "/sessionmanagement.png";
        ok &= save(&manager, file);
        out << file << "\n";
    }
    {
        questionPanel editor;
        editor.show();
        clickFirstRow(&editor, "questionsTable");
        clickFirstRow(&editor, "choicesTable");
        const QString file = folder + "/questionpanel.png";
        ok &= save(&editor, file);
        out << file << "\n";
        // Leaving an edited question asks first.
        editor.findChild<QLineEdit *>("questionTitle")->setText("Which wave is transverse?");
        const QString box = folder + "/unsavedchanges.png";
        saveNextBox(box, &ok);
        editor.close();
        out << box << "\n";
    }
    {
        // A sample that does not store shows an empty window: say so rather than save it silently.
        ok &= participants::importRoster(currentSessionID, {{"S-101", "Zoë", "Müller", "zoe@uni.example", 1, 2},
                                                            {"S-102", "Ann", "Lee", "ann@uni.example", 2, 3},
                                                            {"S-103", "Bo", "Berg, Jr.", {}, 0, 4}})
                  .ok();
        ok &= participants::lendHandset(currentSessionID, "S-103", 7).ok();
        ok &= grades::setKey(currentSessionID, 0, "B").ok();
        participantsWindow window;
        const QString file = folder + "/participants.png";
        ok &= save(&window, file);
        out << file << "\n";
    }
    destroyConsoleObjects();
    return ok ? 0 : 1;
}

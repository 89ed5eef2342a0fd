// The results views: the statistics chart (counts, drawing, the counts sent to network handsets)
// and the who-voted panel (grid, pages, counts), and how the main window opens and closes them.

#include <QAction>
#include <QApplication>
#include <QDesktopWidget>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "storefixtures.h"
#include "app/activation.h"
#include "app/home.h"
#include "app/state.h"
#include "boxanswerer.h"
#include "dialogs/drawvotingstatistics.h"
#include "dialogs/presenterview.h"
#include "dialogs/submittedpeople.h"
#include "handsetsocket.h"
#include "net/server.h"
#include "stdoutcapture.h"
#include "store/database.h"
#include "testprofile.h"

namespace {

// Reference colours for pixel checks: chartBackground fills the chart behind its bars, barColour
// is the fill of chart bars and presenter bars, backdrop is the panel and banner background,
// evenRow and oddRow fill unlit grid rows by row parity, and litCell fills the cell of a handset
// that voted.
const QColor chartBackground(0, 0, 50);
const QColor barColour(255, 200, 120);
const QColor backdrop(220, 215, 255);
const QColor evenRow(255, 220, 240);
const QColor oddRow(255, 240, 220);
const QColor litCell(0, 100, 189);

// Expected statistics frame: a fixed header followed by the '@'-terminated count list. With an
// empty list it is the header alone, which noStatisticsFrame uses as a prefix to recognise any
// statistics frame.
QByteArray statisticsFrame(const QByteArray &list)
{
    return QString("0000~%1~").arg(QChar(0x81)).toUtf8() + list;
}

// A question of the active session with its choices, activated.
bool activateQuestion(int questionId, int mode, int choices)
{
    STORE_OK(database::saveQuestionRow(currentSessionID, "Which one?", questionId, 0, 0, mode, -1));
    for (int choice = 1; choice <= choices; ++choice)
        STORE_OK(database::saveQuestionRow(currentSessionID, "choice " + QString::number(choice), questionId, choice, 1,
                                           mode, -1));
    return activateStoredQuestion(questionId);
}

// A vote row as it may lie in the file, whatever saveVote would have accepted; mode and value
// are SQL literals.
void storeVote(int voter, const QString &mode, const QString &value, int questionId = currentQuestionID)
{
    QSqlQuery query(storeConnection);
    // Columns in table order: voter, question, session, mode, value, then the current time.
    const QString sql = QString("insert into sessionvotes values(%1,%2,%3,%4,%5,datetime('now'))")
                            .arg(QString::number(voter), QString::number(questionId),
                                 QString::number(currentSessionID), mode, value);
    QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
}

// A label with no pixmap yields a null pixmap, which converts to a null image.
QImage shown(const QLabel *label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

// Both sides of an image comparison are brought to one pixel format, so they compare by colour
// rather than by how they happen to be stored.
QImage rgb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

// Only the given rectangle is compared, so a text area can be checked without the rest of the
// picture.
bool sameRegion(const QImage &a, const QImage &b, const QRect &region)
{
    return rgb(a.copy(region)) == rgb(b.copy(region));
}

// Sends a marker frame and waits for it: a statistics frame sent before it would be here by now.
bool noStatisticsFrame(HandsetSocket &handset)
{
    // A separate server object whose only job is to send the marker frame.
    server marker;
    marker.sendToHandsets("marker", server::CloseVoting);
    if (!handset.waitForFrame("0000~y~marker"))
        return false;
    for (const QByteArray &frame : qAsConst(handset.frames))
        if (frame.startsWith(statisticsFrame("")))
            return false;
    return true;
}

// What the console printed; the test framework's own lines share standard output.
QByteArray consoleLines(StdoutCapture &output)
{
    QByteArray text;
    for (const QByteArray &line : output.text().split('\n'))
        if (!line.isEmpty() && !line.startsWith("QWARN") && !line.startsWith("QDEBUG") && !line.startsWith("QINFO"))
            text += line + '\n';
    return text;
}

// Returns the first QAction child whose text matches exactly, or nullptr. Some callers trigger the
// result without checking it, so a renamed menu entry crashes those cases instead of failing them.
QAction *menuAction(home &window, const QString &text)
{
    const QList<QAction *> actions = window.findChildren<QAction *>();
    for (QAction *action : actions)
        if (action->text() == text)
            return action;
    return nullptr;
}

// Returns the first top-level widget of type T, or nullptr. If an object name is given it must
// also match. When several widgets qualify, the order of QApplication::topLevelWidgets decides
// which one is returned.
template <typename T>
T *topLevel(const QString &objectName = QString())
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        if (auto *found = qobject_cast<T *>(widget))
            if (objectName.isEmpty() || found->objectName() == objectName)
                return found;
    return nullptr;
}

// The banner is a separate top-level window found by its object name. Tests read null as "no
// banner open".
QWidget *bannerWindow()
{
    return topLevel<QWidget>("bannerWindow");
}

// One grid cell as the panel should paint it.
QImage cellImage(const QSize &size, const QColor &fill, const QColor &ink, const QString &text)
{
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), fill);
    QFont font = painter.font();
    font.setPointSize(24);
    painter.setFont(font);
    painter.setPen(ink);
    if (!text.isEmpty())
        painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    painter.end();
    return pixmap.toImage();
}

} // namespace

// QtTest runs each private slot as a test case. A slot ending in _data supplies the rows of its
// partner, initTestCase runs once before everything, and cleanup runs after every case. The cases
// cover four groups: the chart, the who-voted panel, how the main window opens and closes them,
// and the presenter view.
class tst_results : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void chartForm();
    void chartDrawsAndSends_data();
    void chartDrawsAndSends();
    void chartBarsAtFormSize();
    void chartDrawsNothing_data();
    void chartDrawsNothing();

    void panelForm();
    void panelPlacement_data();
    void panelPlacement();
    void panelPlacedOnThisDesktop();
    void panelCaption_data();
    void panelCaption();
    void panelGrid_data();
    void panelGrid();
    void panelSentences();
    void pageTimerTurnsPages();
    void bannerNeverCoversPresenter();

    void refusalWithoutQuestion();
    void menusOpenAndCloseAll();
    void panelClosedBy_data();
    void panelClosedBy();
    void masterKeysOpenResults();
    void closingConsoleIsNotHeldByPanel();

    void presenterCounts_data();
    void presenterCounts();
    void presenterFollowsVoting();
    void presenterKeysAndPicture();
    void presenterKeepsLastResult();
    void presenterBackRow_data();
    void presenterBackRow();
};

// Every case stops at once unless the run is inside the private network, because the chart sends
// frames to network handsets.
void tst_results::initTestCase()
{
    if (!HandsetSocket::insidePrivateNetwork())
        QFAIL("the chart broadcasts to network handsets: run these tests under scripts/netns");
}

// The qobject_cast gives nullptr for any widget that is not a panel, and deleting nullptr does
// nothing. Flushing DeferredDelete events finishes panels already scheduled with deleteLater, so
// the banner check below also covers them.
void tst_results::cleanup()
{
    // Panels have no parent; one left by a case (or its pending deletion) must not show up in
    // the next. A panel takes its banner with it.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        delete qobject_cast<submittedPeople *>(widget);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!bannerWindow());
}

// The graph label is 1021 by 271 pixels. chartDrawsAndSends expects exactly this size for the
// drawn image.
void tst_results::chartForm()
{
    TestProfile profile;
    drawVotingStatistics chart;
    QCOMPARE(chart.objectName(), QString("drawVotingStatistics"));
    QCOMPARE(chart.size(), QSize(1107, 348));
    QCOMPARE(chart.windowTitle(), QString("Statistics"));
    QVERIFY(chart.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(chart.windowFlags() & Qt::Dialog);

    auto *placeholder = chart.findChild<QGroupBox *>("placeholder");
    QVERIFY(placeholder);
    QCOMPARE(placeholder->parentWidget(), &chart);
    QCOMPARE(placeholder->geometry(), QRect(20, 10, 1071, 321));
    QCOMPARE(placeholder->title(), QString("Statistics"));
    auto *graph = chart.findChild<QLabel *>("graph");
    QVERIFY(graph);
    QCOMPARE(graph->parentWidget(), placeholder);
    QCOMPARE(graph->geometry(), QRect(20, 30, 1021, 271));
    QCOMPARE(graph->text(), QString("no data to show"));
}

// For letters (modes 0 and 1) the list counts values 0 to choices, which is one entry more than
// there are bars. For numbers (mode 2) it counts values 1 to choices. Percentages are cut down,
// not rounded: 2/3 shows as 66%.
void tst_results::chartDrawsAndSends_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("choices");
    QTest::addColumn<QStringList>("votes"); // "questionMode:vote", SQL literals
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("shares"); // one per drawn bar

    QTest::newRow("letters, 3 a and 1 b")
        << 0 << 4 << QStringList {"0:0", "0:0", "0:0", "0:1"} << QByteArray("3@1@0@0@0@")
        << QStringList {"75% (3/4)", "25% (1/4)", "0% (0/4)", "0% (0/4)"};
    QTest::newRow("multiple letters") << 1 << 3 << QStringList {"1:2", "1:0", "1:2"} << QByteArray("1@0@2@0@")
                                      << QStringList {"33% (1/3)", "0% (0/3)", "66% (2/3)"};
    QTest::newRow("numbers, 1 1 3")
        << 2 << 3 << QStringList {"2:1", "2:1", "2:3"} << QByteArray("2@0@1@")
        << QStringList {"66% (2/3)", "0% (0/3)", "33% (1/3)"};
    // Rows stored with mode 3 still count in the total (the /3) but add to no counter.
    QTest::newRow("average votes on a letters question")
        << 0 << 2 << QStringList {"0:0", "3:1", "3:0"} << QByteArray("1@0@0@")
        << QStringList {"33% (1/3)", "0% (0/3)"};
    // Of these ten rows only "0:0" and "NULL:1" reach counters 0 and 1. The others, whether out of
    // range, text, NULL or fractional, count only in the total of 10.
    QTest::newRow("values without a counter")
        << 0 << 2
        << QStringList {"0:0", "0:-1", "0:100", "0:2147483647", "0:99999999999999999999", "0:1e20", "0:'x'",
                        "0:NULL", "NULL:1", "0:1.5"}
        << QByteArray("1@1@0@") << QStringList {"10% (1/10)", "10% (1/10)"};

    // More choices than counters: the list and the bars stop at value 99.
    QStringList shares;
    QByteArray list;
    for (int value = 1; value <= 99; ++value) {
        // Numbers 1 to 99 give 99 entries. The vote for 120 counts only in the total, so the
        // single vote for 99 shows as 1/2.
        shares << (value == 99 ? "50% (1/2)" : "0% (0/2)");
        list += value == 99 ? "1@" : "0@";
    }
    QTest::newRow("150 numbers") << 2 << 150 << QStringList {"2:99", "2:120"} << list << shares;
    shares.clear();
    list.clear();
    // Letters 0 to 99 give 100 entries. The vote for 110 counts only in the total.
    for (int value = 0; value <= 99; ++value) {
        shares << (value == 0 ? "50% (1/2)" : "0% (0/2)");
        list += value == 0 ? "1@" : "0@";
    }
    QTest::newRow("120 letters") << 0 << 120 << QStringList {"0:0", "0:110"} << list << shares;
}

// Question 5's vote from voter 1 must stay out of question 4's counts. Vote i goes to voter i + 1.
void tst_results::chartDrawsAndSends()
{
    QFETCH(int, mode);
    QFETCH(int, choices);
    QFETCH(QStringList, votes);
    QFETCH(QByteArray, list);
    QFETCH(QStringList, shares);

    TestProfile profile;
    QVERIFY(activateQuestion(4, mode, choices));
    STORE_OK(database::saveQuestionRow(currentSessionID, "another question", 5, 0, 0, mode, -1));
    storeVote(1, "0", "0", 5);
    for (int i = 0; i < votes.size(); ++i)
        storeVote(i + 1, votes[i].section(':', 0, 0), votes[i].section(':', 1));
    if (QTest::currentTestFailed())
        return;

    // The handset must be listening before the chart is constructed, because the chart sends its
    // frame while it is being built. A failure message shows the last frame received, if there was
    // one.
    HandsetSocket handset;
    QVERIFY(handset.isBound());
    drawVotingStatistics chart;
    QVERIFY2(handset.waitForFrame(statisticsFrame(list)), handset.frames.isEmpty() ? "" : handset.frames.last());

    const QImage image = shown(chart.findChild<QLabel *>("graph"));
    const int w = 1021;
    const int h = 271;
    QCOMPARE(image.size(), QSize(w, h));
    // Bar t starts at x = 20 + (w - 20) * (t - 1) / n and is u = w / (2n) wide. For n = 3 that
    // gives u = 170, with bars starting at x 20, 353 and 687.
    const int n = choices;
    const int u = w / (2 * n);
    QVERIFY(u > 0);

    for (int t = 1; t <= n; ++t) {
        const int x = 20 + (w - 20) * (t - 1) / n;
        const QString where = QString("bar %1 at x %2").arg(t).arg(x);
        // Choices past the last counter, as in the 150- and 120-choice rows, must draw nothing at
        // the bar's base.
        if (t > shares.size()) {
            QVERIFY2(image.pixelColor(x, h - 31) == chartBackground, qPrintable(where));
            continue;
        }
        QRegularExpressionMatch counts = QRegularExpression("\\((\\d+)/(\\d+)\\)").match(shares[t - 1]);
        // The bar rises 0.8 * h * votes / total above the base. The top is rounded, and checks are
        // made one row inside and two rows outside it, so rounding cannot flip a result.
        const double rise = 0.8 * h * counts.captured(1).toInt() / counts.captured(2).toInt();
        const int top = qRound(h - 35 - rise);
        // The bottom-left, bottom-right and top pixels must be bar colour. The pixels just left,
        // just right and just above must not be.
        for (QPoint inside : {QPoint(x, h - 31), QPoint(x + u - 1, h - 31), QPoint(x, top + 1)})
            QVERIFY2(image.pixelColor(inside) == barColour, qPrintable(where));
        for (QPoint outside : {QPoint(x - 1, h - 31), QPoint(x + u, h - 31), QPoint(x, top - 2)})
            QVERIFY2(image.pixelColor(outside) != barColour, qPrintable(where));

        // When bars are narrower than 40 pixels, as with 150 choices (u = 3), labels and shares
        // are not compared.
        if (u < 40)
            continue;
        // Label under the axis and share above the bar, compared with the same texts drawn alone.
        QPixmap reference(w, h);
        QPainter painter(&reference);
        painter.fillRect(reference.rect(), chartBackground);
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        // Numbers are labelled 1, 2, 3 and so on. Letters start at 'a' for t = 1.
        const QString label = mode == 2 ? QString::number(t) : QString(QChar(96 + t));
        painter.drawText(QPoint(x + u / 2, h - 10), label);
        // The share box starts at the truncated h - 50 - rise, and because both corner points are
        // inclusive it is u wide and 15 tall.
        const int shareTop = int(h - 50 - rise);
        const QRect shareRect(QPoint(x, shareTop), QPoint(x + u - 1, shareTop + 14));
        painter.drawText(shareRect, Qt::AlignCenter, shares[t - 1]);
        painter.end();
        QVERIFY2(sameRegion(image, reference.toImage(), QRect(x, h - 29, u, 29)), qPrintable(where + " label"));
        QVERIFY2(sameRegion(image, reference.toImage(), shareRect), qPrintable(where + " share"));
    }
}

// Four voters vote values 0 to 3, one per bar. The votes are flushed before the chart is built.
void tst_results::chartBarsAtFormSize()
{
    TestProfile profile;
    QVERIFY(activateQuestion(1, 0, 4));
    for (int voter = 1; voter <= 4; ++voter)
        voteStore->saveVote(voter, voter - 1, 0, inPoll());
    voteStore->flushVotes();

    HandsetSocket handset;
    drawVotingStatistics chart;
    const QImage image = shown(chart.findChild<QLabel *>("graph"));
    // u = 1021 div 8 = 127; each bar is 25 %: 5 + 0.8 * 271 / 4 = 59.2 pixels above the axis.
    for (int x : {20, 270, 520, 770}) {
        // Bars start at x 20, 270, 520 and 770, because (1021 - 20) / 4 = 250. Row 240 lies just
        // above the axis. The top is round(271 - 35 - 54.2) = 182, so row 183 is inside the bar
        // and row 180 is outside.
        QCOMPARE(image.pixelColor(x - 1, 240), chartBackground);
        QCOMPARE(image.pixelColor(x, 240), barColour);
        QCOMPARE(image.pixelColor(x + 126, 240), barColour);
        QCOMPARE(image.pixelColor(x + 127, 240), chartBackground);
        QCOMPARE(image.pixelColor(x + 60, 183), barColour);
        QCOMPARE(image.pixelColor(x + 10, 180), chartBackground);
    }
    // The dashed axis: white dashes from x 20 to 1001 on row 241, nothing beyond.
    int dashes = 0;
    for (int x = 0; x < 1021; ++x) {
        const bool white = image.pixelColor(x, 241) == QColor(Qt::white);
        QVERIFY2(!white || (x >= 20 && x <= 1001), qPrintable(QString::number(x)));
        dashes += white;
    }
    QVERIFY(dashes > 400 && dashes < 982);
    QCOMPARE(image.pixelColor(20, 241), QColor(Qt::white));
}

// choices 0 means no question is activated. An empty list means no statistics frame may be sent.
// box is the expected start of the single message box, and an empty box means no box. printed is
// the expected console text.
void tst_results::chartDrawsNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("choices"); // 0: no question activated
    QTest::addColumn<bool>("withVotes");
    QTest::addColumn<QByteArray>("list"); // empty: nothing sent
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("printed");

    // An average question with votes gives no frame, no box and no output.
    QTest::newRow("average question") << 3 << 4 << true << QByteArray() << QString() << QByteArray();
    QTest::newRow("no question") << 0 << 0 << false << QByteArray() << QString()
                                 << QByteArray("Divide by zero exception!\n");
    // Three letter choices still send four zero counters, values 0 to 3.
    QTest::newRow("no votes, letters")
        << 0 << 3 << false << QByteArray("0@0@0@0@")
        << QString("oops!\nThere is no data to be shown at this moment.\nyou might have not enabled voting or the "
                   "voting is yet to be done.")
        << QByteArray("no vote exists!\n");
    QTest::newRow("no votes, numbers") << 2 << 2 << false << QByteArray("0@0@") << QString("oops!")
                                       << QByteArray("no vote exists!\n");
}

// Every row also ends with the placeholder text and no pixmap, even when a frame of zero counts
// was sent.
void tst_results::chartDrawsNothing()
{
    QFETCH(int, mode);
    QFETCH(int, choices);
    QFETCH(bool, withVotes);
    QFETCH(QByteArray, list);
    QFETCH(QString, box);
    QFETCH(QByteArray, printed);

    TestProfile profile;
    if (choices > 0)
        QVERIFY(activateQuestion(2, mode, choices));
    if (withVotes)
        voteStore->saveVote(9, 1, mode, inPoll());
    voteStore->flushVotes();

    HandsetSocket handset;
    // The answerer must exist before the chart so that any box raised while the chart is
    // constructed is recorded in texts.
    BoxAnswerer answerer;
    // Captured only while the chart draws, so that failures still show.
    auto output = std::make_unique<StdoutCapture>();
    drawVotingStatistics chart;
    const QByteArray lines = consoleLines(*output);
    output.reset();
    QCOMPARE(lines, printed);
    QCOMPARE(answerer.texts.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QVERIFY2(answerer.texts[0].startsWith(box), qPrintable(answerer.texts[0]));
    if (list.isEmpty())
        QVERIFY(noStatisticsFrame(handset));
    else
        QVERIFY(handset.waitForFrame(statisticsFrame(list)));
    auto *graph = chart.findChild<QLabel *>("graph");
    QCOMPARE(graph->text(), QString("no data to show"));
    QVERIFY(graph->pixmap(Qt::ReturnByValue).isNull());
}

// Masking off the window-type bits leaves only the hints, so the comparison requires frameless and
// nothing else.
void tst_results::panelForm()
{
    TestProfile profile;
    submittedPeople panel;
    QCOMPARE(panel.objectName(), QString("submittedPeople"));
    QCOMPARE(panel.windowTitle(), QString("Dialog"));
    QCOMPARE(panel.styleSheet(), QString("background-color:#efefff"));
    QCOMPARE(panel.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(Qt::FramelessWindowHint));
    QVERIFY(panel.isWindow());

    auto *groupBox = panel.findChild<QGroupBox *>("groupBox");
    QVERIFY(groupBox);
    QCOMPARE(groupBox->parentWidget(), &panel);
    QCOMPARE(groupBox->geometry(), QRect(20, 20, 911, 241));
    QCOMPARE(groupBox->title(), QString("GroupBox"));
    auto *graph = panel.findChild<QLabel *>("graph");
    QVERIFY(graph);
    QCOMPARE(graph->parentWidget(), groupBox);
    QCOMPARE(graph->geometry(), QRect(20, 40, 871, 191));
    auto *button = panel.findChild<QPushButton *>("pushButton");
    QVERIFY(button);
    QCOMPARE(button->parentWidget(), &panel);
    QCOMPARE(button->geometry(), QRect(840, 270, 93, 28));
    QCOMPARE(button->text(), QString("Close"));

    // The banner opens together with the panel, as a parentless window that stays on top. The
    // panel's page timer runs every 3000 ms from construction.
    QWidget *banner = bannerWindow();
    QVERIFY(banner);
    QVERIFY(banner->isVisible());
    QVERIFY(!banner->parent());
    QCOMPARE(banner->windowFlags() & ~Qt::WindowType_Mask,
             Qt::WindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint));
    QCOMPARE(banner->styleSheet(), QString("background-color:#fef;"));
    auto *timer = panel.findChild<QTimer *>();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 3000);
    QVERIFY(timer->isActive());
}

// In these rows each cell is one tenth of the banner's width and one fifth of its height, cut
// down: 1013 / 10 = 101 and 192 / 5 = 38. The summary sits right-aligned under the caption, at x =
// banner width - 961. At 800 wide that would be negative, so it sits at 0.
void tst_results::panelPlacement_data()
{
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QRect>("banner");
    QTest::addColumn<QRect>("caption");
    QTest::addColumn<QRect>("summary");
    QTest::addColumn<QSize>("cell");

    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(0, 0, 1900, 270) << QRect(0, 270, 1900, 45)
                               << QRect(939, 315, 961, 306) << QSize(190, 54);
    QTest::newRow("1024x768") << QSize(1024, 768) << QRect(0, 0, 1013, 192) << QRect(0, 192, 1013, 32)
                              << QRect(52, 224, 961, 306) << QSize(101, 38);
    QTest::newRow("800x600, narrower than the form") << QSize(800, 600) << QRect(0, 0, 792, 150)
                                                     << QRect(0, 150, 792, 25) << QRect(0, 175, 961, 306)
                                                     << QSize(79, 30);
}

// placementFor is a static function, so no widgets are created here. The Close button's rectangle
// fits in the 961 by 306 summary: 840 + 93 = 933 and 270 + 28 = 298.
void tst_results::panelPlacement()
{
    QFETCH(QSize, desktop);
    QFETCH(QRect, banner);
    QFETCH(QRect, caption);
    QFETCH(QRect, summary);
    QFETCH(QSize, cell);

    const submittedPeople::Placement placement = submittedPeople::placementFor(desktop);
    QCOMPARE(placement.banner, banner);
    QCOMPARE(placement.caption, caption);
    QCOMPARE(placement.summary, summary);
    QCOMPARE(placement.cell, cell);
    // On the screen, under the grid and its caption, Close button inside.
    QVERIFY(!placement.summary.intersects(placement.banner.united(placement.caption)));
    QVERIFY(QRect(QPoint(0, 0), desktop).contains(placement.summary.topLeft()));
    QVERIFY(QRect(QPoint(0, 0), summary.size()).contains(QRect(840, 270, 93, 28)));
}

// The banner window covers both the banner and caption rectangles. Its label's pixmap is exactly
// banner-sized, and the graph pixmap matches the 871 by 191 graph label.
void tst_results::panelPlacedOnThisDesktop()
{
    TestProfile profile;
    submittedPeople panel;
    const QSize desktop = QApplication::desktop()->geometry().size();
    const submittedPeople::Placement placement = submittedPeople::placementFor(desktop);
    QCOMPARE(panel.geometry(), placement.summary);
    QWidget *banner = bannerWindow();
    QVERIFY(banner);
    QCOMPARE(banner->geometry(), placement.banner.united(placement.caption));
    auto *label = banner->findChild<QLabel *>();
    QVERIFY(label);
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), placement.banner.size());
    QCOMPARE(panel.findChild<QLabel *>("graph")->pixmap(Qt::ReturnByValue).size(), QSize(871, 191));
    auto *button = panel.findChild<QPushButton *>("pushButton");
    QVERIFY(panel.rect().contains(button->geometry()));
}

// "of N" appears only when attendants are registered. Six spaces separate the count from the page.
// Voters 3 and 52 fall on pages 0-49 and 50-99, so a third turn wraps back to page 1.
void tst_results::panelCaption_data()
{
    QTest::addColumn<int>("attendants");
    QTest::addColumn<QList<int>>("voters");
    QTest::addColumn<QStringList>("captions"); // after 0, 1, ... page turns

    QTest::newRow("no attendants known") << 0 << QList<int> {3, 17} << QStringList {"2 voted      page 1 of 1"};
    QTest::newRow("three attendants, two pages")
        << 3 << QList<int> {3, 52} << QStringList {"2 of 3 voted      page 1 of 2", "2 of 3 voted      page 2 of 2",
                                                  "2 of 3 voted      page 1 of 2"};
}

// Each caption is read straight after nextPage, with no event processing in between.
void tst_results::panelCaption()
{
    QFETCH(int, attendants);
    QFETCH(QList<int>, voters);
    QFETCH(QStringList, captions);

    TestProfile profile;
    QVERIFY(activateQuestion(2, 0, 3));
    for (int i = 0; i < attendants; ++i)
        STORE_OK(voteStore->registerAttendant(currentSessionID, {"ID-" + QString::number(i), "first", "last"}));
    for (int voter : voters)
        storeVote(voter, "0", "1");
    if (QTest::currentTestFailed())
        return;
    submittedPeople panel;
    auto *caption = bannerWindow()->findChild<QLabel *>("bannerCaption");
    QVERIFY(caption);
    for (int step = 0; step < captions.size(); ++step) {
        if (step > 0)
            panel.nextPage();
        QCOMPARE(caption->text(), captions[step]);
    }
}

// The grid has 5 rows of 10, 50 numbers to a page. A cell shows first + 10 * row + column. For
// example, 17 on page 0 is cell 1,7, 52 on page 50 is 0,2, and 420 on page 400 is 2,0.
void tst_results::panelGrid_data()
{
    QTest::addColumn<QList<int>>("voters");
    QTest::addColumn<QList<int>>("pages");      // first number shown, after 0, 1, 2 page turns
    QTest::addColumn<QStringList>("litCells"); // per page: "row,column" pairs

    QTest::newRow("no votes") << QList<int>() << QList<int> {0, 0} << QStringList {"", ""};
    QTest::newRow("3, 17 and 52") << QList<int> {3, 17, 52} << QList<int> {0, 50, 0}
                                  << QStringList {"0,3 1,7", "0,2", "0,3 1,7"};
    // Only pages that hold a handset of the session are shown.
    QTest::newRow("50") << QList<int> {50} << QList<int> {50, 50} << QStringList {"0,0", "0,0"};
    QTest::newRow("99 and 100") << QList<int> {99, 100} << QList<int> {50, 100, 50}
                                << QStringList {"4,9", "0,0", "4,9"};
    QTest::newRow("3 and 420: the pages between skipped") << QList<int> {3, 420} << QList<int> {0, 400, 0}
                                                          << QStringList {"0,3", "2,0", "0,3"};
    // A negative voter lights nothing and adds no page.
    QTest::newRow("negative") << QList<int> {-7} << QList<int> {0, 0} << QStringList {"", ""};
}

// Each cell is compared whole, text included, against one painted by cellImage. Cell 0 on the
// first page carries no number.
void tst_results::panelGrid()
{
    QFETCH(QList<int>, voters);
    QFETCH(QList<int>, pages);
    QFETCH(QStringList, litCells);

    TestProfile profile;
    QVERIFY(activateQuestion(3, 0, 4));
    for (int voter : voters)
        storeVote(voter, "0", "1");
    if (QTest::currentTestFailed())
        return;

    submittedPeople panel;
    auto *label = bannerWindow()->findChild<QLabel *>();
    const submittedPeople::Placement placement =
        submittedPeople::placementFor(QApplication::desktop()->geometry().size());
    const QSize cell = placement.cell;

    // Step 0 is the first page, and each later step turns one page.
    for (int step = 0; step < pages.size(); ++step) {
        if (step > 0)
            panel.nextPage();
        const QImage grid = shown(label);
        QCOMPARE(grid.size(), placement.banner.size());
        const QStringList lit = litCells[step].split(' ', Qt::SkipEmptyParts);
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 10; ++column) {
                const int number = pages[step] + 10 * row + column;
                const bool isLit = lit.contains(QString("%1,%2").arg(row).arg(column));
                const QString text = number == 0 ? QString() : QString::number(number);
                const QImage expected = isLit ? cellImage(cell, litCell, Qt::white, text)
                                              : cellImage(cell, row % 2 ? oddRow : evenRow, Qt::black, text);
                const QRect place(QPoint(column * cell.width(), row * cell.height()), cell);
                QVERIFY2(rgb(grid.copy(place)) == rgb(expected),
                         qPrintable(QString("step %1, cell %2,%3").arg(step).arg(row).arg(column)));
            }
        }
        // Pixels beyond the last column and row keep the backdrop.
        if (grid.width() > 10 * cell.width())
            QCOMPARE(grid.pixelColor(grid.width() - 1, 0), backdrop);
        if (grid.height() > 5 * cell.height())
            QCOMPARE(grid.pixelColor(0, grid.height() - 1), backdrop);
    }
}

// The expected graph puts two sentences in the upper and lower halves of the 871 by 191 label, at
// 18 pt and weight 75, worded exactly as the panel writes them.
void tst_results::panelSentences()
{
    TestProfile profile;
    QVERIFY(activateQuestion(7, 0, 3));
    auto expected = [](int sessionVoters, int questionVoters) {
        QPixmap pixmap(871, 191);
        QPainter painter(&pixmap);
        painter.fillRect(pixmap.rect(), backdrop);
        QFont font = painter.font();
        font.setPointSize(18);
        font.setWeight(75);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, 871, 95), Qt::AlignCenter,
                         QString("There are %1 voters who voted for this question.").arg(sessionVoters));
        painter.drawText(QRect(0, 95, 871, 95), Qt::AlignCenter,
                         QString(" And there are %1 voters who votes for question no 7.").arg(questionVoters));
        painter.end();
        return rgb(pixmap.toImage());
    };

    submittedPeople panel;
    auto *graph = panel.findChild<QLabel *>("graph");
    QCOMPARE(rgb(shown(graph)), expected(0, 0));

    // Voters of another question count for the session only; a voter who answered twice once.
    storeVote(11, "0", "1", 6);
    storeVote(12, "0", "1", 6);
    storeVote(11, "0", "2");
    storeVote(13, "0", "0");
    panel.update();
    QCOMPARE(rgb(shown(graph)), expected(3, 2));
}

// 52 is on the second page, in row 0, column 2. On the first page that cell holds 2, unlit. The
// 3000 ms page timer must bring up the lit 52 within the 20 s wait.
void tst_results::pageTimerTurnsPages()
{
    TestProfile profile;
    QVERIFY(activateQuestion(1, 0, 2));
    storeVote(3, "0", "1");
    storeVote(52, "0", "1");
    submittedPeople panel;
    auto *label = bannerWindow()->findChild<QLabel *>();
    const QSize cell = submittedPeople::placementFor(QApplication::desktop()->geometry().size()).cell;
    const QPoint cellOf52(2 * cell.width() + 1, 1);
    QCOMPARE(shown(label).pixelColor(cellOf52), evenRow);
    QTRY_COMPARE_WITH_TIMEOUT(shown(label).pixelColor(cellOf52), litCell, 20000);
}

// While a presenter view is shown, the panel's update drops stay-on-top from the banner but leaves
// it visible. Once the view closes, the next update sets the hint again.
void tst_results::bannerNeverCoversPresenter()
{
    TestProfile profile;
    QVERIFY(activateQuestion(1, 0, 2));
    storeVote(3, "0", "1");
    submittedPeople panel;
    QVERIFY(bannerWindow()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    presenterView view;
    view.setGeometry(QRect(0, 0, 640, 400));
    view.show();
    panel.update();
    QVERIFY(!bannerWindow()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(bannerWindow()->isVisible());
    view.close();
    panel.update();
    QVERIFY(bannerWindow()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// A fresh profile has no activated question. Ctrl+M must raise exactly this one box and open
// neither the panel nor its banner.
void tst_results::refusalWithoutQuestion()
{
    TestProfile profile;
    home window;
    QAction *action = menuAction(window, "Attendants Info");
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence("Ctrl+M"));
    BoxAnswerer answerer;
    action->trigger();
    QCOMPARE(answerer.texts,
             QStringList("Error!\nThere is nothing to see about.\nyou should select a question before performing this "
                         "action...\nPlease select or make a question from 'question management' menu."));
    QVERIFY(!topLevel<submittedPeople>());
    QVERIFY(!bannerWindow());
}

// The chart is a child of the main window, but the panel is parentless. QPointer lets the
// deletions made by closeAll show up as null.
void tst_results::menusOpenAndCloseAll()
{
    TestProfile profile;
    home window;
    QVERIFY(activateQuestion(1, 0, 4));
    voteStore->saveVote(3, 0, 0, inPoll());
    voteStore->flushVotes();

    QAction *chartAction = menuAction(window, "Draw statistics");
    QVERIFY(chartAction);
    QCOMPARE(chartAction->shortcut(), QKeySequence("Ctrl+T"));
    chartAction->trigger();
    QPointer<drawVotingStatistics> chart = window.findChild<drawVotingStatistics *>();
    QVERIFY(chart);
    QVERIFY(chart->isVisible());
    QCOMPARE(chart->parent(), &window);

    menuAction(window, "Attendants Info")->trigger();
    QPointer<submittedPeople> panel = topLevel<submittedPeople>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QVERIFY(!panel->parent());
    QPointer<QWidget> banner = bannerWindow();
    QVERIFY(banner && banner->isVisible());

    // Every press the store handles repaints the panel, master remote included.
    auto *label = banner->findChild<QLabel *>();
    const QSize cell = submittedPeople::placementFor(QApplication::desktop()->geometry().size()).cell;
    // Voter 7 is row 0, column 7 on the first page. One pixel inside the cell's corner reads its
    // fill.
    const QPoint cellOf7(7 * cell.width() + 1, 1);
    QCOMPARE(shown(label).pixelColor(cellOf7), evenRow);
    voteStore->saveVote(7, 1, 0, inPoll());
    QTRY_COMPARE(shown(label).pixelColor(cellOf7), litCell);
    // A burst queued in one turn is repainted once it is all handled, its last press included.
    for (int voter = 11; voter <= 40; ++voter)
        QMetaObject::invokeMethod(
            voteStore, [voter] { voteStore->saveVote(voter, 1, 0, inPoll()); }, Qt::QueuedConnection);
    const QPoint cellOf40(1, 4 * cell.height() + 1);
    QTRY_COMPARE(shown(label).pixelColor(cellOf40), litCell);
    QCOMPARE(shown(label).pixelColor(cell.width() + 1, cell.height() + 1), litCell); // 11

    // Deletion may be deferred, so each pointer is waited on.
    emit window.closeAll();
    QTRY_VERIFY(chart.isNull());
    QTRY_VERIFY(panel.isNull());
    QTRY_VERIFY(banner.isNull());
}

void tst_results::panelClosedBy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closeAll") << "closeAll";
    QTest::newRow("endIt") << "endIt";
    QTest::newRow("Close button") << "button";
}

// Closing by any of the three ways hides the panel and banner and stops the timer at once. The
// objects themselves are deleted later. The timer pointer is read before the panel goes.
void tst_results::panelClosedBy()
{
    QFETCH(QString, how);
    TestProfile profile;
    home window;
    QVERIFY(activateQuestion(1, 0, 2));
    menuAction(window, "Attendants Info")->trigger();
    QPointer<submittedPeople> panel = topLevel<submittedPeople>();
    QVERIFY(panel);
    QPointer<QWidget> banner = bannerWindow();
    QVERIFY(banner);
    auto *timer = panel->findChild<QTimer *>();

    if (how == "closeAll")
        emit window.closeAll();
    else if (how == "endIt")
        emit window.endIt();
    else
        QTest::mouseClick(panel->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QVERIFY(!banner->isVisible());
    QVERIFY(!timer->isActive());
    QTRY_VERIFY(panel.isNull());
    QTRY_VERIFY(banner.isNull());
    // Presses after it went reach nothing.
    voteStore->saveVote(1, 1, 0, inPoll());
}

// Voter 0 is the master remote: value 3 opens the chart and value 4 opens the voters list, as the
// printed lines show. The earlier vote of value 2 on a three-number question counts as "0@1@0@".
// closeAll at the end keeps both windows from outliving the main window.
void tst_results::masterKeysOpenResults()
{
    TestProfile profile;
    home window;
    QVERIFY(activateQuestion(1, 2, 3));
    voteStore->saveVote(5, 2, 2, inPoll());
    voteStore->flushVotes();

    HandsetSocket handset;
    auto output = std::make_unique<StdoutCapture>();
    voteStore->saveVote(0, 3, 0, inPoll());
    voteStore->saveVote(0, 4, 0, inPoll());
    const QByteArray lines = consoleLines(*output);
    output.reset();
    QCOMPARE(lines, QByteArray("chart\nvoters list\n"));
    QVERIFY(window.findChild<drawVotingStatistics *>());
    QVERIFY(handset.waitForFrame(statisticsFrame("0@1@0@")));
    QVERIFY(topLevel<submittedPeople>());
    emit window.closeAll();
}

// The window is closed from inside the real event loop. The 5 s single-shot timer only stops a
// hang: it must still be active afterwards, which shows the loop ended through lastWindowClosed,
// emitted exactly once.
void tst_results::closingConsoleIsNotHeldByPanel()
{
    TestProfile profile;
    home window;
    window.show();
    QVERIFY(activateQuestion(1, 0, 2));
    menuAction(window, "Attendants Info")->trigger();
    QVERIFY(topLevel<submittedPeople>() && topLevel<submittedPeople>()->isVisible());
    QVERIFY(bannerWindow()->isVisible());

    // Closed by its title bar (no endIt): the application's event loop must still end.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, qApp, &QCoreApplication::quit);
    limit.start(5000);
    QTimer::singleShot(0, &window, &QWidget::close);
    QApplication::exec();
    QVERIFY(limit.isActive());
    QCOMPARE(lastClosed.count(), 1);
}

// bars are label|text|votes|percent. figures are votes, expected, numbers, mean and median, the
// last two to one decimal.
void tst_results::presenterCounts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("choices");
    QTest::addColumn<QStringList>("votes"); // SQL literals
    QTest::addColumn<int>("attendants");
    QTest::addColumn<QStringList>("bars"); // label|text|votes|percent
    QTest::addColumn<QString>("figures");  // votes expected numbers mean median

    // Values 0, 0 and 1 fill A and B. 5 and 'x' go to "other answers", so 2 of 5 gives 40%.
    QTest::newRow("letters, a value without a choice")
        << 0 << 3 << QStringList {"0", "0", "1", "5", "'x'"} << 0
        << QStringList {"A|choice 1|2|40", "B|choice 2|1|20", "C|choice 3|0|0", "?|other answers|2|40"}
        << "5 0 0 0.0 0.0";
    // Three 33.3% shares are shown as 34, 33 and 33 so that they add up to 100.
    QTest::newRow("thirds add up to 100") << 0 << 3 << QStringList {"0", "1", "2"} << 2
                                          << QStringList {"A|choice 1|1|34", "B|choice 2|1|33", "C|choice 3|1|33"}
                                          << "3 2 0 0.0 0.0";
    QTest::newRow("multiple letters") << 1 << 2 << QStringList {"1", "1", "1", "0"} << 0
                                      << QStringList {"A|choice 1|1|25", "B|choice 2|3|75"} << "4 0 0 0.0 0.0";
    // Values 1 to 100 fall into ten bins, and 0 and 101 go to "other answers". Of 7 votes, 2 is
    // 29% and 1 is 14%, and 29 + 14 * 3 + 29 = 100. The five in-range numbers give mean 177 / 5 =
    // 35.4 and median 11.
    QTest::newRow("1-100 in ten bins")
        << 2 << 0 << QStringList {"1", "10", "11", "55", "100", "0", "101"} << 0
        << QStringList {"1-10||2|29",  "11-20||1|14", "21-30||0|0",  "31-40||0|0",  "41-50||0|0",
                        "51-60||1|14", "61-70||0|0",  "71-80||0|0",  "81-90||0|0",  "91-100||1|14",
                        "?|other answers|2|29"}
        << "7 0 5 35.4 11.0";
    // 'x' is not a number, so 10, 20, 20 and 70 give mean 30.0 and median (20 + 20) / 2. In the
    // even row 1, 2, 3 and 10 give mean 4.0 and median 2.5. Average questions show no bars.
    QTest::newRow("average, odd count") << 3 << 0 << QStringList {"10", "20", "20", "70", "'x'"} << 0 << QStringList()
                                        << "5 0 4 30.0 20.0";
    QTest::newRow("average, even count") << 3 << 2 << QStringList {"1", "2", "3", "10"} << 4 << QStringList()
                                         << "4 4 4 4.0 2.5";
    QTest::newRow("no votes") << 0 << 2 << QStringList() << 0 << QStringList {"A|choice 1|0|0", "B|choice 2|0|0"}
                              << "0 0 0 0.0 0.0";
}

// Selects question 6 by setting the globals directly instead of calling activateStoredQuestion.
// Each vote is stored with the question's own mode.
void tst_results::presenterCounts()
{
    QFETCH(int, mode);
    QFETCH(int, choices);
    QFETCH(QStringList, votes);
    QFETCH(int, attendants);
    QFETCH(QStringList, bars);
    QFETCH(QString, figures);

    TestProfile profile;
    STORE_OK(database::saveQuestionRow(currentSessionID, "Which one?", 6, 0, 0, mode, -1));
    for (int choice = 1; choice <= choices; ++choice)
        STORE_OK(
            database::saveQuestionRow(currentSessionID, "choice " + QString::number(choice), 6, choice, 1, mode, -1));
    currentQuestionID = 6;
    questionIsSelected = true;
    for (int i = 0; i < attendants; ++i)
        STORE_OK(voteStore->registerAttendant(currentSessionID, {"ID-" + QString::number(i), "first", "last"}));
    for (int i = 0; i < votes.size(); ++i)
        storeVote(i + 1, QString::number(mode), votes[i]);
    storeVote(1, "0", "0", 7); // another question's vote stays out
    if (QTest::currentTestFailed())
        return;

    presenterView view;
    const presenterView::Model &model = view.model();
    QVERIFY(model.hasQuestion);
    QCOMPARE(model.text, QString("Which one?"));
    QStringList shown;
    int sum = 0;
    for (const presenterView::Bar &bar : model.bars) {
        shown << QString("%1|%2|%3|%4").arg(bar.label, bar.text).arg(bar.votes).arg(bar.percent);
        sum += bar.percent;
    }
    QCOMPARE(shown, bars);
    // Percentages must add up to 100 only when there are votes and bars. With no votes, or for
    // average questions, the check is skipped.
    if (model.votes > 0 && !bars.isEmpty())
        QCOMPARE(sum, 100);
    QCOMPARE(QString("%1 %2 %3 %4 %5")
                 .arg(model.votes)
                 .arg(model.expected)
                 .arg(model.numbers)
                 .arg(model.mean, 0, 'f', 1)
                 .arg(model.median, 0, 'f', 1),
             figures);
}

// Triggering the action a second time must not open a second view.
void tst_results::presenterFollowsVoting()
{
    TestProfile profile;
    home window;
    QAction *action = menuAction(window, "Presenter view");
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence("Ctrl+R"));
    action->trigger();
    QPointer<presenterView> view = window.findChild<presenterView *>();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QVERIFY(!view->model().hasQuestion);
    action->trigger();
    QCOMPARE(window.findChildren<presenterView *>().size(), 1);

    // A question activated after the view opened is picked up without a vote.
    QVERIFY(activateQuestion(1, 0, 2));
    QTRY_VERIFY(view->model().hasQuestion);

    // A burst handled in one go is read once.
    const int before = view->refreshCount();
    for (int voter = 1; voter <= 50; ++voter)
        voteStore->saveVote(voter, voter % 2, 0, inPoll());
    QTRY_COMPARE(view->model().votes, qint64(50));
    QCOMPARE(view->refreshCount(), before + 1);
    QCOMPARE(view->model().bars[0].votes, qint64(25));
    voteStore->saveVote(51, 1, 0, inPoll());
    QTRY_COMPARE(view->model().votes, qint64(51));
    QCOMPARE(view->model().bars[1].votes, qint64(26));

    // Results hidden and shown again from the console's menu and the master remote's F1 key.
    QAction *hide = menuAction(window, "Hide or show results on the presenter view");
    QVERIFY(hide);
    hide->trigger();
    QVERIFY(view->resultsHidden());
    // The master remote's value 10 toggles hiding. Those presses leave the vote count at 51.
    voteStore->saveVote(0, 10, 0, inPoll());
    QTRY_VERIFY(!view->resultsHidden());
    voteStore->saveVote(0, 10, 0, inPoll());
    QTRY_VERIFY(view->resultsHidden());
    QCOMPARE(view->model().votes, qint64(51));

    // It opens again where it was left.
    view->setGeometry(QRect(QPoint(40, 30), QSize(700, 420)));
    const QRect left = view->geometry();
    view->close();
    QTRY_VERIFY(!view);
    action->trigger();
    view = window.findChild<presenterView *>();
    QVERIFY(view);
    QCOMPARE(view->geometry(), left);
}

// voter % 3 gives each of the three choices two votes.
void tst_results::presenterKeysAndPicture()
{
    TestProfile profile;
    QVERIFY(activateQuestion(2, 0, 3));
    for (int voter = 1; voter <= 6; ++voter)
        storeVote(voter, "0", QString::number(voter % 3));
    if (QTest::currentTestFailed())
        return;
    presenterView view;
    view.resize(800, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // Samples every second pixel on both axes, a quarter of them, counting exact bar colour. More
    // than 100 samples means bars are drawn, and zero means none are.
    auto barPixels = [&view] {
        const QImage image = view.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                count += image.pixelColor(x, y) == barColour;
        return count;
    };
    const QImage before = view.grab().toImage();
    QVERIFY(barPixels() > 100);

    QTest::keyClick(&view, Qt::Key_H);
    QVERIFY(view.resultsHidden());
    QCOMPARE(barPixels(), 0);
    // The question stays where it was.
    const QImage hidden = view.grab().toImage();
    // The top eighth of the window, where the question stands, must not change when results are
    // hidden.
    const QRect title(0, 0, hidden.width(), hidden.height() / 8);
    QVERIFY(sameRegion(before, hidden, title));
    QTest::keyClick(&view, Qt::Key_H);
    QVERIFY(!view.resultsHidden());
    QVERIFY(barPixels() > 100);

    QTest::keyClick(&view, Qt::Key_F11);
    QTRY_VERIFY(view.windowState() & Qt::WindowFullScreen);
    QTest::keyClick(&view, Qt::Key_Escape);
    QTRY_VERIFY(!(view.windowState() & Qt::WindowFullScreen));
    QTest::mouseDClick(&view, Qt::LeftButton);
    QTRY_VERIFY(view.windowState() & Qt::WindowFullScreen);
    QTest::mouseDClick(&view, Qt::LeftButton);
    QTRY_VERIFY(!(view.windowState() & Qt::WindowFullScreen));
    QVERIFY(view.isVisible());

    QTemporaryDir folder;
    const QString file = folder.path() + "/results.png";
    QVERIFY(view.savePicture(file));
    QImage saved(file);
    // The saved picture is in device pixels: the widget size times the device pixel ratio. A path
    // into a missing folder makes savePicture return false.
    QCOMPARE(saved.size(), view.size() * view.devicePixelRatioF());
    QVERIFY(!view.savePicture(folder.path() + "/no/such/folder/results.png"));
    bool hasSaveAction = false;
    for (QAction *action : view.actions())
        hasSaveAction |= action->text() == "Save picture..." && action->shortcut() == QKeySequence("Ctrl+S");
    QVERIFY(hasSaveAction);
}

// While another program holds the file, the projector keeps the last good figures and says the
// store is busy; "of M" counts the session's registered participants, never handsets assigned
// somewhere in the file.
void tst_results::presenterKeepsLastResult()
{
    // The extra SQL creates 500 handset assignments. "expected" stays 0 until attendants are
    // registered in the session, and then becomes 4.
    TestProfile profile({"create table handsetAssignments (uniqueID varchar(100) primary key, handsetNumber int)",
                         "with recursive n(i) as (select 1 union all select i+1 from n where i<500) "
                         "insert into handsetAssignments select 'ID-' || i, i from n"});
    QVERIFY(activateQuestion(2, 0, 3));
    for (int voter = 1; voter <= 9; ++voter)
        storeVote(voter, "0", QString::number(voter % 3));
    if (QTest::currentTestFailed())
        return;
    presenterView view;
    QCOMPARE(view.model().votes, qint64(9));
    QCOMPARE(view.model().expected, qint64(0));
    for (int i = 0; i < 4; ++i)
        STORE_OK(voteStore->registerAttendant(currentSessionID, {"A" + QString::number(i), "first", "last"}));
    view.refresh();
    QCOMPARE(view.model().expected, qint64(4));
    QVERIFY(!view.storeIsBusy());

    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other program");
        other.setDatabaseName(profile.storeFile());
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec("begin exclusive"));
        view.refresh();
        QVERIFY(view.storeIsBusy());
        QVERIFY(view.model().hasQuestion);
        QCOMPARE(view.model().votes, qint64(9));
        QCOMPARE(view.model().bars.size(), 3);
        other.rollback();
        other.close();
    }
    QSqlDatabase::removeDatabase("other program");
    // The new vote alone must bring a refresh that clears busy, with no explicit refresh call.
    storeVote(10, "0", "0");
    QTRY_VERIFY(!view.storeIsBusy());
    QCOMPARE(view.model().votes, qint64(10));
}

void tst_results::presenterBackRow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1920x1080") << QSize(1920, 1080);
    QTest::newRow("1024x768") << QSize(1024, 768);
}

// A 300-character question, six long choices and 800 votes: the back row's sizes where the
// screen has 1080 lines, and bars as long as their counts, so equal counts draw equal bars.
void tst_results::presenterBackRow()
{
    QFETCH(QSize, size);
    TestProfile profile;
    STORE_OK(database::saveQuestionRow(
        currentSessionID, QString("Which of these would you choose first? ").repeated(8).left(300), 3, 0, 0, 0, -1));
    for (int choice = 1; choice <= 6; ++choice)
        STORE_OK(database::saveQuestionRow(
            currentSessionID, QString("A long choice number %1 that needs most of a line on a projector").arg(choice),
            3, choice, 1, 0, -1));
    QVERIFY(activateStoredQuestion(3));
    // 290 and 291 votes are both 36 %: only their counts tell these bars apart.
    const int counts[] = {290, 291, 10, 209, 0, 0};
    int voter = 1;
    for (int choice = 0; choice < 6; ++choice)
        for (int i = 0; i < counts[choice]; ++i)
            storeVote(voter++, "0", QString::number(choice));
    if (QTest::currentTestFailed())
        return;
    presenterView view;
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.size(), size);
    const QImage image = view.grab().toImage();
    if (size.height() == 1080) {
        QVERIFY2(view.lastSizes().question >= 0.05 * 1080, qPrintable(QString::number(view.lastSizes().question)));
        QVERIFY2(view.lastSizes().rows >= 0.035 * 1080, qPrintable(QString::number(view.lastSizes().rows)));
    }
    // Each bar's length: the bar pixels of its first line.
    QVector<int> lengths;
    bool inBar = false;
    // A bar is counted when a row with bar pixels follows a row with none, and that first row's
    // count is its length.
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x)
            run += image.pixelColor(x, y) == barColour;
        if (run > 0 && !inBar)
            lengths << run;
        inBar = run > 0;
    }
    QCOMPARE(lengths.size(), 4);
    QVERIFY2(lengths[0] < lengths[1], qPrintable(QString("%1 %2").arg(lengths[0]).arg(lengths[1])));
    // Bar 4 must be within two pixels of 209 / 291 of bar 2. For a 582-pixel bar 2 that is 418.
    // Bar 3 is checked the same way against 10 / 291.
    QVERIFY(qAbs(lengths[1] * 209 - lengths[3] * 291) <= 291 * 2);
    QVERIFY(qAbs(lengths[1] * 10 - lengths[2] * 291) <= 291 * 2);
}

// QTEST_MAIN supplies main with a QApplication. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(tst_results)
#include "tst_results.moc"

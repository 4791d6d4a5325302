// The Qt platform layer: template building in dialog units, the kit controls, the page base's
// key and close rules, the real message box and file dialog, and the hand-over of a worker's
// messages to the user-interface thread.
#include "gui_helpers.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/look.h"
#include "platform/ui/pictures.h"
#include "platform/ui/user_dialogs_qt.h"
#include "platform/ui/worker_record.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

using namespace platform;
using guitest::whenModalAppears;

TEST(DialogUnits, ConvertAtOneAndAHalfByOneAndFiveEighthsPixels)
{
    // Each case gives a rectangle in dialog units and its expected pixels; the expected values
    // agree with scaling x by 1.5 and y by 1.625 and rounding each edge, halves up. For example,
    // 300 du high is 487.5 px and becomes 488.
    struct Case {
        int x, y, cx, cy;
        QRect pixels;
        const char* what;
    } cases[] = {
        {0, 0, 520, 300, QRect(0, 0, 780, 488), "a whole page"},
        {0, 0, 520, 49, QRect(0, 0, 780, 80), "the banner"},
        {400, 278, 55, 18, QRect(600, 452, 83, 29), "Next: the right edge 455 du is 682.5 px, rounded up"},
        {483, 0, 18, 14, QRect(725, 0, 27, 23), "the minimize caption button"},
        {501, 0, 18, 14, QRect(752, 0, 27, 23), "the close caption button, flush with the minimize one"},
    };
    // The message names the failing case, since the loop runs all five rectangles in one test.
    for (const Case& c : cases)
        EXPECT_EQ(duToPixels(c.x, c.y, c.cx, c.cy), c.pixels) << c.what;
}

TEST(DialogTemplateBuilder, MakesEachKindAtItsPlaceAndKeepsIdsAndVisibility)
{
    // Both radios carry WS_GROUP, the frame has id -1, and the label carries kHidden. These are
    // the properties the expectations below check control by control.
    const DialogTemplate table{1,
                               200,
                               100,
                               {
                                   {ControlKind::GroupBox, -1, "Frame", 0, 5, 5, 100, 50},
                                   {ControlKind::Radio, 10, "One", WS_GROUP, 10, 15, 40, 10},
                                   {ControlKind::Radio, 11, "Two", WS_GROUP, 10, 30, 40, 10},
                                   {ControlKind::Edit, 12, "", WS_BORDER | WS_TABSTOP, 10, 60, 80, 14},
                                   {ControlKind::ImageButton, 13, "Next", WS_TABSTOP, 100, 80, 55, 18},
                                   {ControlKind::CaptionButton, 14, "", 0, 180, 0, 18, 14},
                                   {ControlKind::Static, 15, "Status", kHidden, 10, 80, 80, 10},
                                   {ControlKind::ListReport, 16, "", WS_BORDER, 120, 5, 70, 60},
                               }};
    QWidget page;
    // The returned TemplateControls holds the built children by their template id. They are
    // parented to the page, so the page's destructor frees them.
    const TemplateControls controls = buildDialog(&page, table);

    auto* one = controls.get<QRadioButton>(10);
    auto* two = controls.get<QRadioButton>(11);
    // The get<T> lookups take the concrete class; both radios must be found before they are used.
    ASSERT_TRUE(one && two);
    // Each radio is its own group: checking one leaves the other as it is.
    one->setChecked(true);
    two->setChecked(true);
    // If the two radios shared one exclusive group, checking the second would have cleared the
    // first.
    EXPECT_TRUE(one->isChecked());

    ASSERT_TRUE(controls.get<ImageButton>(13));
    EXPECT_EQ(controls.get<ImageButton>(13)->text(), "Next");
    EXPECT_EQ(controls.get<ImageButton>(13)->geometry(), duToPixels(100, 80, 55, 18));
    // An autoDefault push button can become the default when it gets focus; the template's image
    // buttons must not.
    EXPECT_FALSE(controls.get<ImageButton>(13)->autoDefault());
    EXPECT_TRUE(controls.get<CaptionButton>(14));
    EXPECT_TRUE(controls.get<ListControl>(16));
    // Object names are "ctl" followed by the template id, so id 15 gives "ctl15".
    EXPECT_EQ(controls.at(15)->objectName(), "ctl15");
    EXPECT_TRUE(controls.at(15)->isHidden());
    EXPECT_FALSE(controls.at(12)->isHidden());
    EXPECT_EQ(controls.at(-1), nullptr) << "unaddressed controls are not kept by id";
    // Frames and labels let presses through to the page, which is dragged by them.
    EXPECT_TRUE(page.findChild<QGroupBox*>()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(controls.at(15)->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(ImageButton, ShowsTheHotPictureOnlyWhileTheMouseIsOver)
{
    QPixmap normal(24, 24), hot(24, 24);
    normal.fill(Qt::red);
    hot.fill(Qt::green);
    ImageButton button;
    button.setPictures(normal, hot);
    // The shown picture is sampled at the centre pixel of the icon drawn at its own 24 by 24 size.
    const auto shownColour = [&] { return button.icon().pixmap(24, 24).toImage().pixelColor(12, 12); };
    EXPECT_EQ(shownColour(), QColor(Qt::red));

    // Enter and leave are sent synchronously with sendEvent, so the state can be checked right
    // after each one without running the event loop.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHot());
    EXPECT_EQ(shownColour(), QColor(Qt::green));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(shownColour(), QColor(Qt::red));
}

TEST(MenuButton, ReportsTheChosenCommandAndNothingWhenDismissed)
{
    QWidget page;
    page.resize(300, 200);
    auto* button = new MenuButton(&page);
    button->setGeometry(10, 150, 80, 28);
    button->setMenuItems("Menu_Help", {{32771, "Help"}, {32773, "About"}});
    page.show();
    QSignalSpy chosen(button, &MenuButton::commandChosen);

    // The helper acts on the popup once it is shown as modal; closing it without a choice is a
    // dismissal.
    whenModalAppears([](QWidget* popup) { popup->close(); }, true);
    button->click();
    // A dismissed menu emits no commandChosen, and menuResult reads 0.
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(button->menuResult(), 0);

    whenModalAppears([](QWidget* popup) { guitest::chooseMenuItem(popup, "About"); }, true);
    button->click();
    // A chosen item is reported once, by its command id, both through the signal and through
    // menuResult.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 32773);
    EXPECT_EQ(button->menuResult(), 32773);
}

TEST(CaptionButton, ShowsTheSecondIconWhilePressedOrUnderTheMouse)
{
    QPixmap normal(25, 18), hot(25, 18);
    normal.fill(Qt::gray);
    hot.fill(Qt::white);
    CaptionButton button;
    button.setIcons(normal, hot);
    button.resize(27, 23);
    EXPECT_FALSE(button.showsHotIcon());
    // A pressed button shows the hot icon even without the mouse over it.
    button.setDown(true);
    EXPECT_TRUE(button.showsHotIcon());
    // A null second icon leaves the button with one picture.
    button.setIcons(normal, QPixmap());
    EXPECT_FALSE(button.showsHotIcon()) << "a button with one icon shows it in every state";
}

TEST(ProgressBar, ClampsAPositionOutsideTheRange)
{
    ProgressBar bar;
    bar.setRange32(0, 1000);
    bar.setPos(400);
    EXPECT_EQ(bar.value(), 400);
    // 5000 is above the range 0 to 1000, so the value is clamped to the top, 1000.
    bar.setPos(5000);
    EXPECT_EQ(bar.value(), 1000);
    bar.setRange32(10, 20);
    // After the range is changed to 10 to 20, a position of 0 is clamped to the new bottom, 10.
    bar.setPos(0);
    EXPECT_EQ(bar.value(), 10);
}

// The save page's second bar is 34 px wide: every step of a few percent must reach the screen,
// not only changes worth the style's chunk width (9 px, a quarter of the bar).
TEST(ProgressBar, ANarrowBarRepaintsAtEveryChangeOfAPixel)
{
    // Counts paint events reaching the bar. Returning false lets each event through, so the bar
    // still paints.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    ProgressBar bar;
    // The bar is 35 px wide, so one 5% step moves its filled part by about 1.75 px, always at
    // least one pixel.
    bar.resize(35, 18);
    bar.setRange32(0, 100);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    // The filter is installed only after the window is exposed, so the first paints do not count.
    bar.installEventFilter(&counter);
    for (int percent = 5; percent <= 95; percent += 5) {
        const int before = counter.paints;
        bar.setPos(percent);
        // The repaint is only queued by setPos; processing events delivers it before the count is
        // compared.
        QApplication::processEvents();
        EXPECT_GT(counter.paints, before) << percent << "%";
    }
}

TEST(ListControl, ReportViewKeepsItemsColumnsAndSelection)
{
    ListControl list(ListControl::View::Report);
    ImageList images(QSize(16, 16));
    QPixmap picture(16, 16);
    picture.fill(Qt::black);
    // The first image added gets index 0. The mask colour is black, the same colour the picture is
    // filled with.
    EXPECT_EQ(images.addMasked(picture, Qt::black), 0);
    list.setImageList(&images);
    list.insertColumn(0, " ", 1500);
    // The list is empty, so index 5 lands at 0.
    EXPECT_EQ(list.insertItem(5, "/a/one.docm", 0), 0) << "an index past the end appends";
    EXPECT_EQ(list.insertItem(list.itemCount(), "/a/two.docm", 0), 1);
    // Inserting at 0 shifts the others down: the order becomes zero, one, two.
    EXPECT_EQ(list.insertItem(0, "/a/zero.docm", 0), 0);
    EXPECT_EQ(list.itemCount(), 3);
    EXPECT_EQ(list.itemText(1), "/a/one.docm");
    list.setItemSelected(2, true);
    list.setItemSelected(0, true);
    // Rows were selected as 2 then 0; selectedItems reports them in ascending row order.
    EXPECT_EQ(list.selectedItems(), (std::vector<int>{0, 2}));
    // Deleting row 0 moves "/a/one.docm" up to row 0.
    EXPECT_TRUE(list.deleteItem(0));
    EXPECT_EQ(list.itemText(0), "/a/one.docm");
    // Row 7 does not exist, so the delete reports false and leaves the list as it was.
    EXPECT_FALSE(list.deleteItem(7));
    list.deleteAllItems();
    EXPECT_EQ(list.itemCount(), 0);
}

TEST(ListControl, IconViewShowsPicturesOfTheImageListSize)
{
    ListControl list(ListControl::View::Icon);
    ImageList thumbnails(QSize(200, 200));
    QPixmap small(50, 80);
    small.fill(Qt::blue);
    // A 50 by 80 picture is stored at the image list's 200 by 200 size.
    EXPECT_EQ(thumbnails.add(small), 0);
    EXPECT_EQ(thumbnails.image(0).size(), QSize(200, 200)) << "pictures take the list's size";
    list.setImageList(&thumbnails);
    list.insertItem(0, "image1.png", 0);
    // The view's icon size follows the image list set on it.
    EXPECT_EQ(list.itemView()->iconSize(), QSize(200, 200));
    EXPECT_EQ(list.itemCount(), 1);
}

namespace {

// A dialog that records close requests instead of closing.
class RecordingDialog : public Dialog {
public:
    // The dialog has no parent, so it is its own top-level window.
    explicit RecordingDialog(Kind kind) : Dialog(nullptr, kind) {}
    int closeRequests = 0;

protected:
    // This override replaces the base's reaction to a close request, so each request is only
    // counted.
    void onCloseRequest() override { ++closeRequests; }
};

} // namespace

TEST(DialogBase, EnterAndEscapeDoNothingOnTheDialogAndInItsControls)
{
    RecordingDialog dialog(Dialog::Kind::Page);
    dialog.resize(300, 200);
    auto* edit = new QLineEdit(&dialog);
    auto* button = new QPushButton("Next", &dialog);
    button->move(0, 40);
    // On a plain QDialog, Enter presses the default button and Escape rejects. The counts below
    // show that this dialog does neither.
    button->setDefault(true);
    QSignalSpy clicks(button, &QPushButton::clicked);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QSignalSpy returns(edit, &QLineEdit::returnPressed);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // Each key goes to the edit, the button and the dialog itself in turn, so no level of focus
    // lets the keys through.
    for (QWidget* target :
         {static_cast<QWidget*>(edit), static_cast<QWidget*>(button), static_cast<QWidget*>(&dialog)}) {
        target->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(target, key);
    }
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(rejected.count(), 0);
    // The edit's returnPressed is not emitted either, so Return is consumed before the line edit
    // acts on it.
    EXPECT_EQ(returns.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    // Space still presses the focused button, as on any dialog.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(DialogBase, AWindowCloseRequestGoesToThePageAndDoesNotClose)
{
    RecordingDialog dialog(Dialog::Kind::Page);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // close() returns false because the close was refused. The request still reached
    // onCloseRequest exactly once.
    EXPECT_FALSE(dialog.close());
    EXPECT_EQ(dialog.closeRequests, 1);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(DialogBase, APressOnTheSurfaceMovesTheDialog)
{
    RecordingDialog dialog(Dialog::Kind::Page);
    dialog.resize(300, 200);
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    // The press at (50, 50) and the move to (80, 70) give a drag of (30, 20). The move carries
    // LeftButton in its buttons, as a held press does.
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(50, 50));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 70), dialog.mapToGlobal(QPointF(80, 70)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(80, 70));
    // Offscreen has no system move: the base moves the window by hand.
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));
}

TEST(DialogBase, PostQuitEndsTheModalRun)
{
    RecordingDialog dialog(Dialog::Kind::Page);
    // The zero-delay timer fires inside exec's event loop, so postQuit is called while the modal
    // run is active.
    QTimer::singleShot(0, &dialog, [] { postQuit(); });
    QElapsedTimer clock;
    clock.start();
    dialog.exec();
    // 5000 ms marks a run that did not end on postQuit.
    EXPECT_LT(clock.elapsed(), 5000);
    // The helper resets the quit state left by postQuit before the second modal run.
    guitest::resetQuit();
    // Modal runs work again afterwards.
    QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(QtMessageBox, NoticesAndQuestionsShowTheirIconAndOnlyYesConsents)
{
    // One case per way of answering a box: the style flags, whether a check box is asked for, the
    // icon expected, the button pressed, whether the check box is ticked, and the answer expected.
    struct Case {
        unsigned style;
        bool withCheck;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press; // NoButton: the box is closed with Escape
        bool tick;
        int answer;
        const char* what;
    } cases[] = {
        {MB_OK | MB_ICONINFORMATION, false, QMessageBox::Information, QMessageBox::Ok, false, IDOK, "notice"},
        {MB_YESNO | MB_ICONQUESTION, false, QMessageBox::Question, QMessageBox::Yes, false, IDYES, "question, Yes"},
        {MB_YESNO | MB_ICONQUESTION, false, QMessageBox::Question, QMessageBox::No, false, IDNO, "question, No"},
        {MB_YESNO | MB_ICONQUESTION, false, QMessageBox::Question, QMessageBox::NoButton, false, IDNO,
         "question closed with Escape"},
        {MB_OK | MB_ICONINFORMATION, true, QMessageBox::Information, QMessageBox::Ok, true, IDOK,
         "notice with Do not show again ticked"},
    };
    for (const Case& c : cases) {
        QString seenText, seenTitle, seenCheck;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        // The handler runs once the box is shown modally. It records what the box shows, sets the
        // check box, then answers with the case's button or with Escape.
        whenModalAppears([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_TRUE(box);
            seenText = box->text();
            seenTitle = box->windowTitle();
            seenIcon = box->icon();
            if (box->checkBox()) {
                seenCheck = box->checkBox()->text();
                // Only a box asked for with a check box has one; otherwise seenCheck stays empty.
                box->checkBox()->setChecked(c.tick);
            }
            if (c.press == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.press)->click();
        });
        // The request holds no parent, the text, the caption, the style flags and whether to offer
        // the check box.
        const MessageBoxAnswer answer = showQtMessageBox(
            {nullptr, u"<b>Do you want to close the application?</b>", u"Brenvoly Docm Repair", c.style, c.withCheck});
        // A question closed with Escape answers IDNO, like a press on No.
        EXPECT_EQ(answer.button, c.answer) << c.what;
        EXPECT_EQ(answer.doNotShowAgain, c.tick) << c.what;
        EXPECT_EQ(seenIcon, c.icon) << c.what;
        // The markup in the text must come back unchanged from the box's text.
        EXPECT_EQ(seenText, "<b>Do you want to close the application?</b>") << c.what << ": shown as plain text";
        EXPECT_EQ(seenTitle, "Brenvoly Docm Repair") << c.what;
        EXPECT_EQ(seenCheck, c.withCheck ? "Do not show again" : "") << c.what;
    }
}

TEST(QtMessageBox, ShowsTheProgramsOwnIconsAndNoPicturesOnItsButtons)
{
    // The loader draws red for the question icon and green for the information icon, and gives a
    // null picture for any other id. The previous loader is restored at the end of the test.
    const PictureLoader previous = setPictureLoader([](int id) {
        QPixmap drawn(32, 32);
        drawn.fill(id == IDI_QUESTION ? Qt::red : id == IDI_INFORMATION ? Qt::green : Qt::black);
        return id == IDI_QUESTION || id == IDI_INFORMATION ? drawn : QPixmap();
    });
    for (const unsigned style : {MB_OK | MB_ICONINFORMATION, MB_YESNO | MB_ICONQUESTION}) {
        QColor iconColour;
        // -1 would remain if the handler never saw the box.
        int buttonsWithPictures = -1;
        whenModalAppears([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_TRUE(box);
            // The icon is sampled at its centre to tell which picture the box uses.
            iconColour = box->iconPixmap().toImage().pixelColor(16, 16);
            buttonsWithPictures = 0;
            for (QAbstractButton* button : box->buttons())
                buttonsWithPictures += button->icon().isNull() ? 0 : 1;
            // The first button closes the box; the answer does not matter here.
            box->buttons().first()->click();
        });
        showQtMessageBox({nullptr, u"text", u"caption", style, false});
        EXPECT_EQ(iconColour, style == MB_OK + MB_ICONINFORMATION ? QColor(Qt::green) : QColor(Qt::red)) << style;
        EXPECT_EQ(buttonsWithPictures, 0) << style;
    }
    setPictureLoader(previous);
}

TEST(QtMessageBox, AWorkerWaitsForTheAnswerGivenOnTheUserInterfaceThread)
{
    // The box is answered with Yes on the user-interface thread, where the handler runs.
    whenModalAppears([](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
    std::atomic<int> answer{0};
    std::thread worker([&] {
        // messageBox is called on a worker thread and blocks there until the answer comes back.
        answer = messageBox(nullptr, u"Do you want to stop the running process?", u"t", MB_YESNO | MB_ICONQUESTION);
    });
    // The worker is joined only after its answer has arrived, so join does not wait on a box still
    // shown.
    ASSERT_TRUE(guitest::waitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), IDYES);
}

namespace {

// The lines of `text` wrapped at `width` as the box's label wraps it.
QStringList wrappedAt(const QString& text, const QFont& font, int width)
{
    QString laidOut = text;
    // Each line end becomes a LineSeparator, which forces a break in the layout as the label
    // breaks at a line end.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // Lines are created until the layout has placed all of the text, each at the full width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Each line keeps its trailing space or separator, so the caller can see where the break
        // fell.
        lines << laidOut.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// A path `depth` folders deep below /var/tmp ending in `name`, about 11 bytes a folder.
QString deepPath(int depth, const QString& name)
{
    QString path = QStringLiteral("/var/tmp");
    for (int i = 0; i < depth; ++i)
        path += QStringLiteral("/folder%1").arg(i, 4, 10, QLatin1Char('0'));
    return path + u'/' + name;
}

} // namespace

TEST(QtMessageBox, LongPathsAreFittedToTheScreenAndBreakOnlyBetweenNames)
{
    // The font is the one the message box label uses, so widths match what the box would show.
    const QFont font = QApplication::font("QMessageBoxLabel");
    const QFontMetrics metrics(font);
    constexpr int kWidth = 360;
    constexpr int kMaxLines = 20;
    // A single name of 255 characters, far wider than one 360 px line.
    const QString longName = QString(250, u'n') + QStringLiteral(".docm");
    QStringList manyLines;
    // Builds 200 lines, ten times the 20-line limit.
    for (int i = 0; i < 200; ++i)
        manyLines
            << QStringLiteral("/srv/files/quarterly report %1 of the sales team.docm: the file does not exist.").arg(i);
    // Each case holds the input text, whether shortening is expected, and the names that must come
    // through unbroken.
    struct Case {
        QString text;
        bool shortened;
        QStringList keptWhole; // names the shown text holds unbroken
        const char* what;
    } cases[] = {
        {deepPath(359, QStringLiteral("deep file.docm")) + QStringLiteral("already exist in the list."),
         true,
         {QStringLiteral("var"), QStringLiteral("folder0358"), QStringLiteral("deep\u00A0file.docmalready")},
         "a path of 4,000 bytes loses folders in its middle"},
        {QStringLiteral("/home/user/") + longName + QStringLiteral("Selected Docm file is not valid."),
         true,
         {QStringLiteral("user"), QStringLiteral("not\u00A0valid.")},
         "a name wider than a line is elided in its middle"},
        {QStringLiteral("The repaired file was saved as \"/home/user/My Documents/report (repaired).docm\"."),
         false,
         {QStringLiteral("My\u00A0Documents"), QStringLiteral("report\u00A0(repaired).docm")},
         "a quoted path breaks after its separators only"},
        {manyLines.join(u'\n'),
         true,
         {QStringLiteral("quarterly\u00A0report\u00A00\u00A0of")},
         "a text of 200 lines is cut"},
        {QStringLiteral("Please select valid file path to continue the recovery process."),
         false,
         {},
         "a short text stays as it is"},
    };
    for (const Case& c : cases) {
        bool shortened = false;
        // fitMessageBoxText gives back the text to show and sets shortened when any part was cut
        // or elided.
        const QString shown = fitMessageBoxText(c.text, font, kWidth, kMaxLines, shortened);
        EXPECT_EQ(shortened, c.shortened) << c.what;
        const QStringList lines = wrappedAt(shown, font, kWidth);
        EXPECT_LE(lines.size(), kMaxLines) << c.what;
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), kWidth) << c.what << ": " << line.toStdString();
        // Every line but the last ends after a '/' or at a space or a line end, never inside a name.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const QString& line = lines[i];
            // U+200B is a zero-width break point placed after a '/'. Ending a line there, at a
            // space or at a line end means no name was split.
            const QChar last = line.back();
            EXPECT_TRUE(last == QChar(0x200B) || last == u' ' || last == QChar::LineSeparator)
                << c.what << ": a line ends inside a name: " << line.toStdString();
        }
        QString plain = shown;
        // Break points are removed before names are searched, so "folder0358" matches even with a
        // break point inside the path.
        plain.remove(QChar(0x200B));
        for (const QString& name : c.keptWhole)
            EXPECT_TRUE(plain.contains(name)) << c.what << ": " << name.toStdString();
        if (c.shortened) {
            // Shortened text shows where it was cut with an ellipsis, U+2026.
            EXPECT_TRUE(shown.contains(QChar(0x2026))) << c.what;
        } else {
            // Uncut text differs from the input only by break points and no-break spaces, which
            // turn back into spaces. Nothing else was added or lost.
            EXPECT_EQ(plain.replace(QChar(0x00A0), u' '), c.text) << c.what;
        }
    }
}

TEST(QtMessageBox, ABoxWithALongPathFitsTheScreenAndKeepsTheWholeTextInItsDetails)
{
    // The text is 3998 bytes: 3957 for the folders, 15 for the file name and 26 for the sentence.
    const QString text = deepPath(359, QStringLiteral("deep file.docm")) + QStringLiteral("already exist in the list.");
    QSize size;
    QString details;
    Qt::WindowFlags flags;
    whenModalAppears([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_TRUE(box);
        // The frame size includes the window decorations, so it is the size the screen must hold.
        size = box->frameGeometry().size();
        details = box->detailedText();
        flags = box->windowFlags();
        box->buttons().first()->click();
    });
    // This box is also asked for with the check box.
    showQtMessageBox({nullptr, text.toStdU16String(), u"Brenvoly Docm Repair", MB_OK | MB_ICONINFORMATION, true});
    // Available geometry leaves out areas the desktop reserves, so the box must fit what remains.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(size.width(), screen.width());
    EXPECT_LE(size.height(), screen.height());
    EXPECT_EQ(details, text);
    // The box offers neither a minimize nor a maximize button.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST(FileDialogs, FiltersKeepTheProgramsDescriptionAndPattern)
{
    // Filters come in description and pattern pairs separated by '|', and "||" ends the list. The
    // pattern is added in parentheses even when the description already holds one.
    EXPECT_EQ(qtNameFilters(".Docm Files (*.docm)|*docm||"), QStringList{".Docm Files (*.docm) (*docm)"});
    // Patterns separated by ';' become one list separated by spaces, and each pair gives one Qt
    // filter.
    EXPECT_EQ(qtNameFilters("Word|*.docm;*.docx|All|*||"), (QStringList{"Word (*.docm *.docx)", "All (*)"}));
    EXPECT_EQ(qtNameFilters(""), QStringList{});
}

TEST(FileDialogs, TheRealDialogCancelledChoosesNothingAndAResponderAnswersInItsPlace)
{
    QStringList seenFilters;
    QString seenFolder;
    // The handler reads what the real dialog was given and then cancels it.
    whenModalAppears([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_TRUE(dialog);
        seenFilters = dialog->nameFilters();
        seenFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    // The canonical form of the temp folder is used, the form compared with the dialog's absolute
    // directory below.
    const QString folder = QDir(QDir::tempPath()).canonicalPath();
    // The fields are: the kind, no parent, the title, the program's filter string, the default
    // suffix and the starting folder.
    const FileDialogRequest request{FileDialogRequest::Kind::OpenFile, nullptr, "Open",
                                    ".Docm Files (*.docm)|*docm||",    "docm",  folder};
    const FileDialogAnswer cancelled = runFileDialog(request);
    EXPECT_FALSE(cancelled.accepted);
    EXPECT_TRUE(cancelled.paths.isEmpty());
    EXPECT_EQ(seenFilters, QStringList{".Docm Files (*.docm) (*docm)"});
    EXPECT_EQ(seenFolder, folder);

    // While a responder is set, runFileDialog returns its answer instead of showing a dialog. Here
    // the path is built from the request's suffix.
    setFileDialogResponder([](const FileDialogRequest& asked) {
        return FileDialogAnswer{true, {"/tmp/" + asked.defaultSuffix}};
    });
    EXPECT_EQ(runFileDialog(request).paths, QStringList{"/tmp/docm"});
    // Setting an empty responder clears the one set above.
    setFileDialogResponder({});
}

TEST(ShellOpen, TheOpenerGetsOnlyStandardInputOutputAndError)
{
    // An xdg-open of our own, first on the PATH, writes the descriptors it holds into the file
    // it is asked to open.
    QTemporaryDir bin;
    const QString opener = bin.filePath("xdg-open");
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nls /proc/$$/fd > \"$1.part\"\nmv \"$1.part\" \"$1\"\n");
    }
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // The script's folder is put first on PATH, so it is found before any installed opener.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    // A descriptor of the program that is not closed on exec, as the web engine leaves some.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    constexpr int kLeaked = 57;
    // dup2 gives descriptor 57 without close-on-exec, so a plain fork and exec would pass it to
    // the opener.
    ASSERT_EQ(::dup2(pipeEnds[0], kLeaked), kLeaked);
    // The current handlers are saved and cleared before installQtUserDialogs is called; both are
    // restored at the end.
    const MessageBoxHandler previousBox = setMessageBoxHandler({});
    const ShellOpenHandler previousShell = setShellOpenHandler({});
    installQtUserDialogs();

    const QString listing = bin.filePath("descriptors.txt");
    // shellOpen can return before the opener has run, so the listing is awaited.
    EXPECT_TRUE(shellOpen(listing.toStdU16String()));
    EXPECT_TRUE(guitest::waitFor([&] { return QFile::exists(listing); }));
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each line of the listing is the number of one descriptor the opener held.
    const QStringList held = QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(held.contains(QString::number(kLeaked))) << held.join(u' ').toStdString();
    EXPECT_TRUE(held.contains("0") && held.contains("1") && held.contains("2")) << held.join(u' ').toStdString();

    setMessageBoxHandler(previousBox);
    setShellOpenHandler(previousShell);
    qputenv("PATH", path);
    ::close(kLeaked);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(GuiThread, PositionsAreCoalescedWhileRangesAndOtherMessagesStayInOrder)
{
    // A worker sends a range, a flood of positions, a status (an operation carried out while it
    // waits), a second range with positions of 0 around one position; the handler sees every
    // range and the status in order, positions only as the latest one at hand-over time, never a
    // position of 0, and never a position of the first range after the second range.
    QObject context;
    // One handled message: its id and its wParam.
    struct Event {
        UINT message;
        WPARAM wParam;
    };
    std::vector<Event> handled;
    bool allOnGuiThread = true;
    // The handler records every message on the thread it runs on and answers 7, so a send that
    // waited for it can be told from one that did not.
    GuiMessageTarget target(&context, [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
        handled.push_back({message, wParam});
        return 7;
    });
    constexpr UINT kStatus = WM_USER + 1;
    constexpr WPARAM kPositions = 200000;
    std::atomic<bool> done{false};
    std::vector<LRESULT> answers;
    std::thread worker([&] {
        // The range's upper bound, 200000, goes in lParam.
        answers.push_back(sendMessage(&target, WM_PROGRESS_SETRANGE, 0, LPARAM(kPositions)));
        for (WPARAM position = 1; position <= kPositions; ++position)
            sendMessage(&target, WM_PROGRESS_SETPOS, position, 0);
        answers.push_back(sendMessage(&target, kStatus, 0, 0));
        answers.push_back(sendMessage(&target, WM_PROGRESS_SETRANGE, 0, 10));
        answers.push_back(sendMessage(&target, WM_PROGRESS_SETPOS, 0, 0));
        answers.push_back(sendMessage(&target, WM_PROGRESS_SETPOS, 4, 0));
        sendMessage(&target, WM_PROGRESS_SETPOS, 0, 0);
        done = true;
    });
    ASSERT_TRUE(guitest::waitFor([&] { return done.load(); }));
    worker.join();
    // 4 is the last nonzero position sent, so once it is handled nothing more is due; the final
    // position of 0 is never handled.
    ASSERT_TRUE(guitest::waitFor([&] { return !handled.empty() && handled.back().wParam == 4; }));
    EXPECT_TRUE(allOnGuiThread);
    // Range and status sends return the handler's 7; position sends return 1 at once without
    // waiting.
    EXPECT_EQ(answers, (std::vector<LRESULT>{7, 7, 7, 1, 1})) << "sends answer the handler; positions 1 at once";

    std::vector<UINT> order;
    size_t positions = 0;
    WPARAM last = 0;
    bool rising = true;
    // Each other message resets last to 0, so the rising check applies within one range.
    for (const Event& e : handled) {
        if (e.message != WM_PROGRESS_SETPOS) {
            order.push_back(e.message);
            last = 0;
            continue;
        }
        ++positions;
        // A position of 0 is never handed over.
        EXPECT_NE(e.wParam, 0u);
        rising = rising && e.wParam >= last;
        last = e.wParam;
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_PROGRESS_SETRANGE, kStatus, WM_PROGRESS_SETRANGE}));
    EXPECT_TRUE(rising) << "the latest position wins; none goes back";
    // Fewer than 20000 of the 200000 positions reached the handler.
    EXPECT_LT(positions, size_t(kPositions) / 10) << "positions were coalesced";
    // The last position of the first range arrived before the status.
    const auto status =
        std::find_if(handled.begin(), handled.end(), [](const Event& e) { return e.message == kStatus; });
    // The event just before the status must be the final position of the first range, 200000, so a
    // pending position is handed over before a synchronous message.
    ASSERT_NE(status, handled.begin());
    EXPECT_EQ(std::prev(status)->message, UINT(WM_PROGRESS_SETPOS));
    EXPECT_EQ(std::prev(status)->wParam, kPositions);
}

TEST(GuiThread, ARepeatedPositionIsDroppedUntilSomethingElseMovedTheBar)
{
    // A flood of one position reaches the handler once; a repeat after it has been handled is
    // dropped; after forgetPosition() or a synchronous message the same position is handled
    // again, since the bar may have moved in between.
    QObject context;
    std::vector<std::pair<UINT, WPARAM>> handled;
    // Atomic because the worker reads the count while the handler raises it on the user-interface
    // thread.
    std::atomic<int> positions{0};
    GuiMessageTarget target(&context, [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        handled.emplace_back(message, wParam);
        if (message == WM_PROGRESS_SETPOS)
            ++positions;
        return 1;
    });
    constexpr UINT kStatus = WM_USER + 1;
    std::atomic<bool> done{false};
    std::atomic<bool> timedOut{false};
    std::thread worker([&] {
        // Polls every millisecond until count positions were handled or the watchdog time ran out.
        // timedOut stops every later wait at once.
        const auto waitForPositions = [&](int count) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(guitest::kHangWatchdogMs);
            while (positions.load() < count && !timedOut) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                timedOut = std::chrono::steady_clock::now() > deadline;
            }
        };
        sendMessage(&target, WM_PROGRESS_SETRANGE, 0, 100);
        // 1000 sends of position 5 reach the handler as one position.
        for (int i = 0; i < 1000; ++i)
            sendMessage(&target, WM_PROGRESS_SETPOS, 5, 0);
        waitForPositions(1);
        // 5 is already handled and nothing moved the bar, so this repeat is dropped.
        sendMessage(&target, WM_PROGRESS_SETPOS, 5, 0);
        target.forgetPosition();
        // After forgetPosition the same 5 is handled again.
        sendMessage(&target, WM_PROGRESS_SETPOS, 5, 0);
        waitForPositions(2);
        // A synchronous message also clears the remembered position, so the 5 after it is handled
        // again.
        sendMessage(&target, kStatus, 0, 0);
        sendMessage(&target, WM_PROGRESS_SETPOS, 5, 0);
        done = true;
    });
    // Three positions in all: the first 5, the one after forgetPosition and the one after the
    // status.
    const bool ended = guitest::waitFor([&] { return done.load() && positions.load() >= 3; });
    worker.join();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(timedOut.load());
    // Events still queued are delivered, so a stray extra message would show up in the comparison
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, (std::vector<std::pair<UINT, WPARAM>>{{WM_PROGRESS_SETRANGE, 0},
                                                             {WM_PROGRESS_SETPOS, 5},
                                                             {WM_PROGRESS_SETPOS, 5},
                                                             {kStatus, 0},
                                                             {WM_PROGRESS_SETPOS, 5}}));
}

TEST(WorkerRecord, CountsTheWorkerAliveUntilItHasReturnedOrThrown)
{
    WorkerRecord record;
    EXPECT_FALSE(record.alive());
    std::atomic<bool> release{false};
    // The record counts the worker alive as soon as startWorker returns.
    startWorker(record, [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(record.alive()) << "alive from the start, before the worker ran a step";
    release = true;
    EXPECT_TRUE(guitest::waitFor([&] { return !record.alive(); }));

    // An exception leaving the work still marks the worker ended.
    startWorker(record, [] { throw std::runtime_error("file layer"); });
    EXPECT_TRUE(guitest::waitFor([&] { return !record.alive(); }));

    // What the work captured is gone before the record says the worker ended, so a page that
    // sees its worker ended may be deleted with nothing of the work left to touch it.
    struct Capture {
        WorkerRecord* record = nullptr;
        std::atomic<int>* aliveAtDestruction = nullptr;
        // Stores whether the record still reported the worker alive when the capture was
        // destroyed.
        ~Capture() { aliveAtDestruction->store(record->alive() ? 1 : 0); }
    };
    // -1 stays if the capture is never destroyed, 0 means it was destroyed after the worker ended,
    // and 1 means before.
    std::atomic<int> aliveAtDestruction{-1};
    auto capture = std::make_shared<Capture>();
    capture->record = &record;
    capture->aliveAtDestruction = &aliveAtDestruction;
    // The capture is moved into the work, so the work holds its only reference and destroys it.
    startWorker(record, [capture = std::move(capture)] {});
    EXPECT_TRUE(guitest::waitFor([&] { return !record.alive(); }));
    EXPECT_EQ(aliveAtDestruction.load(), 1);
}

TEST(Pictures, SvgIsRenderedAtTheAskedSizeAndLoadersAnswerById)
{
    // A missing resource renders to a null picture.
    EXPECT_TRUE(renderSvg(":/no/such.svg", QSize(24, 24)).isNull());
    QTemporaryDir dir;
    const QString path = dir.filePath("square.svg");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The red rectangle covers the left half of the 10 by 10 view box; the right half is left
        // undrawn.
        file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                   R"(<rect x="0" y="0" width="5" height="10" fill="#ff0000"/></svg>)");
    }
    const QPixmap picture = renderSvg(path, QSize(25, 18), 1.0);
    ASSERT_EQ(picture.size(), QSize(25, 18));
    const QImage image = picture.toImage();
    // x 2 lies in the left part of the 25 px width and is red; x 22 lies in the right part and is
    // fully transparent.
    EXPECT_EQ(image.pixelColor(2, 9), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(22, 9).alpha(), 0) << "undrawn parts stay transparent";

    // The loader answers id 149 with the rendered picture and gives a null picture for any other
    // id.
    setPictureLoader([&](int id) { return id == 149 ? picture : QPixmap(); });
    EXPECT_EQ(loadPicture(149).size(), QSize(25, 18));
    EXPECT_TRUE(loadPicture(150).isNull());
    setPictureLoader({});
    // With an empty loader set, even id 149 gives a null picture.
    EXPECT_TRUE(loadPicture(149).isNull());
}

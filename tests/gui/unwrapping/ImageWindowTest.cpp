// The image window: the reduced display, the caption, the spin edits that DisplayFile sets, the
// mouse, the failing header, the menu states and the ring drawn over the picture.
#include "UnwrapWindows.h"
#include "core/runtime/Messages.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <initializer_list>
#include <map>

using namespace anulex;
using namespace anulex::test;

namespace {

// One file size with the display expected for it. The bitmap's sides are the file's sides divided
// by the reduction and rounded down, so 501 x 10 at 2:1 gives 250 x 5.
struct DisplayCase {
    const char* Name;
    int Width, Height;
    int Reduction;
    const char* CaptionTail; // after the file name
    int BitmapWidth, BitmapHeight;
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.Name; }

// The sizes sit at the edges of the choice: a longest side of 500 still shows at 1:1 and 501
// already goes to 2:1. For 1501 at 4:1 the bitmap is 375 wide, and its last column, 374, shows
// source column 1496.
const DisplayCase DisplayCases[] = {
    { "Square500", 500, 500, 1, "  500 x 500   1:1", 500, 500 },
    { "Wide501x10", 501, 10, 2, "  501 x 10   2:1", 250, 5 },
    { "Landscape1000x700", 1000, 700, 2, "  1000 x 700   2:1", 500, 350 },
    { "Square1501", 1501, 1501, 4, "  1501 x 1501   4:1", 375, 375 },
};

class DisplayTest : public TUnwrapWindowsTest,
                    public ::testing::WithParamInterface<DisplayCase> { };

TEST_P(DisplayTest, ReducesDecimatesAndNamesTheWindow)
{
    const DisplayCase& c = GetParam();
    const std::string path = WriteRgb("image.tif", c.Width, c.Height, PositionColour);
    TForm2* window = Stretch(path);

    EXPECT_EQ(window->Reduction, c.Reduction);
    EXPECT_EQ(window->windowTitle().toStdString(), path + c.CaptionTail);
    EXPECT_EQ(window->Image1->size(), QSize(c.BitmapWidth, c.BitmapHeight));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->ImageFile) << "the reader outlives DisplayFile";

    // Bitmap pixel (i, j) holds source pixel (R i, R j); row 0 and column 0 are never painted.
    const int R = c.Reduction;
    // The four corners of the painted area and its middle. The corners start at 1 because row 0
    // and column 0 stay black; for 501 x 10 the far corner is bitmap (249, 4), which must show
    // source pixel (498, 8).
    const std::pair<int, int> probes[] = { { 1, 1 }, { c.BitmapWidth - 1, 1 },
        { 1, c.BitmapHeight - 1 }, { c.BitmapWidth / 2, c.BitmapHeight / 2 },
        { c.BitmapWidth - 1, c.BitmapHeight - 1 } };
    for (auto [i, j] : probes) {
        SCOPED_TRACE(testing::Message() << "bitmap (" << i << ", " << j << ")");
        const std::optional<QRgb> pixel = window->Image1->Pixel(i, j);
        ASSERT_TRUE(pixel.has_value());
        // The file's colours encode their own positions, so decoding one tells which source pixel
        // was copied, and a wrong offset or step shows up as a wrong point.
        EXPECT_EQ(PositionOf(*pixel), QPoint(R * i, R * j));
    }
    EXPECT_EQ(window->Image1->Pixel(0, 0), qRgb(0, 0, 0));
    // Columns run from 0 to the width less one, so the width itself is the first column outside
    // and has no pixel to return.
    EXPECT_FALSE(window->Image1->Pixel(c.BitmapWidth, 0).has_value());

    // One "Reading row" per displayed row, in order, then "Done".
    std::vector<std::string> expected;
    // For 501 x 10 at 2:1 the texts name rows 2, 4, 6, 8 and 10. Row 10 is announced too, although
    // the bitmap's last row, 4, shows source row 8.
    for (int r = R; r <= c.Height; r += R)
        expected.push_back(msg::ReadingRow(r));
    expected.emplace_back(msg::Done);
    EXPECT_EQ(Status, expected);
    EXPECT_EQ(window->Panel2->text(), "Done");
}

INSTANTIATE_TEST_SUITE_P(Sizes, DisplayTest, ::testing::ValuesIn(DisplayCases),
    [](const auto& test) { return std::string(test.param.Name); });

// Value need not lie between Min and Max: a small file can leave the outer radius above its
// maximum.
struct SpinState {
    int32_t Min, Max, Value;
};
// Compares the shown text as well as the value, so a control that updates one without the other
// fails. The trace names the control, as one test checks four of them.
void ExpectSpin(const TSpinEdit* spin, SpinState want)
{
    SCOPED_TRACE(spin->objectName().toStdString());
    EXPECT_EQ(spin->MinValue(), want.Min);
    EXPECT_EQ(spin->MaxValue(), want.Max);
    EXPECT_EQ(spin->Value(), want.Value);
    EXPECT_EQ(spin->text().toInt(), want.Value);
}

using ImageWindowTest = TUnwrapWindowsTest;

TEST_F(ImageWindowTest, DesignValuesBeforeAFileIsShown)
{
    // Created directly, without a file, so that the values from the form's design are seen before
    // DisplayFile replaces them. Form1 is the parent and so owns the window, and the test does not
    // delete it.
    TForm2* window = new TForm2(Form1);
    EXPECT_EQ(window->objectName(), "Form2");
    EXPECT_EQ(window->windowTitle(), "Form2");
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), Form1);
    ExpectSpin(window->SpinX, { 1, 100, 1 });
    ExpectSpin(window->SpinY, { 1, 100, 1 });
    ExpectSpin(window->SpinInner, { 10, 200, 100 });
    ExpectSpin(window->SpinOuter, { 50, 300, 250 });
    for (const char* name : { "ScrollBox1", "Image1", "StretchPanel", "Label1", "Label2", "Label3",
             "Label4", "Label5", "Label6", "Panel2", "SaveButton", "SpinY", "SpinInner",
             "PreviewButton", "SpinX", "SpinOuter" })
        EXPECT_NE(window->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(window->PreviewButton->text(), "Preview");
    EXPECT_EQ(window->SaveButton->text(), "Save...");
    EXPECT_EQ(window->Label1->text(), "Image Centre");
    EXPECT_EQ(window->Label6->text(), "Radii");
    EXPECT_EQ(window->Image1->parentWidget(), window->ScrollBox1->viewport());
    // The status line sits along the bottom of the panel, 1 pixel inside it, whatever the
    // window's size.
    for (QSize size : { QSize(644, 491), QSize(700, 600) }) {
        SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
        window->resize(size);
        // Delivers the events that the resize posted, so that the layout has settled before the
        // geometry is read.
        QApplication::sendPostedEvents();
        const QRect panel = window->StretchPanel->geometry();
        // QRect's bottom is the last row inside, so a top of bottom - 25 with a height of 25 ends
        // at bottom - 1, which leaves the one pixel of margin.
        EXPECT_EQ(window->Panel2->geometry(),
            QRect(panel.left() + 1, panel.bottom() - 25, panel.width() - 2, 25));
        // The same width for both sizes: the panel stays 153 pixels wide, and a wider window gives
        // it nothing more.
        EXPECT_EQ(window->Panel2->width(), 151);
    }
    EXPECT_FALSE(window->PreviewCreated);
}

TEST_F(ImageWindowTest, SpinEditsAfterA1000x700File)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 1000, 700));
    // The centre starts at half of each side. The radius maximum, 850, is the mean of 1000 and
    // 700; the outer radius is half of that, 425, and the inner one a quarter, 212 after rounding
    // down.
    ExpectSpin(window->SpinX, { 1, 1000, 500 });
    ExpectSpin(window->SpinY, { 1, 700, 350 });
    ExpectSpin(window->SpinInner, { 10, 850, 212 });
    ExpectSpin(window->SpinOuter, { 50, 850, 425 });
}

TEST_F(ImageWindowTest, A40x40FileGetsAnOuterRadiusAboveItsMaximum)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 40, 40));
    // Here the mean side is 40. Half of it, 20, is below the outer radius's minimum of 50, so the
    // value becomes 50 although the maximum is 40: the lower limit wins. A quarter of 40 is just
    // the inner minimum of 10.
    ExpectSpin(window->SpinX, { 1, 40, 20 });
    ExpectSpin(window->SpinY, { 1, 40, 20 });
    ExpectSpin(window->SpinInner, { 10, 40, 10 });
    ExpectSpin(window->SpinOuter, { 50, 40, 50 });
}

TEST_F(ImageWindowTest, PointerPositionIsInSourcePixels)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 1000, 700));
    // Drops the texts of the reading, so that whatever arrives next comes from the pointer.
    Status.clear();
    // Through the window, as the window system delivers it, to the control under the pointer.
    QTest::mouseMove(window->windowHandle(), window->Image1->mapTo(window, QPoint(10, 20)));
    ASSERT_FALSE(Status.empty());
    // The screen's column and row counted from 1, times the reduction: the pixel shown there.
    EXPECT_EQ(Status.back(), "X =   22  Y =   42");
    EXPECT_EQ(window->Panel2->text(), "X =   22  Y =   42");
}

TEST_F(ImageWindowTest, PositionsRunFrom1ToTheLastColumnAndRowLikeTheSpinEdits)
{
    TForm2* window = Stretch(WriteRgb("image.tif", 320, 200, PositionColour)); // 1:1
    // The overlay is taken off while the screen is grabbed and then put back. The ring's centre
    // (160, 100) shows at screen (159, 99), one of the points compared below, and its cross would
    // hide the picture's colour there.
    auto overlay = std::move(window->Image1->Overlay);
    window->Image1->Overlay = nullptr;
    const QImage screen = window->Image1->grab().toImage();
    window->Image1->Overlay = std::move(overlay);
    for (QPoint at : { QPoint(0, 0), QPoint(159, 99), QPoint(319, 199) }) {
        SCOPED_TRACE(testing::Message() << "screen (" << at.x() << ", " << at.y() << ")");
        Status.clear();
        QTest::mouseMove(window->windowHandle(), window->Image1->mapTo(window, at));
        ASSERT_FALSE(Status.empty());
        EXPECT_EQ(Status.back(), msg::PointerPosition(at.x() + 1, at.y() + 1));
        // What the screen shows there is the source pixel that the position names.
        EXPECT_EQ(PositionOf(screen.pixel(at)), at + QPoint(1, 1));
    }
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(159, 20));
    EXPECT_EQ(window->SpinX->Value(), 160) << "a click on column 160 sets 160";
    EXPECT_EQ(window->SpinY->Value(), 21);
    // The position leaves the status line with the pointer.
    QTest::mouseMove(window->windowHandle(), window->StretchPanel->mapTo(window, QPoint(5, 5)));
    // Sent by hand, so the check does not depend on the window system reporting that the pointer
    // left the picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->Image1, &leave);
    EXPECT_EQ(window->Panel2->text(), "");
}

// One click and the four values expected after it. Values that the click should leave alone are
// listed too, so a click that changes the wrong spin edit fails.
struct ClickCase {
    const char* Name;
    Qt::MouseButton Button;
    Qt::KeyboardModifiers Keys;
    QPoint At; // on the 2:1 bitmap; the centre starts at (500, 350)
    int32_t X, Y, Inner, Outer; // afterwards
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.Name; }

// A radius is the rounded distance from the centre to the selected source pixel. Ctrl at (400,
// 175) selects (802, 352), which is 302.007 from (500, 350), giving 302. Shift at (250, 175)
// selects (502, 352), less than 3 away, so the inner radius stops at its minimum of 10.
const ClickCase ClickCases[] = {
    // Bitmap point (i, j) selects source pixel (2 (i + 1), 2 (j + 1)), the pixel shown there.
    { "PlainClickSetsTheCentre", Qt::LeftButton, Qt::NoModifier, { 100, 60 }, 202, 122, 212, 425 },
    { "AnyButtonDoesTheSame", Qt::RightButton, Qt::NoModifier, { 100, 60 }, 202, 122, 212, 425 },
    { "LeftColumnIsColumn2", Qt::LeftButton, Qt::NoModifier, { 0, 10 }, 2, 22, 212, 425 },
    { "ShiftClickOnTheCentreClampsTo10", Qt::LeftButton, Qt::ShiftModifier, { 250, 175 }, 500, 350,
        10, 425 },
    { "ShiftClickSetsTheInnerRadius", Qt::LeftButton, Qt::ShiftModifier, { 250, 100 }, 500, 350,
        148, 425 }, // from (500, 350) to (502, 202)
    { "CtrlClickSetsTheOuterRadius", Qt::LeftButton, Qt::ControlModifier, { 400, 175 }, 500, 350,
        212, 302 },
    { "DistanceIsRounded", Qt::LeftButton, Qt::ControlModifier, { 300, 200 }, 500, 350, 212,
        114 }, // sqrt(102^2 + 52^2) = 114.49
    { "ShiftWithCtrlSetsTheInnerRadius", Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier,
        { 300, 175 }, 500, 350, 102, 425 },
};

class ClickTest : public TUnwrapWindowsTest, public ::testing::WithParamInterface<ClickCase> { };

TEST_P(ClickTest, SetsCentreOrRadius)
{
    const ClickCase& c = GetParam();
    // A new 1000 x 700 window for each case gives the starting values 500, 350, 212 and 425 that
    // the table assumes.
    TForm2* window = Stretch(WriteGrey("image.tif", 1000, 700));
    QTest::mouseClick(window->Image1, c.Button, c.Keys, c.At);
    EXPECT_EQ(window->SpinX->Value(), c.X);
    EXPECT_EQ(window->SpinY->Value(), c.Y);
    EXPECT_EQ(window->SpinInner->Value(), c.Inner);
    EXPECT_EQ(window->SpinOuter->Value(), c.Outer);
}

INSTANTIATE_TEST_SUITE_P(Mouse, ClickTest, ::testing::ValuesIn(ClickCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(ImageWindowTest, RadiusClicksMeasureFromTheCurrentCentre)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 1000, 700));
    // This click moves the centre to (202, 202), and the next selects (262, 282). The sides are 60
    // and 80, so the distance is exactly 100; measured from the centre before the click it would
    // be about 248.
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseClick(window->Image1, Qt::LeftButton, Qt::ControlModifier, QPoint(130, 140));
    EXPECT_EQ(window->SpinOuter->Value(), 100); // (260, 280) from (200, 200)
}

// File is a function rather than ready bytes, so a case's file is built when its test runs and not
// while the table is initialised. Tag is the number that the message must name.
struct BadHeaderCase {
    const char* Name;
    std::function<TBytes()> File;
    int Tag;
};
void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.Name; }

class FailingHeaderTest : public TUnwrapWindowsTest,
                          public ::testing::WithParamInterface<BadHeaderCase> { };

TEST_P(FailingHeaderTest, ClosesTheWindowThenShowsTheTag)
{
    const BadHeaderCase& c = GetParam();
    const std::string path = Dir->File("bad.tif");
    WriteBytes(path, c.File());
    // Both flags start at the opposite of what is expected, so a message box that did not come up
    // fails the checks as well.
    bool visibleAtMessage = true;
    bool stretchEnabledAtMessage = false;
    Boxes->Then([&](const TModalRequest&) {
        // Goes through the global Form2 because Stretch has not returned while the box is up, so
        // the local variable for the window has no value yet.
        visibleAtMessage = Form2->isVisible();
        stretchEnabledAtMessage = Form1->Stretch1->isEnabled();
        return TModalReply { TModalAnswer::Ok, {} };
    });
    TForm2* window = Stretch(path);

    ASSERT_EQ(Boxes->Requests.size(), 1u);
    EXPECT_EQ(Boxes->Requests[0].Kind, TModalKind::Message);
    EXPECT_EQ(Boxes->Requests[0].Text.toStdString(), msg::CannotProcess(c.Tag));
    EXPECT_FALSE(visibleAtMessage) << "the window closes before the message";
    EXPECT_TRUE(stretchEnabledAtMessage);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Form1->Stretch1->isEnabled());
    EXPECT_FALSE(Form1->SaveStretched1->isEnabled());
    EXPECT_FALSE(window->ImageFile);
    EXPECT_EQ(window->windowTitle(), "Form2") << "nothing is shown";
    // The header is refused before any row is read, so not even the first reading text may appear.
    EXPECT_EQ(Status, std::vector<std::string> {});
}

const BadHeaderCase BadHeaderCases[] = {
    // A compression that neither reader decodes (the full decoders show tiled and LZW files).
    { "Compressed",
        [] {
            TTiffBuilder b = ImageBuilder(20, 10, false, RgbSamples(20, 10, PatternRgb));
            // Replaces the compression entry of an otherwise ordinary file, so the refusal can
            // only come from that entry, and the message must name 259.
            b.SetEntry(259, ttShort, 1, 12345);
            return b.Build();
        },
        259 },
    { "BigEndian",
        [] {
            TTiffBuilder b = ImageBuilder(20, 10, false, RgbSamples(20, 10, PatternRgb));
            b.SetHeader("MM", 42);
            return b.Build();
        },
        1 },
};

INSTANTIATE_TEST_SUITE_P(Headers, FailingHeaderTest, ::testing::ValuesIn(BadHeaderCases),
    [](const auto& test) { return std::string(test.param.Name); });

// Records, for every paint of the picture, the status text at that moment.
class TPaintRecorder : public QObject {
public:
    // Keeps a reference to the caller's list instead of a copy, since it needs the texts that
    // arrive later; the list must outlive the recorder.
    TPaintRecorder(QWidget* watched, const std::vector<std::string>& status)
        : Status(status)
    {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A paint that comes before the first status text is recorded as an empty string, which
        // the test can tell from a paint during the reading.
        if (event->type() == QEvent::Paint)
            AtPaint.push_back(Status.empty() ? std::string() : Status.back());
        // False lets the event go on to the widget, so recording a paint does not suppress it.
        return false;
    }
    const std::vector<std::string>& Status;
    std::vector<std::string> AtPaint;
};

TEST_F(ImageWindowTest, PictureIsRepaintedAtMultiplesOf25DisplayedRowsAndAtTheEnd)
{
    const std::string path = WriteGrey("image.tif", 120, 200); // shown at 1:1
    // The window is made by hand instead of through Stretch, because the recorder has to be
    // installed before DisplayFile begins.
    TForm2* window = new TForm2(Form1);
    Form2 = window;
    Watch(window);
    TPaintRecorder paints(window->Image1, Status);
    window->DisplayFile(QString::fromStdString(path));
    // Within DisplayFile the picture is painted only after a row that is a multiple of 25 (at
    // most about 30 times a second); before the first row the window may paint what is pending.
    std::vector<std::string> during = paints.AtPaint;
    // Paints recorded before any text belong to the showing of the window, not to the reading, and
    // are dropped.
    std::erase(during, std::string());
    // One paint under the text of row 1 is allowed, as it can be the window's own pending one. A
    // second would stay in the list and fail, 1 not being a multiple of 25.
    if (!during.empty() && during.front() == msg::ReadingRow(1))
        during.erase(during.begin());
    for (const std::string& at : during) {
        // Cuts off the text's fixed beginning, so "Reading row: 50" gives 50. Any number of paints
        // passes, even none, since their count depends on the machine's speed.
        const int row = std::stoi(at.substr(std::string("Reading row: ").size()));
        EXPECT_EQ(row % 25, 0) << at;
    }
    // And the whole picture once the event loop paints again.
    paints.AtPaint.clear();
    QApplication::processEvents();
    EXPECT_FALSE(paints.AtPaint.empty());
}

TEST_F(ImageWindowTest, ARepaintWhileReadingShowsTheRowsNotReadYetBlack)
{
    // 10 x 200 at 1:1; the reading is held up before row 25, so that the picture is repainted
    // there, and the screen is looked at once row 26 is next.
    const std::string path = WriteGrey("image.tif", 10, 200);
    TForm2* window = new TForm2(Form1);
    Form2 = window;
    QImage screen;
    QObject::connect(window, &TForm2::StatusShown, [&](const QString& text) {
        // Repaints are limited to about 30 a second, one in 33 ms. Waiting 40 ms here makes sure
        // that the one at row 25 is due, however fast the rows before it were read.
        if (text.toStdString() == msg::ReadingRow(24))
            QTest::qSleep(40);
        if (text.toStdString() == msg::ReadingRow(26)) {
            // The picture alone, without the ring drawn over it.
            auto overlay = std::move(window->Image1->Overlay);
            window->Image1->Overlay = nullptr;
            // Taken inside the status signal, while DisplayFile is still running; after it returns
            // the whole picture would be there.
            screen = window->Image1->grab().toImage();
            window->Image1->Overlay = std::move(overlay);
        }
    });
    window->DisplayFile(QString::fromStdString(path));
    ASSERT_EQ(screen.size(), QSize(10, 200));
    // Screen pixel (x, y) shows the picture's pixel (x + 1, y + 1), the source's pixel there.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 9; ++x) {
            const QRgb pixel = screen.pixel(x, y);
            // Screen rows 0 to 24 show picture rows 1 to 25, the ones read so far. The loop over x
            // stops at 8 because screen column 9 would need picture column 10, and the bitmap's
            // last is 9.
            const int grey = y < 25 ? PatternGrey(x + 1, y + 1) : 0;
            ASSERT_EQ(pixel, qRgb(grey, grey, grey)) << "(" << x << ", " << y << ")";
        }
}

TEST_F(ImageWindowTest, AStatusTextPaintedAtOncePaintsTheStatusLineAloneAndLooksAsBefore)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 60, 40));
    // Uses up the paints still pending from the showing of the window, so that the counts below
    // start from nothing.
    QApplication::processEvents();
    struct TPaints : QObject {
        std::map<QObject*, int> Count;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++Count[watched];
            return false;
        }
    } paints;
    for (QWidget* w :
        std::initializer_list<QWidget*> { window, window->StretchPanel, window->Panel2 })
        w->installEventFilter(&paints);
    window->Panel2->SetTextForNextPaint(QStringLiteral("Converting row: 17 "));
    // Paints at once, without a turn of the event loop, so the counts that follow belong to this
    // text alone.
    window->Panel2->Flush();
    EXPECT_EQ(paints.Count[window->Panel2], 1);
    EXPECT_EQ(paints.Count[window], 0);
    EXPECT_EQ(paints.Count[window->StretchPanel], 0);
    // What shows is what the window beneath it showed through before.
    const QImage opaque = window->grab().toImage();
    window->Panel2->setAutoFillBackground(false);
    EXPECT_EQ(window->grab().toImage(), opaque);
}

TEST_F(ImageWindowTest, MenuStatesFollowTheWindow)
{
    // Gives the menu the event of an opened file before the window exists; from there on, showing
    // and closing the window must switch the two items by themselves.
    Form1->MenuEvent(TMenuEvent::Opened);
    TForm2* window = Stretch(WriteGrey("image.tif", 60, 40));
    EXPECT_FALSE(Form1->Stretch1->isEnabled());
    EXPECT_TRUE(Form1->SaveStretched1->isEnabled());
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Form1->Stretch1->isEnabled());
    EXPECT_FALSE(Form1->SaveStretched1->isEnabled());
    EXPECT_EQ(Form2, window) << "a closed window is hidden, not destroyed";
}

TEST_F(ImageWindowTest, AMissingFileIsAFaultAndLeavesNoReaderOpen)
{
    TForm2* window = new TForm2(Form1);
    Form2 = window;
    // Caught by hand because the fault's text is checked too. The failure line is reached just
    // when DisplayFile returns normally.
    try {
        window->DisplayFile(QString::fromStdString(Dir->File("missing.tif")));
        ADD_FAILURE() << "no fault";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), msg::FileNotFound);
    }
    EXPECT_FALSE(window->ImageFile);
}

TEST_F(ImageWindowTest, ATruncatedFileIsAFaultAndClosesTheReader)
{
    const std::string path = Dir->File("short.tif");
    TBytes bytes = MakeGreyTiff(100, 100, PatternGrey, { .RowsPerStrip = 10 });
    // At one byte a pixel the cut is as long as 30 rows, or three whole strips.
    bytes.resize(bytes.size() - 3000);
    WriteBytes(path, bytes);
    TForm2* window = new TForm2(Form1);
    Form2 = window;
    EXPECT_THROW(window->DisplayFile(QString::fromStdString(path)), std::exception);
    EXPECT_FALSE(window->ImageFile);
}

TEST_F(ImageWindowTest, AFaultPartWayShowsTheRowsReadAndTheRestBlack)
{
    // The file ends within row 4 (one row a strip, after the header): the fault stops the
    // reading there. (Early, so that the rows left black lie where a fresh picture's memory is
    // not plainly zero.)
    const std::string path = Dir->File("cut.tif");
    TBytes bytes = MakeRgbTiff(100, 100, PositionColour, { .RowsPerStrip = 1 });
    // A row takes 300 bytes, 30000 in all. Cutting 96 rows and 100 bytes leaves 1100: three whole
    // rows and 200 bytes of the fourth.
    bytes.resize(bytes.size() - 96 * 300 - 100);
    WriteBytes(path, bytes);
    Form1->CurrentFileName = QString::fromStdString(path);
    TForm2* window = new TForm2(Form1);
    Form2 = window;
    Watch(window);
    EXPECT_THROW(window->DisplayFile(QString::fromStdString(path)), std::exception);

    // Every row's text up to the row of the fault, then an empty status line; that row and those
    // below it black.
    ASSERT_GE(Status.size(), 3u);
    // The list holds one text for each row begun and then the empty one, so its size less one is
    // the failed row: five entries mean row 4.
    const int failed = int(Status.size()) - 1; // the row whose reading failed
    EXPECT_EQ(Status[size_t(failed - 1)], msg::ReadingRow(failed));
    EXPECT_EQ(Status.back(), "");
    EXPECT_EQ(failed, 4);
    const QImage picture = window->Image1->Picture();
    ASSERT_EQ(picture.size(), QSize(100, 100));
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 100; ++i) {
            const QRgb pixel = picture.pixel(i, j);
            // The failed row must be black from end to end, even though 200 of its 300 bytes are
            // in the file: a row that was partly read is not shown.
            if (i == 0 || j == 0 || j >= failed)
                ASSERT_EQ(pixel, qRgb(0, 0, 0)) << "(" << i << ", " << j << ")";
            else
                ASSERT_EQ(PositionOf(pixel), QPoint(i, j)) << "(" << i << ", " << j << ")";
        }
    EXPECT_EQ(window->Panel2->text(), "");
}

// The overlay: where the window's screen differs from the picture drawn without it.
bool Marked(TForm2* window, int x, int y)
{
    // Grabs the picture with and without the overlay and puts the overlay back, so calls can
    // follow one another. A mark in exactly the colour of the picture beneath it would not count
    // as a difference.
    const QImage screen = window->Image1->grab().toImage();
    auto overlay = std::move(window->Image1->Overlay);
    window->Image1->Overlay = nullptr;
    const QImage plain = window->Image1->grab().toImage();
    window->Image1->Overlay = std::move(overlay);
    return screen.pixel(x, y) != plain.pixel(x, y);
}

TEST_F(ImageWindowTest, RingIsDrawnOverThePictureAndFollowsTheSpinEdits)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 400, 300)); // 1:1, centre (200, 150)
    window->SpinInner->SetValue(40);
    window->SpinOuter->SetValue(130);
    const QImage before = window->Image1->Picture();

    EXPECT_TRUE(Marked(window, 200, 150)) << "centre cross";
    EXPECT_TRUE(Marked(window, 205, 150)) << "centre cross arm";
    // The points follow from centre and radii: 150 + 40 = 190 straight down for the inner circle,
    // and 200 - 130 = 70 straight left for the outer one.
    EXPECT_TRUE(Marked(window, 200, 190)) << "inner circle";
    EXPECT_TRUE(Marked(window, 70, 150)) << "outer circle";
    // Straight up: the start mark and its arrow lie just past straight down.
    EXPECT_FALSE(Marked(window, 200, 60)) << "between the circles";
    EXPECT_FALSE(Marked(window, 200, 170)) << "inside the inner circle";
    EXPECT_FALSE(Marked(window, 20, 20)) << "outside the ring";

    // Changes one radius and one coordinate, so both kinds of edit must redraw the ring: the inner
    // circle's lowest point goes from (200, 190) to (300, 210), and the old places must be clear
    // again.
    window->SpinInner->SetValue(60);
    window->SpinX->SetValue(300);
    EXPECT_FALSE(Marked(window, 200, 150)) << "the old centre";
    EXPECT_TRUE(Marked(window, 300, 150)) << "the new centre";
    EXPECT_TRUE(Marked(window, 300, 210)) << "the new inner circle";
    EXPECT_FALSE(Marked(window, 300, 190)) << "the old inner radius";

    EXPECT_EQ(window->Image1->Picture(), before) << "the overlay never touches the bitmap";
}

TEST_F(ImageWindowTest, RingIsScaledByTheReduction)
{
    TForm2* window = Stretch(WriteGrey("image.tif", 1000, 700)); // 2:1, centre (500, 350)
    // Radii are set in source pixels and drawn at half size around bitmap (250, 175), which puts
    // the inner circle at 175 + 50 = 225 and the outer one at 250 - 150 = 100.
    window->SpinInner->SetValue(100);
    window->SpinOuter->SetValue(300);
    EXPECT_TRUE(Marked(window, 250, 175));
    EXPECT_TRUE(Marked(window, 250, 225)) << "inner radius 100 is 50 bitmap pixels";
    EXPECT_TRUE(Marked(window, 100, 175)) << "outer radius 300 is 150 bitmap pixels";
    // This point is 100 bitmap pixels above the centre, between 50 and 150. An inner circle drawn
    // without the reduction would pass through it.
    EXPECT_FALSE(Marked(window, 250, 75)) << "between the circles, straight up";
}

} // namespace

#include "gui/unwrapping/Rdtiff2.h"

#include "codecs/ImageSource.h"
#include "core/detect/RingDetect.h"
#include "core/fastpath/RingMapping.h"
#include "core/fastpath/Sampler.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Messages.h"
#include "core/sampling/RingGeometry.h"
#include "core/sampling/Sampling.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/RingDefaults.h"
#include "core/unwrapping/RingFile.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"
#include "fullpath/SampledSave.h"
#include "fullpath/SaveByRule.h"
#include "gui/unwrapping/DecodedSource.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Savestrd.h"
#include "gui/unwrapping/SourcePixels.h"
#include "platform/Dialogs.h"
#include "platform/FaultGuard.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"
#include "platform/Text.h"
#include "ui_Rdtiff2.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenu>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

TForm2* Form2 = nullptr;
QPointer<TForm2> TForm2::FrontWindow_;
TImageWindowFrame ImageWindowFrame;

namespace {

QFont FontOfHeight(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// Closes the reader of DisplayFile on every way out, a fault included.
struct TReaderCloser {
    std::unique_ptr<anulex::TTiffFile>& Reader;
    ~TReaderCloser() { Reader.reset(); }
};

// Shows a window and waits (briefly, taking no user input) until the window system has put it on
// the screen: the window is drawn on while DisplayFile runs, before the event loop is back, and a
// window that is not on the screen yet ignores those repaints.
void ShowAtOnce(QWidget* window)
{
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!window->testAttribute(Qt::WA_Mapped) && waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
}

// The status texts of a loop that runs without the event loop (the rows of a picture being read,
// of a strip being saved), at a bounded rate: every text goes to the window's StatusShown, in
// order, but the status line is given one only as often as it paints one at once (at most every
// TStatusPanel::MinPaintIntervalMs): setting a text costs more than a row of the loop, and a text
// replaced within the interval is never seen. A text that is held back is made into a QString
// only for a receiver of StatusShown (and a row's text only made at all where it is needed): the
// loop's rows cost more than the texts otherwise.
class TPacedStatus {
public:
    // The first text waits an interval too: a loop that ends within it shows only its last text
    // (a window that has not been painted yet is painted whole with it). PaintLast: the last text
    // is painted before the loop returns, as a save promises; otherwise a loop that showed no text
    // leaves its last one to the event loop's next paint, after its end.
    TPacedStatus(TForm2& Window, bool PaintLast)
        : Window_(Window)
        , Listened_(Window.StatusListened())
        , PaintLast_(PaintLast)
    {
        Pace_.start();
    }

    void Show(std::string_view Text)
    {
        if (Held()) {
            HeldText_.assign(Text);
            HeldFormat_ = nullptr;
            if (Listened_)
                emit Window_.StatusShown(ToQString(Text));
            return;
        }
        ShowNow(ToQString(Text));
    }

    // Row's text, Format(Row), as Show shows it.
    void ShowRow(std::string (*Format)(int), int Row)
    {
        if (Held()) {
            HeldFormat_ = Format;
            HeldRow_ = Row;
            if (Listened_)
                emit Window_.StatusShown(ToQString(Format(Row)));
            return;
        }
        ShowNow(ToQString(Format(Row)));
    }

    // After the loop, or before a message box lets the window paint: the status line gets the
    // last text. Where texts were shown, it is painted now; otherwise the window's next paint
    // shows it, with the rest of the window.
    void Finish()
    {
        bool paint = Shown_;
        if (Holding_) {
            const QString held = ToQString(HeldFormat_ ? HeldFormat_(HeldRow_) : HeldText_);
            if (Shown_) {
                Window_.Panel2->SetText(held);
            } else if (PaintLast_) {
                Window_.SetHeldStatus(held);
                paint = true;
            } else {
                Window_.Panel2->SetTextForNextPaint(held);
            }
        }
        Holding_ = false;
        if (paint)
            Window_.Panel2->Flush();
    }

private:
    // Whether the next text is held back (the interval since the last one shown has not passed).
    bool Held()
    {
        if (Pace_.isValid() && Pace_.elapsed() < TStatusPanel::MinPaintIntervalMs) {
            Holding_ = true;
            return true;
        }
        return false;
    }

    void ShowNow(const QString& Text)
    {
        Window_.ShowStatus(Text);
        Pace_.start();
        Holding_ = false;
        Shown_ = true;
    }

    TForm2& Window_;
    const bool Listened_;
    const bool PaintLast_;
    QElapsedTimer Pace_;
    std::string HeldText_;
    std::string (*HeldFormat_)(int) = nullptr;
    int HeldRow_ = 0;
    bool Holding_ = false;
    bool Shown_ = false;
};

// Row 0 and column 0 of a sampled picture black: the display's loop sets every other pixel (from
// 1, the picture's pixel i of row j being the source's pixel (R i, R j)).
void BlackenFirstRowAndColumn(QImage& image)
{
    if (image.isNull())
        return;
    QRgb* top = reinterpret_cast<QRgb*>(image.scanLine(0));
    std::fill(top, top + image.width(), qRgb(0, 0, 0));
    for (int y = 1; y < image.height(); ++y)
        reinterpret_cast<QRgb*>(image.scanLine(y))[0] = qRgb(0, 0, 0);
}

// Pixels i and after of row, and all pixels of the rows below it, black: what the display's loop
// did not set when a fault stopped it there.
void BlackenFrom(QImage& image, int row, int i)
{
    for (int y = std::max(row, 0); y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int from = y == row ? std::max(i, 0) : 0;
        if (from < image.width())
            std::fill(line + from, line + image.width(), qRgb(0, 0, 0));
    }
}

// n pixels of a line from RGB bytes, from every step-th source pixel on from p: what qRgb(p[0],
// p[1], p[2]) gives for each. One pixel after another (step 1, the picture of a small file)
// has a loop of its own, that the compiler can run on several pixels at once.
void RgbPixels(const uint8_t* p, int step, int n, QRgb* out)
{
    if (step == 1) {
        for (int k = 0; k < n; ++k, p += 3)
            out[k] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
        return;
    }
    const int64_t stride = int64_t(step) * 3;
    for (int k = 0; k < n; ++k, p += stride)
        out[k] = qRgb(p[0], p[1], p[2]);
}

// The same from grey bytes: qRgb(g, g, g).
void GreyPixels(const uint8_t* p, int step, int n, QRgb* out)
{
    for (int k = 0; k < n; ++k, p += step)
        out[k] = 0xFF000000u | uint32_t(*p) * 0x010101u;
}

// The top-left width x height pixels of image, sharing its pixels (kept while either image holds
// them) instead of copying them.
QImage TopLeftOf(const QImage& image, int width, int height)
{
    if (width < 1 || height < 1)
        return image.copy(0, 0, width, height);
    auto* kept = new QImage(image);
    return QImage(
        kept->constBits(), width, height, kept->bytesPerLine(), kept->format(),
        [](void* info) { delete static_cast<QImage*>(info); }, kept);
}

// A position or radius in source pixels, rounded to the nearest whole one for the spin edits.
double WholePixels(double v) { return std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0); }

// a / b rounded up, for b > 0 and a of either sign.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// The ring of each file shown in this run, by the file's canonical name, kept when its window
// closes and given again to the next window on that file (of the same size).
struct TKeptRing {
    int Width = 0, Height = 0;
    TForm2::TRingState Ring;
};
std::map<QString, TKeptRing>& KeptRings()
{
    static std::map<QString, TKeptRing> rings;
    return rings;
}
QString RingKey(const QString& name)
{
    const QString canonical = QFileInfo(name).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(name).absoluteFilePath() : canonical;
}

// The window that drew the preview last: the one whose ring changes it follows.
TForm2* PreviewSource = nullptr;

// The screen's room for windows, where the window is (or the primary screen's).
QRect AvailableRoom(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The offsets from a window's frame to its client area, with a guess for a window that the
// window system has not framed yet.
QMargins FrameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
        frame.right() - client.right(), frame.bottom() - client.bottom());
    if (margins.isNull())
        margins = QMargins(4, 30, 4, 4);
    return margins;
}

} // namespace

TForm2::TForm2(QWidget* owner)
    : QWidget(owner, Qt::Window)
    , Ui_(std::make_unique<Ui::TForm2>())
{
    Ui_->setupUi(this);
    ScrollBox1 = Ui_->ScrollBox1;
    Image1 = Ui_->Image1;
    StretchPanel = Ui_->StretchPanel;
    Label1 = Ui_->Label1;
    Label2 = Ui_->Label2;
    Label3 = Ui_->Label3;
    Label4 = Ui_->Label4;
    Label5 = Ui_->Label5;
    Label6 = Ui_->Label6;
    Panel2 = Ui_->Panel2;
    SaveButton = Ui_->SaveButton;
    SpinY = Ui_->SpinY;
    SpinInner = Ui_->SpinInner;
    PreviewButton = Ui_->PreviewButton;
    SpinX = Ui_->SpinX;
    SpinOuter = Ui_->SpinOuter;

    // Fonts by character height in pixels: the form's, the two headings', the status line's
    // (a fixed-pitch face, so that the pointer position's columns line up).
    setFont(FontOfHeight(font(), 17));
    Label1->setFont(FontOfHeight(Label1->font(), 20));
    Label6->setFont(FontOfHeight(Label6->font(), 23));
    QFont status = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    status.setFixedPitch(true);
    Panel2->setFont(FontOfHeight(status, 13));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setLineWidth(2);
    // It paints its own background (the window's colour, as beneath it), so that a paint at once
    // inside a long loop paints the status line alone, not the window and StretchPanel under it.
    Panel2->setAutoFillBackground(true);
    // The status line is the window's child, laid along the bottom of StretchPanel, so that a
    // text longer than the panel is wide can widen it over the picture (PlaceStatusLine).
    Panel2->setParent(this);
    Panel2->show();
    Panel2->raise();
    StretchPanel->installEventFilter(this);
    // Each image window a step down and to the right of the last one still showing, so that no
    // two open at the same spot.
    int showing = 0;
    if (owner)
        for (QObject* child : owner->children())
            if (auto* other = qobject_cast<TForm2*>(child);
                other && other != this && other->isVisible())
                ++showing;
    const QRect room = AvailableRoom(this);
    QPoint place(19 + 30 * (showing % 10), 194 + 30 * (showing % 10));
    place.setX(std::max(room.left(), std::min(place.x(), room.right() - width())));
    place.setY(std::max(room.top(), std::min(place.y(), room.bottom() - height())));
    move(place);

    Image1->Overlay = [this](QPainter& painter) { PaintRing(painter); };
    // The start mark and the live preview follow the save dialog's values, which change only
    // while it shows.
    if (SaveStretchedForm)
        connect(SaveStretchedForm, &QDialog::finished, Image1, [this] {
            Image1->update();
            ScheduleLivePreview();
        });
    connect(Image1, &TImage::MouseMove, this,
        [this](QPoint pos) { RunGuarded([&] { Image1MouseMove(pos); }); });
    connect(Image1, &TImage::MouseDown, this,
        [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos) {
            RunGuarded([&] { Image1MouseDown(button, shift, pos); });
        });
    connect(Image1, &TImage::MouseUp, this,
        [this](QPoint pos) { RunGuarded([&] { Image1MouseUp(pos); }); });
    connect(Image1, &TImage::WheelTurned, this,
        [this](QPoint pos, int steps) { RunGuarded([&] { ZoomBy(steps, pos); }); });
    connect(Image1, &TImage::PointerLeft, this, [this] {
        if (Drag_ == THandle::None)
            ShowStatus(QString());
    });
    Image1->View = [this](QPainter& painter, const QRect& exposed) { PaintView(painter, exposed); };
    for (TSpinEdit* spin : { SpinX, SpinY, SpinInner, SpinOuter })
        connect(spin, &TSpinEdit::valueChanged, this, [this] { RingChanged(); });

    // The ring's own commands: in the Ring button's menu, and on the window's keys wherever the
    // focus is in it.
    auto action = [this](std::string_view text, QKeySequence keys, auto slot) {
        auto* a = new QAction(ToQString(text), this);
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(
            a, &QAction::triggered, this, [this, slot] { RunGuarded([&] { (this->*slot)(); }); });
        addAction(a);
        return a;
    };
    UndoAction
        = action(anulex::msg::RingUndo, QKeySequence(Qt::CTRL | Qt::Key_Z), &TForm2::UndoRing);
    RedoAction = action(
        anulex::msg::RingRedo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TForm2::RedoRing);
    SaveRingAction = action(anulex::msg::RingSave, QKeySequence(), &TForm2::SaveRingClick);
    LoadRingAction = action(anulex::msg::RingLoad, QKeySequence(), &TForm2::LoadRingClick);
    ZoomInAction = new QAction(ToQString(anulex::msg::ZoomIn), this);
    ZoomInAction->setShortcuts({ QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal) });
    ZoomOutAction = new QAction(ToQString(anulex::msg::ZoomOut), this);
    ZoomOutAction->setShortcut(QKeySequence(Qt::Key_Minus));
    for (auto [zoom, steps] : { std::pair { ZoomInAction, 1 }, std::pair { ZoomOutAction, -1 } }) {
        zoom->setShortcutContext(Qt::WindowShortcut);
        connect(zoom, &QAction::triggered, this, [this, steps = steps] {
            // Around the pointer when it is over the picture, else around the middle of the view.
            QPoint at = Image1->mapFromGlobal(QCursor::pos());
            if (!Image1->rect().contains(at) || !Image1->underMouse())
                at = Image1->mapFrom(
                    ScrollBox1->viewport(), ScrollBox1->viewport()->rect().center());
            RunGuarded([&] { ZoomBy(steps, at); });
        });
        addAction(zoom);
    }
    FindRingAction = action(anulex::msg::FindRingAction, QKeySequence(), &TForm2::FindRing);
    FindRingButton = new QPushButton(ToQString(anulex::msg::FindRingButton), StretchPanel);
    FindRingButton->setObjectName(QStringLiteral("FindRingButton"));
    FindRingButton->setGeometry(6, 312, 86, 33);
    FindRingButton->setAutoDefault(false);
    connect(FindRingButton, &QPushButton::clicked, FindRingAction, &QAction::trigger);
    RingButton = new QPushButton(ToQString(anulex::msg::RingButton), StretchPanel);
    RingButton->setObjectName(QStringLiteral("RingButton"));
    RingButton->setGeometry(96, 312, 52, 33);
    RingButton->setAutoDefault(false);
    auto* menu = new QMenu(RingButton);
    menu->addAction(FindRingAction);
    menu->addSeparator();
    menu->addAction(UndoAction);
    menu->addAction(RedoAction);
    menu->addSeparator();
    menu->addAction(LoadRingAction);
    menu->addAction(SaveRingAction);
    menu->addSeparator();
    menu->addAction(ZoomInAction);
    menu->addAction(ZoomOutAction);
    RingButton->setMenu(menu);
    SubPixelBox = new QCheckBox(ToQString(anulex::msg::SubPixelCheck), StretchPanel);
    SubPixelBox->setObjectName(QStringLiteral("SubPixelBox"));
    SubPixelBox->setGeometry(32, 145, 116, 24);
    connect(SubPixelBox, &QCheckBox::toggled, this,
        [this](bool on) { RunGuarded([&] { SubPixelToggled(on); }); });
    UpdateRingActions();
    connect(PreviewButton, &QPushButton::clicked, this, &TForm2::PreviewButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &TForm2::SaveButtonClick);

    FormCreate();
    ShowAtOnce(this);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
    if (PreviewSource == this)
        PreviewSource = nullptr;
}

void TForm2::FormCreate()
{
    if (ImageWindowFrame.ImageWindowCreated)
        ImageWindowFrame.ImageWindowCreated();
    PreviewCreated = false;
}

void TForm2::FormCloseAct()
{
    if (PreviewSource == this)
        PreviewSource = nullptr;
    if (ImageWindowFrame.ImageWindowClosed)
        ImageWindowFrame.ImageWindowClosed();
    if (PreviewCreated) {
        if (PreviewForm)
            PreviewForm->close();
        PreviewCreated = false;
    }
}

void TForm2::closeEvent(QCloseEvent* event)
{
    RunGuarded([this] { FormCloseAct(); });
    event->accept(); // the window is hidden, and stays owned by the main window
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // The status line keeps to the bottom edge of StretchPanel.
    if (watched == StretchPanel
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        PlaceStatusLine(Panel2->text(), StatusWhole_);
    return QWidget::eventFilter(watched, event);
}

void TForm2::PlaceStatusLine(const QString& text, bool whole)
{
    // Its place: 1 pixel inside StretchPanel's sides and bottom, 25 high. Its size is fixed, so
    // that a new text asks no layout (a status text for every row would ask it each time).
    const QRect panel = StretchPanel->geometry();
    QRect place(panel.left() + 1, panel.bottom() - 25, panel.width() - 2, 25);
    StatusWhole_ = whole;
    QString tip;
    if (whole) {
        // The label draws the text from its margin and indent on, and clips it at the right edge
        // of its contents. A text that would be cut there widens it to the left, over the
        // picture's bottom edge, as far as the window reaches; what that cannot hold shows whole
        // in the tooltip.
        const QFontMetrics metrics = Panel2->fontMetrics();
        const int indent = Panel2->indent() >= 0 ? Panel2->indent()
            : Panel2->frameWidth() > 0           ? metrics.horizontalAdvance(QLatin1Char('x')) / 2
                                                 : 0;
        const int lead = Panel2->frameWidth() + Panel2->margin() + indent;
        const int ink = text.isEmpty() ? 0 : metrics.boundingRect(text).right() + 1;
        const int needed
            = lead + metrics.horizontalAdvance(text) + Panel2->margin() + Panel2->frameWidth();
        if (ink > place.width() - lead - Panel2->frameWidth()) {
            const int wide = std::min(needed, std::max(place.width(), width() - 2));
            place.setLeft(place.right() + 1 - wide);
            if (needed > wide)
                tip = text;
        }
    }
    if (Panel2->geometry() != place) {
        Panel2->setFixedSize(place.size());
        Panel2->move(place.topLeft());
    }
    if (Panel2->toolTip() != tip)
        Panel2->setToolTip(tip);
}

void TForm2::ShowStatus(const QString& text)
{
    PlaceStatusLine(text, false);
    Panel2->SetText(text);
    emit StatusShown(text);
}

void TForm2::ShowWholeStatus(const QString& text)
{
    PlaceStatusLine(text, true);
    Panel2->SetText(text);
    emit StatusShown(text);
}

void TForm2::SetHeldStatus(const QString& text)
{
    PlaceStatusLine(text, false);
    Panel2->SetTextForNextPaint(text);
}

bool TForm2::StatusListened() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&TForm2::StatusShown));
}

anulex::TUnwrapGeometry& TForm2::CurrentGeometry()
{
    Geometry.CentreX = SpinX->Value();
    Geometry.CentreY = SpinY->Value();
    Geometry.Inner = SpinInner->Value();
    Geometry.Outer = SpinOuter->Value();
    return Geometry;
}

anulex::TRingGeometry TForm2::CurrentRing() const
{
    anulex::TRingGeometry ring;
    ring.CentreX = SpinX->RealValue();
    ring.CentreY = SpinY->RealValue();
    ring.Inner = SpinInner->RealValue();
    ring.Outer = SpinOuter->RealValue();
    return ring;
}

bool TForm2::WholeRing() const
{
    const TRing ring = Ring();
    for (double v : { ring.X, ring.Y, ring.Inner, ring.Outer })
        if (v != std::floor(v))
            return false;
    return true;
}

bool TForm2::SubPixel() const { return SubPixelBox && SubPixelBox->isChecked(); }

void TForm2::SubPixelToggled(bool on)
{
    // Tenths need wider fields: each spin edit then reaches from just right of its label to the
    // panel's edge, and goes back to its place when the tenths go.
    ++Gesture_;
    for (TSpinEdit* spin : { SpinX, SpinY, SpinInner, SpinOuter }) {
        spin->SetTenths(on);
        spin->setGeometry(
            on ? 68 : 72, spin->y(), on ? StretchPanel->width() - 71 : 65, spin->height());
    }
    --Gesture_;
    Image1->update();
    ScheduleLivePreview();
    CommitRing();
}

void TForm2::DisplayFile(const QString& name)
{
    Decoded = false;
    if (auto decoded = OpenDecodedForDisplay(ToFileName(name))) {
        DisplayDecodedFile(name, *decoded);
        return;
    }
    try {
        ShowFile(name);
    } catch (...) {
        // A file that cannot be read leaves no window behind whose buttons would work on nothing;
        // the fault then shows in the error box.
        ImageFile.reset();
        close();
        throw;
    }
}

void TForm2::ShowFile(const QString& name)
{
    SourceName = name;
    Source_.reset();
    Tiles_.clear();
    TileOrder_.clear();
    ImageFile = std::make_unique<anulex::TTiffFile>(ToFileName(name), false);
    TReaderCloser closer { ImageFile };
    const int16_t result = ImageFile->ReadHeader();
    if (result != 0) {
        close();
        ShowMessage(ToQString(anulex::msg::CannotProcess(result)));
        return;
    }
    const int16_t W = ImageFile->Width;
    const int16_t H = ImageFile->Height;
    SourceKind = ImageFile->Kind;
    const anulex::TRingDefaults ring = anulex::DefaultRing(W, H);
    const int16_t R = ring.Reduction;
    Reduction = R;
    setWindowTitle(ToQString(anulex::msg::ImageCaption(ToStdString(name), W, H, R)));

    SetUpRingAndZoom(ring, name, W, H);

    const int width = W / R, height = H / R;
    Image1->SetPictureSize(width, height);
    Sampled_ = QImage(width + 1, height + 1, QImage::Format_RGB32);
    BlackenFirstRowAndColumn(Sampled_); // the loop below sets every other pixel
    UnreadRowsBlack_ = false;
    // Every R-th pixel of every R-th row, as GetPixel gives it: each row's bytes straight from
    // its strip (read once for all the rows it holds), through GetPixel from the first pixel whose
    // bytes are not plainly in the strip, so that the fault is raised with its own text.
    const int bytesPerPixel = SourceKind == anulex::ikRgb ? 3 : 1;
    const bool direct = ImageFile->RowsPerStrip >= 1
        && (SourceKind == anulex::ikRgb || SourceKind == anulex::ikGrey);
    // The window is first painted once the reading has taken a moment: a small file is read
    // before a paint would show anything of it, and the event loop paints it once, at the end.
    QElapsedTimer painted;
    painted.start();
    TPacedStatus status(*this, false);
    // The pixel (i, row) that the loop sets next.
    int row = 1, i = 1;
    try {
        for (int r = R; r <= H; r += R) {
            row = r / R;
            i = 1;
            status.ShowRow(anulex::msg::ReadingRow, r);
            // Column c = i R of the source is pixel i of the line.
            QRgb* line = reinterpret_cast<QRgb*>(Sampled_.scanLine(row));
            int c = R;
            if (direct) {
                const int strip = (r - 1) / ImageFile->RowsPerStrip + 1;
                const anulex::TStripBuffer* bytes = nullptr;
                int16_t size = 0;
                if (strip <= ImageFile->StripCount
                    && ImageFile->ReadStrip(int16_t(strip), bytes, size) == 0) {
                    // Column c's bytes are at offset + (c - 1) * bytesPerPixel: within the
                    // strip's loaded bytes, and the part that GetPixel reaches, up to column last.
                    const int64_t offset
                        = int64_t((r - 1) % ImageFile->RowsPerStrip) * W * bytesPerPixel;
                    const int64_t room = std::min<int64_t>(size, anulex::StripBufferBytes) - offset;
                    const int last = room < bytesPerPixel
                        ? 0
                        : int(std::min<int64_t>(W, room / bytesPerPixel));
                    if (c <= last) {
                        const int n = (last - c) / R + 1;
                        const uint8_t* first = bytes + offset + int64_t(c - 1) * bytesPerPixel;
                        if (bytesPerPixel == 3)
                            RgbPixels(first, R, n, line + i);
                        else
                            GreyPixels(first, R, n, line + i);
                        c += n * R;
                        i += n;
                    }
                }
            }
            for (; c <= W; c += R, ++i) {
                uint8_t red = 0, green = 0, blue = 0;
                ImageFile->GetPixel(
                    static_cast<int16_t>(c), static_cast<int16_t>(r), red, green, blue);
                line[i] = qRgb(red, green, blue);
            }
            GrowPicture(r, painted);
        }
    } catch (...) {
        // What was read shows, the rest black; the status line does not go on saying that a row
        // is being read.
        BlackenFrom(Sampled_, row, i);
        Image1->SetPicture(Sampled_.copy(0, 0, width, height));
        ShowStatus(QString());
        Panel2->Flush();
        throw;
    }
    ImageFile.reset();
    Image1->SetPicture(TopLeftOf(Sampled_, width, height));
    status.Show(anulex::msg::Done);
    status.Finish();
    Image1->update();
}

void TForm2::GrowPicture(int32_t Row, QElapsedTimer& Painted)
{
    // Every 25 displayed rows the picture grows on screen, at most about 30 times a second (a
    // repaint costs more than reading many rows); the caller shows it whole at the end.
    if ((Row / Reduction) % 25 != 0 || Painted.elapsed() < 33)
        return;
    // The rows not read yet show black (the reduced view draws the sampled picture); once
    // blackened, they stay so until the loop reaches them.
    if (!UnreadRowsBlack_) {
        BlackenFrom(Sampled_, Row / Reduction + 1, 0);
        UnreadRowsBlack_ = true;
    }
    // The whole window; the picture explicitly, since a repaint of the window leaves the scroll
    // box's contents to their own (pending) paint.
    repaint();
    Image1->repaint();
    Painted.start();
}

void TForm2::SetUpRingAndZoom(
    const anulex::TRingDefaults& ring, const QString& name, int32_t W, int32_t H)
{
    const int16_t R = ring.Reduction;
    // Each maximum before its value, and each value clamped once, against the new maximum: the
    // clamped values of DefaultRing would move again where a minimum lies above its maximum.
    ++Gesture_;
    SpinY->SetMaxValue(ring.Y.MaxValue);
    SpinY->SetValue(ring.Y.MaxValue / 2);
    SpinX->SetMaxValue(ring.X.MaxValue);
    SpinX->SetValue(ring.X.MaxValue / 2);
    SpinInner->SetMaxValue(ring.Inner.MaxValue);
    SpinInner->SetValue(ring.Inner.MaxValue / 4);
    SpinOuter->SetMaxValue(ring.Outer.MaxValue);
    SpinOuter->SetValue(ring.Outer.MaxValue / 2);
    // A file shown before in this run gets the ring it had when its window closed.
    if (auto kept = KeptRings().find(RingKey(name));
        kept != KeptRings().end() && kept->second.Width == W && kept->second.Height == H)
        ApplyRingState(kept->second.Ring);
    --Gesture_;
    ResetRingHistory();

    // The zoom levels: the reduced view, whole fractions on the way to one to one, then up to
    // eight screen pixels for one source pixel.
    Zooms_.clear();
    Zooms_.push_back({ 1, R });
    for (int den : { 48, 32, 24, 16, 12, 8, 6, 4, 3, 2 })
        if (den < R)
            Zooms_.push_back({ 1, den });
    if (R > 1)
        Zooms_.push_back({ 1, 1 });
    for (int num : { 2, 3, 4, 6, 8 })
        Zooms_.push_back({ num, 1 });
    ZoomLevel_ = 0;
    FitToScreen();
}

void TForm2::DisplayDecodedFile(const QString& name, anulex::codecs::TImageSource& source)
{
    // The classic display's steps (see ShowFile), from the decoded source: its sizes in 32 bits,
    // and the picture read by rows.
    try {
        SourceName = name;
        Decoded = true;
        Source_.reset();
        Tiles_.clear();
        TileOrder_.clear();
        const anulex::codecs::TImageInfo& info = source.Info();
        const int32_t W = info.Width, H = info.Height;
        SourceKind = info.Channels == 3 ? anulex::ikRgb : anulex::ikGrey;
        const anulex::TRingDefaults ring = anulex::fullpath::FullDefaultRing(W, H);
        const int16_t R = ring.Reduction;
        Reduction = R;
        setWindowTitle(ToQString(anulex::msg::ImageCaption(ToStdString(name), W, H, R))
            + ToQString(anulex::msg::FullDecoderCaption));

        SetUpRingAndZoom(ring, name, W, H);

        const int width = W / R, height = H / R;
        Image1->SetPictureSize(width, height);
        Sampled_ = QImage(width + 1, height + 1, QImage::Format_RGB32);
        Sampled_.fill(Qt::black);
        UnreadRowsBlack_ = true;
        QElapsedTimer painted;
        painted.start();
        TPacedStatus status(*this, false);
        try {
            SampleDecoded(source, R, Sampled_, [&](int32_t r) {
                status.ShowRow(anulex::msg::ReadingRow, r);
                GrowPicture(r, painted);
            });
        } catch (...) {
            Image1->SetPicture(Sampled_.copy(0, 0, width, height));
            ShowStatus(QString());
            Panel2->Flush();
            throw;
        }
        Image1->SetPicture(TopLeftOf(Sampled_, width, height));
        status.Show(anulex::msg::Done);
        status.Finish();
        Image1->update();
    } catch (...) {
        close();
        throw;
    }
}

void TForm2::FitToScreen()
{
    // The window grows to show the whole reduced picture beside its panel, as far as the screen
    // has room; it never shrinks below its design.
    if (Zooms_.empty())
        return;
    const int frame = 2 * ScrollBox1->frameWidth();
    const TZoom z = Zooms_[0];
    const int W = SpinX->MaxValue(), H = SpinY->MaxValue();
    const QSize wanted(std::max(644, W * z.Num / z.Den + frame + StretchPanel->minimumWidth()),
        std::max(491, H * z.Num / z.Den + frame));
    const QRect room = AvailableRoom(this);
    const QMargins margins = FrameMargins(this);
    const QSize most(room.width() - margins.left() - margins.right(),
        room.height() - margins.top() - margins.bottom());
    const QSize size = wanted.boundedTo(most).expandedTo(QSize(300, 200));
    if (size != this->size())
        resize(size);
    // Within the screen's room, frame and all.
    QPoint at = pos();
    at.setX(std::max(room.left(),
        std::min(at.x(), room.right() + 1 - size.width() - margins.left() - margins.right())));
    at.setY(std::max(room.top(),
        std::min(at.y(), room.bottom() + 1 - size.height() - margins.top() - margins.bottom())));
    if (at != pos())
        move(at);
}

TForm2::TRing TForm2::Ring() const
{
    return { SpinX->RealValue(), SpinY->RealValue(), SpinInner->RealValue(),
        SpinOuter->RealValue() };
}

TForm2::TRingState TForm2::RingState() const { return { Ring(), SubPixel() }; }

void TForm2::SetRing(const TRing& ring)
{
    ++Gesture_;
    SpinX->SetRealValue(ring.X);
    SpinY->SetRealValue(ring.Y);
    SpinInner->SetRealValue(ring.Inner);
    SpinOuter->SetRealValue(ring.Outer);
    --Gesture_;
    CommitRing();
}

void TForm2::ApplyRingState(const TRingState& State)
{
    ++Gesture_;
    if (SubPixelBox->isChecked() != State.SubPixel)
        SubPixelBox->setChecked(State.SubPixel);
    SetRing(State.Ring);
    --Gesture_;
}

void TForm2::RingChanged()
{
    Image1->update();
    ScheduleLivePreview();
    if (Gesture_ == 0)
        CommitRing();
}

void TForm2::CommitRing()
{
    if (Gesture_ > 0)
        return;
    const TRingState now = RingState();
    if (now == Committed_)
        return;
    UndoStack_.push_back(Committed_);
    RedoStack_.clear();
    Committed_ = now;
    if (!SourceName.isEmpty())
        KeptRings()[RingKey(SourceName)] = { SpinX->MaxValue(), SpinY->MaxValue(), Committed_ };
    UpdateRingActions();
}

void TForm2::ResetRingHistory()
{
    Committed_ = RingState();
    UndoStack_.clear();
    RedoStack_.clear();
    UpdateRingActions();
}

void TForm2::UpdateRingActions()
{
    if (UndoAction)
        UndoAction->setEnabled(CanUndoRing());
    if (RedoAction)
        RedoAction->setEnabled(CanRedoRing());
}

void TForm2::UndoRing()
{
    if (UndoStack_.empty())
        return;
    const TRingState back = UndoStack_.back();
    UndoStack_.pop_back();
    RedoStack_.push_back(Committed_);
    ApplyRingState(back); // within a gesture: no step of its own
    Committed_ = RingState();
    KeptRings()[RingKey(SourceName)] = { SpinX->MaxValue(), SpinY->MaxValue(), Committed_ };
    UpdateRingActions();
}

void TForm2::RedoRing()
{
    if (RedoStack_.empty())
        return;
    const TRingState forward = RedoStack_.back();
    RedoStack_.pop_back();
    UndoStack_.push_back(Committed_);
    ApplyRingState(forward);
    Committed_ = RingState();
    KeptRings()[RingKey(SourceName)] = { SpinX->MaxValue(), SpinY->MaxValue(), Committed_ };
    UpdateRingActions();
}

QPoint TForm2::SourceAt(QPoint pos) const
{
    // Screen pixel x covers source columns from x / s to (x + 1) / s (s screen pixels for one
    // source pixel); it shows, and a click on it selects, the last source pixel it reaches into.
    const TZoom z = Zoom();
    const int64_t x = CeilDiv(int64_t(pos.x() + 1) * z.Den, z.Num);
    const int64_t y = CeilDiv(int64_t(pos.y() + 1) * z.Den, z.Num);
    auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); };
    return { clamp(x), clamp(y) };
}

QPointF TForm2::SourcePointAt(QPoint pos) const
{
    const TZoom z = Zoom();
    if (!SubPixel() || z.Num < z.Den)
        return QPointF(SourceAt(pos));
    // Screen pixel p covers the source positions from a = p Den / Num + 0.5 up to (not including)
    // b = a + Den / Num (the inverse of ScreenAt); here in tenths, as a / d and b / d. A click
    // there hits the whole position that it covers, else the half, else the tenth nearest its
    // middle (an exact half away from zero): at 1:1 the pixel under the pointer, at 2:1 its
    // middle or its edge, at 8:1 each pixel's middle and edge and the tenths between.
    auto tenth = [&](int p) {
        const int64_t d = 2 * int64_t(z.Num);
        const int64_t a = 20 * int64_t(p) * z.Den + 10 * int64_t(z.Num);
        const int64_t b = a + 20 * int64_t(z.Den);
        for (int64_t step : { 10, 5 })
            if (const int64_t m = CeilDiv(a, step * d) * step; m * d < b)
                return double(m) / 10.0;
        const int64_t n = a + b, twice = 2 * d; // the middle: n / twice
        const int64_t t
            = n >= 0 ? (2 * n + twice) / (2 * twice) : -((2 * -n + twice) / (2 * twice));
        return double(t) / 10.0;
    };
    return { tenth(pos.x()), tenth(pos.y()) };
}

QPointF TForm2::ScreenAt(double column, double row) const
{
    const TZoom z = Zoom();
    const double s = double(z.Num) / z.Den;
    // The middle of the screen pixel that shows the source pixel (the inverse of SourceAt).
    if (z.Num >= z.Den)
        return { (column - 0.5) * s, (row - 0.5) * s };
    return { column * s - 0.5, row * s - 0.5 };
}

QPointF TForm2::CentreHandle() const { return ScreenAt(SpinX->RealValue(), SpinY->RealValue()); }

QPointF TForm2::InnerHandle() const
{
    const TZoom z = Zoom();
    return CentreHandle() + QPointF(SpinInner->RealValue() * double(z.Num) / z.Den, 0);
}

QPointF TForm2::OuterHandle() const
{
    const TZoom z = Zoom();
    return CentreHandle() + QPointF(SpinOuter->RealValue() * double(z.Num) / z.Den, 0);
}

namespace {

// The angles of the strip's columns as the save dialog's values set them (the defaults before it
// exists): its width as the save rounds it, and the More section's start angle, direction and arc.
anulex::TRingMapping StripAngles()
{
    anulex::TRingGeometry ring;
    int16_t columns = 384; // the save dialog's own default
    if (SaveStretchedForm) {
        columns = anulex::toInt16(SaveStretchedForm->SpinXSave->Value());
        if (SaveStretchedForm->CheckRound->isChecked())
            anulex::RoundToMultiple(columns, 96);
        SaveStretchedForm->ApplyAngles(ring);
    }
    ring.Columns = std::max<int>(columns, 1);
    ring.Rows = 1;
    return anulex::TRingMapping(ring);
}

// The signed angle from the start mark to the arrow's tip: a sixth of a turn, or the whole arc
// when it is shorter, in the direction of the columns.
double ArrowTurn(const anulex::TRingMapping& angles)
{
    const double turn = std::min(
        anulex::DegreesToRadians(60), anulex::DegreesToRadians(std::abs(angles.Ring().Arc)));
    return angles.AngleStep() < 0 ? -turn : turn;
}

} // namespace

QLineF TForm2::StartMark() const
{
    const double a = StripAngles().AngleOf(1);
    auto at = [&](double r) {
        return ScreenAt(SpinX->RealValue() + r * std::sin(a), SpinY->RealValue() + r * std::cos(a));
    };
    return QLineF(at(SpinInner->RealValue()), at(SpinOuter->RealValue()));
}

QPointF TForm2::DirectionArrowTip() const
{
    const anulex::TRingMapping angles = StripAngles();
    const double a = angles.AngleOf(1) + ArrowTurn(angles);
    const double r = (SpinInner->RealValue() + SpinOuter->RealValue()) / 2.0;
    return ScreenAt(SpinX->RealValue() + r * std::sin(a), SpinY->RealValue() + r * std::cos(a));
}

TForm2::THandle TForm2::HandleAt(QPoint pos) const
{
    constexpr double reach = 6;
    auto near = [&](QPointF handle) {
        return std::abs(handle.x() - (pos.x() + 0.5)) <= reach
            && std::abs(handle.y() - (pos.y() + 0.5)) <= reach;
    };
    // The circles' handles before the centre's, so that a small ring can still be widened.
    if (near(OuterHandle()))
        return THandle::Outer;
    if (near(InnerHandle()))
        return THandle::Inner;
    if (near(CentreHandle()))
        return THandle::Centre;
    return THandle::None;
}

void TForm2::ZoomBy(int Steps, QPoint At)
{
    if (Zooms_.empty())
        return;
    ApplyZoom(std::clamp(ZoomLevel_ + Steps, 0, int(Zooms_.size()) - 1), At);
}

void TForm2::ApplyZoom(int Level, QPoint At)
{
    if (Level == ZoomLevel_)
        return;
    // The source position under At stays under the pointer.
    const TZoom from = Zoom();
    const double u = (At.x() + 0.5) * from.Den / from.Num;
    const double v = (At.y() + 0.5) * from.Den / from.Num;
    const QPoint onViewport = Image1->mapTo(ScrollBox1->viewport(), At);
    ZoomLevel_ = Level;
    const TZoom to = Zoom();
    const int W = SpinX->MaxValue(), H = SpinY->MaxValue();
    Image1->SetViewSize(
        QSize(int(int64_t(W) * to.Num / to.Den), int(int64_t(H) * to.Num / to.Den)));
    const double x = u * to.Num / to.Den, y = v * to.Num / to.Den;
    ScrollBox1->horizontalScrollBar()->setValue(int(std::lround(x - onViewport.x())));
    ScrollBox1->verticalScrollBar()->setValue(int(std::lround(y - onViewport.y())));
    Image1->update();
    ShowWholeStatus(ToQString(anulex::msg::ZoomScale(to.Num, to.Den)));
}

TSourcePixels* TForm2::Source()
{
    if (!Source_)
        Source_ = Decoded
            ? std::make_unique<TSourcePixels>(OpenDecodedForDisplay(ToFileName(SourceName)))
            : std::make_unique<TSourcePixels>(ToFileName(SourceName));
    return Source_.get();
}

const QImage& TForm2::Tile(int tx, int ty)
{
    const TZoom z = Zoom();
    const quint64 key
        = quint64(ZoomLevel_) << 48 | quint64(uint32_t(tx)) << 24 | quint64(uint32_t(ty));
    if (auto found = Tiles_.find(key); found != Tiles_.end())
        return found.value();
    if (TileOrder_.size() >= MostTiles) {
        Tiles_.remove(TileOrder_.front());
        TileOrder_.erase(TileOrder_.begin());
    }
    QImage tile(TileSide, TileSide, QImage::Format_RGB32);
    tile.fill(Qt::black);
    TSourcePixels* source = Source();
    const int bpp = source->BytesPerPixel();
    std::vector<int> columns(TileSide);
    for (int i = 0; i < TileSide; ++i)
        columns[size_t(i)] = int(CeilDiv(int64_t(tx * TileSide + i + 1) * z.Den, z.Num));
    for (int j = 0; j < TileSide; ++j) {
        const int row = int(CeilDiv(int64_t(ty * TileSide + j + 1) * z.Den, z.Num));
        int avail = 0;
        const uint8_t* bytes = source->Row(row, avail);
        if (!bytes)
            continue;
        QRgb* out = reinterpret_cast<QRgb*>(tile.scanLine(j));
        for (int i = 0; i < TileSide; ++i) {
            const int64_t at = int64_t(columns[size_t(i)] - 1) * bpp;
            if (columns[size_t(i)] < 1 || columns[size_t(i)] > source->Width() || at + bpp > avail)
                continue;
            const uint8_t* p = bytes + at;
            out[i] = bpp == 3 ? qRgb(p[0], p[1], p[2]) : qRgb(p[0], p[0], p[0]);
        }
    }
    TileOrder_.push_back(key);
    return Tiles_.insert(key, tile).value();
}

void TForm2::PaintView(QPainter& painter, const QRect& exposed)
{
    if (ZoomLevel_ == 0 || Zooms_.empty()) {
        // The reduced view: the sampled picture one pixel up and to the left (see Sampled_).
        if (!Sampled_.isNull())
            painter.drawImage(QPoint(-1, -1), Sampled_);
        return;
    }
    if (!Source()->Usable())
        return;
    for (int ty = exposed.top() / TileSide; ty <= exposed.bottom() / TileSide; ++ty)
        for (int tx = exposed.left() / TileSide; tx <= exposed.right() / TileSide; ++tx)
            painter.drawImage(QPoint(tx * TileSide, ty * TileSide), Tile(tx, ty));
}

double TForm2::DistanceFromCentre(QPoint pos) const
{
    if (SubPixel()) {
        const QPointF at = SourcePointAt(pos);
        const double dx = SpinX->RealValue() - at.x(), dy = SpinY->RealValue() - at.y();
        return std::sqrt(dx * dx + dy * dy);
    }
    const QPoint at = SourceAt(pos);
    const int32_t dx = anulex::sub32(SpinX->Value(), at.x());
    const int32_t dy = anulex::sub32(SpinY->Value(), at.y());
    const int32_t squares = anulex::add32(anulex::mul32(dx, dx), anulex::mul32(dy, dy));
    return static_cast<int32_t>(std::nearbyint(std::sqrt(static_cast<double>(squares))));
}

void TForm2::Image1MouseMove(QPoint pos)
{
    if (const TZoom z = Zoom(); SubPixel() && z.Num >= z.Den) {
        const QPointF at = SourcePointAt(pos);
        ShowWholeStatus(ToQString(anulex::msg::PointerPositionTenths(
            std::llround(at.x() * 10), std::llround(at.y() * 10))));
    } else {
        const QPoint at = SourceAt(pos);
        ShowStatus(ToQString(anulex::msg::PointerPosition(at.x(), at.y())));
    }
    if (Drag_ != THandle::None) {
        if ((pos - DragStart_).manhattanLength() > 2)
            DragMoved_ = true;
        if (DragMoved_)
            DragTo(pos);
    }
}

void TForm2::Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos)
{
    // A plain press of the left button on a handle picks it up; the ring changes as it is
    // dragged, and a release where it was pressed is a plain click.
    if (button == Qt::LeftButton && !(shift & (Qt::ShiftModifier | Qt::ControlModifier))) {
        if (const THandle handle = HandleAt(pos); handle != THandle::None) {
            Drag_ = handle;
            DragStart_ = pos;
            DragMoved_ = false;
            ++Gesture_;
            return;
        }
    }
    ClickAt(shift, pos);
}

void TForm2::Image1MouseUp(QPoint pos)
{
    if (Drag_ == THandle::None)
        return;
    if (DragMoved_)
        DragTo(pos);
    else
        ClickAt(Qt::NoModifier, DragStart_);
    Drag_ = THandle::None;
    --Gesture_;
    CommitRing();
}

void TForm2::ClickAt(Qt::KeyboardModifiers shift, QPoint pos)
{
    ++Gesture_;
    if (shift & Qt::ShiftModifier)
        SpinInner->SetRealValue(DistanceFromCentre(pos));
    else if (shift & Qt::ControlModifier)
        SpinOuter->SetRealValue(DistanceFromCentre(pos));
    else {
        const QPointF at = SourcePointAt(pos);
        SpinX->SetRealValue(at.x());
        SpinY->SetRealValue(at.y());
    }
    --Gesture_;
    CommitRing();
}

void TForm2::DragTo(QPoint pos)
{
    // The pointer counts within the picture, so that a drag past its edge stops there.
    pos.setX(std::clamp(pos.x(), 0, std::max(0, Image1->width() - 1)));
    pos.setY(std::clamp(pos.y(), 0, std::max(0, Image1->height() - 1)));
    switch (Drag_) {
    case THandle::Centre: {
        const QPointF at = SourcePointAt(pos);
        SpinX->SetRealValue(at.x());
        SpinY->SetRealValue(at.y());
        break;
    }
    case THandle::Inner:
        SpinInner->SetRealValue(DistanceFromCentre(pos));
        break;
    case THandle::Outer:
        SpinOuter->SetRealValue(DistanceFromCentre(pos));
        break;
    case THandle::None:
        break;
    }
}

void TForm2::PaintRing(QPainter& painter) const
{
    // Small views keep the ring in a layer of their size; a zoomed view draws it where it is
    // exposed, as a layer of its size would not fit in memory.
    if (int64_t(Image1->width()) * Image1->height() > 4'000'000) {
        painter.setClipRect(painter.clipBoundingRect().toAlignedRect().isEmpty()
                ? Image1->rect()
                : painter.clipBoundingRect().toAlignedRect());
        DrawRing(painter);
        return;
    }
    const TRingKey key { Ring(), ZoomLevel_ * 65536 + Reduction, Image1->size(), StartMark(),
        DirectionArrowTip() };
    if (!(key == RingKey_) || RingLayer_.isNull()) {
        RingLayer_ = QImage(key.Size, QImage::Format_ARGB32_Premultiplied);
        RingLayer_.fill(Qt::transparent);
        QPainter layer(&RingLayer_);
        DrawRing(layer);
        RingKey_ = key;
    }
    painter.drawImage(0, 0, RingLayer_);
}

void TForm2::DrawRing(QPainter& painter) const
{
    const TZoom z = Zoom();
    const double s = double(z.Num) / z.Den;
    const QPointF centre = CentreHandle();
    const double inner = SpinInner->RealValue() * s;
    const double outer = SpinOuter->RealValue() * s;
    constexpr double arm = 8;
    QPainterPath cross;
    cross.moveTo(centre - QPointF(arm, 0));
    cross.lineTo(centre + QPointF(arm, 0));
    cross.moveTo(centre - QPointF(0, arm));
    cross.lineTo(centre + QPointF(0, arm));

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A dark halo under each bright line keeps them visible on light and dark pictures alike.
    auto stroke = [&](const QColor& colour, auto draw) {
        painter.setPen(QPen(QColor(0, 0, 0, 170), 4));
        draw();
        painter.setPen(QPen(colour, 2));
        draw();
    };
    stroke(QColor(0, 255, 255), [&] { painter.drawEllipse(centre, inner, inner); });
    stroke(QColor(255, 220, 0), [&] { painter.drawEllipse(centre, outer, outer); });
    stroke(QColor(255, 60, 60), [&] { painter.drawPath(cross); });
    // Where the strip begins: a mark across the ring, and an arrow from it along the middle of
    // the ring in the direction of the strip's columns.
    const QLineF mark = StartMark();
    const anulex::TRingMapping angles = StripAngles();
    const double middle = (inner + outer) / 2.0;
    QPainterPath arrow;
    if (middle > 0) {
        const double a0 = angles.AngleOf(1);
        const QPointF tip = DirectionArrowTip();
        // The arc from the mark to the tip, in short steps: angle a lies at
        // centre + middle (sin a, cos a) on the screen.
        const double a1 = a0 + ArrowTurn(angles);
        constexpr int steps = 24;
        for (int i = 0; i <= steps; ++i) {
            const double a = a0 + (a1 - a0) * i / steps;
            const QPointF p = centre + middle * QPointF(std::sin(a), std::cos(a));
            if (i == 0)
                arrow.moveTo(p);
            else
                arrow.lineTo(p);
        }
        // The head: two strokes back from the tip, either side of the arc's tangent there.
        const QPointF tangent = QPointF(std::cos(a1), -std::sin(a1)) * (a1 > a0 ? 1.0 : -1.0);
        const QPointF normal(-tangent.y(), tangent.x());
        constexpr double head = 9;
        arrow.moveTo(tip - head * tangent + head * 0.6 * normal);
        arrow.lineTo(tip);
        arrow.lineTo(tip - head * tangent - head * 0.6 * normal);
    }
    const QColor markColour(255, 0, 255);
    stroke(markColour, [&] { painter.drawLine(mark); });
    stroke(markColour, [&] { painter.drawPath(arrow); });
    // The handles: a square on the centre and one on each circle, to the right of the centre.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [at, colour] : { std::pair { OuterHandle(), QColor(255, 220, 0) },
             std::pair { InnerHandle(), QColor(0, 255, 255) },
             std::pair { centre, QColor(255, 60, 60) } }) {
        const QRectF square(at - QPointF(4, 4), QSizeF(8, 8));
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(colour);
        painter.drawRect(square);
    }
    painter.setBrush(Qt::NoBrush);
}

void TForm2::PreviewButtonClick()
{
    RunGuarded([this] {
        if (!PreviewCreated || !PreviewForm) {
            PreviewForm = new TPreviewForm(Form2 ? static_cast<QWidget*>(Form2) : this);
            PreviewCreated = true;
            PlacePreview(PreviewForm);
        }
        DrawPreview();
        // The live preview that follows draws from the whole source picture: read it now, once,
        // so that the first change of the ring is drawn as fast as every later one.
        Source()->Whole();
        // A choice of the save dialog's More section, or a ring to a tenth of a pixel, shows at
        // once, drawn from the source as the save makes it.
        if (!WholeRing() || (SaveStretchedForm && !SaveStretchedForm->ClassicChoices()))
            DrawLivePreview();
    });
}

namespace {
// The real-valued mapping of the window's ring at Rows x Columns, when the ring is not whole
// (Sub-pixel); none for a whole ring, which the classic tables map.
std::optional<anulex::TRingMapping> RealRingMapping(
    const TForm2& Window, int16_t Rows, int16_t Columns)
{
    if (Window.WholeRing())
        return std::nullopt;
    anulex::TRingGeometry ring = Window.CurrentRing();
    ring.Rows = Rows;
    ring.Columns = Columns;
    return anulex::TRingMapping(ring);
}
}

void TForm2::PlacePreview(QWidget* preview) const
{
    // Beside the image window, to its right where the screen has room, else below it, else
    // where it fits; never over the picture when it can be helped.
    const QRect room = AvailableRoom(this);
    const QRect image = frameGeometry();
    const QMargins margins = FrameMargins(preview);
    const QSize outer = preview->size().grownBy(margins);
    QPoint at(image.right() + 8, image.top());
    if (at.x() + outer.width() > room.right() + 1) {
        at = QPoint(image.left(), image.bottom() + 8);
        if (at.y() + outer.height() > room.bottom() + 1)
            at = QPoint(room.right() + 1 - outer.width(), room.bottom() + 1 - outer.height());
    }
    at.setX(std::max(room.left(), at.x()));
    at.setY(std::max(room.top(), at.y()));
    preview->move(at);
}

void TForm2::ScheduleLivePreview()
{
    // While the preview this window drew shows, it follows every change of the ring, drawn from
    // the source file at the preview's size; changes that come together are drawn once.
    if (PreviewSource != this || !PreviewCreated || !PreviewForm || !PreviewForm->isVisible()
        || LivePending_)
        return;
    LivePending_ = true;
    QTimer::singleShot(0, this, [this] {
        LivePending_ = false;
        if (PreviewSource == this && PreviewCreated && PreviewForm && PreviewForm->isVisible())
            RunGuarded([this] { DrawLivePreview(); });
    });
}

void TForm2::DrawLivePreview()
{
    TPreviewForm* preview = PreviewForm;
    const int width = preview->width();
    const int height = preview->height();
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return;
    TSourcePixels* source = Source();
    if (!source->Usable())
        return;
    if (SaveStretchedForm && (!SaveStretchedForm->ClassicChoices() || !WholeRing())
        && source->Whole()) {
        DrawSampledLivePreview(*source);
        return;
    }
    const int16_t Columns = int16_t(width);
    const int16_t Rows = int16_t(height);
    anulex::TUnwrapGeometry& geometry = CurrentGeometry();
    geometry.Setup(Rows, Columns);
    const anulex::TExactRingMapping table(geometry, Rows, Columns);
    // A ring to a tenth of a pixel: its positions through the real-valued mapping, which gives
    // the classic doubles for whole values.
    const std::optional<anulex::TRingMapping> real = RealRingMapping(*this, Rows, Columns);
    // The same layout as Preview's: strip pixel (c, k) on client pixel (c, k); row 0 and column 0
    // show the background.
    QImage strip(width, height, QImage::Format_RGB32);
    const QRgb background = preview->palette().window().color().rgb();
    std::fill_n(reinterpret_cast<QRgb*>(strip.scanLine(0)), width, background);
    // The rows through one pointer taken here: scanLine would touch the image's state from each
    // thread.
    uchar* const bits = strip.bits();
    const qsizetype bytesPerLine = strip.bytesPerLine();
    const uint8_t* whole = source->Whole();
    const int W = source->Width(), H = source->Height(), bpp = source->BytesPerPixel();
    // Strip rows First..Last: the positions of a whole row at once from the tables, rounded as
    // Map rounds them, and the colours straight from the whole picture (else through Pixel).
    auto fill = [&](int First, int Last, double* X, double* Y) {
        for (int k = First; k <= Last; ++k) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + bytesPerLine * k);
            out[0] = background;
            if (real)
                for (int c = 1; c < width; ++c)
                    real->ToSource(c, k, X[c], Y[c]);
            else
                table.AlongCircle(k, X, Y);
            for (int c = 1; c < width; ++c) {
                double fx, fy;
                if (!anulex::RoundToInt16(X[c], fx) || !anulex::RoundToInt16(Y[c], fy)) {
                    out[c] = 0xff000000u; // beyond the 16-bit range: outside any picture
                    continue;
                }
                const int x = int(fx), y = int(fy);
                if (!whole) {
                    out[c] = source->Pixel(x, y);
                } else if (x < 1 || x > W || y < 1 || y > H) {
                    out[c] = 0xff000000u;
                } else {
                    const uint8_t* p = whole + (int64_t(y - 1) * W + (x - 1)) * bpp;
                    out[c] = bpp == 3
                        ? 0xff000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                        : 0xff000000u | uint32_t(p[0]) * 0x010101u;
                }
            }
        }
    };
    // A large preview from the whole picture on a few threads, each on its own band of rows;
    // Pixel reads strips on demand and stays on this thread.
    const int rows = height - 1;
    const int threads = whole && int64_t(rows) * width >= 250'000
        ? int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 4u))
        : 1;
    // Each thread's positions of one row (from 1), made here so that no thread allocates.
    std::vector<double> positions(size_t(threads) * 2 * (size_t(width) + 1));
    auto X = [&](int t) { return positions.data() + size_t(2 * t) * (size_t(width) + 1); };
    auto Y = [&](int t) { return positions.data() + size_t(2 * t + 1) * (size_t(width) + 1); };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(fill, 1 + rows * t / threads, rows * (t + 1) / threads, X(t), Y(t));
    fill(1, rows / threads, X(0), Y(0));
    for (std::thread& helper : helpers)
        helper.join();
    preview->SetStrip(strip);
}

void TForm2::DrawSampledLivePreview(TSourcePixels& source)
{
    TPreviewForm* preview = PreviewForm;
    const int width = preview->width();
    const int height = preview->height();
    anulex::TImageView view;
    view.Width = source.Width();
    view.Height = source.Height();
    view.Channels = source.BytesPerPixel();
    view.Bits = 8;
    view.Stride = ptrdiff_t(view.Width) * view.Channels;
    view.Data = source.Whole();
    // The strip of the preview's size, as the save makes it with the save dialog's choices: strip
    // pixel (c, k) on client pixel (c, k), as the classic preview lays it out.
    anulex::TRingGeometry ring = CurrentRing();
    SaveStretchedForm->ApplyAngles(ring);
    ring.Rows = height;
    ring.Columns = width;
    anulex::TStripImage sampled;
    anulex::UnwrapImage(view, ring, SaveStretchedForm->Sampling(), sampled);

    QImage strip(width, height, QImage::Format_RGB32);
    strip.fill(preview->palette().window().color());
    const int channels = sampled.Channels;
    const bool alpha = channels == 2 || channels == 4;
    for (int k = 1; k < height; ++k) {
        QRgb* out = reinterpret_cast<QRgb*>(strip.scanLine(k));
        const uint8_t* in = sampled.Samples8.data() + size_t(k - 1) * size_t(sampled.RowBytes());
        for (int c = 1; c < width; ++c) {
            const uint8_t* p = in + size_t(c - 1) * size_t(channels);
            uint32_t r = p[0], g = p[0], b = p[0];
            if (channels >= 3) {
                g = p[1];
                b = p[2];
            }
            // No data shows black, as it does in the classic strip: the colour over black.
            if (alpha) {
                const uint32_t a = p[channels - 1];
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            out[c] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    preview->SetStrip(strip);
}

void TForm2::DrawPreview()
{
    TPreviewForm* preview = PreviewForm;
    PreviewSource = this;
    // Bring it to the front; a preview that an image window's close has hidden shows again.
    preview->show();
    preview->raise();
    preview->activateWindow();
    const int width = preview->width();
    const int height = preview->height();
    if (width <= 0 || height <= 0)
        return; // no client area: nothing to draw into
    const int16_t Columns = anulex::toInt16(width);
    const int16_t Rows = anulex::toInt16(height);
    anulex::TUnwrapGeometry& geometry = CurrentGeometry();
    geometry.Setup(Rows, Columns);

    const int R = Reduction;
    QImage strip(width, height, QImage::Format_RGB32);
    strip.fill(preview->palette().window().color());
    // Sine and cosine once per column and the radius once per row: the same source pixels as
    // UnwrapToSource, which raises its range error wherever the table declines a pixel.
    const anulex::TExactRingMapping table(geometry, Rows, Columns);
    // A ring to a tenth of a pixel: the source pixel nearest each position of the real-valued
    // mapping (black beyond the 16-bit range, outside any picture).
    const std::optional<anulex::TRingMapping> real = RealRingMapping(*this, Rows, Columns);
    // The bitmap's and the strip's rows are read and written in place: Pixel and setPixel check
    // and convert at every call. A bitmap of another format goes through Pixel.
    const QImage& picture = Image1->Picture();
    const bool direct = !picture.isNull() && picture.format() == QImage::Format_RGB32;
    auto colourAt = [&](int bx, int by) -> QRgb {
        if (!direct)
            return Image1->Pixel(bx, by).value_or(qRgb(0, 0, 0));
        if (bx < 0 || by < 0 || bx >= picture.width() || by >= picture.height())
            return qRgb(0, 0, 0);
        return reinterpret_cast<const QRgb*>(picture.constScanLine(by))[bx];
    };
    for (int k = 1; k <= Rows; ++k) {
        ShowStatus(ToQString(anulex::msg::ProcessingRow(k)));
        QRgb* out = k < height ? reinterpret_cast<QRgb*>(strip.scanLine(k)) : nullptr;
        for (int c = 1; c <= Columns; ++c) {
            int x = 0, y = 0;
            if (real) {
                double fx = 0, fy = 0;
                real->ToSource(c, k, fx, fy);
                if (!anulex::RoundToInt16(fx, fx) || !anulex::RoundToInt16(fy, fy))
                    fx = fy = -32768;
                x = int(fx);
                y = int(fy);
            } else if (!table.Map(c, k, x, y)) {
                int16_t x16 = 0, y16 = 0;
                geometry.UnwrapToSource(static_cast<int16_t>(c), static_cast<int16_t>(k), x16, y16);
                x = x16;
                y = y16;
            }
            // Positions outside the displayed bitmap are black, as the reader gives them.
            const QRgb colour = colourAt(x / R, y / R);
            if (c < width && out)
                out[c] = 0xff000000u | colour;
        }
    }
    preview->SetStrip(strip);
    ShowStatus(ToQString(anulex::msg::Done));
    Panel2->Flush();
}

void TForm2::SaveButtonClick()
{
    RunGuarded([this] {
        if (!SaveStretchedForm || !ExecuteForm(*SaveStretchedForm))
            return;
        if (SaveStretchedForm->RefuseEmptyStrip() || RefuseKnownSaveFailure())
            return;
        QString name;
        if (!ImageWindowFrame.ChooseStripName
            || !ImageWindowFrame.ChooseStripName(this, ProposedStripName(), name))
            return;
        SaveStrip(name);
    });
}

QString TForm2::ProposedStripName() const
{
    // <stem>.strip.tif beside the source.
    const QFileInfo source(SourceName);
    return source.absolutePath() + QLatin1Char('/') + source.completeBaseName()
        + QStringLiteral(".strip.tif");
}

bool TForm2::RefuseKnownSaveFailure()
{
    // A save through the sampling library has no classic limits to meet.
    if (!SaveStretchedForm || !SaveStretchedForm->ClassicChoices() || !WholeRing())
        return false;
    const std::string refusal = anulex::fullpath::RefuseKnownSaveFailureByRule(
        ToFileName(SourceName), anulex::toInt16(SaveStretchedForm->SpinXSave->Value()),
        SaveStretchedForm->CheckRound->isChecked(), SaveStretchedForm->CheckRotate->isChecked());
    if (refusal.empty())
        return false;
    ShowMessage(ToQString(refusal));
    return true;
}

void TForm2::SaveStrip(const QString& outName)
{
    if (!SaveStretchedForm)
        SaveStretchedForm = new TSaveStretchedForm(parentWidget()); // the main frame
    // Its last text ("Done") is painted before it returns; a save within one paint interval
    // paints only that one.
    TPacedStatus status(*this, true);
    anulex::TCommandUi ui;
    ui.ShowStatus = [&status](std::string_view text) { status.Show(text); };
    ui.ShowMessage = [&status](std::string_view text) {
        status.Finish();
        ShowMessage(ToQString(text));
    };
    const int16_t height = anulex::toInt16(SaveStretchedForm->SpinYSave->Value());
    const int16_t width = anulex::toInt16(SaveStretchedForm->SpinXSave->Value());
    const bool round = SaveStretchedForm->CheckRound->isChecked();
    const bool rotate = SaveStretchedForm->CheckRotate->isChecked();
    try {
        // As anulex-cli saves it: the classic save wherever it does the whole job, and the
        // sampling library for a choice of the More section or a ring to a tenth of a pixel.
        if (SaveStretchedForm->ClassicChoices() && WholeRing()) {
            anulex::fullpath::SaveStripByRule(CurrentGeometry(), ToFileName(SourceName),
                ToFileName(outName), height, width, round, rotate, ui,
                anulex::DefaultFastPathSettings());
        } else {
            SaveSampledStrip(ToFileName(outName), height, width, round, rotate, ui);
        }
    } catch (...) {
        // The status line does not go on saying that a row is being converted.
        ShowStatus(QString());
        Panel2->Flush();
        throw;
    }
    status.Finish();
}

void TForm2::SaveSampledStrip(const std::string& outName, int16_t height, int16_t width, bool round,
    bool rotate, const anulex::TCommandUi& ui)
{
    const std::string sourceName = ToFileName(SourceName);
    anulex::codecs::TOpened opened = anulex::codecs::OpenImageSource(sourceName);
    if (!opened.Source) {
        ui.ShowMessage(opened.Refusal);
        return;
    }
    anulex::TStripDescription description;
    description.Ring = CurrentRing();
    SaveStretchedForm->ApplyAngles(description.Ring);
    description.Sampling = SaveStretchedForm->Sampling();
    description.SourceName = std::filesystem::path(sourceName).filename().string();
    anulex::fullpath::SaveSampledStrip(*opened.Source, sourceName, description, outName, height,
        width, round, rotate, anulex::fullpath::TSampledOptions {}, ui);
}

void TForm2::FindRing()
{
    TSourcePixels* source = Source();
    if (SourceName.isEmpty() || !source->Usable())
        return;
    ShowWholeStatus(ToQString(anulex::msg::FindingRing));
    Panel2->Flush();
    // The whole picture as the reader gives it; one too large to keep is gathered row by row for
    // this once.
    const int W = source->Width(), H = source->Height(), bpp = source->BytesPerPixel();
    const ptrdiff_t rowBytes = ptrdiff_t(W) * bpp;
    std::vector<uint8_t> gathered;
    const uint8_t* pixels = source->Whole();
    if (!pixels) {
        gathered.assign(size_t(rowBytes) * size_t(H), 0);
        for (int y = 1; y <= H; ++y) {
            int avail = 0;
            if (const uint8_t* row = source->Row(y, avail); row && avail > 0)
                std::copy_n(row, std::min<ptrdiff_t>(avail, rowBytes),
                    gathered.begin() + ptrdiff_t(y - 1) * rowBytes);
        }
        pixels = gathered.data();
    }
    const anulex::TImageView view { W, H, bpp, 8, rowBytes, pixels };
    const anulex::TRingDetection found = anulex::DetectRing(view);
    if (!found.Found) {
        ShowStatus(QString());
        Panel2->Flush();
        ShowMessage(ToQString(found.Refusal == anulex::msg::DetectNoRing
                ? anulex::msg::FindRingNoRing
                : std::string_view(found.Refusal)));
        return;
    }
    // To a tenth of a pixel with Sub-pixel on (the spin edits round it so), else to whole pixels.
    if (SubPixel())
        SetRing({ found.CentreX, found.CentreY, found.Inner, found.Outer });
    else
        SetRing({ WholePixels(found.CentreX), WholePixels(found.CentreY), WholePixels(found.Inner),
            WholePixels(found.Outer) });
    ShowWholeStatus(ToQString(anulex::msg::RingFound(found.Residual, found.Confidence)));
    Panel2->Flush();
}

void TForm2::SaveRingClick()
{
    QString name;
    if (!ImageWindowFrame.ChooseRingName || !ImageWindowFrame.ChooseRingName(this, true, name))
        return;
    SaveRingFile(name);
}

void TForm2::LoadRingClick()
{
    QString name;
    if (!ImageWindowFrame.ChooseRingName || !ImageWindowFrame.ChooseRingName(this, false, name))
        return;
    LoadRingFile(name);
}

void TForm2::SaveRingFile(const QString& name)
{
    const TRing ring = Ring();
    anulex::WriteRingFile(ToFileName(name),
        anulex::ToRelativeRing(
            { ring.X, ring.Y, ring.Inner, ring.Outer }, SpinX->MaxValue(), SpinY->MaxValue()));
}

void TForm2::LoadRingFile(const QString& name)
{
    anulex::TRelativeRing relative;
    std::string refusal;
    if (!anulex::ReadRingFile(ToFileName(name), relative, refusal)) {
        ShowMessage(ToQString(refusal));
        return;
    }
    const anulex::TPixelRing ring
        = anulex::FromRelativeRing(relative, SpinX->MaxValue(), SpinY->MaxValue());
    if (SubPixel())
        SetRing({ ring.CentreX, ring.CentreY, ring.Inner, ring.Outer });
    else
        SetRing({ WholePixels(ring.CentreX), WholePixels(ring.CentreY), WholePixels(ring.Inner),
            WholePixels(ring.Outer) });
}

void TForm2::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FrontWindow_ = this;
    QWidget::changeEvent(event);
}

TForm2* TForm2::FrontImageWindow()
{
    if (FrontWindow_ && FrontWindow_->isVisible())
        return FrontWindow_;
    return Form2 && Form2->isVisible() ? Form2 : nullptr;
}

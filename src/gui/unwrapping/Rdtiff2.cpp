#include "gui/unwrapping/Rdtiff2.h"

#include "core/fastpath/RingMapping.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/RingDefaults.h"
#include "core/unwrapping/SaveLimits.h"
#include "gui/shell/Rdtiff1.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/Dialogs.h"
#include "platform/FaultGuard.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"
#include "platform/Text.h"
#include "ui_Rdtiff2.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <cmath>

TForm2* Form2 = nullptr;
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
    StretchPanel->installEventFilter(this);
    move(19, 194);

    Image1->Overlay = [this](QPainter& painter) { PaintRing(painter); };
    connect(Image1, &TImage::MouseMove, this,
        [this](QPoint pos) { RunGuarded([&] { Image1MouseMove(pos); }); });
    connect(Image1, &TImage::MouseDown, this,
        [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos) {
            RunGuarded([&] { Image1MouseDown(button, shift, pos); });
        });
    for (TSpinEdit* spin : { SpinX, SpinY, SpinInner, SpinOuter })
        connect(spin, &TSpinEdit::valueChanged, Image1, qOverload<>(&QWidget::update));
    connect(PreviewButton, &QPushButton::clicked, this, &TForm2::PreviewButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &TForm2::SaveButtonClick);

    FormCreate();
    ShowAtOnce(this);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

void TForm2::FormCreate()
{
    if (ImageWindowFrame.ImageWindowCreated)
        ImageWindowFrame.ImageWindowCreated();
    PreviewCreated = false;
}

void TForm2::FormCloseAct()
{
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
    if (watched == StretchPanel && event->type() == QEvent::Resize)
        Panel2->setGeometry(1, StretchPanel->height() - 26, StretchPanel->width() - 2, 25);
    return QWidget::eventFilter(watched, event);
}

void TForm2::ShowStatus(const QString& text)
{
    Panel2->SetText(text);
    emit StatusShown(text);
}

anulex::TUnwrapGeometry& TForm2::CurrentGeometry()
{
    Geometry.CentreX = SpinX->Value();
    Geometry.CentreY = SpinY->Value();
    Geometry.Inner = SpinInner->Value();
    Geometry.Outer = SpinOuter->Value();
    return Geometry;
}

void TForm2::DisplayFile(const QString& name)
{
    SourceName = name;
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

    // Each maximum before its value, and each value clamped once, against the new maximum: the
    // clamped values of DefaultRing would move again where a minimum lies above its maximum.
    SpinY->SetMaxValue(ring.Y.MaxValue);
    SpinY->SetValue(ring.Y.MaxValue / 2);
    SpinX->SetMaxValue(ring.X.MaxValue);
    SpinX->SetValue(ring.X.MaxValue / 2);
    SpinInner->SetMaxValue(ring.Inner.MaxValue);
    SpinInner->SetValue(ring.Inner.MaxValue / 4);
    SpinOuter->SetMaxValue(ring.Outer.MaxValue);
    SpinOuter->SetValue(ring.Outer.MaxValue / 2);
    repaint();

    Image1->SetPictureSize(W / R, H / R);
    for (int r = R; r <= H; r += R) {
        ShowStatus(ToQString(anulex::msg::ReadingRow(r)));
        for (int c = R; c <= W; c += R) {
            uint8_t red = 0, green = 0, blue = 0;
            ImageFile->GetPixel(static_cast<int16_t>(c), static_cast<int16_t>(r), red, green, blue);
            Image1->SetPixel(c / R, r / R, qRgb(red, green, blue));
        }
        if ((r / R) % 25 == 0) {
            // The whole window; the picture explicitly, since a repaint of the window leaves
            // the scroll box's contents to their own (pending) paint.
            repaint();
            Image1->repaint();
        }
    }
    ImageFile.reset();
    ShowStatus(ToQString(anulex::msg::Done));
    Panel2->Flush();
    Image1->update();
}

int32_t TForm2::DistanceFromCentre(QPoint pos) const
{
    const int32_t dx = anulex::sub32(SpinX->Value(), anulex::mul16(Reduction, pos.x()));
    const int32_t dy = anulex::sub32(SpinY->Value(), anulex::mul16(Reduction, pos.y()));
    const int32_t squares = anulex::add32(anulex::mul32(dx, dx), anulex::mul32(dy, dy));
    return static_cast<int32_t>(std::nearbyint(std::sqrt(static_cast<double>(squares))));
}

void TForm2::Image1MouseMove(QPoint pos)
{
    ShowStatus(ToQString(anulex::msg::PointerPosition(
        anulex::mul16(Reduction, pos.x()), anulex::mul16(Reduction, pos.y()))));
}

void TForm2::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers shift, QPoint pos)
{
    if (shift & Qt::ShiftModifier)
        SpinInner->SetValue(DistanceFromCentre(pos));
    else if (shift & Qt::ControlModifier)
        SpinOuter->SetValue(DistanceFromCentre(pos));
    else {
        SpinX->SetValue(anulex::mul16(Reduction, pos.x()));
        SpinY->SetValue(anulex::mul16(Reduction, pos.y()));
    }
}

void TForm2::PaintRing(QPainter& painter) const
{
    const TRingKey key { SpinX->Value(), SpinY->Value(), SpinInner->Value(), SpinOuter->Value(),
        Reduction, Image1->size() };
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
    // Source position (x, y) lies on bitmap pixel (x / R, y / R); draw through pixel centres.
    const double r = Reduction;
    const QPointF centre(SpinX->Value() / r + 0.5, SpinY->Value() / r + 0.5);
    const double inner = SpinInner->Value() / r;
    const double outer = SpinOuter->Value() / r;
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
}

void TForm2::PreviewButtonClick()
{
    RunGuarded([this] {
        if (!PreviewCreated || !PreviewForm) {
            PreviewForm = new TPreviewForm(Form2 ? static_cast<QWidget*>(Form2) : this);
            PreviewCreated = true;
        }
        DrawPreview();
    });
}

void TForm2::DrawPreview()
{
    TPreviewForm* preview = PreviewForm;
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
            if (!table.Map(c, k, x, y)) {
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
        if (RefuseKnownSaveFailure())
            return;
        QString name;
        if (!ImageWindowFrame.ChooseStripName || !ImageWindowFrame.ChooseStripName(this, name))
            return;
        SaveStrip(name);
    });
}

bool TForm2::RefuseKnownSaveFailure()
{
    if (!SaveStretchedForm)
        return false;
    const std::string_view refusal = anulex::RefuseKnownSaveFailure(SourceKind,
        anulex::toInt16(SaveStretchedForm->SpinXSave->Value()),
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
    anulex::TCommandUi ui;
    ui.ShowStatus = [this](std::string_view text) { ShowStatus(ToQString(text)); };
    ui.ShowMessage = [](std::string_view text) { ShowMessage(ToQString(text)); };
    anulex::ConvertUnwrapped(CurrentGeometry(), ToFileName(SourceName), ToFileName(outName),
        anulex::toInt16(SaveStretchedForm->SpinYSave->Value()),
        anulex::toInt16(SaveStretchedForm->SpinXSave->Value()),
        SaveStretchedForm->CheckRound->isChecked(), SaveStretchedForm->CheckRotate->isChecked(), ui,
        anulex::DefaultFastPathSettings());
    Panel2->Flush();
}

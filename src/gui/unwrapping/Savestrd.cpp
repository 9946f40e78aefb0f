/*
 * Holds the choices for saving an unwrapped strip and hands them on as sampling options and ring
 * angles, without writing any file itself. The constructor copies the designed widgets' pointers
 * into the public members, then widens the layout to suit the font. Later reads go straight to the
 * widgets, so a caller gets whatever they hold at that moment. Closing with OK first passes the
 * check for an empty strip, which can also be called on its own.
 */
#include "gui/unwrapping/Savestrd.h"

#include "ui_Savestrd.h"

#include "core/runtime/Checked.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"
#include "platform/Dialogs.h"
#include "platform/SpinEdit.h"
#include "platform/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

TSaveStretchedForm* SaveStretchedForm = nullptr;

TSaveStretchedForm::TSaveStretchedForm(QWidget* parent)
    : QDialog(parent)
    , Ui_(std::make_unique<Ui::TSaveStretchedForm>())
{
    Ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The font must be set before the size hints are read further down, since the labels inherit
    // it and are measured in it.
    QFont font = this->font();
    font.setPixelSize(17);
    setFont(font);
    HeightLabel = Ui_->HeightLabel;
    WidthLabel = Ui_->WidthLabel;
    Label1 = Ui_->Label1;
    Label2 = Ui_->Label2;
    SpinYSave = Ui_->SpinYSave;
    SpinXSave = Ui_->SpinXSave;
    CheckRound = Ui_->CheckRound;
    CheckRotate = Ui_->CheckRotate;
    MoreButton = Ui_->MoreButton;
    MoreFrame = Ui_->MoreFrame;
    ComboInterpolate = Ui_->ComboInterpolate;
    CheckAntialias = Ui_->CheckAntialias;
    CheckStartAngle = Ui_->CheckStartAngle;
    SpinStartAngle = Ui_->SpinStartAngle;
    CheckClockwise = Ui_->CheckClockwise;
    SpinArc = Ui_->SpinArc;
    ComboOutside = Ui_->ComboOutside;
    OKButton = Ui_->OKButton;
    CancelButton = Ui_->CancelButton;
    WidthLimitLabel = Ui_->WidthLimitLabel;
    WidthLimitLabel->setText(ToQString(anulex::msg::SaveWidthLimit));
    // Set once by hand, because toggled fires only when the box changes.
    WidthLimitLabel->setVisible(!CheckRotate->isChecked());
    connect(CheckRotate, &QCheckBox::toggled, WidthLimitLabel,
        [this](bool rotated) { WidthLimitLabel->setVisible(!rotated); });

    // The labels take the width their texts need in the font of this screen, and the check boxes
    // and the dialog move over to make room, so that no label is cut short.
    int checks = CheckRound->x();
    for (QLabel* label : { Label1, Label2 }) {
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        // Both boxes share one x, set by the wider label: a label at x 10 and 90 wide has its
        // right edge at 99, so the boxes start at 111 or further right.
        checks = std::max(checks, label->geometry().right() + 12);
    }
    for (QCheckBox* box : { CheckRound, CheckRotate })
        box->move(checks, box->y());
    WidthLimitLabel->resize(std::max(WidthLimitLabel->width(), WidthLimitLabel->sizeHint().width()),
        WidthLimitLabel->height());
    const int right = std::max(CheckRound->geometry().right(), WidthLimitLabel->geometry().right());
    // The dialog only ever grows here: a right edge at 400 asks for a width of 424, and a wider
    // dialog stays as it is.
    if (right + 24 > width())
        resize(right + 24, height());

    connect(MoreButton, &QToolButton::toggled, this, &TSaveStretchedForm::ShowMore);
    connect(CheckStartAngle, &QCheckBox::toggled, SpinStartAngle, &QWidget::setEnabled);
}

void TSaveStretchedForm::ShowMore(bool Shown)
{
    // The buttons and the dialog's foot move below the frame while it shows.
    const int shift = MoreFrame->height() + 8;
    // A repeated call must not shift the buttons twice. isHidden tells the frame's own state even
    // while the dialog is not on screen, where isVisible would be false.
    if (Shown == !MoreFrame->isHidden())
        return;
    MoreFrame->setVisible(Shown);
    MoreButton->setArrowType(Shown ? Qt::DownArrow : Qt::RightArrow);
    const int dy = Shown ? shift : -shift;
    for (QPushButton* button : { OKButton, CancelButton })
        button->move(button->x(), button->y() + dy);
    resize(width(), height() + dy);
}

anulex::TSamplingOptions TSaveStretchedForm::Sampling() const
{
    using anulex::TInterpolation;
    using anulex::TOutside;
    static constexpr TInterpolation interpolations[] = { TInterpolation::Nearest,
        TInterpolation::Bilinear, TInterpolation::Bicubic, TInterpolation::BSpline };
    static constexpr TOutside outsides[]
        = { TOutside::Black, TOutside::Edge, TOutside::Transparent };
    anulex::TSamplingOptions options;
    // The table follows the order of the combo box's entries, so the two must change together.
    // With nothing selected the index is -1, which the clamp turns into 0, Nearest.
    options.Interpolation = interpolations[std::clamp(ComboInterpolate->currentIndex(), 0, 3)];
    options.Antialias = CheckAntialias->isChecked();
    options.Outside = outsides[std::clamp(ComboOutside->currentIndex(), 0, 2)];
    return options;
}

void TSaveStretchedForm::ApplyAngles(anulex::TRingGeometry& Ring) const
{
    // An unset start angle stands for the classic first column, so a value already in Ring must
    // not survive.
    Ring.StartAngle.reset();
    if (CheckStartAngle->isChecked())
        Ring.StartAngle = SpinStartAngle->value();
    Ring.Clockwise = CheckClockwise->isChecked();
    Ring.Arc = SpinArc->value();
}

bool TSaveStretchedForm::ClassicChoices() const
{
    anulex::TRingGeometry ring;
    ApplyAngles(ring);
    return ring.ClassicAngles() && Sampling().Classic();
}

bool TSaveStretchedForm::RefuseEmptyStrip()
{
    if (!CheckRound->isChecked())
        return false;
    // The width rounds to a multiple of 96 and the height to one of 4, as the save rounds them.
    int16_t height = anulex::toInt16(SpinYSave->Value());
    int16_t width = anulex::toInt16(SpinXSave->Value());
    anulex::RoundToMultiple(height, 4);
    anulex::RoundToMultiple(width, 96);
    // One zero side is enough to refuse.
    if (height != 0 && width != 0)
        return false;
    ShowMessage(ToQString(anulex::msg::StripSizeZero));
    return true;
}

void TSaveStretchedForm::accept()
{
    if (RefuseEmptyStrip())
        return;
    QDialog::accept();
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// full type to delete it.
TSaveStretchedForm::~TSaveStretchedForm() = default;

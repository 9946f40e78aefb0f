#include "gui/unwrapping/Savestrd.h"

#include "ui_Savestrd.h"

#include "core/runtime/Checked.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/Geometry.h"
#include "platform/Dialogs.h"
#include "platform/SpinEdit.h"
#include "platform/Text.h"

#include <QCheckBox>
#include <QLabel>
#include <algorithm>

TSaveStretchedForm* SaveStretchedForm = nullptr;

TSaveStretchedForm::TSaveStretchedForm(QWidget* parent)
    : QDialog(parent)
    , Ui_(std::make_unique<Ui::TSaveStretchedForm>())
{
    Ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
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
    OKButton = Ui_->OKButton;
    CancelButton = Ui_->CancelButton;
    WidthLimitLabel = Ui_->WidthLimitLabel;
    WidthLimitLabel->setText(ToQString(anulex::msg::SaveWidthLimit));
    WidthLimitLabel->setVisible(!CheckRotate->isChecked());
    connect(CheckRotate, &QCheckBox::toggled, WidthLimitLabel,
        [this](bool rotated) { WidthLimitLabel->setVisible(!rotated); });

    // The labels take the width their texts need in the font of this screen, and the check boxes
    // and the dialog move over to make room, so that no label is cut short.
    int checks = CheckRound->x();
    for (QLabel* label : { Label1, Label2 }) {
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
        checks = std::max(checks, label->geometry().right() + 12);
    }
    for (QCheckBox* box : { CheckRound, CheckRotate })
        box->move(checks, box->y());
    WidthLimitLabel->resize(std::max(WidthLimitLabel->width(), WidthLimitLabel->sizeHint().width()),
        WidthLimitLabel->height());
    const int right = std::max(CheckRound->geometry().right(), WidthLimitLabel->geometry().right());
    if (right + 24 > width())
        resize(right + 24, height());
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

TSaveStretchedForm::~TSaveStretchedForm() = default;

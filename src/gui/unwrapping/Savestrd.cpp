#include "gui/unwrapping/Savestrd.h"

#include "ui_Savestrd.h"

#include "core/runtime/Messages.h"
#include "platform/Text.h"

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
}

TSaveStretchedForm::~TSaveStretchedForm() = default;

#pragma once
// The save-options dialog: the strip's height and width and the round and rotate options. One
// instance lives for the whole run and is shown modally for each save, so its values carry over
// from one save to the next, also when a save is cancelled.
#include <QDialog>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class TSpinEdit;
namespace Ui {
class TSaveStretchedForm;
}

class TSaveStretchedForm : public QDialog {
    Q_OBJECT

public:
    explicit TSaveStretchedForm(QWidget* parent = nullptr);
    ~TSaveStretchedForm() override;

    QLabel* HeightLabel = nullptr;
    QLabel* WidthLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    // The width limit that applies: shown while the strip is not rotated.
    QLabel* WidthLimitLabel = nullptr;
    TSpinEdit* SpinYSave = nullptr; // strip height: rows, the radial direction
    TSpinEdit* SpinXSave = nullptr; // strip width: columns, the angular direction
    QCheckBox* CheckRound = nullptr;
    QCheckBox* CheckRotate = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // A strip whose height or width rounds to 0 is refused in the plain message box: true then.
    bool RefuseEmptyStrip();

public slots:
    // OK closes the dialog only for a strip that is not refused.
    void accept() override;

private:
    std::unique_ptr<Ui::TSaveStretchedForm> Ui_;
};

// The save-options dialog, created hidden at start-up.
extern TSaveStretchedForm* SaveStretchedForm;

#pragma once
// The save-options dialog: the strip's height and width and the round and rotate options, and in
// a "More" section (collapsed at first) the sampling, the anti-aliasing, the start angle, the
// direction, the arc and what lies outside the picture, each at the classic choice by default. One
// instance lives for the whole run and is shown modally for each save, so its values carry over
// from one save to the next, also when a save is cancelled.
#include "core/sampling/RingGeometry.h"
#include "core/sampling/Sampling.h"

#include <QDialog>
#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QToolButton;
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
    // The More section: its button shows or hides its frame.
    QToolButton* MoreButton = nullptr;
    QFrame* MoreFrame = nullptr;
    QComboBox* ComboInterpolate = nullptr; // nearest, bilinear, bicubic, bspline
    QCheckBox* CheckAntialias = nullptr;
    QCheckBox* CheckStartAngle = nullptr; // off: the classic first column
    QDoubleSpinBox* SpinStartAngle = nullptr; // degrees, enabled while CheckStartAngle is on
    QCheckBox* CheckClockwise = nullptr;
    QDoubleSpinBox* SpinArc = nullptr; // degrees
    QComboBox* ComboOutside = nullptr; // black, edge, transparent
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // A strip whose height or width rounds to 0 is refused in the plain message box: true then.
    bool RefuseEmptyStrip();

    // The sampling chosen in the More section (Rotate left false: the save sets it).
    anulex::TSamplingOptions Sampling() const;
    // Sets Ring's start angle, direction and arc as the More section says.
    void ApplyAngles(anulex::TRingGeometry& Ring) const;
    // True when the More section asks for nothing beyond the classic save.
    bool ClassicChoices() const;

public slots:
    // OK closes the dialog only for a strip that is not refused.
    void accept() override;

private:
    void ShowMore(bool Shown);

    std::unique_ptr<Ui::TSaveStretchedForm> Ui_;
};

// The save-options dialog, created hidden at start-up.
extern TSaveStretchedForm* SaveStretchedForm;

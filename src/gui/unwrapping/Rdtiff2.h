#pragma once
// The image window: shows one TIFF file reduced by a whole factor, lets the user choose the ring
// to unwrap (centre and radii, in source pixels) with four spin edits or the mouse, and carries
// the Preview and Save... buttons and its own status line.
#include "unwrapping/Geometry.h"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QFrame;
class TSpinEdit;
class TImage;
namespace anulex {
class TTiffFile;
}
namespace Ui {
class TForm2;
}

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // A top-level window owned by owner (the main window); it shows itself at once.
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // Shows the named TIFF file: reduction, caption, spin edit maxima and values, the decimated
    // picture. A file that the reader refuses closes the window and shows the refusal.
    void DisplayFile(const QString& name);

    // Writes the unwrapped strip of this window's current ring into outName, with the height,
    // width and options that the save-options dialog (SaveStretchedForm) holds now. Asks nothing:
    // File > Save Stretched... calls it after its own two dialogs, and Save... after the same two.
    // Refusals show in the plain message box, progress in this window's status line; faults
    // propagate to the caller's command boundary.
    void SaveStrip(const QString& outName);

    // The geometry with the centre and radii read from the spin edits now.
    anulex::TUnwrapGeometry& CurrentGeometry();

    // Components, named as in the design.
    QScrollArea* ScrollBox1 = nullptr;
    TImage* Image1 = nullptr;
    QFrame* StretchPanel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QWidget* Panel2 = nullptr; // the status line
    QPushButton* SaveButton = nullptr;
    TSpinEdit* SpinY = nullptr;
    TSpinEdit* SpinInner = nullptr;
    QPushButton* PreviewButton = nullptr;
    TSpinEdit* SpinX = nullptr;
    TSpinEdit* SpinOuter = nullptr;

    // The file this window shows; the save reads its source from it.
    QString SourceName;
    // The reader of DisplayFile; empty outside it.
    std::unique_ptr<anulex::TTiffFile> ImageFile;
    // The display reduction factor R: bitmap pixel (i, j) stands for source pixel (R i, R j).
    int16_t Reduction = 1;
    // True once this window has created the preview window.
    bool PreviewCreated = false;
    // The unwrap geometry; CurrentGeometry fills its centre and radii from the spin edits.
    anulex::TUnwrapGeometry Geometry;

    // Sets the status line's text and repaints it at once.
    void ShowStatus(const QString& text);

public slots:
    void PreviewButtonClick();
    void SaveButtonClick();

protected:
    void FormCreate();
    void FormCloseAct();
    void Image1MouseMove(QPoint pos);
    void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TForm2> Ui_;
};

// The image window last created by File > Stretch...; empty until then.
extern TForm2* Form2;

#pragma once
// The image window: shows one TIFF file reduced by a whole factor, lets the user choose the ring
// to unwrap (centre and radii, in source pixels) with four spin edits or the mouse, and carries
// the Preview and Save... buttons and its own status line. The centre and the two circles are
// drawn over the picture; the picture itself stays as read from the file.
#include "core/unwrapping/Geometry.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;
class TImage;
class TSpinEdit;
class TStatusPanel;
namespace anulex {
class TTiffFile;
enum TImageKind : uint8_t;
}
namespace Ui {
class TForm2;
}

// What the image windows ask of the main frame. The main frame fills this in when it is made and
// empties it when it goes, so that the image window needs nothing of the main frame's unit and the
// dependency between the two runs one way. While there is no main frame every member is empty, and
// the image window goes without.
struct TImageWindowFrame {
    // An image window was created, or closed: the main frame's File menu follows.
    std::function<void()> ImageWindowCreated;
    std::function<void()> ImageWindowClosed;
    // Save...'s choice of the strip's file, in the main frame's save dialog for TIFF files (shared
    // with File > Save Stretched...): true with the chosen name, false when it was cancelled.
    std::function<bool(QWidget* parent, QString& name)> ChooseStripName;
};
extern TImageWindowFrame ImageWindowFrame;

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // A top-level window owned by owner (the main window); it shows itself at once.
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // Shows the named TIFF file: reduction, caption, spin edit maxima and values, the decimated
    // picture. A file that the reader refuses closes the window, then shows the refusal in the
    // message box. Faults (a file that cannot be opened or read) propagate to the caller.
    void DisplayFile(const QString& name);

    // Writes the unwrapped strip of this window's current ring into outName, with the height,
    // width and options that the save-options dialog (SaveStretchedForm) holds now. It asks
    // nothing: File > Save Stretched... calls it (on Form2) after its own two dialogs, and Save...
    // after the same two. Refusals show in the message box, progress in this window's
    // status line; faults propagate to the caller's command boundary.
    void SaveStrip(const QString& outName);

    // A save with the save-options dialog's values that is known to fail (an unrotated RGB strip
    // too wide) is refused in the plain message box before any file is chosen or touched: true
    // then.
    bool RefuseKnownSaveFailure();

    // The geometry, with the centre and radii read from the spin edits now.
    anulex::TUnwrapGeometry& CurrentGeometry();

    // Sets the status line's text and repaints it at once (throttled inside long loops).
    void ShowStatus(const QString& text);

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
    TStatusPanel* Panel2 = nullptr; // the status line
    QPushButton* SaveButton = nullptr;
    TSpinEdit* SpinY = nullptr;
    TSpinEdit* SpinInner = nullptr;
    QPushButton* PreviewButton = nullptr;
    TSpinEdit* SpinX = nullptr;
    TSpinEdit* SpinOuter = nullptr;

    // The file this window shows; the save reads its source from it.
    QString SourceName;
    // The file that DisplayFile is reading; it holds no reader before or after.
    std::unique_ptr<anulex::TTiffFile> ImageFile;
    // The kind of pixels of the file shown (RGB or grey), as its header gave it; none before.
    anulex::TImageKind SourceKind {};
    // How much the picture is shrunk: with R, the picture's pixel (i, j) is the source's pixel
    // (R i, R j), every other pixel being skipped.
    int16_t Reduction = 1;
    // Set when Preview has made the preview window, cleared when this window closes (which closes
    // the preview with it).
    bool PreviewCreated = false;
    // The unwrap geometry; CurrentGeometry fills its centre and radii from the spin edits.
    anulex::TUnwrapGeometry Geometry;

signals:
    // Every text that the status line is given, in order.
    void StatusShown(const QString& text);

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
    // The distance from the centre (SpinX, SpinY) to the source position under (X, Y).
    int32_t DistanceFromCentre(QPoint pos) const;
    // The centre cross and the inner and outer circles over the picture. They are drawn once
    // into a transparent layer for the current centre, radii and picture size, and the layer is
    // laid over the picture at every paint: antialiased circles cost far more than the picture,
    // and DisplayFile repaints every 25 rows.
    void PaintRing(QPainter& painter) const;
    void DrawRing(QPainter& painter) const;
    void DrawPreview();

    struct TRingKey {
        int X = -1, Y = -1, Inner = -1, Outer = -1, Reduction = -1;
        QSize Size;
        bool operator==(const TRingKey&) const = default;
    };
    mutable TRingKey RingKey_;
    mutable QImage RingLayer_;

    std::unique_ptr<Ui::TForm2> Ui_;
};

// The image window last created by File > Stretch...; empty until then.
extern TForm2* Form2;

#pragma once
// The image window: shows one TIFF file reduced by a whole factor, lets the user choose the ring
// to unwrap (centre and radii, in source pixels) with four spin edits or the mouse, and carries
// the Preview and Save... buttons and its own status line. The centre and the two circles are
// drawn over the picture; the picture itself stays as read from the file.
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/Geometry.h"

#include <QHash>
#include <QImage>
#include <QLineF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QElapsedTimer;
class QFrame;
class QAction;
class QCheckBox;
class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;
class TImage;
class TSpinEdit;
class TStatusPanel;
class TSourcePixels;
namespace anulex {
class TTiffFile;
struct TRingDefaults;
struct TRingGeometry;
enum TImageKind : uint8_t;
namespace codecs {
    class TImageSource;
}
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
    // The dialog starts on Proposed.
    std::function<bool(QWidget* parent, const QString& proposed, QString& name)> ChooseStripName;
    // The ring file's name, in a save dialog (Save true) or an open dialog: true with the name.
    std::function<bool(QWidget* parent, bool save, QString& name)> ChooseRingName;
};
extern TImageWindowFrame ImageWindowFrame;

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // A top-level window owned by owner (the main window); it shows itself at once.
    explicit TForm2(QWidget* owner);
    ~TForm2() override;

    // Shows the named TIFF file: reduction, caption, spin edit maxima and values (or the ring
    // that the file had in its last window of this run), the decimated picture. A file that the
    // reader refuses closes the window, then shows the refusal in the message box. Faults (a file
    // that cannot be opened or read) close the window and propagate to the caller. A file that
    // the classic reader does not serve and the full decoders read is shown from their pixels
    // alike, with msg::FullDecoderCaption after its caption.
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
    // The name that the strip's save dialog proposes: <source stem>.strip.tif beside the source.
    QString ProposedStripName() const;
    // The image window that was in front last (the one that File > Save Stretched... saves), if
    // it still shows; else the newest one, if it shows.
    static TForm2* FrontImageWindow();

    // The geometry, with the centre and radii read from the spin edits now (as whole numbers: with
    // Sub-pixel on, the values rounded; the classic save and preview use it for a whole ring).
    anulex::TUnwrapGeometry& CurrentGeometry();
    // The ring of the spin edits for the sampling library: the centre and radii as they are held
    // (to a tenth with Sub-pixel on), the classic angles, one row and one column.
    anulex::TRingGeometry CurrentRing() const;
    // True when the centre and radii are whole numbers (always with Sub-pixel off): the save and
    // the previews are then the classic ones at the classic choices of the save dialog.
    bool WholeRing() const;
    // The "Sub-pixel" check box: on, the spin edits take tenths of a pixel, and at 1:1 or above a
    // click, a drag and the pointer's readout hit a tenth of a source pixel; Find Ring and a ring
    // file keep tenths. Turning it off rounds the centre and radii to whole pixels (an exact half
    // away from zero), as one step that undo takes back.
    bool SubPixel() const;

    // Sets the status line's text and repaints it at once (throttled inside long loops). The
    // status line keeps its place along the bottom of StretchPanel, about 151 pixels wide, which
    // cuts a longer text, as it always has for the texts of the reading, the preview and the save.
    void ShowStatus(const QString& text);
    // The same for a text that must be read whole (Find Ring's result, the zoom, the position in
    // tenths): one that its place would cut widens the status line to the left over the picture's
    // bottom edge, as far as the window reaches, until the next text; what even that cuts shows
    // whole in the status line's tooltip.
    void ShowWholeStatus(const QString& text);
    // Places the status line and sets its text, as ShowStatus does, for a text that StatusShown
    // has had already (the last of a long loop, held back by its pace); the caller paints it.
    void SetHeldStatus(const QString& text);
    // Whether anything receives StatusShown: a long loop makes the texts that the status line
    // does not show only for a receiver.
    bool StatusListened() const;

    // The ring of the spin edits, in source pixels (whole numbers, or tenths with Sub-pixel on).
    struct TRing {
        double X = 0, Y = 0, Inner = 0, Outer = 0;
        bool operator==(const TRing&) const = default;
    };
    TRing Ring() const;
    // The ring and the Sub-pixel choice together: what an undo step and a kept ring hold.
    struct TRingState {
        TRing Ring;
        bool SubPixel = false;
        bool operator==(const TRingState&) const = default;
    };
    TRingState RingState() const;
    // Sets the four spin edits (each rounded as the spin edit holds it, to a whole number or a
    // tenth, and clamped) as one change of the ring.
    void SetRing(const TRing& ring);

    // The picture's scale: Num screen pixels for Den source pixels. Level 0 is the reduced view
    // (1 for Reduction), the last is 8 screen pixels for one source pixel.
    struct TZoom {
        int Num = 1, Den = 1;
        bool operator==(const TZoom&) const = default;
    };
    TZoom Zoom() const { return Zooms_.empty() ? TZoom {} : Zooms_[size_t(ZoomLevel_)]; }
    int ZoomLevel() const { return ZoomLevel_; }
    int ZoomLevels() const { return int(Zooms_.size()); }
    // Zooms by Steps levels (in when positive), keeping the source position under At (a point on
    // Image1) where it is.
    void ZoomBy(int Steps, QPoint At);
    // The source pixel (column, row, from 1) under point pos of Image1 at the current scale. At
    // the reduced view it is Reduction times the point's column and row counted from 1, the
    // pixel that the picture shows there; at one screen pixel per source pixel or more, exactly
    // the pixel under the pointer.
    QPoint SourceAt(QPoint pos) const;
    // The source position that a click at pos sets: SourceAt, or with Sub-pixel on at 1:1 or
    // above a tenth of a pixel within the screen pixel at pos: the whole position there, else the
    // half, else the tenth nearest its middle.
    QPointF SourcePointAt(QPoint pos) const;
    // Where the centre of source pixel (column, row) lies on Image1.
    QPointF ScreenAt(double column, double row) const;
    // The drag handles' centres on Image1: the centre, and a point on each circle.
    QPointF CentreHandle() const;
    QPointF InnerHandle() const;
    QPointF OuterHandle() const;
    // Where the strip begins and which way it runs, as the save dialog's values (its width,
    // rounding, start angle, direction and arc) place them on Image1: the mark across the ring
    // from the inner to the outer circle at the angle of the strip's first column, and the tip of
    // the arrow that runs from the mark along the middle of the ring in the direction of the
    // columns.
    QLineF StartMark() const;
    QPointF DirectionArrowTip() const;

    // Ring changes undone and redone (Ctrl+Z, Ctrl+Shift+Z).
    void UndoRing();
    void RedoRing();
    bool CanUndoRing() const { return !UndoStack_.empty(); }
    bool CanRedoRing() const { return !RedoStack_.empty(); }

    // The ring files (RingFile.h): save the ring, or load one into the spin edits, through the
    // file dialogs. Refusals show in the message box; faults propagate to the caller.
    void SaveRingFile(const QString& name);
    void LoadRingFile(const QString& name);

    // Finds the ring in the full-resolution source (core/detect/RingDetect.h) and sets the spin
    // edits to it, rounded to whole pixels, as one step that undo takes back; the residual and
    // the confidence show in the status line. When no ring stands out, the refusal shows in the
    // message box and the ring stays as it was.
    void FindRing();

    // The ring actions, in the Ring button's menu and on the window's keys.
    QPushButton* FindRingButton = nullptr;
    QCheckBox* SubPixelBox = nullptr;
    QAction* FindRingAction = nullptr;
    QPushButton* RingButton = nullptr;
    QAction* UndoAction = nullptr;
    QAction* RedoAction = nullptr;
    QAction* SaveRingAction = nullptr;
    QAction* LoadRingAction = nullptr;
    QAction* ZoomInAction = nullptr;
    QAction* ZoomOutAction = nullptr;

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
    // Set when the full decoders read the file shown (see DisplayFile).
    bool Decoded = false;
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
    // Every status text of the window, in order; within a long loop the status line shows only
    // some of them, as fast as it can paint them.
    void StatusShown(const QString& text);

public slots:
    void PreviewButtonClick();
    void SaveButtonClick();
    void SaveRingClick();
    void LoadRingClick();

protected:
    void FormCreate();
    void FormCloseAct();
    void Image1MouseMove(QPoint pos);
    void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void Image1MouseUp(QPoint pos);
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The save through the sampling library with the More section's choices, from the source as
    // the full decoders read it (their refusal in the message box when they do not).
    void SaveSampledStrip(const std::string& outName, int16_t height, int16_t width, bool round,
        bool rotate, const anulex::TCommandUi& ui);
    // The distance from the centre (SpinX, SpinY) to the source position that a click at pos
    // names: rounded to a whole pixel, or with Sub-pixel on left for the spin edit to round.
    double DistanceFromCentre(QPoint pos) const;
    void ShowFile(const QString& name);
    void DisplayDecodedFile(const QString& name, anulex::codecs::TImageSource& source);
    // What a click does: the centre, or with Shift or Ctrl a radius.
    void ClickAt(Qt::KeyboardModifiers shift, QPoint pos);
    enum class THandle { None, Centre, Inner, Outer };
    THandle HandleAt(QPoint pos) const;
    void DragTo(QPoint pos);
    // A change of any spin edit: the overlay, the live preview, and (outside a gesture) a step
    // that undo can take back.
    void RingChanged();
    void CommitRing();
    void ResetRingHistory();
    // Sets the Sub-pixel choice and the spin edits to State, as no step of its own.
    void ApplyRingState(const TRingState& State);
    void SubPixelToggled(bool on);
    // The status line at its place along the bottom of StretchPanel, or for Whole widened to
    // the left as far as Text needs (see ShowWholeStatus).
    void PlaceStatusLine(const QString& text, bool whole);
    void UpdateRingActions();
    void ApplyZoom(int Level, QPoint At);
    void PaintView(QPainter& painter, const QRect& exposed);
    const QImage& Tile(int tx, int ty);
    TSourcePixels* Source();
    void ScheduleLivePreview();
    void DrawLivePreview();
    // The live preview through the sampling library, with the save dialog's More section's
    // choices, from the whole source picture.
    void DrawSampledLivePreview(TSourcePixels& source);
    void FitToScreen();
    // While a picture is read: row Row is in; repaints the picture now and then.
    void GrowPicture(int32_t Row, QElapsedTimer& Painted);
    // The spin edits' limits and values for a file of W x H (the ring kept for it, if any), and
    // the zoom levels from its reduced view up.
    void SetUpRingAndZoom(
        const anulex::TRingDefaults& ring, const QString& name, int32_t W, int32_t H);
    void PlacePreview(QWidget* preview) const;
    // The centre cross, the inner and outer circles and the start mark with its arrow over the
    // picture. They are drawn once into a transparent layer for the current ring, mark and
    // picture size, and the layer is laid over the picture at every paint: antialiased circles
    // cost far more than the picture, and DisplayFile repaints every 25 rows.
    void PaintRing(QPainter& painter) const;
    void DrawRing(QPainter& painter) const;
    void DrawPreview();

    struct TRingKey {
        TRing Ring { -1, -1, -1, -1 };
        int Reduction = -1;
        QSize Size;
        QLineF Mark;
        QPointF Tip;
        bool operator==(const TRingKey&) const = default;
    };
    mutable TRingKey RingKey_;
    mutable QImage RingLayer_;

    // The reduced picture with one more column and row: pixel (i, j) is source pixel (R i, R j),
    // as the bitmap's, for i up to W div R and j up to H div R. The reduced view shows pixel
    // (i + 1, j + 1) of it at screen pixel (i, j), so that every screen pixel shows the source
    // pixel that a click there selects.
    QImage Sampled_;
    // The rows of Sampled_ below the one being read are black (filled, or blackened at the
    // first repaint during the read).
    bool UnreadRowsBlack_ = false;
    std::vector<TZoom> Zooms_;
    int ZoomLevel_ = 0;
    std::unique_ptr<TSourcePixels> Source_;
    QHash<quint64, QImage> Tiles_;
    std::vector<quint64> TileOrder_;
    static constexpr int TileSide = 256;
    static constexpr size_t MostTiles = 96;

    THandle Drag_ = THandle::None;
    QPoint DragStart_;
    bool DragMoved_ = false;
    int Gesture_ = 0; // while above 0, spin changes do not make undo steps of their own
    TRingState Committed_;
    std::vector<TRingState> UndoStack_, RedoStack_;
    bool LivePending_ = false;
    bool StatusWhole_ = false; // the status line's text came through ShowWholeStatus
    static QPointer<TForm2> FrontWindow_;

    std::unique_ptr<Ui::TForm2> Ui_;
};

// The image window last created by File > Stretch...; empty until then.
extern TForm2* Form2;

// Takes the README's pictures of the desktop program: the image window on a TIFF file with the
// chosen ring drawn over it, and the preview of that ring. It drives the real windows as a user
// would (Stretch..., a click for the centre, Shift- and Ctrl-clicks for the radii, Preview) and
// saves what the windows show as PNG files. Then Find Ring, to whole pixels and with Sub-pixel
// on, and a zoomed view with the handles.
//
//   screenshots TIFF OUTDIR     writes OUTDIR/image-window.png, OUTDIR/preview.png,
//                               OUTDIR/find-ring.png, OUTDIR/sub-pixel.png,
//                               OUTDIR/image-zoomed.png and OUTDIR/save-more.png
#include "gui/shell/Rdtiff1.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/FaultGuard.h"
#include "platform/ImageControl.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenshots TIFF OUTDIR\n");
        return 64;
    }
    const QString source = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QDir out(QString::fromLocal8Bit(argv[2]));

    CreateStartupForms();
    Form1->CurrentFileName = source;
    Form1->MenuEvent(TMenuEvent::Opened);
    Form1->Stretch1->trigger();
    if (!Form2 || Form2->isHidden()) {
        std::fprintf(stderr, "screenshots: the image window did not open\n");
        return 1;
    }
    TForm2* window = Form2;
    if (!QTest::qWaitForWindowExposed(window))
        std::fprintf(stderr, "screenshots: the image window is not on the screen\n");

    // The ring that a user picks on the bundled sample: the centre, then a little inside the
    // coloured band on both sides, so that both circles show against the picture.
    TImage* image = window->Image1;
    const int R = window->Reduction;
    const QPoint centre(image->width() / 2, image->height() / 2);
    QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseClick(image, Qt::LeftButton, Qt::ShiftModifier, centre + QPoint(0, 92 / R));
    QTest::mouseClick(image, Qt::LeftButton, Qt::ControlModifier, centre + QPoint(0, 150 / R));

    window->PreviewButton->click();
    PreviewForm->resize(640, 110);
    window->PreviewButton->click();
    if (!QTest::qWaitForWindowExposed(PreviewForm))
        std::fprintf(stderr, "screenshots: the preview is not on the screen\n");
    QTest::qWait(100);

    bool saved = window->grab().save(out.filePath("image-window.png"))
        && PreviewForm->grab().save(out.filePath("preview.png"));

    // Find Ring sets the ring from the picture and says how well it fits in the status line.
    PreviewForm->hide();
    window->FindRingButton->click();
    QTest::qWait(100);
    saved = saved && window->grab().save(out.filePath("find-ring.png"));

    // With Sub-pixel on, Find Ring keeps tenths of a pixel, and the status line shows its result
    // whole. Undo takes that back, and turning Sub-pixel off then changes nothing.
    window->SubPixelBox->setChecked(true);
    window->FindRingButton->click();
    QTest::qWait(100);
    saved = saved && window->grab().save(out.filePath("sub-pixel.png"));
    window->UndoRing();
    window->SubPixelBox->setChecked(false);

    // Zoomed in around the inner circle's handle: the handles and the source pixels.
    for (int step = 0; step < 4; ++step) {
        window->ZoomBy(1, window->InnerHandle().toPoint());
        QTest::qWait(20);
    }
    QTest::qWait(100);
    saved = saved && window->grab().save(out.filePath("image-zoomed.png"));
    // The save-options dialog with its More section open, at the classic choices.
    SaveStretchedForm->MoreButton->click();
    SaveStretchedForm->show();
    if (!QTest::qWaitForWindowExposed(SaveStretchedForm))
        std::fprintf(stderr, "screenshots: the save dialog is not on the screen\n");
    QTest::qWait(100);
    saved = saved && SaveStretchedForm->grab().save(out.filePath("save-more.png"));
    SaveStretchedForm->hide();

    DestroyStartupForms();
    if (!saved) {
        std::fprintf(stderr, "screenshots: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}

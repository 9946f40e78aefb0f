// Takes the README's picture of the main window: two files opened through File > Open..., their
// report windows laid out in the frame as a user would arrange them, and a finished Save as
// .PPM... in the status panel. The dialogs are answered through the platform's modal seam, by the
// tests' script; the windows are the real ones.
//
//   shoot-main OUT.PNG TIFF1 TIFF2
#include "gui/shell/Rdtiff1.h"
#include "gui/support/ModalScript.h"
#include "platform/Dialogs.h"
#include "platform/FaultGuard.h"

#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: shoot-main OUT.PNG TIFF1 TIFF2\n");
        return 64;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString first = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString second = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();

    CreateStartupForms();
    if (!QTest::qWaitForWindowExposed(Form1))
        std::fprintf(stderr, "shoot-main: the main window is not on the screen\n");
    {
        TModalScript script;
        script.Then(TModalAnswer::Accepted, first).Then(TModalAnswer::Accepted, second);
        Form1->Open1->trigger();
        Form1->Open1->trigger();
        // The second file (an RGB one) to PPM, so that the status panel shows a finished job.
        QString ppm = second;
        ppm.replace(QRegularExpression(QStringLiteral("\\.[^./]*$")), QStringLiteral(".PPM"));
        script.Then(TModalAnswer::Yes).Then(TModalAnswer::Accepted, ppm);
        Form1->SaveasPPM1->trigger();
        if (script.Unexpected != 0 || Form1->MdiArea->subWindowList().size() != 2) {
            std::fprintf(stderr, "shoot-main: the reports did not open\n");
            DestroyStartupForms();
            return 1;
        }
    }

    // Both reports in view: restored from maximised and cascaded, the newest in front.
    const QList<QMdiSubWindow*> windows = Form1->MdiArea->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* window : windows)
        window->showNormal();
    const QSize area = Form1->MdiArea->viewport()->size();
    windows[0]->setGeometry(8, 8, area.width() - 96, area.height() * 3 / 5);
    windows[1]->setGeometry(
        40, area.height() * 2 / 7, area.width() - 48, area.height() - area.height() * 2 / 7 - 8);
    Form1->MdiArea->setActiveSubWindow(windows[1]);
    QTest::qWait(200);

    const bool saved = Form1->grab().save(out);
    DestroyStartupForms();
    if (!saved) {
        std::fprintf(stderr, "shoot-main: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

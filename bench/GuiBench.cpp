// anulex_gui_bench [SIDE] [RUNS]: what the desktop program's image window costs, measured on the
// real widgets (offscreen): DisplayFile of a SIDE x SIDE RGB file (default 3400) against reading
// that file once, and the window's paint that follows it in the event loop (the window is made
// and shown before either is timed); the preview drawn into a 1920 x 1080 client area; a save
// with its status texts against the same save without them, and with a status callback that does
// nothing (what the save's core does differently for status texts, without the window's part),
// taken in turn in a changing order; the live preview's latency (from a change of the ring to the
// redrawn preview, at its design size and at 1920 x 1080); and one paint of the status line at
// once, as a save's first text and its "Done" each cost it. Prints the medians.
#include "BenchFiles.h"

#include "core/runtime/ByteFile.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/StatusPanel.h"

#include "gui/shell/Rdtiff1.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Rdtiff2.h"
#include <QCheckBox>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Time(const std::function<void()>& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Counts the paints of a widget.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int side = argc > 1 ? std::atoi(argv[1]) : 3400;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    CreateStartupForms();

    const std::string name = anulex::bench::BenchDir() + "/display.tif";
    anulex::bench::WriteBenchTiff(name, side, side, false, 1);

    std::vector<double> readOnce, display, displayPaint, displayWhole, preview, saveStatus,
        saveQuiet, saveNoStatusCost, saveNewStatus, saveNewQuiet, liveSmall, liveLarge, statusPaint;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < runs; ++i) {
        readOnce.push_back(Time([&] {
            anulex::TByteFile file(name, anulex::TByteFile::TMode::Read);
            bytes.resize(size_t(file.Size()));
            file.Read(bytes.data(), int64_t(bytes.size()));
        }));
        Form1->CurrentFileName = QString::fromStdString(name);
        auto* window = new TForm2(Form1);
        Form2 = window;
        TPaintCounter paints;
        window->Image1->installEventFilter(&paints);
        display.push_back(Time([&] { window->DisplayFile(QString::fromStdString(name)); }));
        // The event loop, until it has painted the picture.
        displayPaint.push_back(Time([&] {
            QElapsedTimer waited;
            waited.start();
            const int before = paints.Paints;
            while (paints.Paints == before && waited.elapsed() < 2000)
                QCoreApplication::processEvents();
        }));
        window->Image1->removeEventFilter(&paints);
        displayWhole.push_back(display.back() + displayPaint.back());
        window->PreviewButton->click(); // makes the preview window
        PreviewForm->resize(1920, 1080);
        preview.push_back(Time([&] { window->PreviewButton->click(); }));
        // The live preview: a change of the ring, then the event loop until the preview is new.
        auto live = [&](int step) {
            const QImage before = PreviewForm->Strip();
            return Time([&] {
                window->SpinOuter->SetValue(window->SpinOuter->Value() + step);
                while (PreviewForm->Strip().constBits() == before.constBits())
                    QCoreApplication::processEvents();
            });
        };
        liveLarge.push_back(live(3));
        PreviewForm->resize(350, 75);
        live(-1);
        liveSmall.push_back(live(-2));
        // The save of a 1536 x 400 strip (rotated): through the window, with its status line;
        // through the core without status texts; and through the core with a status callback
        // that does nothing (what the core does differently for status texts, without the
        // window's part). Each over a file there, and the first two to a name where no file is:
        // the file system then has no file to write out before the rename puts the new one in
        // its place. Each run takes the saves in another order, forth and back, so that what one
        // save leaves to the next (the pages of the file that it replaced, still being written
        // out) falls on each of them alike.
        SaveStretchedForm->SpinXSave->SetValue(1536);
        SaveStretchedForm->SpinYSave->SetValue(400);
        const std::string out = anulex::bench::BenchDir() + "/strip.tif";
        const std::string fresh = anulex::bench::BenchDir() + "/new-strip.tif";
        auto windowSave
            = [&](const std::string& to) { window->SaveStrip(QString::fromStdString(to)); };
        auto coreSave = [&](const std::string& to, bool texts) {
            anulex::TCommandUi ui;
            ui.ShowMessage = [](std::string_view) {};
            if (texts)
                ui.ShowStatus = [](std::string_view) {};
            anulex::ConvertUnwrapped(
                window->CurrentGeometry(), name, to, 400, 1536, true, true, ui);
        };
        struct TSave {
            std::vector<double>* Times;
            std::function<void()> Run;
            bool ToNewName;
        };
        const TSave saves[] = {
            { &saveStatus, [&] { windowSave(out); }, false },
            { &saveQuiet, [&] { coreSave(out, false); }, false },
            { &saveNoStatusCost, [&] { coreSave(out, true); }, false },
            { &saveNewStatus, [&] { windowSave(fresh); }, true },
            { &saveNewQuiet, [&] { coreSave(fresh, false); }, true },
        };
        const int kinds = int(std::size(saves));
        if (i == 0)
            coreSave(out, false); // the file that the saves over a file replace
        for (int k = 0; k < 2 * kinds; ++k) {
            const TSave& save = saves[((k < kinds ? k : 2 * kinds - 1 - k) + i) % kinds];
            if (save.ToNewName)
                std::remove(fresh.c_str());
            save.Times->push_back(Time(save.Run));
        }
        std::remove(fresh.c_str());
        // One paint of the status line at once, with a new text: what the save's first text and
        // its "Done" cost each.
        for (int k = 0; k < 5; ++k)
            statusPaint.push_back(Time([&] {
                window->Panel2->SetTextForNextPaint(QStringLiteral("Converting row: %1 ").arg(k));
                window->Panel2->Flush();
            }));
        window->close();
        delete window;
        Form2 = nullptr;
        PreviewForm = nullptr;
    }
    std::printf("file %d x %d RGB, one row per strip, %zu bytes; medians of %d runs\n", side, side,
        bytes.size(), runs);
    std::printf("read the file once:          %8.1f ms\n", Median(readOnce));
    std::printf("DisplayFile:                 %8.1f ms  (%.2fx reading it once)\n", Median(display),
        Median(display) / Median(readOnce));
    std::printf("  then the window's paint:   %8.1f ms  (the event loop, until the picture is "
                "painted)\n",
        Median(displayPaint));
    std::printf("  DisplayFile and the paint: %8.1f ms  (%.2fx reading it once)\n",
        Median(displayWhole), Median(displayWhole) / Median(readOnce));
    std::printf("preview of 1920 x 1080:      %8.1f ms\n", Median(preview));
    std::printf("live preview, 350 x 75:      %8.1f ms  (from the change to the new preview)\n",
        Median(liveSmall));
    std::printf("live preview, 1920 x 1080:   %8.1f ms\n", Median(liveLarge));
    std::printf("save 1536 x 400 with status: %8.1f ms  (%.2fx the save without status texts, "
                "%.1f ms)\n",
        Median(saveStatus), Median(saveStatus) / Median(saveQuiet), Median(saveQuiet));
    std::printf("  with a status callback that does nothing: %.1f ms  (%.2fx)\n",
        Median(saveNoStatusCost), Median(saveNoStatusCost) / Median(saveQuiet));
    std::printf("save to a new file, with status: %.1f ms  (%.2fx the same without, %.1f ms)\n",
        Median(saveNewStatus), Median(saveNewStatus) / Median(saveNewQuiet), Median(saveNewQuiet));
    std::printf("a paint of the status line at once: %.3f ms\n", Median(statusPaint));
    DestroyStartupForms();
    return 0;
}

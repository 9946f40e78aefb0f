// anulex_gui_bench [SIDE] [RUNS]: what the desktop program's image window costs, measured on the
// real widgets (offscreen): DisplayFile of a SIDE x SIDE RGB file (default 3400) against reading
// that file once, the preview drawn into a 1920 x 1080 client area, a save with its status texts
// against the same save without them, and the live preview's latency (from a change of the ring
// to the redrawn preview, at its design size and at 1920 x 1080). Prints the medians.
#include "BenchFiles.h"

#include "core/runtime/ByteFile.h"
#include "core/runtime/CommandUi.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/SpinEdit.h"

#include "gui/shell/Rdtiff1.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Rdtiff2.h"
#include <QCheckBox>

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

    std::vector<double> readOnce, display, preview, saveStatus, saveQuiet, liveSmall, liveLarge;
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
        display.push_back(Time([&] { window->DisplayFile(QString::fromStdString(name)); }));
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
        // The save of a 1536 x 400 strip (rotated), with the status line and without it.
        SaveStretchedForm->SpinXSave->SetValue(1536);
        SaveStretchedForm->SpinYSave->SetValue(400);
        const std::string out = anulex::bench::BenchDir() + "/strip.tif";
        saveStatus.push_back(Time([&] { window->SaveStrip(QString::fromStdString(out)); }));
        saveQuiet.push_back(Time([&] {
            anulex::TCommandUi quiet;
            quiet.ShowMessage = [](std::string_view) {};
            anulex::ConvertUnwrapped(
                window->CurrentGeometry(), name, out, 400, 1536, true, true, quiet);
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
    std::printf("preview of 1920 x 1080:      %8.1f ms\n", Median(preview));
    std::printf("live preview, 350 x 75:      %8.1f ms  (from the change to the new preview)\n",
        Median(liveSmall));
    std::printf("live preview, 1920 x 1080:   %8.1f ms\n", Median(liveLarge));
    std::printf("save 1536 x 400 with status: %8.1f ms  (%.2fx the save without status texts, "
                "%.1f ms)\n",
        Median(saveStatus), Median(saveStatus) / Median(saveQuiet), Median(saveQuiet));
    DestroyStartupForms();
    return 0;
}

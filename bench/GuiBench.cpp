// anulex_gui_bench [SIDE] [RUNS]: what the desktop program's image window costs, measured on the
// real widgets (offscreen): DisplayFile of a SIDE x SIDE RGB file (default 3400) against reading
// that file once, and the preview drawn into a 1920 x 1080 client area. Prints the medians.
#include "BenchFiles.h"

#include "core/runtime/ByteFile.h"
#include "gui/shell/Rdtiff1.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Rdtiff2.h"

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

    std::vector<double> readOnce, display, preview;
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
    DestroyStartupForms();
    return 0;
}

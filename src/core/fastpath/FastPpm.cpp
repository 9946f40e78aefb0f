#include "core/fastpath/FastPpm.h"

#include "core/fastpath/StripSink.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace anulex {

namespace {

    // The most bytes that one strip adds to the body: a raw strip's whole size, or the plain
    // text of the bytes that the writer can lay out.
    int64_t MostBytesOfStrip(bool Plain)
    {
        return Plain ? int64_t(PlainStripTextBytes) : int64_t(INT16_MAX);
    }

} // namespace

bool FastCopyStrips(TTiffFile& Tiff, TPpmFile& Ppm, TImageKind Variant, const TCommandUi& ui,
    const TFastPathSettings& Settings)
{
    TFastPathReport& report = LastFastPathReportForUpdate();
    report = TFastPathReport();
    if (Settings.Reference || ui.ShowStatus || Tiff.StripCount < 1)
        return false;
    if (Variant != ikPpmRaw && Variant != ikPpmAscii)
        return false;
    struct stat info { };
    if (::fstat(Ppm.DataFile.Handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const bool plain = Variant == ikPpmAscii;
    // A run is written once it holds RunBytes; its buffer has room for one strip more.
    const int64_t runBytes = std::max<int64_t>(1, Settings.RunBytes);
    std::unique_ptr<uint8_t[]> buffer;
    std::vector<TStripBytes> run;
    try {
        buffer.reset(new uint8_t[size_t(runBytes + MostBytesOfStrip(plain))]);
        run.reserve(size_t(std::min<int64_t>(Tiff.StripCount, runBytes)) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    report.Fast = true;
    report.Threads = 1;

    TPpmStripSink sink(Ppm);
    int runFirst = 1;
    int64_t used = 0;
    auto flush = [&] {
        if (!run.empty())
            sink.WriteRun(runFirst, runFirst + int(run.size()) - 1, run.data());
        report.GatheredStrips += int(run.size());
        runFirst += int(run.size());
        run.clear();
        used = 0;
    };
    // The writer's state through the body: the image bytes still to come (a last strip longer
    // than its rows need adds none beyond them) and, plain, the samples not yet written.
    int64_t remaining = std::max<int64_t>(0, int64_t(Tiff.Width) * Tiff.Height * 3);
    int64_t samplesLeft = plain ? remaining : 0;
    for (int k = 1; k <= Tiff.StripCount; ++k) {
        const TStripBuffer* bytes = nullptr;
        int16_t size = 0;
        try {
            Tiff.ReadStrip(int16_t(k), bytes, size);
        } catch (...) {
            // The strips before it are in the file before the fault, as in the reference loop.
            flush();
            throw;
        }
        const auto part
            = static_cast<int16_t>(std::min<int64_t>(std::max<int16_t>(size, 0), remaining));
        remaining -= part;
        uint8_t* at = buffer.get() + used;
        int64_t length = part;
        if (plain)
            length = FormatPlainStrip(bytes, part, samplesLeft, reinterpret_cast<char*>(at));
        else if (part > 0)
            std::memcpy(at, bytes, size_t(part));
        run.push_back({ at, length });
        used += length;
        if (plain && part > StripBufferBytes) {
            // Its fields are written, then the byte beyond the strip buffer fails.
            flush();
            RaiseFault(msg::RangeCheckError, TLimit::PlainPpmStrip);
        }
        if (used >= runBytes)
            flush();
    }
    flush();
    // As in the reference loop: strips too short for the image the header promises.
    if (remaining > 0)
        RaiseFault(msg::ReadBeyondEnd);
    return true;
}

} // namespace anulex

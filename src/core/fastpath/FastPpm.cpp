#include "core/fastpath/FastPpm.h"

#include "core/fastpath/StripPlaces.h"
#include "core/fastpath/StripSink.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace anulex {

namespace {

    // The most bytes that one strip adds to the body: a raw strip's whole size, or the plain
    // text of the bytes that the writer can lay out.
    int64_t MostBytesOfStrip(bool Plain)
    {
        return Plain ? int64_t(PlainStripTextBytes) : int64_t(INT16_MAX);
    }

    // Strips that lie back to back over at least this many bytes are written from a mapping.
    constexpr int64_t MappedCopyBytes = int64_t(64) << 10;
    // The source is mapped this many bytes at a time, so that a large file is not mapped whole
    // (measured on a 35 MB body: windows of 4, 8, 16 MiB and the whole file 0.95x, 0.93x, 0.90x
    // and 0.84x the time of cp).
    constexpr int64_t MappedWindow = int64_t(16) << 20;

    // Writes Count bytes at position To of Out, from Data; false when they do not all go.
    bool WriteAllAt(int Out, const uint8_t* Data, int64_t Count, int64_t To)
    {
        while (Count > 0) {
            const ssize_t n = ::pwrite(Out, Data, size_t(Count), off_t(To));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            Data += n;
            To += n;
            Count -= n;
        }
        return true;
    }

    // Copies Count bytes from position From of In to position To of Out: the source is mapped a
    // window at a time, its pages mapped in at once, and each window written with one write from
    // the mapping, so that the system copies every byte once, from the source's cached pages into
    // the output's. (copy_file_range copies once too, but was measured a third slower where, as
    // here, the body lies at different places within a page in the two files: 27352 bytes into
    // a source of one row per strip, 17 into the output.) Only the system reads the mapping, never
    // this process, so a source that shrinks under us ends a write short instead of raising a
    // signal. False when not all bytes were copied (no mapping, a failing write, a shorter source):
    // the caller writes them itself, which meets any fault as the writer meets it.
    bool CopyFromMapping(int In, int64_t From, int Out, int64_t To, int64_t Count)
    {
        const int64_t page = std::max<int64_t>(1, ::sysconf(_SC_PAGESIZE));
        while (Count > 0) {
            const int64_t start = From / page * page;
            const int64_t bytes = std::min(Count, MappedWindow);
            const size_t length = size_t(From - start + bytes);
            void* map
                = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, In, off_t(start));
            if (map == MAP_FAILED)
                return false;
            const bool written
                = WriteAllAt(Out, static_cast<const uint8_t*>(map) + (From - start), bytes, To);
            ::munmap(map, length);
            if (!written)
                return false;
            From += bytes;
            To += bytes;
            Count -= bytes;
        }
        return true;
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

    // The raw body of strips that lie back to back in a regular file is written from a mapping,
    // for the strips from the first up to the first one where ReadStrip would fault
    // (StripPlaces.h): that one, and every later one, goes through ReadStrip below, after the same
    // bytes. groupEnd[k - 1] is the last strip of the group of strips that follow strip k in the
    // file.
    std::vector<TStripPlace> places;
    std::vector<int> groupEnd;
    if (!plain && ::fstat(Tiff.DataFile.Handle(), &info) == 0 && S_ISREG(info.st_mode)) {
        try {
            places = ReadStripPlaces(Tiff, info.st_size);
            groupEnd.resize(places.size());
            for (size_t i = places.size(); i-- > 0;)
                groupEnd[i] = i + 1 < places.size()
                        && places[i + 1].Position == places[i].Position + places[i].Bytes
                    ? groupEnd[i + 1]
                    : int(i + 1);
        } catch (const std::bad_alloc&) {
            places.clear();
        }
    }
    bool mappedCopy = !places.empty();
    for (int k = 1; k <= Tiff.StripCount; ++k) {
        if (mappedCopy && k <= int(places.size())) {
            const int last = groupEnd[size_t(k - 1)];
            const int64_t bytes = std::min<int64_t>(remaining,
                places[size_t(last - 1)].Position + places[size_t(last - 1)].Bytes
                    - places[size_t(k - 1)].Position);
            if (bytes >= MappedCopyBytes) {
                flush();
                const int64_t at = Ppm.DataFile.Position();
                if (CopyFromMapping(Tiff.DataFile.Handle(), places[size_t(k - 1)].Position,
                        Ppm.DataFile.Handle(), at, bytes)) {
                    Ppm.DataFile.Seek(at + bytes);
                    remaining -= bytes;
                    report.GatheredStrips += last - k + 1;
                    runFirst = last + 1;
                    k = last;
                    continue;
                }
                // Whatever the copy left goes; the strips are written as the writer writes them.
                CutBackTo(Ppm.DataFile, at);
                mappedCopy = false;
            }
        }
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

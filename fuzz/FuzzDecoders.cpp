// The full decoders (TIFF through libtiff, PNG, JPEG): open, then read a band at the top of the
// image and one part of it again through a twin, which must give the same pixels. A refusal must
// be one ("ERROR: ..."); a fault must carry a run-time text or the damaged-data text.
#include "FuzzSupport.h"
#include "codecs/ImageSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace anulex;

namespace {

// The band read per run, and the cache that the run's twins share.
constexpr int32_t BandRows = 64;
constexpr int32_t BandColumns = 512;
constexpr int64_t CacheBytes = int64_t(8) << 20;
// Storage blocks larger than this are not decoded: one would take the whole run.
constexpr int64_t BlockLimit = int64_t(16) << 20;

void CheckInfo(const codecs::TImageInfo& info)
{
    if (info.Width <= 0 || info.Height <= 0)
        fuzz::Finding("a source without pixels");
    if ((info.Channels != 1 && info.Channels != 3) || (info.Bits != 8 && info.Bits != 16))
        fuzz::Finding("a source whose pixels are neither grey nor RGB of 8 or 16 bits");
    if (info.BlockWidth <= 0 || info.BlockHeight <= 0)
        fuzz::Finding("a source without a storage grid");
    if (codecs::Describe(info).empty())
        fuzz::Finding("a source without a description");
}

void ReadSome(codecs::TImageSource& source)
{
    const codecs::TImageInfo& info = source.Info();
    CheckInfo(info);
    const int64_t bpp = info.BytesPerPixel();
    if (int64_t(info.BlockWidth) * info.BlockHeight * bpp > BlockLimit
        || int64_t(info.Width) * bpp > BlockLimit)
        return;
    const int32_t rows = std::min(info.Height, BandRows);
    const int32_t columns = std::min(info.Width, BandColumns);
    const size_t stride = size_t(columns) * size_t(bpp);
    std::vector<uint8_t> band(stride * size_t(rows));
    source.ReadRows(0, rows, 0, columns, band.data(), stride);

    // The lower right quarter of the band, again through a twin.
    const int32_t y0 = rows / 2, x0 = columns / 2;
    const int32_t partRows = rows - y0, partColumns = columns - x0;
    const size_t partStride = size_t(partColumns) * size_t(bpp);
    std::vector<uint8_t> part(partStride * size_t(partRows));
    std::unique_ptr<codecs::TImageSource> twin = source.Twin();
    twin->ReadRows(y0, partRows, x0, partColumns, part.data(), partStride);
    for (int32_t y = 0; y < partRows; ++y)
        if (std::memcmp(part.data() + size_t(y) * partStride,
                band.data() + size_t(y0 + y) * stride + size_t(x0) * size_t(bpp), partStride)
            != 0)
            fuzz::Finding("a twin's region differs from the same pixels of the band");
}

bool IsDecoderFault(std::string_view text)
{
    const std::string damaged = msg::ImageDamaged("");
    return text.substr(0, damaged.size()) == damaged;
}

void Run(const std::string& name, int page)
{
    const int before = fuzz::LowestFreeFd();
    try {
        codecs::TOpened opened = codecs::OpenImageSource(name, page, CacheBytes);
        if (opened.Source) {
            if (!opened.Refusal.empty())
                fuzz::Finding("a source together with a refusal");
            ReadSome(*opened.Source);
        } else {
            fuzz::CheckRefusal(opened.Refusal);
        }
    } catch (const TFault& fault) {
        if (!fuzz::IsFaultText(fault.what()) && !IsDecoderFault(fault.what()))
            fuzz::Finding(std::string("a fault whose text is not ours: ") + fault.what());
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& other) {
        fuzz::Finding(std::string("an exception other than a fault: ") + other.what());
    } catch (...) {
        fuzz::Finding("an exception of unknown type");
    }
    if (fuzz::LowestFreeFd() != before)
        fuzz::Finding("a file was left open");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::TMemFile file("decoders");
    file.Fill(data, size);
    Run(file.Name(), 0);
    // A TIFF's second page, when it has one.
    if (size > 4 && (data[0] == 'I' || data[0] == 'M'))
        Run(file.Name(), 1);
    return 0;
}

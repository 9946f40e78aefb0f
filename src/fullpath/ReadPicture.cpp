#include "fullpath/ReadPicture.h"

#include "codecs/ImageSource.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "fullpath/FullSave.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

namespace anulex::fullpath {

namespace {

    // Copies Rows rows from row Y0 (from 0), their first Width pixels, to Out, Stride bytes apart.
    using TReadRows
        = std::function<void(int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Out, size_t Stride)>;

    // The picture reduced by Factor: each pixel the rounded mean of a Factor x Factor block, the
    // columns and rows beyond the last whole block left out. Read a band of Factor rows at a time.
    template <typename TSample>
    void ReadReduced(const TReadRows& Read, int Channels, int Factor, anulex::TStripImage& Picture)
    {
        const size_t rowSamples = size_t(Picture.Width) * size_t(Factor) * size_t(Channels);
        std::vector<TSample> band(rowSamples * size_t(Factor));
        std::vector<uint64_t> sums(size_t(Picture.Width) * size_t(Channels));
        const uint64_t blockPixels = uint64_t(Factor) * uint64_t(Factor);
        auto* out = reinterpret_cast<TSample*>(Picture.Bytes());
        for (int32_t y = 0; y < Picture.Height; ++y) {
            Read(y * Factor, Factor, Picture.Width * Factor,
                reinterpret_cast<uint8_t*>(band.data()), rowSamples * sizeof(TSample));
            std::fill(sums.begin(), sums.end(), 0);
            for (int r = 0; r < Factor; ++r) {
                const TSample* at = band.data() + size_t(r) * rowSamples;
                for (int32_t x = 0; x < Picture.Width; ++x) {
                    uint64_t* sum = sums.data() + size_t(x) * size_t(Channels);
                    for (int k = 0; k < Factor; ++k)
                        for (int c = 0; c < Channels; ++c)
                            sum[c] += *at++;
                }
            }
            for (size_t i = 0; i < sums.size(); ++i)
                out[size_t(y) * sums.size() + i]
                    = static_cast<TSample>((sums[i] + blockPixels / 2) / blockPixels);
        }
    }

    // Reads a picture of Width x Height pixels of Channels samples of Bits bits, whole or reduced
    // to fit MaxBytes.
    bool ReadPicture(const TReadRows& Read, int32_t Width, int32_t Height, int Channels, int Bits,
        int64_t MaxBytes, TFilePicture& Out, std::string& Refusal)
    {
        const int bytesPerPixel = Channels * (Bits / 8);
        int factor = 1;
        while (double(Width / factor) * double(Height / factor) * bytesPerPixel > double(MaxBytes))
            ++factor;
        if (Width / factor < 1 || Height / factor < 1) {
            Refusal = std::string(msg::DetectBadPicture);
            return false;
        }
        Out.Factor = factor;
        anulex::TStripImage& picture = Out.Pixels;
        picture.Allocate(Width / factor, Height / factor, Channels, Bits, factor > 1);
        if (factor == 1)
            Read(0, Height, Width, picture.Bytes(), size_t(picture.RowBytes()));
        else if (Bits == 16)
            ReadReduced<uint16_t>(Read, Channels, factor, picture);
        else
            ReadReduced<uint8_t>(Read, Channels, factor, picture);
        return true;
    }

    // The classic reader's pixels (8-bit RGB or grey), or its refusal.
    bool ReadClassic(
        const std::string& Name, int64_t MaxBytes, TFilePicture& Out, std::string& Refusal)
    {
        TTiffFile tiff(Name, false);
        if (int16_t tag = tiff.ReadHeader(); tag != 0) {
            Refusal = msg::CannotProcess(tag);
            return false;
        }
        const int channels = tiff.Kind == ikRgb ? 3 : 1;
        auto read = [&tiff, channels](
                        int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Pixels, size_t Stride) {
            for (int32_t y = 0; y < Rows; ++y) {
                uint8_t* at = Pixels + size_t(y) * Stride;
                for (int32_t x = 0; x < Width; ++x) {
                    uint8_t r = 0, g = 0, b = 0;
                    tiff.GetPixel(
                        static_cast<int16_t>(x + 1), static_cast<int16_t>(Y0 + y + 1), r, g, b);
                    *at++ = r;
                    if (channels == 3) {
                        *at++ = g;
                        *at++ = b;
                    }
                }
            }
        };
        return ReadPicture(read, std::max<int32_t>(tiff.Width, 0),
            std::max<int32_t>(tiff.Height, 0), channels, 8, MaxBytes, Out, Refusal);
    }

} // namespace

bool ReadFilePicture(const std::string& Name, int Page, bool Classic, TFilePicture& Out,
    std::string& Refusal, int64_t MaxBytes)
{
    if (Classic)
        return ReadClassic(Name, MaxBytes, Out, Refusal);
    if (Page == 0 && ClassicTakesFile(ReadClassicHeader(Name)))
        return ReadClassic(Name, MaxBytes, Out, Refusal);
    codecs::TOpened opened;
    std::exception_ptr fault;
    try {
        opened = codecs::OpenImageSource(Name, Page);
    } catch (...) {
        fault = std::current_exception();
    }
    if (!opened.Source) {
        // A first page that neither path reads gets the classic reader's own refusal or fault.
        if (Page == 0)
            return ReadClassic(Name, MaxBytes, Out, Refusal);
        if (fault)
            std::rethrow_exception(fault);
        Refusal = opened.Refusal;
        return false;
    }
    codecs::TImageSource& source = *opened.Source;
    const codecs::TImageInfo& info = source.Info();
    auto read = [&source](int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Pixels, size_t Stride) {
        source.ReadRows(Y0, Rows, 0, Width, Pixels, Stride);
    };
    return ReadPicture(
        read, info.Width, info.Height, info.Channels, info.Bits, MaxBytes, Out, Refusal);
}

TRingDetection DetectFileRing(
    const std::string& Name, int Page, bool Classic, int64_t MaxPictureBytes)
{
    TFilePicture picture;
    TRingDetection ring;
    if (!ReadFilePicture(Name, Page, Classic, picture, ring.Refusal, MaxPictureBytes))
        return ring;
    ring = DetectRing(picture.Pixels.View());
    if (ring.Found && picture.Factor > 1) {
        // Reduced pixel I (from 1) covers the pixels (I - 1) x f + 1 to I x f, whose middle
        // is I x f - (f - 1) / 2.
        const double f = picture.Factor;
        ring.CentreX = ring.CentreX * f - (f - 1) / 2;
        ring.CentreY = ring.CentreY * f - (f - 1) / 2;
        ring.Inner *= f;
        ring.Outer *= f;
        ring.Residual *= f;
    }
    return ring;
}

} // namespace anulex::fullpath

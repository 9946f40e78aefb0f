#include "cli/DetectCommand.h"

#include "cli/Cli.h"

#include "codecs/ImageSource.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/sampling/Image.h"
#include "fullpath/FullSave.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <vector>

namespace anulex {

namespace {

    // Copies Rows rows from row Y0 (from 0), their first Width pixels, to Out, Stride bytes apart.
    using TReadRows
        = std::function<void(int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Out, size_t Stride)>;

    // The picture reduced by Factor: each pixel the rounded mean of a Factor x Factor block, the
    // columns and rows beyond the last whole block left out. Read a band of Factor rows at a time.
    template <typename TSample>
    void ReadReduced(const TReadRows& Read, int Channels, int Factor, TStripImage& Picture)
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
    // to fit MaxBytes, and detects its ring in full-resolution coordinates.
    TRingDetection DetectPicture(const TReadRows& Read, int32_t Width, int32_t Height, int Channels,
        int Bits, int64_t MaxBytes)
    {
        const int bytesPerPixel = Channels * (Bits / 8);
        int factor = 1;
        while (double(Width / factor) * double(Height / factor) * bytesPerPixel > double(MaxBytes))
            ++factor;
        TStripImage picture;
        if (Width / factor < 1 || Height / factor < 1) {
            TRingDetection refused;
            refused.Refusal = std::string(msg::DetectBadPicture);
            return refused;
        }
        picture.Allocate(Width / factor, Height / factor, Channels, Bits);
        if (factor == 1)
            Read(0, Height, Width, picture.Bytes(), size_t(picture.RowBytes()));
        else if (Bits == 16)
            ReadReduced<uint16_t>(Read, Channels, factor, picture);
        else
            ReadReduced<uint8_t>(Read, Channels, factor, picture);

        TRingDetection ring = DetectRing(picture.View());
        if (ring.Found && factor > 1) {
            // Reduced pixel I (from 1) covers the pixels (I - 1) x f + 1 to I x f, whose middle
            // is I x f - (f - 1) / 2.
            const double f = factor;
            ring.CentreX = ring.CentreX * f - (f - 1) / 2;
            ring.CentreY = ring.CentreY * f - (f - 1) / 2;
            ring.Inner *= f;
            ring.Outer *= f;
            ring.Residual *= f;
        }
        return ring;
    }

    // The classic reader's pixels (8-bit RGB or grey), or its refusal.
    TRingDetection DetectClassic(const std::string& Name, int64_t MaxBytes)
    {
        TTiffFile tiff(Name, false);
        if (int16_t tag = tiff.ReadHeader(); tag != 0) {
            TRingDetection refused;
            refused.Refusal = msg::CannotProcess(tag);
            return refused;
        }
        const int channels = tiff.Kind == ikRgb ? 3 : 1;
        auto read = [&tiff, channels](
                        int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Out, size_t Stride) {
            for (int32_t y = 0; y < Rows; ++y) {
                uint8_t* at = Out + size_t(y) * Stride;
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
        return DetectPicture(read, std::max<int32_t>(tiff.Width, 0),
            std::max<int32_t>(tiff.Height, 0), channels, 8, MaxBytes);
    }

    // Three decimals, in no locale; any finite double fits the buffer.
    std::string Fixed(double value)
    {
        char text[400];
        return std::string(
            text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr);
    }

} // namespace

TRingDetection DetectFileRing(
    const std::string& Name, int Page, bool Classic, int64_t MaxPictureBytes)
{
    if (Classic)
        return DetectClassic(Name, MaxPictureBytes);
    if (Page == 0 && fullpath::ClassicTakesFile(fullpath::ReadClassicHeader(Name)))
        return DetectClassic(Name, MaxPictureBytes);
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
            return DetectClassic(Name, MaxPictureBytes);
        if (fault)
            std::rethrow_exception(fault);
        TRingDetection refused;
        refused.Refusal = opened.Refusal;
        return refused;
    }
    codecs::TImageSource& source = *opened.Source;
    const codecs::TImageInfo& info = source.Info();
    auto read = [&source](int32_t Y0, int32_t Rows, int32_t Width, uint8_t* Out, size_t Stride) {
        source.ReadRows(Y0, Rows, 0, Width, Out, Stride);
    };
    return DetectPicture(read, info.Width, info.Height, info.Channels, info.Bits, MaxPictureBytes);
}

CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments)
{
    auto* detect = App.add_subcommand("detect",
                          "Find the ring of an image and print its centre, inner and outer "
                          "radius, residual and confidence, one key: value a line")
                       ->fallthrough();
    detect
        ->add_option("FILE", Arguments.File,
            "The image: a TIFF, PNG or JPEG file, RGB or greyscale (- for standard input)")
        ->required();
    detect->add_flag("--json", Arguments.Json,
        "Print one JSON object instead: "
        "{\"centre\":[x,y],\"inner\":r,\"outer\":r,\"residual\":e,\"confidence\":c}");
    detect
        ->add_option("--page", Arguments.Page,
            "The page (image) of a multi-page TIFF to read, from 1 (default 1; full decoders)")
        ->check(CLI::Range(1, 65536))
        ->type_name("N");
    return detect;
}

int RunDetect(const TDetectArguments& Arguments, bool Classic, std::ostream& out, std::ostream& err)
{
    const std::string name = Arguments.File == "-" ? "/dev/stdin" : Arguments.File;
    try {
        const TRingDetection ring = DetectFileRing(name, Arguments.Page - 1, Classic);
        if (!ring.Found) {
            err << msg::CliPrefix << ring.Refusal << '\n';
            return CliRefused;
        }
        const std::string x = Fixed(ring.CentreX), y = Fixed(ring.CentreY);
        const std::string inner = Fixed(ring.Inner), outer = Fixed(ring.Outer);
        const std::string residual = Fixed(ring.Residual), confidence = Fixed(ring.Confidence);
        errno = 0;
        if (Arguments.Json)
            out << "{\"centre\":[" << x << ',' << y << "],\"inner\":" << inner
                << ",\"outer\":" << outer << ",\"residual\":" << residual
                << ",\"confidence\":" << confidence << "}\n";
        else
            out << "centre: " << x << ',' << y << '\n'
                << "inner: " << inner << '\n'
                << "outer: " << outer << '\n'
                << "residual: " << residual << '\n'
                << "confidence: " << confidence << '\n';
        out.flush();
        // Output that did not all reach out is a fault, "Disk full" for a write cut short without
        // an error.
        if (!out)
            RaiseIoError(errno != 0 ? errno : ENOSPC);
        return CliOk;
    } catch (...) {
        const std::string text = CurrentFaultText();
        if (std::string_view advice = LimitAdvice(CurrentFaultLimit()); !advice.empty())
            err << msg::CliPrefix << advice << '\n';
        err << msg::CliPrefix << text << '\n';
        return CliFault;
    }
}

} // namespace anulex

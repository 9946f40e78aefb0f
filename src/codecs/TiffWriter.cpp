// The libtiff strip writer: contiguous samples, strips of whole rows of about 256 KiB, the
// horizontal predictor with LZW and Deflate.
#include "codecs/StripWriters.h"
#include "codecs/TiffIo.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <tiffio.h>

#include <algorithm>
#include <vector>

namespace anulex::codecs {

namespace {

    // Past this many bytes of pixels the file is written as BigTIFF, whose offsets are 64-bit.
    constexpr int64_t ClassicTiffBytes = int64_t(3) << 30;
    // The bytes of one strip (whole rows, at least one): libtiff writes each strip with one
    // write, so strips of a few rows (its default of 8 KiB) would cost a write every few rows.
    constexpr int64_t StripBytes = int64_t(256) << 10;

    class TTiffWriter final : public TStripWriter {
    public:
        TTiffWriter(
            const std::string& Name, const TStripFormat& Format, TTiffCompression Compression)
            : Format_(Format)
        {
            if (Format.Width <= 0 || Format.Height <= 0 || Format.Channels < 1
                || Format.Channels > 4 || (Format.Bits != 8 && Format.Bits != 16))
                RaiseFault(msg::ImageNotWritten(msg::UnsupportedNoImage));
            const int64_t bytes
                = int64_t(Format.Width) * Format.Height * Format.Channels * (Format.Bits / 8);
            Handle_ = OpenTiffHandle(
                Name, bytes > ClassicTiffBytes ? "w8" : "w", TByteFile::TMode::Create);
            TIFF* tif = Handle_->Tif;
            const uint16_t compression = Compression == TTiffCompression::Lzw ? COMPRESSION_LZW
                : Compression == TTiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                                           : COMPRESSION_NONE;
            bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(Format.Width))
                && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(Format.Height))
                && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(Format.Channels))
                && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(Format.Bits))
                && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                    Format.Channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)
                && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG)
                && TIFFSetField(tif, TIFFTAG_COMPRESSION, compression)
                && TIFFSetField(tif, TIFFTAG_SOFTWARE, std::string(msg::TiffSoftware).c_str());
            if (ok && (Format.Channels == 2 || Format.Channels == 4)) {
                const uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
                ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
            }
            if (ok && !Format.Description.empty())
                ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, Format.Description.c_str());
            if (ok && compression != COMPRESSION_NONE)
                ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            if (ok && Format.PixelsPerInch > 0)
                ok = TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(Format.PixelsPerInch))
                    && TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(Format.PixelsPerInch))
                    && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            if (ok) {
                const int64_t rowBytes = bytes / Format.Height;
                const auto rows = uint32_t(std::clamp<int64_t>(
                    StripBytes / std::max<int64_t>(rowBytes, 1), 1, Format.Height));
                ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
            }
            Check(ok);
        }

        void WriteRows(const uint8_t* Rows, int32_t Count, size_t Stride) override
        {
            const size_t rowBytes
                = size_t(Format_.Width) * size_t(Format_.Channels) * size_t(Format_.Bits / 8);
            Row_.resize(rowBytes);
            for (int32_t i = 0; i < Count; ++i) {
                if (Next_ >= Format_.Height)
                    RaiseFault(msg::RangeCheckError);
                // libtiff may change the row in place as it predicts and compresses.
                std::copy(
                    Rows + size_t(i) * Stride, Rows + size_t(i) * Stride + rowBytes, Row_.begin());
                Check(TIFFWriteScanline(Handle_->Tif, Row_.data(), uint32_t(Next_), 0) == 1);
                ++Next_;
            }
        }

        void Finish() override
        {
            if (Next_ != Format_.Height)
                RaiseFault(msg::RangeCheckError);
            CloseTiffHandle(*Handle_);
        }

    private:
        void Check(bool Ok)
        {
            if (!Ok || Handle_->Trap.HasError())
                Handle_->Trap.Raise(msg::UnsupportedNoImage, true);
        }

        TStripFormat Format_;
        std::unique_ptr<TTiffHandle> Handle_;
        std::vector<uint8_t> Row_;
        int32_t Next_ = 0;
    };

} // namespace

std::unique_ptr<TStripWriter> CreateTiffWriter(
    const std::string& Name, const TStripFormat& Format, TTiffCompression Compression)
{
    return std::make_unique<TTiffWriter>(Name, Format, Compression);
}

} // namespace anulex::codecs

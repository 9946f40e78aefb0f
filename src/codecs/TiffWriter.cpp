// The libtiff strip writer: contiguous samples, strips of whole rows of about 256 KiB, the
// horizontal predictor with LZW and Deflate; uncompressed strips written raw, one write each.
#include "codecs/StripWriters.h"
#include "codecs/TiffIo.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <tiffio.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace anulex::codecs {

namespace {

    // Past this many bytes of pixels the file is written as BigTIFF, whose offsets are 64-bit.
    constexpr int64_t ClassicTiffBytes = int64_t(3) << 30;
    // The bytes of one strip (whole rows, at least one): libtiff writes each strip with one
    // write, so strips of a few rows (its default of 8 KiB) would cost a write every few rows.
    constexpr int64_t StripBytes = int64_t(256) << 10;
    // From this size on, a file that replaces another is written out as it goes, and a new one
    // has the room of its pixels reserved first. (A file renamed over another is not reserved:
    // ext4 writes out at the rename only a file whose room it has yet to find, and that is what
    // keeps the file's bytes from being lost with the old file's in a crash.)
    constexpr int64_t WriteOutFrom = int64_t(8) << 20;

    class TTiffWriter final : public TStripWriter {
    public:
        // Open makes the handle in libtiff's mode ("w" or "w8").
        using TOpen = std::function<std::unique_ptr<TTiffHandle>(const char* Mode)>;
        TTiffWriter(const TOpen& Open, const TStripFormat& Format, TTiffCompression Compression)
            : Format_(Format)
        {
            if (Format.Width <= 0 || Format.Height <= 0 || Format.Channels < 1
                || Format.Channels > 4 || (Format.Bits != 8 && Format.Bits != 16))
                RaiseFault(msg::ImageNotWritten(msg::UnsupportedNoImage));
            const int64_t bytes
                = int64_t(Format.Width) * Format.Height * Format.Channels * (Format.Bits / 8);
            Handle_ = Open(bytes > ClassicTiffBytes ? "w8" : "w");
            HeaderBytes_ = bytes > ClassicTiffBytes ? 16 : 8;
            TIFF* tif = Handle_->Tif;
            const uint16_t compression = Compression == TTiffCompression::Lzw ? COMPRESSION_LZW
                : Compression == TTiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                                           : COMPRESSION_NONE;
            // The pixels of an uncompressed file lie within it, after the header.
            if (Format.ReplacesFile && bytes >= WriteOutFrom)
                Handle_->File.WriteOutAsWritten();
            else if (bytes >= WriteOutFrom && compression == COMPRESSION_NONE)
                Handle_->File.Reserve(bytes);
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
                RowsPerStrip_ = int32_t(rows);
            }
            Check(ok);
            RowBytes_ = size_t(Format_.Width) * size_t(Format_.Channels) * size_t(Format_.Bits / 8);
            // Uncompressed strips are the rows' bytes (in the machine's byte order, which is the
            // file's): they go to the file as they are, a strip with one write.
            Raw_ = compression == COMPRESSION_NONE;
        }

        void WriteRows(const uint8_t* Rows, int32_t Count, size_t Stride) override
        {
            if (Raw_)
                return WriteRawRows(Rows, Count, Stride);
            Row_.resize(RowBytes_);
            for (int32_t i = 0; i < Count; ++i) {
                if (Next_ >= Format_.Height)
                    RaiseFault(msg::RangeCheckError);
                // libtiff may change the row in place as it predicts and compresses.
                std::copy(
                    Rows + size_t(i) * Stride, Rows + size_t(i) * Stride + RowBytes_, Row_.begin());
                Check(TIFFWriteScanline(Handle_->Tif, Row_.data(), uint32_t(Next_), 0) == 1);
                ++Next_;
            }
        }

        int32_t RowsPerWrite() const override { return Raw_ ? RowsPerStrip_ : 0; }

        // libtiff puts the uncompressed strips one after another from the header's end, in the
        // order they are written: strip s lies at the header's end plus s whole strips.
        bool WriteAhead(int32_t First, const uint8_t* Rows, size_t Stride) override
        {
            if (!Raw_ || Stride != RowBytes_ || First < Next_ || First % RowsPerStrip_ != 0
                || First >= Format_.Height)
                return false;
            const int32_t rows = std::min(RowsPerStrip_, Format_.Height - First);
            const int64_t at = PlaceAhead(First);
            const auto bytes = int64_t(size_t(rows) * RowBytes_);
            if (Handle_->Ahead.count(at) != 0)
                return false;
            if (!Handle_->File.WriteAt(at, Rows, bytes, Handle_->Trap))
                Handle_->Trap.Raise(msg::UnsupportedNoImage, true);
            Handle_->Ahead[at] = { Rows, bytes };
            return true;
        }

        int64_t PlaceAhead(int32_t First) const override
        {
            if (!Raw_)
                return -1;
            return HeaderBytes_ + int64_t(First) * int64_t(RowBytes_);
        }

        void Finish() override
        {
            // Every strip put ahead was given again where it was put.
            if (Next_ != Format_.Height || !Handle_->Ahead.empty())
                RaiseFault(msg::RangeCheckError);
            CloseTiffHandle(*Handle_);
        }

    private:
        void Check(bool Ok)
        {
            if (!Ok || Handle_->Trap.HasError())
                Handle_->Trap.Raise(msg::UnsupportedNoImage, true);
        }

        // Whole strips given back to back are written from the caller's rows; other rows are
        // gathered into the strip until its last one comes.
        void WriteRawRows(const uint8_t* Rows, int32_t Count, size_t Stride)
        {
            for (int32_t i = 0; i < Count;) {
                if (Next_ >= Format_.Height)
                    RaiseFault(msg::RangeCheckError);
                const int32_t strip = Next_ / RowsPerStrip_;
                const int32_t stripRows
                    = std::min(RowsPerStrip_, Format_.Height - strip * RowsPerStrip_);
                const uint8_t* row = Rows + size_t(i) * Stride;
                if (Gathered_ == 0 && Count - i >= stripRows && Stride == RowBytes_) {
                    WriteStrip(strip, row, stripRows);
                    i += stripRows;
                    Next_ += stripRows;
                    continue;
                }
                Strip_.resize(size_t(RowsPerStrip_) * RowBytes_);
                std::copy(row, row + RowBytes_, Strip_.data() + size_t(Gathered_) * RowBytes_);
                ++i;
                ++Next_;
                if (++Gathered_ == stripRows) {
                    WriteStrip(strip, Strip_.data(), stripRows);
                    Gathered_ = 0;
                }
            }
        }

        void WriteStrip(int32_t Strip, const uint8_t* Rows, int32_t Count)
        {
            const auto bytes = tmsize_t(size_t(Count) * RowBytes_);
            // libtiff only reads the bytes of a raw strip.
            Check(
                TIFFWriteRawStrip(Handle_->Tif, uint32_t(Strip), const_cast<uint8_t*>(Rows), bytes)
                == bytes);
        }

        TStripFormat Format_;
        std::unique_ptr<TTiffHandle> Handle_;
        std::vector<uint8_t> Row_;
        int32_t Next_ = 0;
        size_t RowBytes_ = 0;
        int32_t RowsPerStrip_ = 1;
        int64_t HeaderBytes_ = 8;
        bool Raw_ = false;
        std::vector<uint8_t> Strip_; // the rows of a strip gathered so far
        int32_t Gathered_ = 0;
    };

} // namespace

std::unique_ptr<TStripWriter> CreateTiffWriter(
    const std::string& Name, const TStripFormat& Format, TTiffCompression Compression)
{
    return std::make_unique<TTiffWriter>(
        [&](const char* Mode) { return OpenTiffHandle(Name, Mode, TByteFile::TMode::Create); },
        Format, Compression);
}

std::unique_ptr<TStripWriter> CreateTiffWriter(
    TByteFile File, const TStripFormat& Format, TTiffCompression Compression)
{
    return std::make_unique<TTiffWriter>(
        [&](const char* Mode) { return OpenTiffHandle(std::move(File), Mode); }, Format,
        Compression);
}

} // namespace anulex::codecs

// The libpng strip writer: no interlace, the default compression, 16-bit samples written in the
// file's big-endian order.
#include "codecs/CodecIo.h"
#include "codecs/StripWriters.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace anulex::codecs {

namespace {

    // As in the PNG source: errors jump back to the setjmp of the running call into libpng,
    // which holds no C++ objects of its own.
    void OnError(png_structp Png, png_const_charp Text)
    {
        static_cast<TErrorTrap*>(png_get_error_ptr(Png))->Error(Text != nullptr ? Text : "");
        png_longjmp(Png, 1);
    }

    // Warnings are dropped while writing; only errors reach the trap.
    void OnWarning(png_structp, png_const_charp) { }

    struct TOutput {
        TCodecFile* File;
        TErrorTrap* Trap;
        int64_t Position;
    };

    // A failed write leaves through png_error, so Position counts only the bytes that were
    // written.
    void OnWrite(png_structp Png, png_bytep Data, size_t Length)
    {
        auto* out = static_cast<TOutput*>(png_get_io_ptr(Png));
        if (!out->File->WriteAt(out->Position, Data, int64_t(Length), *out->Trap))
            png_error(Png, "write");
        out->Position += int64_t(Length);
    }

    // Has to be passed although it is empty: with a null flush function libpng uses its own, which
    // takes the io pointer for a FILE.
    void OnFlush(png_structp) { }

    // ReadPngDescription looks for this same key, so the two must change together.
    constexpr const char* DescriptionKey = "Description";

    int ColourType(int Channels)
    {
        switch (Channels) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        // Only 4 gets here, because the constructor rejects counts outside 1 to 4.
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
        }
    }

    // libpng's two structures, released however the writer's construction ends.
    struct TPngStructs {
        png_structp Png = nullptr;
        png_infop Info = nullptr;
        // As a member this is also destroyed when the constructor of TPngWriter throws, in which
        // case the writer's own destructor would not run. Info may still be null here.
        ~TPngStructs()
        {
            if (Png != nullptr)
                png_destroy_write_struct(&Png, &Info);
        }
    };

    class TPngWriter final : public TStripWriter {
    public:
        TPngWriter(const std::string& Name, const TStripFormat& Format)
            : Format_(Format)
            , File_(Name, TByteFile::TMode::Create)
        {
            if (Format.Width <= 0 || Format.Height <= 0 || Format.Channels < 1
                || Format.Channels > 4 || (Format.Bits != 8 && Format.Bits != 16))
                RaiseFault(msg::ImageNotWritten(msg::UnsupportedNoImage));
            Structs_.Png
                = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Trap_, OnError, OnWarning);
            if (Structs_.Png == nullptr)
                throw std::bad_alloc();
            Structs_.Info = png_create_info_struct(Structs_.Png);
            if (Structs_.Info == nullptr)
                throw std::bad_alloc();
            Png_ = Structs_.Png;
            Info_ = Structs_.Info;
            // The header, resolution and description go to the file during construction, so a
            // failure to write them shows up here and not at the first row.
            Check(Begin());
        }

        // Rows come top to bottom over any number of calls; Next_ carries the count from one call
        // to the next.
        void WriteRows(const uint8_t* Rows, int32_t Count, size_t Stride) override
        {
            // The packed length of a row: 100 pixels of 3 channels at 16 bits take 600 bytes.
            // Stride may be larger, and the padding is not written.
            const size_t rowBytes
                = size_t(Format_.Width) * size_t(Format_.Channels) * size_t(Format_.Bits / 8);
            Row_.resize(rowBytes);
            for (int32_t i = 0; i < Count; ++i) {
                if (Next_ >= Format_.Height)
                    RaiseFault(msg::RangeCheckError);
                // The caller's rows are const, while WriteRow takes a writable row.
                std::copy(
                    Rows + size_t(i) * Stride, Rows + size_t(i) * Stride + rowBytes, Row_.begin());
                Check(WriteRow(Row_.data()));
                ++Next_;
            }
        }

        // Exactly Height rows must have been written. End writes the closing IEND chunk, so it
        // must come before the file is closed.
        void Finish() override
        {
            if (Next_ != Format_.Height)
                RaiseFault(msg::RangeCheckError);
            Check(End());
            File_.Close();
        }

    private:
        // Turns the false of a wrapper into a raised fault outside the setjmp function. The trap
        // is asked as well, so an error recorded without a jump is not lost.
        void Check(bool Ok)
        {
            if (!Ok || Trap_.HasError())
                Trap_.Raise(msg::UnsupportedNoImage, true);
        }

        bool Begin()
        {
            if (setjmp(png_jmpbuf(Png_)))
                return false;
            png_set_write_fn(Png_, &Output_, OnWrite, OnFlush);
            png_set_IHDR(Png_, Info_, png_uint_32(Format_.Width), png_uint_32(Format_.Height),
                Format_.Bits, ColourType(Format_.Channels), PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            if (Format_.PixelsPerInch > 0) {
                // An inch is 254 / 10000 metre, and 0.5 rounds to the nearest: 300 per inch gives
                // 11811 per metre, 72 gives 2835.
                const png_uint_32 perMetre
                    = png_uint_32(Format_.PixelsPerInch * 10000.0 / 254.0 + 0.5);
                png_set_pHYs(Png_, Info_, perMetre, perMetre, PNG_RESOLUTION_METER);
            }
            if (!Format_.Description.empty()) {
                png_text text {};
                // Uncompressed text becomes a tEXt chunk, the only kind that ReadPngDescription
                // looks at. Setting it before png_write_info puts it ahead of the image data,
                // where that search stops.
                text.compression = PNG_TEXT_COMPRESSION_NONE;
                text.key = const_cast<png_charp>(DescriptionKey);
                text.text = const_cast<png_charp>(Format_.Description.c_str());
                text.text_length = Format_.Description.size();
                png_set_text(Png_, Info_, &text, 1);
            }
            png_write_info(Png_, Info_);
            // Must follow png_write_info: until the header is written libpng does not know the
            // depth, and the call would have no effect.
            if (Format_.Bits == 16)
                png_set_swap(Png_);
            return true;
        }

        bool WriteRow(png_bytep Row)
        {
            if (setjmp(png_jmpbuf(Png_)))
                return false;
            png_write_row(Png_, Row);
            return true;
        }

        bool End()
        {
            if (setjmp(png_jmpbuf(Png_)))
                return false;
            png_write_end(Png_, nullptr);
            return true;
        }

        // The order of the members matters: Structs_ comes after File_, Trap_ and Output_ and so
        // is destroyed before them, while the addresses libpng holds are still valid.
        TStripFormat Format_;
        TCodecFile File_;
        TErrorTrap Trap_;
        TOutput Output_ { &File_, &Trap_, 0 };
        TPngStructs Structs_;
        png_structp Png_ = nullptr;
        png_infop Info_ = nullptr;
        std::vector<uint8_t> Row_;
        int32_t Next_ = 0;
    };

} // namespace

std::unique_ptr<TStripWriter> CreatePngWriter(const std::string& Name, const TStripFormat& Format)
{
    return std::make_unique<TPngWriter>(Name, Format);
}

} // namespace anulex::codecs

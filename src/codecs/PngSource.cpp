// The PNG source: libpng decodes rows in order, as far down as a read needs; a band above the
// rows already decoded starts the decode again. An interlaced image is decoded whole once, since
// its last pass reaches every row.
#include "codecs/CodecIo.h"
#include "codecs/ImageSource.h"
#include "codecs/Pixels.h"
#include "codecs/Sources.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>

namespace anulex::codecs {

namespace {

    // The most bytes of one decoded row, and of an interlaced image decoded whole.
    constexpr int64_t MaxDecodedBytes = int64_t(256) << 20;

    // libpng reports an error by calling OnError, which must not return: it jumps back to the
    // setjmp of the call into libpng that is running. Those calls hold no C++ objects of their
    // own, so the jump skips no destructor; the C++ side then raises what the trap holds.
    void OnError(png_structp Png, png_const_charp Text)
    {
        // The trap passed to png_create_read_struct comes back here as libpng's error pointer. The
        // text has to be stored before the jump, since the code after setjmp only returns false
        // and Fail then raises from the trap.
        static_cast<TErrorTrap*>(png_get_error_ptr(Png))->Error(Text != nullptr ? Text : "");
        png_longjmp(Png, 1);
    }

    // Unlike OnError this returns, so libpng carries on with the row or chunk it was reading.
    void OnWarning(png_structp Png, png_const_charp Text)
    {
        static_cast<TErrorTrap*>(png_get_error_ptr(Png))->Warning(Text != nullptr ? Text : "");
    }

    // The reads give an explicit position, so Start rewinds the input just by setting Position to
    // 0.
    struct TReader {
        TCodecFile* File;
        TErrorTrap* Trap;
        int64_t Position;
    };

    // libpng expects exactly Length bytes and has no way to accept fewer, so a short read is an
    // error like a failed one. png_error does not return: Position moves on only after a full
    // read.
    void OnRead(png_structp Png, png_bytep Data, size_t Length)
    {
        auto* r = static_cast<TReader*>(png_get_io_ptr(Png));
        const int64_t n = r->File->ReadAt(r->Position, Data, int64_t(Length), *r->Trap);
        if (n >= 0 && size_t(n) < Length)
            r->Trap->ReadEnded();
        if (n < 0 || size_t(n) < Length)
            png_error(Png, "read");
        r->Position += n;
    }

    class TPngSource final : public TImageSource {
    public:
        // No header is read here. Start must succeed before ReadRegion, because Info_,
        // DecodedChannels_ and DecodedRowBytes_ are filled there.
        explicit TPngSource(const std::string& Name)
            : File_(Name, TByteFile::TMode::Read)
        {
            Trap_.SetWarnings(&Warnings_);
        }
        ~TPngSource() override { Finish(); }

        // Reads the header and sets the transforms; the refusal, or "".
        std::string Start();

        void ReadRegion(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out,
            size_t Stride) override;

        // Opens the same name again with a file position, libpng state and row counter of its own.
        // The file may have been replaced in the meantime, so the size, depth and channels must
        // match those of this source.
        std::unique_ptr<TImageSource> Twin() override
        {
            auto twin = std::make_unique<TPngSource>(File_.Name());
            if (!twin->Start().empty() || twin->Info_.Width != Info_.Width
                || twin->Info_.Height != Info_.Height || twin->Info_.Bits != Info_.Bits
                || twin->Info_.Channels != Info_.Channels)
                RaiseFault(msg::ImageDamaged(msg::FileChangedWords));
            return twin;
        }

    private:
        // May run repeatedly: with Png_ null it does nothing. A null Png_ also tells ReadRegion
        // that no decode is under way and that Start must run before more rows are decoded.
        void Finish()
        {
            if (Png_ != nullptr)
                png_destroy_read_struct(&Png_, &PngInfo_, nullptr);
            Png_ = nullptr;
            PngInfo_ = nullptr;
        }
        // Releases the decoder before raising, so a later ReadRegion begins again from the header
        // instead of continuing a broken decode.
        [[noreturn]] void Fail()
        {
            Finish();
            Trap_.Raise(msg::UnsupportedNoImage);
        }
        // Row after row into Rows[0..Count-1]; false when libpng failed.
        struct THeader {
            // The fields up to StoredChannels, and Transparent, describe the image as stored;
            // Channels and RowBytes describe a row after the transforms. For a palette image with
            // tRNS, StoredChannels is 1 and Channels is 4.
            png_uint_32 Width = 0, Height = 0;
            int Depth = 0, Colour = 0, Interlace = 0, StoredChannels = 0, Channels = 0;
            bool Transparent = false;
            size_t RowBytes = 0;
        };
        bool ReadHeader(THeader& H);
        bool ReadInto(png_bytep* RowPointers, int32_t Count);
        bool ReadImage(png_bytepp RowPointers);
        // One decoded row (DecodedChannels_ samples a pixel) to the output form.
        void Convert(const uint8_t* Row, int32_t X0, int32_t Width, uint8_t* Out) const;

        // libpng keeps the addresses of Trap_ and Reader_, and Reader_ points at File_ and Trap_,
        // so the object must stay at the address where it was built while Png_ exists.
        TCodecFile File_;
        TErrorTrap Trap_;
        TReader Reader_ { &File_, &Trap_, 0 };
        png_structp Png_ = nullptr;
        png_infop PngInfo_ = nullptr;
        int DecodedChannels_ = 0; // 1 to 4, alpha last
        size_t DecodedRowBytes_ = 0;
        // The row that the next png_read_row gives. It is 0 after Start, and an interlaced image
        // does not use it.
        int32_t NextRow_ = 0;
        std::vector<uint8_t> Row_;
        std::vector<uint8_t> Whole_; // the decoded interlaced image
    };

    // Serves both the first opening and every restart, so it resets the trap, the position and the
    // row counter first. A header that libpng cannot read raises through Fail; an image that is
    // too big comes back as a refusal text.
    std::string TPngSource::Start()
    {
        Finish();
        Trap_.Clear();
        Reader_.Position = 0;
        NextRow_ = 0;
        Png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &Trap_, OnError, OnWarning);
        if (Png_ == nullptr)
            throw std::bad_alloc();
        PngInfo_ = png_create_info_struct(Png_);
        if (PngInfo_ == nullptr) {
            Finish();
            throw std::bad_alloc();
        }
        // Held here and filled by reference, so that the values outlive ReadHeader, the function
        // that the error jump lands in.
        THeader h;
        if (!ReadHeader(h))
            Fail();
        DecodedChannels_ = h.Channels;
        DecodedRowBytes_ = h.RowBytes;
        const png_uint_32 width = h.Width, height = h.Height;
        const int depth = h.Depth, colour = h.Colour, interlace = h.Interlace;
        const int storedChannels = h.StoredChannels;
        const bool transparent = h.Transparent;

        Info_.Format = TFileFormat::Png;
        Info_.Width = int32_t(width);
        Info_.Height = int32_t(height);
        // Alpha is not passed on, since Convert folds it into the colours: 2 decoded channels give
        // 1 and 4 give 3.
        Info_.Channels = DecodedChannels_ >= 3 ? 3 : 1;
        // Depths 1, 2 and 4 have been expanded to 8 by the time a row arrives.
        Info_.Bits = depth == 16 ? 16 : 8;
        Info_.BlockWidth = Info_.Width;
        Info_.BlockHeight = 1;
        Info_.RandomAccess = false;
        Info_.StoredSamples = storedChannels;
        Info_.StoredBits = depth;
        // Tested before the colour bit, because the palette type has that bit set too and would
        // otherwise be named RGB.
        const bool palette = colour == PNG_COLOR_TYPE_PALETTE;
        Info_.Colour = palette                     ? msg::DecodedPalette
            : (colour & PNG_COLOR_MASK_COLOR) != 0 ? msg::DecodedRgb
                                                   : msg::DecodedGrey;
        if ((colour & PNG_COLOR_MASK_ALPHA) != 0 || transparent)
            Info_.Colour += msg::DecodedWithAlpha;
        Info_.Compression = msg::DecodedDeflate;
        Info_.Interlaced = interlace != PNG_INTERLACE_NONE;
        // For a plain image one row counts, for an interlaced one all rows do. An 8-bit RGBA image
        // of 10000 by 10000 has rows of 40000 bytes and passes, but interlaced it needs 400000000
        // bytes, above the limit of 268435456, and is refused.
        if (int64_t(DecodedRowBytes_) > MaxDecodedBytes
            || (Info_.Interlaced && int64_t(DecodedRowBytes_) * int64_t(height) > MaxDecodedBytes))
            return msg::DecoderUnsupported(msg::UnsupportedBlockSize);
        return {};
    }

    bool TPngSource::ReadHeader(THeader& H)
    {
        // Each wrapper around libpng sets the jump target anew, because a jump into a function
        // that has already returned is undefined.
        if (setjmp(png_jmpbuf(Png_)))
            return false;
        png_set_read_fn(Png_, &Reader_, OnRead);
        // Raises libpng's own default limits on width and height. The bound of 2^31 - 1 also keeps
        // the casts to int32_t in Start exact.
        png_set_user_limits(Png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_read_info(Png_, PngInfo_);
        png_get_IHDR(Png_, PngInfo_, &H.Width, &H.Height, &H.Depth, &H.Colour, &H.Interlace,
            nullptr, nullptr);
        // Must be asked before png_read_update_info, which changes the channel count to that of
        // the expanded rows.
        H.StoredChannels = png_get_channels(Png_, PngInfo_);
        H.Transparent = png_get_valid(Png_, PngInfo_, PNG_INFO_tRNS) != 0;
        png_set_expand(Png_); // palette to RGB, grey below 8 bits to 8, tRNS to alpha
        // PNG stores 16-bit samples big-endian; Convert reads them as uint16_t in the order of a
        // little-endian machine.
        if (H.Depth == 16)
            png_set_swap(Png_);
        // Has to precede png_read_update_info, so that RowBytes is that of a full row and not of
        // the first pass.
        if (H.Interlace != PNG_INTERLACE_NONE)
            png_set_interlace_handling(Png_);
        png_read_update_info(Png_, PngInfo_);
        H.Channels = png_get_channels(Png_, PngInfo_);
        H.RowBytes = png_get_rowbytes(Png_, PngInfo_);
        return true;
    }

    bool TPngSource::ReadInto(png_bytep* RowPointers, int32_t Count)
    {
        if (setjmp(png_jmpbuf(Png_)))
            return false;
        for (int32_t i = 0; i < Count; ++i)
            png_read_row(Png_, RowPointers[i], nullptr);
        return true;
    }

    bool TPngSource::ReadImage(png_bytepp RowPointers)
    {
        if (setjmp(png_jmpbuf(Png_)))
            return false;
        // Runs all the passes itself, so each row pointer must stay valid until it returns.
        png_read_image(Png_, RowPointers);
        return true;
    }

    void TPngSource::Convert(const uint8_t* Row, int32_t X0, int32_t Width, uint8_t* Out) const
    {
        const int n = DecodedChannels_;
        const bool alpha = n == 2 || n == 4;
        // Alpha comes last, so this is the number of colours and also the index of the alpha
        // sample.
        const int colours = alpha ? n - 1 : n;
        if (Info_.Bits == 8) {
            const uint8_t* in = Row + size_t(X0) * size_t(n);
            if (!alpha) {
                std::memcpy(Out, in, size_t(Width) * size_t(n));
                return;
            }
            // With alpha 128 a sample of 200 becomes (200 * 128 + 127) / 255 = 100.
            for (int32_t x = 0; x < Width; ++x, in += n)
                for (int c = 0; c < colours; ++c)
                    *Out++ = uint8_t(Premultiply(in[c], in[colours], 255));
            return;
        }
        const uint8_t* in = Row + size_t(X0) * size_t(n) * 2;
        if (!alpha) {
            std::memcpy(Out, in, size_t(Width) * size_t(n) * 2);
            return;
        }
        for (int32_t x = 0; x < Width; ++x, in += 2 * n) {
            uint16_t s[4];
            // Copied through memcpy because neither the row nor Out need be aligned for uint16_t.
            std::memcpy(s, in, size_t(n) * 2);
            for (int c = 0; c < colours; ++c) {
                // The largest case, 65535 * 65535 + 32767 = 4294868992, still fits the uint32_t
                // arithmetic of Premultiply.
                const uint16_t v = uint16_t(Premultiply(s[c], s[colours], 65535));
                std::memcpy(Out, &v, 2);
                Out += 2;
            }
        }
    }

    void TPngSource::ReadRegion(
        int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out, size_t Stride)
    {
        if (Info_.Interlaced) {
            // An empty Whole_ means not decoded yet. The first read pays for the whole image,
            // later ones only convert from the buffer.
            if (Whole_.empty()) {
                if (Png_ == nullptr)
                    Start();
                Whole_.resize(DecodedRowBytes_ * size_t(Info_.Height));
                // The vector lives here rather than in ReadImage, where an error jump would skip
                // its destructor.
                std::vector<png_bytep> rows(size_t(Info_.Height));
                for (size_t y = 0; y < rows.size(); ++y)
                    rows[y] = Whole_.data() + y * DecodedRowBytes_;
                if (!ReadImage(rows.data()) || Trap_.HasError()) {
                    // A half-filled buffer left in place would pass for a decoded image at the
                    // next read.
                    Whole_.clear();
                    Fail();
                }
                // Every row is in Whole_ now, so libpng's state is no longer needed.
                Finish();
            }
            for (int32_t y = 0; y < Rows; ++y)
                Convert(Whole_.data() + size_t(Y0 + y) * DecodedRowBytes_, X0, Width,
                    Out + size_t(y) * Stride);
            return;
        }
        // After rows 0 to 99 NextRow_ is 100: a read from row 150 goes on and drops 100 to 149,
        // while one from row 50 decodes again from row 0.
        if (Png_ == nullptr || Y0 < NextRow_)
            Start();
        Row_.resize(DecodedRowBytes_);
        png_bytep row = Row_.data();
        while (NextRow_ < Y0 + Rows) {
            if (!ReadInto(&row, 1) || Trap_.HasError())
                Fail();
            // Rows above the band are decoded all the same, since each row depends on the
            // compressed data before it.
            if (NextRow_ >= Y0)
                Convert(row, X0, Width, Out + size_t(NextRow_ - Y0) * Stride);
            ++NextRow_;
        }
    }

} // namespace

TOpened OpenPng(const std::string& Name)
{
    // When Start refuses, the source is destroyed on return and the caller gets only the text.
    auto source = std::make_unique<TPngSource>(Name);
    TOpened opened;
    opened.Refusal = source->Start();
    if (opened.Refusal.empty())
        opened.Source = std::move(source);
    return opened;
}

} // namespace anulex::codecs

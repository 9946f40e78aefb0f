// The JPEG source: libjpeg-turbo decodes only the band that a read needs. Columns outside it are
// cropped (jpeg_crop_scanline) and rows above it skipped (jpeg_skip_scanlines); the crop keeps one
// iMCU of context on each side, so that the upsampled colour of every column read is the one a
// whole decode gives. A band above the rows already decoded, or wider than the crop, starts the
// decode again.
#include "codecs/CodecIo.h"
#include "codecs/ImageSource.h"
#include "codecs/Sources.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace anulex::codecs {

namespace {

    // The most memory that libjpeg may take for one image (a progressive image keeps all its
    // coefficients).
    constexpr long MaxJpegMemory = 256L << 20;
    constexpr size_t InputChunk = 64 * 1024;

    struct TErrors {
        jpeg_error_mgr Manager;
        std::jmp_buf Jump;
        TErrorTrap* Trap;
        bool OutOfMemory;
    };

    // libjpeg's errors jump back to the setjmp of the running call into it; those calls hold no
    // C++ objects of their own, so the jump skips no destructor.
    void OnErrorExit(j_common_ptr Info)
    {
        auto* e = reinterpret_cast<TErrors*>(Info->err);
        char text[JMSG_LENGTH_MAX] = "";
        (*Info->err->format_message)(Info, text);
        if (Info->err->msg_code == JERR_OUT_OF_MEMORY
            || Info->err->msg_code == JERR_NO_BACKING_STORE)
            e->OutOfMemory = true;
        e->Trap->Error(text);
        std::longjmp(e->Jump, 1);
    }

    void OnMessage(j_common_ptr Info, int Level)
    {
        if (Level >= 0)
            return; // trace messages
        auto* e = reinterpret_cast<TErrors*>(Info->err);
        char text[JMSG_LENGTH_MAX] = "";
        (*Info->err->format_message)(Info, text);
        e->Trap->Warning(text);
    }

    struct TInput {
        jpeg_source_mgr Manager;
        TCodecFile* File;
        TErrorTrap* Trap;
        int64_t Position;
        JOCTET Buffer[InputChunk];
    };

    void InitSource(j_decompress_ptr) { }
    void TermSource(j_decompress_ptr) { }

    boolean FillInput(j_decompress_ptr Info)
    {
        auto* in = reinterpret_cast<TInput*>(Info->src);
        const int64_t n = in->File->ReadAt(in->Position, in->Buffer, InputChunk, *in->Trap);
        if (n <= 0) {
            // The data ends before the image does: that is the file's fault, not a warning.
            if (n == 0)
                in->Trap->ReadEnded();
            ERREXIT(Info, JERR_INPUT_EOF);
        }
        in->Position += n;
        in->Manager.next_input_byte = in->Buffer;
        in->Manager.bytes_in_buffer = size_t(n);
        return TRUE;
    }

    void SkipInput(j_decompress_ptr Info, long Count)
    {
        auto* in = reinterpret_cast<TInput*>(Info->src);
        if (Count <= 0)
            return;
        if (size_t(Count) <= in->Manager.bytes_in_buffer) {
            in->Manager.next_input_byte += Count;
            in->Manager.bytes_in_buffer -= size_t(Count);
            return;
        }
        in->Position += Count - long(in->Manager.bytes_in_buffer);
        in->Manager.bytes_in_buffer = 0;
        FillInput(Info);
    }

    class TJpegSource final : public TImageSource {
    public:
        explicit TJpegSource(const std::string& Name)
            : File_(Name, TByteFile::TMode::Read)
        {
            Trap_.SetWarnings(&Warnings_);
            Errors_.Trap = &Trap_;
            Input_ = std::make_unique<TInput>();
            Input_->File = &File_;
            Input_->Trap = &Trap_;
        }
        ~TJpegSource() override
        {
            if (Created_)
                jpeg_destroy_decompress(&Jpeg_);
        }

        std::string Start();

        void ReadRegion(int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out,
            size_t Stride) override;
        // The rows are decoded into the held buffer as libjpeg crops them, with no copy.
        const uint8_t* const* HoldRegion(
            int32_t Y0, int32_t Rows, int32_t X0, int32_t Width) override;

        std::unique_ptr<TImageSource> Twin() override
        {
            auto twin = std::make_unique<TJpegSource>(File_.Name());
            if (!twin->Start().empty() || twin->Info_.Width != Info_.Width
                || twin->Info_.Height != Info_.Height || twin->Info_.Channels != Info_.Channels)
                RaiseFault(msg::ImageDamaged(msg::FileChangedWords));
            return twin;
        }

    private:
        [[noreturn]] void Fail()
        {
            Active_ = false;
            if (Errors_.OutOfMemory)
                RaiseFault(msg::OutOfMemory);
            Trap_.Raise(msg::UnsupportedNoImage);
        }
        bool Create();
        bool ReadHeader();
        // Starts the decode with columns From to To - 1 at least.
        bool Begin(int32_t From, int32_t To);
        bool Skip(int32_t Rows);
        bool ReadRow(JSAMPROW Row);
        // Brings the decode to row Y0 with columns X0 to X0 + Width - 1 in its crop.
        void Reach(int32_t Y0, int32_t X0, int32_t Width);

        TCodecFile File_;
        TErrorTrap Trap_;
        TErrors Errors_ {};
        std::unique_ptr<TInput> Input_;
        jpeg_decompress_struct Jpeg_ {};
        bool Created_ = false;
        bool Active_ = false;
        int32_t CropX_ = 0, CropWidth_ = 0;
        std::vector<uint8_t> Row_;
    };

    bool TJpegSource::Create()
    {
        if (setjmp(Errors_.Jump))
            return false;
        jpeg_create_decompress(&Jpeg_);
        Created_ = true;
        Jpeg_.mem->max_memory_to_use = MaxJpegMemory;
        Jpeg_.src = &Input_->Manager;
        return true;
    }

    bool TJpegSource::ReadHeader()
    {
        if (setjmp(Errors_.Jump))
            return false;
        if (Active_ || Jpeg_.global_state != 200) // DSTATE_START
            jpeg_abort_decompress(&Jpeg_);
        Active_ = false;
        Input_->Position = 0;
        Input_->Manager.bytes_in_buffer = 0;
        Input_->Manager.next_input_byte = nullptr;
        jpeg_read_header(&Jpeg_, TRUE);
        return true;
    }

    bool TJpegSource::Begin(int32_t From, int32_t To)
    {
        if (setjmp(Errors_.Jump))
            return false;
        Jpeg_.out_color_space = Info_.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // Block smoothing (for a progressive image whose coefficients are incomplete) reaches two
        // blocks beyond a crop, so a cropped band would differ from the whole image's.
        Jpeg_.do_block_smoothing = FALSE;
        jpeg_start_decompress(&Jpeg_);
        const int32_t margin = Jpeg_.max_h_samp_factor * DCTSIZE;
        const int32_t from = std::max<int32_t>(0, From - margin);
        const int32_t to = int32_t(std::min<int64_t>(Info_.Width, int64_t(To) + margin));
        JDIMENSION x = JDIMENSION(from), width = JDIMENSION(to - from);
        if (from > 0 || to < Info_.Width)
            jpeg_crop_scanline(&Jpeg_, &x, &width);
        CropX_ = int32_t(x);
        CropWidth_ = int32_t(width);
        Active_ = true;
        return true;
    }

    bool TJpegSource::Skip(int32_t Rows)
    {
        if (setjmp(Errors_.Jump))
            return false;
        JDIMENSION left = JDIMENSION(Rows);
        while (left > 0) {
            const JDIMENSION done = jpeg_skip_scanlines(&Jpeg_, left);
            if (done == 0)
                ERREXIT(&Jpeg_, JERR_INPUT_EOF);
            left -= std::min(left, done);
        }
        return true;
    }

    bool TJpegSource::ReadRow(JSAMPROW Row)
    {
        if (setjmp(Errors_.Jump))
            return false;
        if (jpeg_read_scanlines(&Jpeg_, &Row, 1) != 1)
            ERREXIT(&Jpeg_, JERR_INPUT_EOF);
        return true;
    }

    std::string TJpegSource::Start()
    {
        Trap_.Clear();
        Errors_.OutOfMemory = false;
        jpeg_std_error(&Errors_.Manager);
        Errors_.Manager.error_exit = OnErrorExit;
        Errors_.Manager.emit_message = OnMessage;
        Jpeg_.err = &Errors_.Manager;
        Input_->Manager.init_source = InitSource;
        Input_->Manager.fill_input_buffer = FillInput;
        Input_->Manager.skip_input_data = SkipInput;
        Input_->Manager.resync_to_restart = jpeg_resync_to_restart;
        Input_->Manager.term_source = TermSource;
        if (!Created_ && !Create())
            Fail();
        if (!ReadHeader())
            Fail();
        Info_.Format = TFileFormat::Jpeg;
        Info_.Width = int32_t(std::min<JDIMENSION>(Jpeg_.image_width, INT32_MAX));
        Info_.Height = int32_t(std::min<JDIMENSION>(Jpeg_.image_height, INT32_MAX));
        Info_.Bits = 8;
        Info_.BlockWidth = Info_.Width;
        Info_.BlockHeight = Jpeg_.max_v_samp_factor * DCTSIZE;
        Info_.RandomAccess = false;
        Info_.StoredSamples = Jpeg_.num_components;
        Info_.StoredBits = Jpeg_.data_precision;
        Info_.Compression = std::string(msg::DecodedJpeg);
        Info_.Interlaced = jpeg_has_multiple_scans(&Jpeg_) != 0;
        // The entropy decoding of a photo of quality 90 is about 0.4 of its decode; a
        // progressive image keeps all its coefficients for each decode.
        Info_.SkipCost = Info_.Interlaced ? 1 : 0.4;
        switch (Jpeg_.jpeg_color_space) {
        case JCS_GRAYSCALE:
            Info_.Channels = 1;
            Info_.Colour = msg::DecodedGrey;
            break;
        case JCS_YCbCr:
            Info_.Channels = 3;
            Info_.Colour = msg::DecodedYcbcr;
            break;
        case JCS_RGB:
            Info_.Channels = 3;
            Info_.Colour = msg::DecodedRgb;
            break;
        default:
            return msg::DecoderUnsupported(msg::UnsupportedJpegColour);
        }
        return {};
    }

    void TJpegSource::Reach(int32_t Y0, int32_t X0, int32_t Width)
    {
        Trap_.Clear();
        const bool covered = Active_ && int32_t(Jpeg_.output_scanline) <= Y0 && X0 >= CropX_
            && int64_t(X0) + Width <= int64_t(CropX_) + CropWidth_;
        if (!covered) {
            if (!ReadHeader() || !Begin(X0, X0 + Width))
                Fail();
        }
        if (int32_t(Jpeg_.output_scanline) < Y0 && !Skip(Y0 - int32_t(Jpeg_.output_scanline)))
            Fail();
    }

    const uint8_t* const* TJpegSource::HoldRegion(
        int32_t Y0, int32_t Rows, int32_t X0, int32_t Width)
    {
        Reach(Y0, X0, Width);
        const size_t bpp = size_t(Info_.Channels);
        const size_t rowBytes = size_t(Jpeg_.output_width) * bpp;
        HeldBytes_.resize(rowBytes * size_t(Rows));
        HeldRows_.resize(size_t(Rows));
        for (int32_t y = 0; y < Rows; ++y) {
            uint8_t* row = HeldBytes_.data() + size_t(y) * rowBytes;
            if (!ReadRow(row))
                Fail();
            HeldRows_[size_t(y)] = row + size_t(X0 - CropX_) * bpp;
        }
        if (Trap_.HasError())
            Fail();
        return HeldRows_.data();
    }

    void TJpegSource::ReadRegion(
        int32_t Y0, int32_t Rows, int32_t X0, int32_t Width, uint8_t* Out, size_t Stride)
    {
        Reach(Y0, X0, Width);
        const size_t bpp = size_t(Info_.Channels);
        Row_.resize(size_t(Jpeg_.output_width) * bpp);
        for (int32_t y = 0; y < Rows; ++y) {
            if (!ReadRow(Row_.data()))
                Fail();
            std::memcpy(Out + size_t(y) * Stride, Row_.data() + size_t(X0 - CropX_) * bpp,
                size_t(Width) * bpp);
        }
        if (Trap_.HasError())
            Fail();
    }

} // namespace

TOpened OpenJpeg(const std::string& Name)
{
    auto source = std::make_unique<TJpegSource>(Name);
    TOpened opened;
    opened.Refusal = source->Start();
    if (opened.Refusal.empty())
        opened.Source = std::move(source);
    return opened;
}

} // namespace anulex::codecs

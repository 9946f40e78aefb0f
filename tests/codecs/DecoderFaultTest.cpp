// Files that the decoders must refuse or fault on, each with its exact text, and without a word
// of the libraries reaching stderr.
#include "codecs/CodecTestFiles.h"
#include "codecs/ImageSource.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace anulex::test {
namespace {

    // One row of the table below. A refusal is returned by the open, while a fault interrupts the
    // open or the read; each row expects one of the two and leaves the other empty.
    struct Case {
        const char* Name;
        // Makes "in" (or leaves it missing) in the test's folder.
        std::function<void()> Make;
        // Counted from 0, while the refusal's text counts from 1: page 1 of a single-page file
        // gives DecoderNoPage(2, 1).
        int Page;
        std::string Refusal; // the open's refusal, or ""
        std::string Fault; // the fault of the open or of the whole read, or ""
    };

    // GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // Case.
    void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

    // Overwrites Count bytes at Offset from the end (negative) or the start of "in".
    void Spoil(long Offset, size_t Count, uint8_t Value)
    {
        TBytes bytes = ReadBytes("in");
        // For a file of 100 bytes, -4 gives 96. The caller must keep the whole range of Count
        // bytes inside the file.
        const size_t at = Offset < 0 ? bytes.size() - size_t(-Offset) : size_t(Offset);
        for (size_t i = 0; i < Count; ++i)
            bytes[at + i] = Value;
        WriteBytes("in", bytes);
    }

    // Keep must not exceed the file's size, since resize would then append zero bytes instead of
    // cutting.
    void Cut(size_t Keep)
    {
        TBytes bytes = ReadBytes("in");
        bytes.resize(Keep);
        WriteBytes("in", bytes);
    }

    // Sends stderr to a file for the scope's life.
    class TStderrToFile {
    public:
        explicit TStderrToFile(const std::string& Name)
        {
            // Text still buffered belongs to the old stderr, so it is flushed before the switch.
            // Descriptor 2 itself is replaced, which also catches libraries that write to it from
            // C.
            std::fflush(stderr);
            Saved_ = ::dup(2);
            const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ~TStderrToFile()
        {
            // Flushed while descriptor 2 is still the file, so that late output is caught there
            // and not on the restored stderr.
            std::fflush(stderr);
            ::dup2(Saved_, 2);
            ::close(Saved_);
        }

    private:
        // A duplicate of the original stderr, owned by this object and closed once it has been put
        // back.
        int Saved_;
    };

    class DecoderFault : public ::testing::TestWithParam<Case> { };

    TEST_P(DecoderFault, GivesItsTextAndPrintsNothing)
    {
        const Case& c = GetParam();
        TTempDir dir;
        WriteSourceFiles(MakeSources());
        c.Make();
        // A failed assertion in WriteSourceFiles or RunTool returns only from that function, so
        // the test has to stop here itself.
        if (HasFatalFailure())
            return;
        std::string refusal;
        std::string fault;
        {
            // The inner scope ends the redirection before stderr.txt is read. The two strings are
            // declared outside it to outlive it.
            TStderrToFile quiet("stderr.txt");
            fault = FaultOf([&] {
                codecs::TOpened opened = codecs::OpenImageSource("in", c.Page);
                refusal = opened.Refusal;
                if (opened.Source)
                    ReadWhole(*opened.Source);
            });
        }
        EXPECT_EQ(refusal, c.Refusal);
        EXPECT_EQ(fault, c.Fault);
        EXPECT_EQ(ReadText("stderr.txt"), "");
    }

    // Words is the decoding library's own message, so these cases also depend on its exact
    // wording.
    std::string Damaged(const char* Words) { return msg::ImageDamaged(Words); }

    const Case Cases[] = {
        { "Missing", [] {}, 0, "", std::string(msg::FileNotFound) },
        { "Folder", [] { std::filesystem::create_directory("in"); }, 0, "",
            std::string(msg::FileAccessDenied) },
        { "Empty", [] { WriteText("in", ""); }, 0, std::string(msg::DecoderNotAnImage), "" },
        { "Text", [] { WriteText("in", "P3\n1 1\n255\n0 0 0\n"); }, 0,
            std::string(msg::DecoderNotAnImage), "" },
        { "TiffHeaderOnly", [] { WriteText("in", std::string("II*\0", 4)); }, 0, "",
            std::string(msg::ReadBeyondEnd) },
        { "TiffNoPage2", [] { RunTool("cp rgb.tif in"); }, 1, msg::DecoderNoPage(2, 1), "" },
        { "PngNoPage2", [] { RunTool("convert rgb.ppm png:in"); }, 1, msg::DecoderNoPage(2, 1),
            "" },
        // Pillow writes the directory before the strips, so a cut file loses pixels only.
        { "TiffCutInStrips",
            [] {
                // Pillow picks the format from the extension, so the file is saved as in.tif and
                // renamed afterwards.
                RunTool("python3 tools.py pil rgb in.tif && mv in.tif in");
                Cut(ReadBytes("in").size() - 500);
            },
            0, "", std::string(msg::ReadBeyondEnd) },
        { "TiffLzwSpoilt",
            [] {
                RunTool("python3 tools.py pil rgb in.tif compression=tiff_lzw && mv in.tif in");
                // Bytes of 0xFF form LZW codes of all ones, the highest of their width, which the
                // table has not reached at that point.
                Spoil(400, 64, 0xFF);
            },
            0, "", Damaged("Using code not yet in table") },
        { "TiffFloat", [] { RunTool("python3 tools.py tf float in.tif && mv in.tif in"); }, 0,
            msg::DecoderUnsupported(msg::UnsupportedSampleFormat), "" },
        { "Tiff32Bits", [] { RunTool("python3 tools.py tf uint32 in.tif && mv in.tif in"); }, 0,
            msg::DecoderUnsupported(msg::UnsupportedBits(32)), "" },
        { "PngCut",
            [] {
                RunTool("convert rgb.ppm png:in");
                Cut(ReadBytes("in").size() / 2);
            },
            0, "", std::string(msg::ReadBeyondEnd) },
        { "PngDataSpoilt",
            [] {
                RunTool("convert rgb.ppm png:in");
                Spoil(long(ReadBytes("in").size() / 2), 4, 0x55);
            },
            0, "", Damaged("IDAT: incorrect data check") },
        { "PngHeaderSpoilt",
            [] {
                RunTool("convert rgb.ppm png:in");
                // The signature takes 8 bytes and the chunk's length and type 4 each, so offset 16
                // is the width in IHDR. Zeroing it breaks the chunk's checksum.
                Spoil(16, 4, 0);
            },
            0, "", Damaged("IHDR: CRC error") },
        { "JpegCut",
            [] {
                RunTool("convert rgb.ppm jpg:in");
                Cut(ReadBytes("in").size() / 2);
            },
            0, "", std::string(msg::ReadBeyondEnd) },
        { "JpegNoFrame",
            [] {
                // Just the start and end markers of a JPEG, with no frame between them.
                WriteBytes("in", { 0xFF, 0xD8, 0xFF, 0xD9 });
            },
            0, "", Damaged("JPEG datastream contains no image") },
        { "JpegCmyk", [] { RunTool("convert rgb.ppm -colorspace CMYK jpg:in"); }, 0,
            msg::DecoderUnsupported(msg::UnsupportedJpegColour), "" },
    };

    // The names become part of the test names, so they must be unique and free of spaces and
    // punctuation.
    INSTANTIATE_TEST_SUITE_P(Files, DecoderFault, ::testing::ValuesIn(Cases),
        [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.Name); });

} // namespace
} // namespace anulex::test

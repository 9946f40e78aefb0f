// The image-file objects themselves: construction and its faults, whole file names, the fresh
// strip-buffer table, and the operations that a PPM file leaves empty.
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Messages.h"
#include "support/FaultText.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace anulex::test {
namespace {

    // Takes the base class, so that one check serves both formats, readers and writers. Zero in
    // every field means that no header has been taken in and that none of the three buffer entries
    // is in use.
    void ExpectFresh(const TImageFile& f)
    {
        EXPECT_EQ(f.Width, 0);
        EXPECT_EQ(f.Height, 0);
        EXPECT_EQ(f.StripCount, 0);
        EXPECT_EQ(f.RowsPerStrip, 0);
        EXPECT_EQ(f.StripOffsets, 0);
        EXPECT_EQ(f.StripByteCounts, 0);
        EXPECT_EQ(f.XResolution, 0);
        EXPECT_EQ(f.YResolution, 0);
        EXPECT_EQ(f.Kind, 0);
        for (size_t e = 0; e < 3; ++e) {
            SCOPED_TRACE(e);
            EXPECT_FALSE(f.StripBuf[e]);
            EXPECT_EQ(f.BufSize[e], 0);
            EXPECT_EQ(f.BufStrip[e], 0);
            EXPECT_EQ(f.BufBytes[e], 0);
        }
    }

    TEST(ImageFile, FreshObjectsHoldOnlyTheirName)
    {
        TTempDir dir;
        // Shorter than the eight bytes of a TIFF header: the constructor has to open the file
        // without parsing it.
        WriteText("in.tif", "II*\0");
        auto reader = std::make_unique<TTiffFile>("in.tif", false);
        EXPECT_EQ(reader->FileName, "in.tif");
        EXPECT_TRUE(reader->DataFile.IsOpen());
        ExpectFresh(*reader);
        EXPECT_EQ(reader->EntryPos, 0);
        EXPECT_EQ(reader->DataPos, 0);
        EXPECT_FALSE(reader->SingleStrip);
        auto writer = std::make_unique<TPpmFile>("out.ppm", true);
        ExpectFresh(*writer);
    }

    // Strip 0 is the delicate case: it equals the BufStrip of the unused entries, and the answer
    // must still be a null buffer with no bytes.
    TEST(ImageFile, FindStripOnAFreshObjectFindsNothing)
    {
        TTempDir dir;
        auto file = std::make_unique<TTiffFile>("out.tif", true);
        for (int16_t strip : std::initializer_list<int16_t> { 1, 0, 2, -1 }) {
            SCOPED_TRACE(strip);
            // Both outputs start with values that cannot pass, so FindStrip has to set them even
            // when it finds nothing. The pointer is only compared, never followed.
            TStripBuffer* buffer = reinterpret_cast<TStripBuffer*>(&strip);
            int16_t bytes = 99;
            file->FindStrip(strip, buffer, bytes);
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(bytes, 0);
        }
    }

    // Entries 1 and 2 both claim strip 7, and their byte counts 3 and 4 tell which one answered.
    // The search has to pass the empty entry 0 and stop at the first match.
    TEST(ImageFile, FindStripSearchesTheEntriesInOrder)
    {
        TTempDir dir;
        auto file = std::make_unique<TTiffFile>("out.tif", true);
        file->StripBuf[1].reset(new TStripBuffer[4]);
        file->BufStrip[1] = 7;
        file->BufBytes[1] = 3;
        file->StripBuf[2].reset(new TStripBuffer[4]);
        file->BufStrip[2] = 7;
        file->BufBytes[2] = 4;
        TStripBuffer* buffer;
        int16_t bytes;
        file->FindStrip(7, buffer, bytes);
        EXPECT_EQ(buffer, file->StripBuf[1].get());
        EXPECT_EQ(bytes, 3);
    }

    TEST(ImageFile, ReaderOfAMissingFileIsFileNotFound)
    {
        TTempDir dir;
        std::unique_ptr<TImageFile> file;
        EXPECT_EQ(FaultOf([&] { file = std::make_unique<TTiffFile>("missing.tif", false); }),
            msg::FileNotFound);
        // The constructor throws before the assignment, so the pointer stays null; the attempt to
        // read must not create the file either.
        EXPECT_FALSE(file);
        EXPECT_FALSE(FileExists("missing.tif"));
    }

    // On Linux a folder can be opened for reading, so the reader's fault cannot rest on a failed
    // open alone. Opening it for writing is refused by the system.
    TEST(ImageFile, ReaderOfAFolderIsFileAccessDenied)
    {
        TTempDir dir;
        std::filesystem::create_directory("folder.tif");
        EXPECT_EQ(FaultOf([] { TTiffFile("folder.tif", false); }), msg::FileAccessDenied);
        EXPECT_EQ(FaultOf([] { TPpmFile("folder.tif", true); }), msg::FileAccessDenied);
    }

    // The old content is gone once the constructor returns, before any header or strip is written.
    // The second size check shows that closing an unused writer adds nothing.
    TEST(ImageFile, WriterEmptiesAnExistingFileAtOnce)
    {
        TTempDir dir;
        for (bool tiff : { true, false }) {
            SCOPED_TRACE(tiff);
            WriteText("out", "something that was there");
            std::unique_ptr<TImageFile> file;
            if (tiff)
                file = std::make_unique<TTiffFile>("out", true);
            else
                file = std::make_unique<TPpmFile>("out", true);
            EXPECT_EQ(std::filesystem::file_size("out"), 0u);
            file.reset();
            EXPECT_EQ(std::filesystem::file_size("out"), 0u);
        }
    }

    TEST(ImageFile, LongNamesAreUsedWhole)
    {
        TTempDir dir;
        // A name of 150 characters whose first 79 name another file.
        const std::string name = dir.File(std::string(150 - dir.Path().string().size() - 1, 'n'));
        ASSERT_EQ(name.size(), 150u);
        const std::string cut = name.substr(0, 79);
        // The temporary folder's path must fit within the 79 characters, or the cut name would
        // point outside that folder.
        ASSERT_EQ(cut.substr(0, dir.Path().string().size()), dir.Path().string());
        // Both files exist, so a shortened name would open without a fault; only the content shows
        // which file was used.
        WriteText(cut, "the cut name");
        WriteText(name, "the whole name");

        auto reader = std::make_unique<TTiffFile>(name, false);
        EXPECT_EQ(reader->FileName, name);
        char text[14];
        reader->DataFile.Read(text, 14);
        EXPECT_EQ(std::string(text, 14), "the whole name");
        // The reader is closed before a writer empties the file of the same name.
        reader.reset();

        auto tiff = std::make_unique<TTiffFile>(name, true);
        auto ppm = std::make_unique<TPpmFile>(name + ".ppm", true);
        EXPECT_EQ(ppm->FileName, name + ".ppm");
        EXPECT_EQ(std::filesystem::file_size(name), 0u);
        EXPECT_TRUE(FileExists(name + ".ppm"));
        // Either writer, had it cut its name to 79 characters, would have emptied this file.
        EXPECT_EQ(ReadText(cut), "the cut name");
    }

    TEST(ImageFile, NamesTheSystemRefuses)
    {
        TTempDir dir;
        // The name is longer than the 255 bytes that Linux file systems commonly allow for one
        // part of a path.
        EXPECT_EQ(FaultOf([] { TTiffFile(std::string(300, 'x'), true); }), msg::InvalidFilename);
        // The explicit length keeps the zero byte in the name. Passed on as a C string it would
        // end there, and a file named a would be created instead.
        EXPECT_EQ(FaultOf([] { TTiffFile(std::string("a\0b", 3), true); }), msg::InvalidFilename);
        EXPECT_EQ(FaultOf([] { TTiffFile("no-such-folder/out.tif", true); }), msg::FileNotFound);
    }

    // The content is a complete 2 x 2 image with 12 sample bytes, so the zeros returned do not
    // come from bad input. ReadHeader returns 0 and still leaves Width at 0 and the file position
    // at the start.
    TEST(PpmFile, ReadingAndPixelOperationsTouchNothing)
    {
        TTempDir dir;
        const std::string content = "P6\r2 2\r255\rabcdefghijkl";
        WriteText("in.ppm", content);
        auto file = std::make_unique<TPpmFile>("in.ppm", false);
        // An address to recognise, not a strip: ReadStrip must leave both the pointer and the size
        // of 77 as they are.
        const TStripBuffer* buffer = reinterpret_cast<const TStripBuffer*>(&content);
        int16_t size = 77;
        uint8_t r = 1, g = 2, b = 3;
        EXPECT_EQ(file->ReadHeader(), 0);
        EXPECT_EQ(file->ReadStrip(1, buffer, size), 0);
        EXPECT_EQ(buffer, reinterpret_cast<const TStripBuffer*>(&content));
        EXPECT_EQ(size, 77);
        EXPECT_EQ(file->GetPixel(1, 1, r, g, b), 0);
        EXPECT_EQ(file->PutPixel(1, 1, 9, 9, 9), 0);
        file->Flush();
        EXPECT_EQ(r, 1);
        EXPECT_EQ(g, 2);
        EXPECT_EQ(b, 3);
        ExpectFresh(*file);
        EXPECT_EQ(file->DataFile.Position(), 0);
        // Closing comes before the comparison, so that anything PutPixel or Flush had left to
        // write would show in the file.
        file.reset();
        EXPECT_EQ(ReadText("in.ppm"), content);
    }

    TEST(ImageKind, StoresOnlyCodesZeroToSix)
    {
        for (int code = 0; code <= 6; ++code)
            EXPECT_EQ(static_cast<int>(ToImageKind(code)), code);
        EXPECT_EQ(FaultOf([] { ToImageKind(7); }), msg::RangeCheckError);
        EXPECT_EQ(FaultOf([] { ToImageKind(-1); }), msg::RangeCheckError);
        // Cut to one byte, 259 would become 3, a valid code; the range has to be checked on the
        // whole number.
        EXPECT_EQ(FaultOf([] { ToImageKind(256 + 3); }), msg::RangeCheckError);
    }

} // namespace
} // namespace anulex::test

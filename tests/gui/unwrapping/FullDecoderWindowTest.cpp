// The image window on files that only the full decoders read: the caption that says so, the
// reduced picture of the classic display from their pixels, the zoomed views' pixels, and the
// saves that follow anulex-cli's rule (the classic save for every job it does whole).
#include "UnwrapWindows.h"
#include "codecs/ImageSource.h"
#include "core/runtime/Messages.h"
#include "gui/unwrapping/SourcePixels.h"
#include "platform/ImageControl.h"
#include "platform/SpinEdit.h"
#include "platform/Text.h"

#include <QPushButton>
#include <string>

using namespace anulex;
using namespace anulex::test;

namespace {

class FullDecoderWindow : public TUnwrapWindowsTest {
protected:
    void SetUp() override
    {
        TUnwrapWindowsTest::SetUp();
        Python = SystemPython();
        Plain = WriteRgb("plain.tif", 300, 200, PositionColour);
    }
    // A copy of the plain file written by a tool; empty (and the test skipped) without it.
    std::string Copy(const std::string& kind)
    {
        const std::string out = Dir->File("copy." + kind);
        std::string command;
        if (kind == "lzw.tif" || kind == "tiled.tif") {
            if (FindTool("tiffcp").empty())
                return {};
            command = "tiffcp " + std::string(kind == "lzw.tif" ? "-c lzw " : "-t -w 64 -l 64 ")
                + Plain + " " + out;
        } else if (kind == "16.tif") {
            if (FindTool("convert").empty())
                return {};
            command = "convert " + Plain + " -depth 16 " + out;
        } else {
            if (Python.empty())
                return {};
            command = Python + " -c \"from PIL import Image; Image.open('" + Plain + "').save('"
                + out + "', quality=90)\"";
        }
        EXPECT_EQ(RunCommand(command), 0) << command;
        return out;
    }
    // The picture of a window, and its status texts, after Stretch.
    QImage Picture(TForm2* window) const { return window->Image1->Picture(); }

    std::string Python, Plain;
};

struct CopyCase {
    const char* Name;
    const char* Kind;
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.Name; }

class StretchOfACopy : public FullDecoderWindow, public ::testing::WithParamInterface<CopyCase> { };

// A lossless copy shows the classic file's picture, with the same status texts, and its caption
// says that the full decoder read it.
TEST_P(StretchOfACopy, ShowsTheClassicPictureUnderACaptionThatNamesTheFullDecoder)
{
    TForm2* classic = Stretch(Plain);
    const QImage want = Picture(classic);
    const std::vector<std::string> wantStatus = Status;
    EXPECT_EQ(classic->windowTitle().toStdString(),
        msg::ImageCaption(Plain, 300, 200, classic->Reduction));
    classic->close();

    const std::string copy = Copy(GetParam().Kind);
    if (copy.empty())
        GTEST_SKIP() << "the tool that writes this copy is missing";
    Status.clear();
    TForm2* window = Stretch(copy);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Decoded);
    EXPECT_EQ(window->windowTitle().toStdString(),
        msg::ImageCaption(copy, 300, 200, window->Reduction)
            + std::string(msg::FullDecoderCaption));
    EXPECT_EQ(window->SpinX->MaxValue(), 300);
    EXPECT_EQ(window->SpinY->MaxValue(), 200);
    EXPECT_EQ(Picture(window), want);
    EXPECT_EQ(Status, wantStatus);

    // The zoomed views read the same pixels as for the classic file.
    TSourcePixels classicPixels(Plain);
    TSourcePixels decodedPixels(codecs::OpenImageSource(copy).Source);
    ASSERT_TRUE(decodedPixels.Usable());
    for (int y = 0; y <= 201; y += 7)
        for (int x = 0; x <= 301; x += 3)
            ASSERT_EQ(decodedPixels.Pixel(x, y), classicPixels.Pixel(x, y)) << x << "," << y;
}

const CopyCase CopyCases[] = {
    { "Png", "png" },
    { "Lzw", "lzw.tif" },
    { "Tiled", "tiled.tif" },
    { "SixteenBits", "16.tif" },
};
INSTANTIATE_TEST_SUITE_P(Copies, StretchOfACopy, ::testing::ValuesIn(CopyCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(FullDecoderWindow, AJpegShowsEveryReductionsPixelAsTheDecoderGivesIt)
{
    // Large enough to be reduced, so that the picture skips pixels.
    Plain = WriteRgb("big.tif", 1500, 1000, PatternRgb);
    const std::string jpeg = Copy("jpg");
    if (jpeg.empty())
        GTEST_SKIP() << "no system python with Pillow";
    TForm2* window = Stretch(jpeg);
    const int R = window->Reduction;
    ASSERT_GT(R, 1);
    EXPECT_EQ(window->windowTitle().toStdString(),
        msg::ImageCaption(jpeg, 1500, 1000, R) + std::string(msg::FullDecoderCaption));
    const QImage picture = Picture(window);
    ASSERT_EQ(picture.size(), QSize(1500 / R, 1000 / R));
    auto source = codecs::OpenImageSource(jpeg).Source;
    ASSERT_NE(source, nullptr);
    std::vector<uint8_t> row(1500 * 3);
    // The picture's pixel (i, j) is the source's (R i, R j), both from 1 (column and row 0 of the
    // picture are the black edge that the view leaves off).
    for (int j = 1; j < picture.height(); ++j) {
        source->ReadRows(R * j - 1, 1, 0, 1500, row.data(), row.size());
        for (int i = 1; i < picture.width(); ++i) {
            const uint8_t* p = row.data() + size_t(R * i - 1) * 3;
            ASSERT_EQ(picture.pixel(i, j), qRgb(p[0], p[1], p[2])) << i << "," << j;
        }
    }
}

// The save from the sample and from an LZW copy of it: the same bytes; the copy's goes through
// the full path, the sample's through the classic save.
TEST_F(FullDecoderWindow, TheSaveOfAnLzwCopyOfTheSampleIsTheSamplesSaveByteForByte)
{
    if (FindTool("tiffcp").empty())
        GTEST_SKIP() << "no tiffcp";
    const std::string sample = std::string(ANULEX_SOURCE_DIR) + "/samples/ring-rgb.tif";
    const std::string lzw = Dir->File("ring-lzw.tif");
    ASSERT_EQ(RunCommand("tiffcp -c lzw " + sample + " " + lzw), 0);
    std::vector<TBytes> saved;
    for (const std::string& source : { sample, lzw }) {
        TForm2* window = Stretch(source);
        window->SetRing({ 150, 170, 40, 130 });
        const std::string out = Dir->File("strip" + std::to_string(saved.size()) + ".tif");
        Boxes->ThenForm([](QDialog&) {}, true)
            .Then(TModalAnswer::Accepted, QString::fromStdString(out));
        Status.clear();
        window->SaveButton->click();
        EXPECT_EQ(Status.back(), msg::Done);
        saved.push_back(ReadBytes(out));
        window->close();
    }
    ASSERT_FALSE(saved[0].empty());
    EXPECT_EQ(FirstDifference(saved[0], saved[1]), -1);
}

TEST_F(FullDecoderWindow, ASaveUnderAPngNameWritesAPngOfTheStripsPixels)
{
    TForm2* window = Stretch(Plain);
    window->SetRing({ 150, 100, 30, 90 });
    const std::string tif = Dir->File("strip.tif");
    const std::string png = Dir->File("strip.png");
    for (const std::string& out : { tif, png }) {
        Boxes->ThenForm([](QDialog&) {}, true)
            .Then(TModalAnswer::Accepted, QString::fromStdString(out));
        window->SaveButton->click();
    }
    const TBytes bytes = ReadBytes(png);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 8),
        (TBytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' }));
    auto fromTif = codecs::OpenImageSource(tif).Source;
    auto fromPng = codecs::OpenImageSource(png).Source;
    ASSERT_NE(fromTif, nullptr);
    ASSERT_NE(fromPng, nullptr);
    ASSERT_EQ(fromPng->Info().Width, fromTif->Info().Width);
    ASSERT_EQ(fromPng->Info().Height, fromTif->Info().Height);
    ASSERT_EQ(fromPng->Info().Channels, 3);
    const size_t size = size_t(fromTif->Info().Width) * size_t(fromTif->Info().Height) * 3;
    TBytes a(size), b(size);
    fromTif->ReadRows(0, fromTif->Info().Height, 0, fromTif->Info().Width, a.data(),
        size_t(fromTif->Info().Width) * 3);
    fromPng->ReadRows(0, fromPng->Info().Height, 0, fromPng->Info().Width, b.data(),
        size_t(fromPng->Info().Width) * 3);
    EXPECT_EQ(FirstDifference(a, b), -1);
}

} // namespace

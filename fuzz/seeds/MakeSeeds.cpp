// Writes seed files for the fuzz targets into the folder given as the argument: valid files in the
// layouts the reader knows, made with the tests' TIFF builder, files written by our own TIFF
// writer, and one malformed file for each refusal and fault the reader has. fuzz/make-corpus
// builds and runs it.
#include "core/imagefiles/Imgfiles.h"
#include "support/TiffBuilder.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace anulex;
using namespace anulex::test;

namespace {

// Set once by main before the first Put or Written call; both join it to the file name with a
// slash.
std::string Folder;

void Put(const std::string& name, const TBytes& bytes) { WriteBytes(Folder + "/" + name, bytes); }

// Makes a seed through TTiffFile opened for writing, one pixel at a time. Samples wrap at 256, so
// x = 37 stores 259 as 3. Both sizes must stay below 32767, or the int16_t counters could never
// pass them and the loops would not end.
void Written(const std::string& name, TImageKind kind, int16_t width, int16_t height)
{
    std::string path = Folder + "/" + name;
    auto out = std::make_unique<TTiffFile>(path, true);
    out->XResolution = 100;
    out->YResolution = 100;
    // Takes height before width, the reverse of Written's own parameters.
    out->WriteHeader(kind, height, width);
    for (int16_t y = 1; y <= height; ++y) {
        for (int16_t x = 1; x <= width; ++x)
            out->PutPixel(x, y, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                static_cast<uint8_t>(x + y));
        // The second test flushes a last strip that is not full: 7 rows at 3 per strip flush after
        // rows 3, 6 and 7.
        if (y % out->RowsPerStrip == 0 || y == height)
            out->Flush();
    }
    out->DataFile.Close();
}

TBytes Rgb(int w, int h, TImageOptions o = {}) { return MakeRgbTiff(w, h, PatternRgb, o); }
TBytes Grey(int w, int h, TImageOptions o = {}) { return MakeGreyTiff(w, h, PatternGrey, o); }

// Builds a valid image, then lets change edit the builder before Build makes the bytes. The
// callback must take the builder by reference, since edits to a copy would be lost.
template <typename Change>
TBytes Changed(int w, int h, bool grey, Change change, TImageOptions o = {})
{
    TBytes samples = grey ? GreySamples(w, h, PatternGrey) : RgbSamples(w, h, PatternRgb);
    TTiffBuilder b = ImageBuilder(w, h, grey, samples, o);
    change(b);
    return b.Build();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeSeeds FOLDER\n");
        return 64;
    }
    Folder = argv[1];

    Put("builder-rgb-one-strip.tif", Rgb(9, 6));
    Put("builder-rgb-long-tables.tif", Rgb(9, 7, { .RowsPerStrip = 2 }));
    // Three strips need 6 bytes of SHORTs per table, too many for the 4-byte value field of a TIFF
    // entry.
    Put("builder-rgb-short-tables.tif",
        Rgb(9, 7, { .RowsPerStrip = 3, .OffsetsType = ttShort, .CountsType = ttShort }));
    // Two strips need two SHORTs per table, exactly the 4 bytes that fit in the entry itself.
    Put("builder-rgb-two-strips-in-entry.tif",
        Rgb(5, 4, { .RowsPerStrip = 2, .OffsetsType = ttShort, .CountsType = ttShort }));
    Put("builder-grey-one-strip.tif", Grey(11, 5));
    Put("builder-grey-rows1.tif", Grey(3, 5, { .RowsPerStrip = 1, .CountsType = ttShort }));
    Put("builder-grey-no-resolution.tif", Grey(4, 3, { .Resolution = false }));
    // Single strips re-cut into pseudo-strips: 2 of them, and rows wider than a pseudo-strip.
    Put("builder-rgb-pseudo-strips.tif", Rgb(100, 40));
    // 3414 RGB pixels take 10242 bytes and the 10241 grey ones below take 10241; one pixel fewer
    // would bring either row to 10240 or less.
    Put("builder-rgb-wide-row.tif", Rgb(3414, 1));
    Put("builder-grey-wide-row.tif", Grey(10241, 1));

    Put("builder-empty-directory.tif", [] {
        TTiffBuilder b;
        return b.Build();
    }());
    Put("builder-big-endian.tif", Changed(3, 2, false, [](TTiffBuilder& b) { b.SetHeader("MM"); }));
    Put("builder-version-43.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetHeader("II", 43); }));
    // Only the Compression entry says LZW; the samples stay as they were built.
    Put("builder-lzw.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(259, ttShort, 1, 5); }));
    Put("builder-white-is-zero.tif",
        Changed(3, 2, true, [](TTiffBuilder& b) { b.SetEntry(262, ttShort, 1, 0); }));
    Put("builder-photometric-negative.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(262, ttShort, 1, 0xFFFFFFFF); }));
    Put("builder-planar-2.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(284, ttShort, 1, 2); }));
    Put("builder-subfile-1.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(254, ttLong, 1, 1); }));
    Put("builder-no-bits-per-sample.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.RemoveEntry(258); }));
    // The strips are still cut at 2 rows each, so only the tag holds the zero.
    Put("builder-rows-per-strip-0.tif",
        Changed(4, 6, true, [](TTiffBuilder& b) { b.SetEntry(278, ttShort, 1, 0); },
            { .RowsPerStrip = 2 }));
    // One more than an int16_t, the type of the reader's Width, can hold.
    Put("builder-width-too-large.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(256, ttLong, 1, 32768); }));
    // A count that becomes 0 if cut to 16 bits.
    Put("builder-count-65536.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetEntry(339, ttShort, 65536, 1); }));
    // 6 rows at 2 per strip make three strips, but the byte-count entry now declares two.
    Put("builder-strip-count-mismatch.tif",
        Changed(4, 6, true, [](TTiffBuilder& b) { b.SetEntry(279, ttShort, 2, 0); },
            { .RowsPerStrip = 2 }));
    Put("builder-ifd-past-end.tif",
        Changed(3, 2, false, [](TTiffBuilder& b) { b.SetIfdPosition(100000); }));
    Put("builder-report-tags.tif", Changed(3, 2, false, [](TTiffBuilder& b) {
        b.SetEntry(296, ttShort, 1, 3);
        b.AddAscii(305, "Seed writer");
        b.SetEntry(339, ttShort, 1, 1);
    }));

    Written("written-rgb-one-strip.tif", ikRgb, 20, 5);
    Written("written-grey-one-strip.tif", ikGrey, 50, 3);
    // 10800 bytes of samples, more than one run of 10240; the grey image below has 21000, more
    // than two.
    Written("written-rgb-two-strips.tif", ikRgb, 300, 12);
    Written("written-grey-three-strips.tif", ikGrey, 3000, 7);
    return 0;
}

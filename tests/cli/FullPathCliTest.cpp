// unwrap, ppm and info through the full decoders: any stored form of a classic file gives the
// classic strip byte for byte, 16-bit sources keep their depth (held against a mapping written in
// numpy), the sizes beyond the classic limits work, and --classic keeps every old refusal.
#include "CliRun.h"

#include "core/runtime/Messages.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace anulex {
namespace {

    using test::RunCliCapture;

    // Runs the command line on two sample images and on copies that outside tools have stored in
    // other ways, then judges the result by bytes, by pixels or by the exact text on stderr. The
    // fixture puts rgb.tif and grey.tif in place for each test, and Tool makes further files from
    // them or lets Python compare the outputs. Where a classic result exists it serves as the
    // reference; for 16-bit sources a separate Python mapping takes its place. Relative file names
    // tie the steps together, so a source or reference must be written before the run that reads
    // it.
    const std::string Samples = std::string(ANULEX_SOURCE_DIR) + "/samples/";

    // Gives the whole stderr line, prefix and newline included, so tests can compare stderr for
    // equality and join two calls where two lines are expected.
    std::string Line(std::string_view text) { return "anulex-cli: " + std::string(text) + "\n"; }

    // The real tools first: ImageMagick's convert, the system's python with tifffile and numpy.
    int Tool(const std::string& command)
    {
        // The braces make one redirection cover a whole chain of commands, and the semicolon
        // before the closing brace is required by the shell. The result is the status of the last
        // command run, so a Python check can answer through sys.exit. Each call overwrites
        // tool.err, so it has to be read before the next one.
        return test::RunCommand("{ export PATH=/usr/bin:/bin:$PATH; " + command + "; } 2>tool.err");
    }

    class FullPath : public testing::Test {
    protected:
        // A skip here also keeps the test body from running. Dir is a member and so exists before
        // the copies are made.
        void SetUp() override
        {
            if (test::FindTool("tiffcp").empty() || !std::filesystem::exists("/usr/bin/convert"))
                GTEST_SKIP() << "tiffcp or ImageMagick is missing; scripts/setup installs them";
            std::filesystem::copy_file(Samples + "ring-rgb.tif", "rgb.tif");
            std::filesystem::copy_file(Samples + "ring-grey.tif", "grey.tif");
        }
        test::TTempDir Dir;
    };

    // Command must contain SRC, since the test replaces its first occurrence and
    // std::string::replace throws when the search finds nothing. Name only labels failures.
    struct TStoredForm {
        const char* Name;
        const char* Command; // writes copy.tif from SRC
    };

    // Compares two runs for each source, form and job: --classic on the untouched sample and the
    // default mode on the copy. With 2 sources, 13 forms and 4 jobs that makes 104 pairs of
    // strips, each of which must agree in every byte, so neither the headers nor the pixels may
    // depend on how the source was stored.
    TEST_F(FullPath, EveryStoredFormGivesTheClassicStrip)
    {
        // Every command ends with its result under the name copy.tif, even the PNG one, so that
        // form also shows that the decoder goes by the content and not by the extension.
        const TStoredForm forms[] = {
            { "LZW", "tiffcp -c lzw SRC copy.tif" },
            { "LZW with predictor", "tiffcp -c lzw:2 -r 7 SRC copy.tif" },
            { "Deflate", "tiffcp -c zip SRC copy.tif" },
            { "PackBits", "tiffcp -c packbits SRC copy.tif" },
            { "tiled", "tiffcp -t -w 16 -l 16 SRC copy.tif" },
            { "planar", "tiffcp -p separate SRC copy.tif" },
            { "big-endian", "tiffcp -B SRC copy.tif" },
            { "BigTIFF, big-endian, tiled LZW", "tiffcp -8 -B -t -w 32 -l 16 -c lzw SRC copy.tif" },
            { "one strip", "tiffcp -r 100000 SRC copy.tif" },
            { "ImageMagick LZW", "convert SRC -compress LZW copy.tif" },
            { "ImageMagick tiled big-endian",
                "convert SRC -define tiff:endian=msb "
                "-define tiff:tile-geometry=64x32 copy.tif" },
            { "tifffile Deflate tiled",
                "python3 -c \"import tifffile as t; "
                "t.imwrite('copy.tif', t.imread('SRC'), tile=(48, 48), compression='zlib')\"" },
            { "PNG", "convert SRC copy.png && mv copy.png copy.tif" },
        };
        // The arguments are added to both command lines unchanged, so only options that --classic
        // accepts can stand here. The third job reaches outside the 320 by 320 image: from centre
        // 40,300 with radius 200, x starts at -160 and y ends at 500.
        const std::vector<std::string> jobs[] = {
            {},
            { "--no-rotate" },
            { "--centre", "40,300", "--inner", "30", "--outer", "200", "--width", "500" },
            { "--no-round", "--no-rotate", "--height", "33", "--width", "3000" },
        };
        for (const char* source : { "rgb.tif", "grey.tif" }) {
            for (const TStoredForm& form : forms) {
                SCOPED_TRACE(std::string(source) + ", " + form.Name);
                std::string command = form.Command;
                command.replace(command.find("SRC"), 3, source);
                ASSERT_EQ(Tool(command), 0) << command << "\n" << test::ReadText("tool.err");
                for (const auto& job : jobs) {
                    // The classic run reads the sample itself, never the copy, because that mode
                    // refuses several of these forms.
                    std::vector<std::string> classic = { "--classic", "unwrap", source, "a.tif" };
                    std::vector<std::string> full = { "unwrap", "copy.tif", "b.tif" };
                    classic.insert(classic.end(), job.begin(), job.end());
                    full.insert(full.end(), job.begin(), job.end());
                    // The first job is empty and has no element 0 to use as a label.
                    SCOPED_TRACE(job.empty() ? "defaults" : job[0]);
                    ASSERT_EQ(RunCliCapture(classic).Status, 0);
                    const test::TCliResult r = RunCliCapture(full);
                    ASSERT_EQ(r.Status, 0) << r.Err;
                    // A status of 0 is not enough: the full path must not print a notice either.
                    EXPECT_EQ(r.Err, "");
                    const test::TBytes a = test::ReadBytes("a.tif"), b = test::ReadBytes("b.tif");
                    EXPECT_EQ(test::FirstDifference(a, b), -1);
                }
                // Keeps a command that reports success but writes nothing from being judged on the
                // copy of the form before it.
                std::filesystem::remove("copy.tif");
            }
        }
    }

    // The classic mapping, nearest pixel, in Python's own doubles (math.sin and cos are the C
    // library's; round() rounds half to even), gathered by numpy.
    constexpr const char* MappingScript = R"(
import math, sys, numpy as np, tifffile
src, out, cx, cy, inner, outer, rows, cols, rotate = sys.argv[1:]
img = tifffile.imread(src)
cx, cy, inner, outer, rows, cols = map(int, (cx, cy, inner, outer, rows, cols))
h, w = img.shape[:2]
step, radial = 2.0 * math.pi / cols, (outer - inner) / rows
strip = np.zeros((rows, cols) + img.shape[2:], img.dtype)
for c in range(1, cols + 1):
    a = step * c
    s, co = math.sin(a), math.cos(a)
    for k in range(1, rows + 1):
        r = inner + radial * k
        x, y = round(cx + r * s), round(cy + r * co)
        if 1 <= x <= w and 1 <= y <= h:
            strip[k - 1, c - 1] = img[y - 1, x - 1]
if rotate == '1':
    strip = np.rot90(strip)
got = tifffile.imread(out)
sys.exit(0 if got.dtype == img.dtype and np.array_equal(got, strip) else 1)
)";

    // Makes 16-bit sources from the 8-bit sample, unwraps them and lets map.py compute the same
    // strip on its own. The largest sample becomes 255 * 251 + 7 = 64012, which still fits 16
    // bits. A sample of 200 becomes 50207, whose high byte is 196; widening that byte again gives
    // 196 * 257 = 50372, so a strip that passed through 8 bits would not match.
    TEST_F(FullPath, SixteenBitSourcesGiveSixteenBitStripsOfTheClassicMapping)
    {
        test::WriteText("map.py", MappingScript);
        // 16-bit samples that are no multiple of 257, in two stored forms.
        ASSERT_EQ(Tool("python3 -c \"import numpy as np, tifffile as t; "
                       "a = t.imread('rgb.tif').astype(np.uint16) * 251 + 7; "
                       "t.imwrite('rgb16z.tif', a, compression='zlib'); "
                       "t.imwrite('grey16.tif', a[:, :, 1], tile=(32, 32))\" && "
                       "tiffcp -c lzw:2 rgb16z.tif rgb16.tif"),
            0)
            << test::ReadText("tool.err");
        // Mapping is pasted into the shell command as the last seven arguments of map.py, so its
        // order must follow the script's sys.argv line.
        struct Case {
            const char* Source;
            std::vector<std::string> Args;
            const char* Mapping; // cx cy inner outer rows cols rotate
        };
        // Mapping holds the values the program ends up using, defaults and rounding included, not
        // those asked for. The second case asks for a width of 6000 with rounding on and expects
        // 5952; the third turns rounding off and keeps 77. Its centre 10,20 with an outer radius
        // of 160 leaves much of the ring outside the image, where the script's strip stays zero.
        const Case cases[] = {
            { "rgb16.tif", {}, "160 160 80 160 76 384 1" },
            { "rgb16.tif", { "--no-rotate", "--width", "6000" }, "160 160 80 160 76 5952 0" },
            { "grey16.tif",
                { "--centre", "10,20", "--no-round", "--height", "50", "--width", "77" },
                "10 20 80 160 50 77 1" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Source) + " " + c.Mapping);
            std::vector<std::string> args = { "unwrap", c.Source, "out.tif" };
            args.insert(args.end(), c.Args.begin(), c.Args.end());
            const test::TCliResult r = RunCliCapture(args);
            ASSERT_EQ(r.Status, 0) << r.Err;
            // tifffile reads the Deflate copy of the LZW file.
            const std::string pixels
                = c.Source == std::string("rgb16.tif") ? "rgb16z.tif" : c.Source;
            // The script exits with 0 only if type, shape and every sample agree, so this one
            // check covers depth, size and pixels.
            EXPECT_EQ(Tool("python3 map.py " + pixels + " out.tif " + c.Mapping), 0)
                << test::ReadText("tool.err");
        }
    }

    // Takes one plain unwrap as the reference and repeats the job under other output names and
    // with compression. Compressed outputs are compared by pixels, as their bytes must differ,
    // while an unknown extension has to give the reference file itself.
    TEST_F(FullPath, OutputByNameAndCompression)
    {
        // Everything below is compared with this file, so it must be written first.
        ASSERT_EQ(RunCliCapture({ "unwrap", "rgb.tif", "ref.tif" }).Status, 0);
        // A PNG and libtiff's compressed TIFFs hold the same pixels.
        ASSERT_EQ(RunCliCapture({ "unwrap", "rgb.tif", "Strip.PNG" }).Status, 0);
        // The pixel check below reads a copy unpacked by tiffcp, while the compression value is
        // read from lzw.tiff itself. Without that second look an output that ignored --compress
        // would pass.
        ASSERT_EQ(
            RunCliCapture({ "unwrap", "rgb.tif", "lzw.tiff", "--compress", "lzw" }).Status, 0);
        ASSERT_EQ(
            Tool("tiffcp -c none lzw.tiff plain.tif && "
                 "python3 -c \"import sys, numpy as np, tifffile as t; from PIL import Image; "
                 "r = t.imread('ref.tif'); "
                 "sys.exit(0 if np.array_equal(np.asarray(Image.open('Strip.PNG')), r) and "
                 "np.array_equal(t.imread('plain.tif'), r) and "
                 "t.TiffFile('lzw.tiff').pages[0].compression == 5 else 1)\""),
            0)
            << test::ReadText("tool.err");
        // A name of no known format: still the classic TIFF where the classic path does the job,
        // refused where only the full path can.
        EXPECT_EQ(RunCliCapture({ "unwrap", "rgb.tif", "strip.out" }).Status, 0);
        EXPECT_EQ(test::ReadBytes("strip.out"), test::ReadBytes("ref.tif"));
        // An LZW source is beyond the classic path, so the same kind of unknown name that worked
        // above now leads to a refusal, and no file may be left behind.
        ASSERT_EQ(Tool("tiffcp -c lzw rgb.tif lzw.tif"), 0);
        test::TCliResult r = RunCliCapture({ "unwrap", "lzw.tif", "other.out" });
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, Line(msg::StripNameUnknown));
        EXPECT_FALSE(test::FileExists("other.out"));
        // Ends with 64, unlike the 1 of a refused job: --compress is turned down together with
        // --classic although the source is one that mode can read.
        r = RunCliCapture({ "--classic", "unwrap", "rgb.tif", "x.tif", "--compress", "lzw" });
        EXPECT_EQ(r.Status, 64);
    }

    TEST_F(FullPath, PhotosBeyondTheClassicSizes)
    {
        // The type and depth are forced so that the gradient is stored as 8-bit RGB, the kind the
        // info lines below expect, whatever ImageMagick would choose by itself.
        ASSERT_EQ(Tool("convert -size 6000x4000 gradient:red-blue -type TrueColor -depth 8 "
                       "photo.tif && convert photo.tif -quality 90 photo.jpg"),
            0);
        for (const char* photo : { "photo.tif", "photo.jpg" }) {
            SCOPED_TRACE(photo);
            // The first element names its type because the loop deduces the list's element type
            // from it; two bare brace lists would not compile.
            for (const std::vector<std::string>& extra :
                { std::vector<std::string> {}, { "--no-rotate", "--width", "6000" } }) {
                std::vector<std::string> args = { "unwrap", photo, "out.tif" };
                args.insert(args.end(), extra.begin(), extra.end());
                const test::TCliResult r = RunCliCapture(args);
                EXPECT_EQ(r.Status, 0) << r.Err;
                EXPECT_EQ(r.Err, "");
            }
        }
        // The output is compared whole, so a line added to info for decoded files has to be added
        // here as well.
        const test::TCliResult info = RunCliCapture({ "info", "photo.jpg" });
        EXPECT_EQ(
            info.Out, "result: 0\nwidth: 6000\nheight: 4000\nkind: rgb\nbits: 8\ndecoder: full\n");
    }

    // Each file and command, with --classic and without it.
    struct TModeCase {
        // The Err fields hold all of stderr, not just its last line. A status of 1 is a refusal
        // and 2 a fault, and an empty text goes with status 0.
        const char* Name;
        std::vector<std::string> Args;
        int ClassicStatus;
        std::string ClassicErr;
        int FullStatus;
        std::string FullErr;
    };

    // Runs each command in both modes from the same table. Most rows fail under --classic and
    // succeed by default; the rows without an image and with a missing file must fail alike in
    // both, which shows that the full path lifts limits without hiding real errors.
    TEST_F(FullPath, ClassicKeepsEveryRefusalAndTheFullPathLiftsThem)
    {
        ASSERT_EQ(
            Tool("tiffcp -c lzw rgb.tif lzw.tif && tiffcp -t -w 16 -l 16 rgb.tif tiled.tif && "
                 "tiffcp -r 64 rgb.tif strips.tif"),
            0);
        test::WriteText("text.tif", "no image at all");
        // A strip of 64 rows holds 64 * 320 * 3 = 61440 bytes here. The classic run then prints
        // two lines, the limit and the fault, in this order.
        const std::string limitFault
            = Line(msg::LimitSourceStripBytes) + Line(msg::RangeCheckError);
        const TModeCase cases[] = {
            { "LZW", { "unwrap", "lzw.tif", "out.tif" }, 1, Line(msg::CannotProcess(259)), 0, "" },
            { "tiled", { "unwrap", "tiled.tif", "out.tif" }, 1, Line(msg::CannotProcess(273)), 0,
                "" },
            { "large strips", { "unwrap", "strips.tif", "out.tif" }, 2, limitFault, 0, "" },
            { "too wide unrotated",
                { "unwrap", "rgb.tif", "out.tif", "--no-rotate", "--width", "6000" }, 1,
                Line(msg::UnrotatedRgbTooWide), 0, "" },
            { "ppm of grey", { "ppm", "grey.tif", "out.ppm" }, 1, Line(msg::PpmOnlyRgb), 0, "" },
            { "ppm of LZW", { "ppm", "lzw.tif", "out.ppm" }, 1, Line(msg::PpmCannotProcess(259)), 0,
                "" },
            { "no image", { "unwrap", "text.tif", "out.tif" }, 1, Line(msg::CannotProcess(1)), 1,
                Line(msg::CannotProcess(1)) },
            { "ppm of no image", { "ppm", "text.tif", "out.ppm" }, 1,
                Line(msg::PpmCannotProcess(1)), 1, Line(msg::PpmCannotProcess(1)) },
            { "missing", { "unwrap", "none.tif", "out.tif" }, 2, Line(msg::FileNotFound), 2,
                Line(msg::FileNotFound) },
            { "no page 2", { "unwrap", "rgb.tif", "out.tif", "--page", "2" }, 0, "", 1,
                Line(msg::DecoderNoPage(2, 1)) },
        };
        for (const TModeCase& c : cases) {
            SCOPED_TRACE(c.Name);
            for (bool classic : { true, false }) {
                SCOPED_TRACE(classic ? "--classic" : "default");
                std::vector<std::string> args = c.Args;
                if (classic)
                    args.insert(args.begin(), "--classic");
                // Recognises the page case by its last argument, so its classic columns are not
                // used. A new case that ends in "2" would be left out of the classic run as well.
                if (classic && args.back() == "2")
                    continue; // --page is no option of the classic program
                // Both possible outputs are cleared first, so that the check for a written file
                // speaks of this run and not of an earlier one.
                std::filesystem::remove("out.tif");
                std::filesystem::remove("out.ppm");
                const test::TCliResult r = RunCliCapture(args);
                EXPECT_EQ(r.Status, classic ? c.ClassicStatus : c.FullStatus);
                EXPECT_EQ(r.Err, classic ? c.ClassicErr : c.FullErr);
                const bool written = test::FileExists("out.tif") || test::FileExists("out.ppm");
                // Checked in both directions: success must leave an output, and a refusal or fault
                // must leave none.
                EXPECT_EQ(written, r.Status == 0);
            }
        }
    }

    // Uses the PPM of the plain sample as the reference for the decoded sources, then compares the
    // info text of three files that the classic reader handles fully, in part or not at all.
    TEST_F(FullPath, PpmOfAnyDecodedSourceAndInfoLines)
    {
        ASSERT_EQ(RunCliCapture({ "ppm", "rgb.tif", "classic.ppm" }).Status, 0);
        ASSERT_EQ(
            Tool("tiffcp -c lzw -t -w 32 -l 32 rgb.tif tiled.tif && convert rgb.tif rgb.png"), 0);
        for (const char* source : { "tiled.tif", "rgb.png" }) {
            SCOPED_TRACE(source);
            ASSERT_EQ(RunCliCapture({ "ppm", source, "full.ppm" }).Status, 0);
            EXPECT_EQ(test::ReadBytes("full.ppm"), test::ReadBytes("classic.ppm"));
        }
        // Grey is repeated into the three samples.
        ASSERT_EQ(RunCliCapture({ "ppm", "grey.tif", "grey.ppm" }).Status, 0);
        // The added axis gives the grey image one sample per pixel, which numpy stretches over the
        // three of the PPM, so all() holds only if red, green and blue each equal the grey value.
        ASSERT_EQ(
            Tool("python3 -c \"import sys, numpy as np, tifffile as t; from PIL import Image; "
                 "g = t.imread('grey.tif'); p = np.asarray(Image.open('grey.ppm')); "
                 "sys.exit(0 if (p == g[:, :, None]).all() else 1)\""),
            0);
        // A classic file keeps its lines; one whose strips are beyond the classic reader gains the
        // decoder's line; a file only the decoders read shows what they found.
        const std::string classicLines = RunCliCapture({ "--classic", "info", "rgb.tif" }).Out;
        EXPECT_EQ(RunCliCapture({ "info", "rgb.tif" }).Out, classicLines);
        ASSERT_EQ(Tool("tiffcp -r 64 rgb.tif strips.tif"), 0);
        // The 320 rows in strips of 64 make the 5 strips shown. The classic lines stay and the
        // decoder line follows them, without the bits line of the tiled file below.
        EXPECT_EQ(RunCliCapture({ "info", "strips.tif" }).Out,
            "result: 0\nwidth: 320\nheight: 320\nkind: rgb\nstrips: 5\nrows-per-strip: 64\n"
            "decoder: full\n");
        EXPECT_EQ(RunCliCapture({ "info", "tiled.tif" }).Out,
            "result: 0\nwidth: 320\nheight: 320\nkind: rgb\nbits: 8\ndecoder: full\n");
    }

} // namespace
} // namespace anulex

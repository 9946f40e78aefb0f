// anulex-cli detect: the bundled samples' ring (centre 160,160, radii 80 and 160) in every form the
// program reads, the JSON form as a JSON parser reads it, the refusals and faults in their own
// words, and the reduced read of a source too large to hold.
#include "CliRun.h"

#include "cli/DetectCommand.h"
#include "core/runtime/Messages.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace anulex {
namespace {

    using test::LastLine;
    using test::RunCliCapture;

    const std::string Samples = std::string(ANULEX_SOURCE_DIR) + "/samples/";
    const std::string Cli = "'" + std::string(ANULEX_CLI_PROGRAM) + "'";

    // Runs a shell command with redirections of its own; its exit status is the result.
    int RunShell(const std::string& command) { return test::RunCommand("{ " + command + "; }"); }

    std::string Line(std::string_view text) { return "anulex-cli: " + std::string(text) + "\n"; }

    int Tool(const std::string& command)
    {
        return test::RunCommand("{ export PATH=/usr/bin:/bin:$PATH; " + command + "; } 2>tool.err");
    }

    double Number(const std::string& text)
    {
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        EXPECT_TRUE(error == std::errc {} && end == text.data() + text.size()) << text;
        return value;
    }

    // The five lines of detect's output, checked for their keys, order and form (three decimals).
    struct TPrinted {
        double X = 0, Y = 0, Inner = 0, Outer = 0, Residual = 0, Confidence = 0;
    };
    TPrinted ParseLines(const std::string& out)
    {
        static const std::regex form("centre: ([0-9]+\\.[0-9]{3}),([0-9]+\\.[0-9]{3})\n"
                                     "inner: ([0-9]+\\.[0-9]{3})\n"
                                     "outer: ([0-9]+\\.[0-9]{3})\n"
                                     "residual: ([0-9]+\\.[0-9]{3})\n"
                                     "confidence: ([0-9]+\\.[0-9]{3})\n");
        std::smatch m;
        TPrinted p;
        EXPECT_TRUE(std::regex_match(out, m, form)) << out;
        if (m.size() == 7)
            p = { Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]),
                Number(m[6]) };
        return p;
    }

    void ExpectSampleRing(const TPrinted& p)
    {
        EXPECT_NEAR(p.X, 160, 0.5);
        EXPECT_NEAR(p.Y, 160, 0.5);
        EXPECT_NEAR(p.Inner, 80, 0.5);
        EXPECT_NEAR(p.Outer, 160, 0.5);
        EXPECT_LT(p.Residual, 0.5);
        EXPECT_GE(p.Confidence, 0.5);
        EXPECT_LE(p.Confidence, 1);
    }

    class DetectCli : public testing::Test {
    protected:
        test::TTempDir Dir;
        void SetUp() override
        {
            std::filesystem::copy_file(Samples + "ring-rgb.tif", "rgb.tif");
            std::filesystem::copy_file(Samples + "ring-grey.tif", "grey.tif");
        }
    };

    // The samples through the classic reader, with --classic, and copies that only the full
    // decoders read. A lossless copy gives the same pixels, so the very same output.
    TEST_F(DetectCli, FindsTheSampleRingInEveryFormItIsStoredIn)
    {
        if (test::FindTool("tiffcp").empty() || !std::filesystem::exists("/usr/bin/convert"))
            GTEST_SKIP() << "tiffcp or ImageMagick is missing; scripts/setup installs them";
        struct Case {
            std::string Name;
            std::string Make; // the command that writes File from the sample, or ""
            std::vector<std::string> Args; // FILE stands for the file
            std::string SameAs; // the sample whose output this one repeats, or ""
        };
        const Case cases[] = {
            { "rgb.tif", "", { "detect", "FILE" }, "" },
            { "grey.tif", "", { "detect", "FILE" }, "" },
            { "rgb.tif", "", { "--classic", "detect", "FILE" }, "rgb.tif" },
            { "grey.tif", "", { "detect", "FILE", "--classic" }, "grey.tif" },
            { "rgb.png", "convert rgb.tif rgb.png", { "detect", "FILE" }, "rgb.tif" },
            { "grey.png", "convert grey.tif -type Grayscale grey.png", { "detect", "FILE" },
                "grey.tif" },
            { "lzw.tif", "tiffcp -c lzw rgb.tif lzw.tif", { "detect", "FILE" }, "rgb.tif" },
            { "tiled.tif", "tiffcp -t -w 32 -l 32 -c zip grey.tif tiled.tif", { "detect", "FILE" },
                "grey.tif" },
            { "page2.tif", "tiffcp grey.tif rgb.tif page2.tif", { "detect", "--page", "2", "FILE" },
                "rgb.tif" },
            { "grey16.png", "convert grey.tif -depth 16 grey16.png", { "detect", "FILE" }, "" },
            { "rgb.jpg", "convert rgb.tif -quality 95 rgb.jpg", { "detect", "FILE" }, "" },
        };
        std::map<std::string, std::string> outputs;
        for (const Case& c : cases) {
            std::vector<std::string> args = c.Args;
            std::replace(args.begin(), args.end(), std::string("FILE"), c.Name);
            SCOPED_TRACE(testing::PrintToString(args));
            if (!c.Make.empty()) {
                ASSERT_EQ(Tool(c.Make), 0) << test::ReadText("tool.err");
            }
            const test::TCliResult r = RunCliCapture(args);
            ASSERT_EQ(r.Status, CliOk) << r.Err;
            EXPECT_EQ(r.Err, "");
            ExpectSampleRing(ParseLines(r.Out));
            if (!c.SameAs.empty())
                EXPECT_EQ(r.Out, outputs.at(c.SameAs));
            else
                outputs.emplace(c.Name, r.Out);
        }
    }

    // --json is one object on one line that a JSON parser reads, with the same numbers.
    TEST_F(DetectCli, JsonHoldsTheSameRing)
    {
        const std::string python = test::SystemPython();
        if (python.empty())
            GTEST_SKIP() << "python3 is missing";
        const test::TCliResult lines = RunCliCapture({ "detect", "rgb.tif" });
        const test::TCliResult json = RunCliCapture({ "detect", "--json", "rgb.tif" });
        ASSERT_EQ(json.Status, CliOk) << json.Err;
        EXPECT_EQ(json.Err, "");
        test::WriteText("ring.json", json.Out);
        const std::string script
            = "import json, sys\n"
              "text = open('ring.json').read()\n"
              "assert text.count('\\n') == 1 and text.endswith('\\n')\n"
              "d = json.loads(text)\n"
              "assert sorted(d) == ['centre', 'confidence', 'inner', 'outer', 'residual'], d\n"
              "assert len(d['centre']) == 2\n"
              "print('centre: %.3f,%.3f' % tuple(d['centre']))\n"
              "for k in ('inner', 'outer', 'residual', 'confidence'):\n"
              "    print('%s: %.3f' % (k, d[k]))\n";
        test::WriteText("check.py", script);
        ASSERT_EQ(Tool(python + " check.py >parsed.txt"), 0) << test::ReadText("tool.err");
        EXPECT_EQ(test::ReadText("parsed.txt"), lines.Out);
    }

    // What is not a ring, or not a picture that can be read, is refused or a fault, with nothing
    // on stdout; a file that neither reader takes gets the words that info gives it.
    TEST_F(DetectCli, RefusalsAndFaults)
    {
        test::TPlainImage flat { 64, 64, true, std::vector<uint8_t>(64 * 64, 128) };
        test::WritePlainTiff("flat.tif", flat);
        test::TPlainImage tiny { 8, 8, false, std::vector<uint8_t>(8 * 8 * 3, 0) };
        test::WritePlainTiff("tiny.tif", tiny);
        test::WriteText("text.tif", "not an image\n");
        const std::string notRead = LastLine(RunCliCapture({ "info", "text.tif" }).Err) + "\n";
        const std::string noPage2 = RunCliCapture({ "info", "--page", "2", "rgb.tif" }).Err;
        ASSERT_EQ(notRead, Line(msg::CannotProcess(1)));
        struct Case {
            std::vector<std::string> Args;
            int Status;
            std::string Err;
        };
        const Case cases[] = {
            { { "detect", "flat.tif" }, CliRefused, Line(msg::DetectNoRing) },
            { { "detect", "--json", "flat.tif" }, CliRefused, Line(msg::DetectNoRing) },
            { { "detect", "tiny.tif" }, CliRefused, Line(msg::DetectBadPicture) },
            { { "detect", "missing.tif" }, CliFault, Line(msg::FileNotFound) },
            { { "--classic", "detect", "missing.tif" }, CliFault, Line(msg::FileNotFound) },
            { { "detect", "text.tif" }, CliRefused, notRead },
            { { "detect", "--page", "2", "rgb.tif" }, CliRefused, noPage2 },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.Args));
            const test::TCliResult r = RunCliCapture(c.Args);
            EXPECT_EQ(r.Status, c.Status);
            EXPECT_EQ(r.Err, c.Err);
            EXPECT_EQ(r.Out, "");
        }
    }

    // --classic reads through the classic reader only, with its refusals.
    TEST_F(DetectCli, ClassicKeepsTheClassicRefusals)
    {
        if (test::FindTool("tiffcp").empty())
            GTEST_SKIP() << "tiffcp is missing; scripts/setup installs it";
        ASSERT_EQ(Tool("tiffcp -c lzw rgb.tif lzw.tif"), 0);
        const test::TCliResult info = RunCliCapture({ "--classic", "info", "lzw.tif" });
        ASSERT_EQ(info.Status, CliRefused);
        const test::TCliResult r = RunCliCapture({ "--classic", "detect", "lzw.tif" });
        EXPECT_EQ(r.Status, CliRefused);
        EXPECT_EQ(r.Err, Line(msg::CannotProcess(259)));
        EXPECT_EQ(r.Err, LastLine(info.Err) + "\n");
    }

    // The program itself: its source on standard input, and a stdout that cannot be written.
    TEST_F(DetectCli, StandardStreams)
    {
        const std::string fromFile = RunCliCapture({ "detect", "rgb.tif" }).Out;
        ASSERT_EQ(RunShell("cat rgb.tif | " + Cli + " detect - >pipe.txt 2>err.txt"), 0);
        EXPECT_EQ(test::ReadText("pipe.txt"), fromFile);
        EXPECT_EQ(test::ReadText("err.txt"), "");
        if (!std::filesystem::exists("/dev/full"))
            GTEST_SKIP() << "this machine has no /dev/full";
        for (const char* json : { "", " --json" }) {
            SCOPED_TRACE(json);
            EXPECT_EQ(RunShell(Cli + " detect" + json + " rgb.tif >/dev/full 2>err.txt"), 2);
            EXPECT_EQ(test::ReadText("err.txt"), Line(msg::DiskFull));
        }
    }

    // A source beyond the memory bound is read reduced by a whole factor; the ring comes back in
    // the source's pixels (an offset of half a reduced pixel or a factor left out would show).
    TEST_F(DetectCli, ALargeSourceIsReadReduced)
    {
        // 320 x 320 RGB is 307200 bytes: halved 76800, by 3 33708; grey is halved within both.
        for (int64_t bound : { int64_t(100000), int64_t(40000) }) {
            for (const char* name : { "rgb.tif", "grey.tif" }) {
                SCOPED_TRACE(testing::Message() << name << " within " << bound << " bytes");
                for (bool classic : { false, true }) {
                    const TRingDetection ring = DetectFileRing(name, 0, classic, bound);
                    ASSERT_TRUE(ring.Found) << ring.Refusal;
                    EXPECT_NEAR(ring.CentreX, 160, 0.5);
                    EXPECT_NEAR(ring.CentreY, 160, 0.5);
                    EXPECT_NEAR(ring.Inner, 80, 0.75);
                    EXPECT_NEAR(ring.Outer, 160, 0.75);
                }
            }
        }
        EXPECT_EQ(DetectFileRing("rgb.tif", 0, false, 100).Refusal, msg::DetectBadPicture);
    }

} // namespace
} // namespace anulex

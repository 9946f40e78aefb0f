// anulex-cli as built, against the same commands in process: the program links the decoders'
// libraries statically (libtiff with every codec it was built with, libpng, libjpeg, zlib), this
// test program the shared ones. Each file here goes through one of those libraries, so one that
// is left out of the program, or linked to the wrong archive, shows as a fault or as other bytes.
#include "CliRun.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace anulex {
namespace {

    const std::string Samples = std::string(ANULEX_SOURCE_DIR) + "/samples/";

    std::string Quoted(const std::string& s) { return "'" + s + "'"; }

    int Tool(const std::string& command)
    {
        return test::RunCommand("{ export PATH=/usr/bin:/bin:$PATH; " + command + "; } 2>tool.err");
    }

    struct TForm {
        const char* Name;
        const char* Command; // writes the file named last from rgb.tif or grey.tif
        const char* File;
    };

    TEST(LinkedDecoders, TheProgramReadsAndWritesEveryFormAsTheLibrariesDo)
    {
        if (test::FindTool("tiffcp").empty() || !std::filesystem::exists("/usr/bin/convert"))
            GTEST_SKIP() << "tiffcp or ImageMagick is missing; scripts/setup installs them";
        test::TTempDir dir;
        std::filesystem::copy_file(Samples + "ring-rgb.tif", "rgb.tif");
        std::filesystem::copy_file(Samples + "ring-grey.tif", "grey.tif");
        const TForm forms[] = {
            { "LZW", "tiffcp -c lzw rgb.tif in.tif", "in.tif" },
            { "Deflate", "tiffcp -c zip:2 rgb.tif in.tif", "in.tif" },
            { "JPEG in TIFF", "tiffcp -c jpeg -r 16 rgb.tif in.tif", "in.tif" },
            { "ZSTD", "tiffcp -c zstd grey.tif in.tif", "in.tif" },
            { "LZMA", "tiffcp -c lzma rgb.tif in.tif", "in.tif" },
            { "WebP", "tiffcp -c webp rgb.tif in.tif", "in.tif" },
            { "LERC", "tiffcp -c lerc grey.tif in.tif", "in.tif" },
            { "JBIG",
                "convert grey.tif -monochrome -depth 1 mono.tif && tiffcp -c jbig mono.tif in.tif",
                "in.tif" },
            // JBIG holds one bit a pixel; the rest of each claimed byte stays unwritten by the
            // codec, and must come out alike in every process (zero).
            { "JBIG claiming 8 bits",
                "convert grey.tif -monochrome mono.tif && tiffcp -c jbig mono.tif in.tif",
                "in.tif" },
            { "PNG", "convert rgb.tif in.png", "in.png" },
            { "JPEG", "convert grey.tif -quality 80 in.jpg", "in.jpg" },
            { "progressive JPEG", "convert rgb.tif -interlace JPEG in.jpg", "in.jpg" },
        };
        struct TJob {
            std::vector<std::string> Args; // IN stands for the source, OUT for the output
            const char* Output; // the output's name, or nullptr for stdout
        };
        const TJob jobs[] = {
            { { "info", "IN" }, nullptr },
            { { "unwrap", "IN", "OUT", "--quiet" }, "out.tif" },
            { { "unwrap", "IN", "OUT", "--quiet", "--compress", "deflate" }, "out.tif" },
            { { "unwrap", "IN", "OUT", "--quiet", "--compress", "lzw", "--no-rotate" }, "out.tif" },
            { { "unwrap", "IN", "OUT", "--quiet" }, "out.png" },
        };
        for (const TForm& form : forms) {
            SCOPED_TRACE(form.Name);
            ASSERT_EQ(Tool(form.Command), 0) << form.Command << "\n" << test::ReadText("tool.err");
            for (const TJob& job : jobs) {
                std::vector<std::string> args = job.Args;
                std::string line = Quoted(ANULEX_CLI_PROGRAM);
                for (std::string& arg : args) {
                    if (arg == "IN")
                        arg = form.File;
                    else if (arg == "OUT")
                        arg = job.Output;
                    line += " " + Quoted(arg);
                }
                SCOPED_TRACE(line);
                const int status = test::RunCommand(line + " 2>err.txt", "out.txt");
                const std::string written = job.Output ? test::ReadText(job.Output) : "";
                if (job.Output)
                    std::filesystem::remove(job.Output);
                const test::TCliResult in = test::RunCliCapture(args);
                EXPECT_EQ(status, in.Status);
                EXPECT_EQ(test::ReadText("err.txt"), in.Err);
                EXPECT_EQ(test::ReadText("out.txt"), in.Out);
                if (job.Output) {
                    EXPECT_EQ(in.Status, 0) << in.Err;
                    EXPECT_FALSE(written.empty());
                    EXPECT_TRUE(written == test::ReadText(job.Output));
                }
            }
        }
    }

} // namespace
} // namespace anulex

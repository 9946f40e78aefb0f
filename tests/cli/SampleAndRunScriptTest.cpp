// The bundled sample and the README's run command: the committed images are what make_sample
// makes, and scripts/run on a fresh clone builds the program and unwraps the sample into a strip
// that libtiff reads, byte for byte what this build's core saves.
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/RingDefaults.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace anulex {
namespace {

    const std::string SourceDir = ANULEX_SOURCE_DIR;

    TEST(Sample, CommittedImagesAreWhatMakeSampleMakes)
    {
        test::TTempDir dir;
        std::string program = std::string(ANULEX_BINARY_DIR) + "/samples/make_sample";
        ASSERT_TRUE(test::FileExists(program)) << program;
        ASSERT_EQ(test::RunCommand("'" + program + "' ."), 0);
        for (const char* name : { "ring-rgb.tif", "ring-grey.tif" }) {
            SCOPED_TRACE(name);
            test::TBytes made = test::ReadBytes(name);
            test::TBytes committed = test::ReadBytes(SourceDir + "/samples/" + name);
            EXPECT_EQ(test::FirstDifference(made, committed), -1)
                << "rerun make_sample in samples/ and commit its images";
        }
    }

    TEST(RunScript, UnwrapsTheSampleOnAFreshClone)
    {
        std::string git = test::FindTool("git");
        std::string tiffinfo = test::FindTool("tiffinfo");
        if (git.empty() || tiffinfo.empty()
            || test::RunCommand("git -C '" + SourceDir + "' rev-parse --git-dir") != 0)
            GTEST_SKIP() << "needs git, tiffinfo and a git checkout of the sources";
        test::TTempDir dir;
        // The committed state of the sources, as a fresh clone has it.
        ASSERT_EQ(test::RunCommand("git clone --quiet '" + SourceDir + "' clone"), 0);
        // Without a display the run command runs the command-line demo, and says so.
        ASSERT_EQ(
            test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY clone/scripts/run", "run.txt"), 0)
            << test::ReadText("run.txt");
        const std::string strip = "clone/out/ring-rgb.strip.tif";
        EXPECT_EQ(test::ReadText("run.txt"),
            "No display ($DISPLAY and $WAYLAND_DISPLAY are unset): running the command-line demo "
            "instead of the desktop program.\n"
            "The strip of samples/ring-rgb.tif is in out/ring-rgb.strip.tif (76 x 384 pixels).\n");
        ASSERT_TRUE(test::FileExists(strip));

        ASSERT_EQ(test::RunCommand("'" + tiffinfo + "' " + strip, "tiffinfo.txt"), 0);
        std::string info = test::ReadText("tiffinfo.txt");
        EXPECT_NE(info.find("Image Width: 76 Image Length: 384"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;

        // The release build of the clone saves the bytes that this build's core saves.
        TRingDefaults ring = DefaultRing(320, 320);
        TUnwrapGeometry g { ring.X.Value, ring.Y.Value, ring.Inner.Value, ring.Outer.Value };
        ASSERT_TRUE(
            ConvertUnwrapped(g, "clone/samples/ring-rgb.tif", "here.tif", 76, 384, true, true, {}));
        EXPECT_EQ(test::FirstDifference(test::ReadBytes(strip), test::ReadBytes("here.tif")), -1);
    }

} // namespace
} // namespace anulex

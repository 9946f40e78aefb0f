// A run of strips whose one write fails is cut back and written again strip by strip. Should the
// cut fail, the file would keep the run's bytes beyond what those writes leave: the command fails
// with the cut's own fault instead of the one that the strip-by-strip writes would meet.
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "support/FailingSystemCall.h"
#include "support/FaultText.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/syscall.h>

namespace anulex::test {
namespace {

    struct TCutCase {
        const char* Name;
        int Command; // 0: unwrap, 1: P6, 2: P3
        int64_t FileLimit; // the output may not grow beyond this: the run's write fails in it
    };

    void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }

    std::string Save(const TCutCase& c)
    {
        TFastPathSettings settings;
        settings.Threads = 2;
        TCommandUi ui; // no status texts: the strips go out in runs
        TFileSizeLimit limit(rlim_t(c.FileLimit));
        return FaultOf([&] {
            if (c.Command == 0) {
                TUnwrapGeometry g;
                g.CentreX = 150;
                g.CentreY = 100;
                g.Inner = 62;
                g.Outer = 125;
                ConvertUnwrapped(g, "source.tif", "out.tif", 76, 384, true, true, ui, settings);
            } else {
                ConvertToPpm(
                    "source.tif", "out.ppm", c.Command == 1 ? ikPpmRaw : ikPpmAscii, ui, settings);
            }
        });
    }

    class ReplayCut : public ::testing::TestWithParam<TCutCase> { };

    TEST_P(ReplayCut, AFailingCutIsAFault)
    {
        const TCutCase& c = GetParam();
        TTempDir dir;
        WriteBytes("source.tif", MakeRgbTiff(300, 200, PatternRgb, { .RowsPerStrip = 1 }));
        // Where the cut works, the strip-by-strip writes meet the full disk.
        EXPECT_EQ(Save(c), msg::DiskFull);
        const auto fault = InChildWhereCallFails(SYS_ftruncate, EIO, [&] { return Save(c); });
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(*fault, IoErrorText(EIO));
    }

    const TCutCase cutCases[] = {
        { "Unwrap", 0, 50000 },
        { "PpmRaw", 1, 70001 },
        { "PpmPlain", 2, 70001 },
    };

    INSTANTIATE_TEST_SUITE_P(Cases, ReplayCut, ::testing::ValuesIn(cutCases),
        [](const ::testing::TestParamInfo<TCutCase>& test) {
            return std::string(test.param.Name);
        });

} // namespace
} // namespace anulex::test

/*
 * Checks how a PPM name is derived from a TIFF name: the text after the file name's last dot gives
 * way to PPM, and a name without a dot gets .PPM appended.
 */
#include "core/ppm/ConvertToPpm.h"

#include <gtest/gtest.h>

namespace anulex {
namespace {

    TEST(ProposePpmName, ReplacesTheExtensionOfTheFileNameOnly)
    {
        struct Case {
            const char* Tiff;
            const char* Ppm;
        };
        // A backslash, a slash and a colon each end the folder part, so the dot in "A.B:PIC" is no
        // extension and the name becomes "A.B:PIC.PPM".
        const Case cases[] = {
            { "C:\\IMG\\PIC.TIF", "C:\\IMG\\PIC.PPM" },
            { "C:\\A.B\\PIC", "C:\\A.B\\PIC.PPM" },
            { "PIC", "PIC.PPM" },
            { "A:PIC.X", "A:PIC.PPM" },
            { "A.B:PIC", "A.B:PIC.PPM" },
            { "/home/user/pic.tif", "/home/user/pic.PPM" },
            { "/home/user.d/pic", "/home/user.d/pic.PPM" },
            { "shots/ring.v2.tiff", "shots/ring.v2.PPM" },
            { "pic.", "pic.PPM" },
            { "", ".PPM" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Tiff);
            EXPECT_EQ(ProposePpmName(c.Tiff), c.Ppm);
        }
    }

    TEST(ProposePpmName, NeverCutsALongName)
    {
        std::string folder = "/data/" + std::string(90, 'd') + "/";
        EXPECT_EQ(ProposePpmName(folder + "image.tif"), folder + "image.PPM");
    }

} // namespace
} // namespace anulex

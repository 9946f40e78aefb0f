// The command line itself: help, version and usage errors, which need no image file.
#include "CliRun.h"
#include "core/runtime/Messages.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace anulex {
namespace {

    using test::LastLine;
    // Gives the program argument lists and checks what it answers before any image is processed.
    // Help and version print to standard output with status 0. Arguments that cannot be accepted
    // end with status 64, nothing on standard output and a prefixed message as the last line of
    // standard error. A well-formed command whose source is missing gets status 2 instead, so the
    // two kinds of failure stay apart for scripts. RunArgs passes the list on with standard error
    // taken as no terminal.
    test::TCliResult RunArgs(const std::vector<std::string>& args)
    {
        return test::RunCliCapture(args);
    }

    TEST(CliUsage, HelpDocumentsEveryCommandAndOption)
    {
        test::TCliResult r = RunArgs({ "--help" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
        // The list is kept by hand: a new command or option is checked only once its word is added
        // here.
        for (const char* word : { "report", "info", "ppm", "unwrap", "--output", "--plain",
                 "--centre", "--inner", "--outer", "--height", "--width", "--no-round",
                 "--no-rotate", "--verbose", "--quiet", "--version", "--help" }) {
            SCOPED_TRACE(word);
            EXPECT_NE(r.Out.find(word), std::string::npos);
        }
    }

    TEST(CliUsage, CommandHelpShowsItsOptions)
    {
        test::TCliResult r = RunArgs({ "unwrap", "--help" });
        EXPECT_EQ(r.Status, 0);
        EXPECT_NE(r.Out.find("--no-rotate"), std::string::npos);
        // --plain belongs to ppm, so its absence shows that the help is that of the one command
        // and not the general text.
        EXPECT_EQ(r.Out.find("--plain"), std::string::npos);
    }

    TEST(CliUsage, VersionPrintsTheProgramVersion)
    {
        test::TCliResult r = RunArgs({ "--version" });
        EXPECT_EQ(r.Status, 0);
        // The first operand is made a std::string because two string literals cannot be joined
        // with a plus sign.
        EXPECT_EQ(r.Out, std::string("anulex-cli ") + ANULEX_VERSION + "\n");
    }

    TEST(CliUsage, UsageErrorsExitWith64AndEndWithTheMessage)
    {
        struct Case {
            std::vector<std::string> Args;
            // Within the struct this name hides the function LastLine; the loop below calls the
            // function and reads the member through c.
            std::string LastLine; // empty: only the prefix is checked
        };
        // Each list breaks one rule of the command line. A centre of 10 lacks its second number
        // and 10,y has one that is no number, yet both get the same words. 1e999 exceeds the range
        // of a double, so it cannot be converted. For --arc, 0 and 361 are both refused, and a
        // size of 9x0 shows that a side of zero is no size. An option that --classic does not
        // support is named in front of the reason.
        const Case cases[] = {
            { {}, "anulex-cli: A subcommand is required" },
            { { "stretch", "a.tif" }, "" },
            { { "unwrap", "a.tif" }, "anulex-cli: OUT is required" },
            { { "unwrap", "a.tif", "b.tif", "--inner", "ten" }, "" },
            { { "unwrap", "a.tif", "b.tif", "--centre", "10" },
                "anulex-cli: " + std::string(msg::CentreNotNumbers) },
            { { "unwrap", "a.tif", "b.tif", "--centre", "10,y" },
                "anulex-cli: " + std::string(msg::CentreNotNumbers) },
            // --classic takes whole numbers only, with its own words.
            { { "--classic", "unwrap", "a.tif", "b.tif", "--centre", "10.5,3" },
                "anulex-cli: " + std::string(msg::CentreNotAPair) },
            { { "--classic", "unwrap", "a.tif", "b.tif", "--inner", "5.5" },
                "anulex-cli: Could not convert: --inner = 5.5" },
            { { "unwrap", "a.tif", "b.tif", "--outer", "1e999" },
                "anulex-cli: Could not convert: --outer = 1e999" },
            { { "--classic", "unwrap", "a.tif", "b.tif", "--interpolate", "bilinear" },
                "anulex-cli: --interpolate: " + std::string(msg::SamplingNeedsFullPath) },
            { { "--classic", "unwrap", "a.tif", "b.tif", "--auto" },
                "anulex-cli: --auto: " + std::string(msg::SamplingNeedsFullPath) },
            // The classic reader knows the first page only.
            { { "--classic", "unwrap", "a.tif", "b.tif", "--page", "2" },
                "anulex-cli: --page: " + std::string(msg::PageNeedsFullPath) },
            { { "--classic", "info", "--page", "2", "a.tif" },
                "anulex-cli: --page: " + std::string(msg::PageNeedsFullPath) },
            { { "--classic", "ppm", "--page", "3", "a.tif", "b.tif" },
                "anulex-cli: --page: " + std::string(msg::PageNeedsFullPath) },
            { { "--classic", "detect", "--page", "2", "a.tif" },
                "anulex-cli: --page: " + std::string(msg::PageNeedsFullPath) },
            { { "unwrap", "a.tif", "b.tif", "--arc", "0" }, "" },
            { { "unwrap", "a.tif", "b.tif", "--arc", "361" }, "" },
            { { "unwrap", "a.tif", "b.tif", "--interpolate", "cubic" }, "" },
            { { "unwrap", "a.tif", "b.tif", "--auto", "--ring", "r.json" }, "" },
            { { "where", "--size", "10x10" }, "anulex-cli: " + std::string(msg::WhereNeedsPoint) },
            { { "where", "--to-strip", "1,2" }, "anulex-cli: " + std::string(msg::WhereNeedsRing) },
            { { "where", "--to-strip", "1;2", "--size", "9x9" },
                "anulex-cli: --to-strip: " + std::string(msg::PointNotAPair) },
            { { "where", "--to-strip", "1,2", "--size", "9x0" },
                "anulex-cli: " + std::string(msg::SizeNotAPair) },
            { { "where", "--to-strip", "1,2", "--to-source", "1,2", "--size", "9x9" }, "" },
            { { "rewrap", "a.tif" }, "" },
            { { "ppm", "a.tif", "b.ppm", "--verbose", "--quiet" }, "" },
            { { "info", "a.tif", "b.tif" }, "" },
            { { "report", "--bogus", "a.tif" }, "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Args.size() << " arguments");
            // Made anew for each case and destroyed at its end.
            test::TTempDir dir;
            test::TCliResult r = RunArgs(c.Args);
            EXPECT_EQ(r.Status, 64);
            EXPECT_EQ(r.Out, "");
            // Other text may come before the message, so only the last line is held to the prefix
            // and, where given, to the exact words.
            std::string last = LastLine(r.Err);
            EXPECT_EQ(last.rfind("anulex-cli: ", 0), 0u) << r.Err;
            if (!c.LastLine.empty()) {
                EXPECT_EQ(last, c.LastLine);
            }
            EXPECT_FALSE(test::FileExists("b.tif"));
        }
    }

    TEST(CliUsage, AMissingSourceIsAFault)
    {
        test::TTempDir dir;
        // The first list names its type because the loop deduces the element type from it; the
        // plain braces after it are converted to that type.
        for (std::vector<std::string> args : { std::vector<std::string> { "info", "none.tif" },
                 { "unwrap", "none.tif", "out.tif" }, { "ppm", "none.tif", "out.ppm" } }) {
            SCOPED_TRACE(args[0]);
            test::TCliResult r = RunArgs(args);
            // A fault and not a usage error: the arguments are well formed, and only opening the
            // source fails.
            EXPECT_EQ(r.Status, 2);
            EXPECT_EQ(LastLine(r.Err), "anulex-cli: File not found");
            // Both names are checked after each command; a missing source must not leave an empty
            // output behind.
            EXPECT_FALSE(test::FileExists("out.tif"));
            EXPECT_FALSE(test::FileExists("out.ppm"));
        }
    }

} // namespace
} // namespace anulex

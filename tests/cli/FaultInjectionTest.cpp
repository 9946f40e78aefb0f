// Broken files and devices under every command of anulex-cli, in process, and the same faults
// under the core conversions that the desktop program calls: a full device, a source that cannot
// be read, an output folder that does not exist or cannot be written, too many open files, and an
// output that is the source under another name. Each ends in its own fault text or refusal, leaves
// the source as it was, and leaves no file open.
#include "cli/Cli.h"
#include "core/imagefiles/TagReport.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "support/AsOtherUser.h"
#include "support/FaultText.h"
#include "support/FileSizeLimit.h"
#include "support/Outcomes.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex {
namespace {

    namespace fs = std::filesystem;
    using test::TBytes;

    struct TRun {
        int Status = -1;
        std::string LastLine; // the last line on stderr, without "anulex-cli: "
    };

    TRun RunCommandLine(const std::vector<std::string>& args)
    {
        std::ostringstream out, err;
        TRun run;
        run.Status = runCli(args, out, err);
        std::string text = err.str();
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        size_t start = text.rfind('\n');
        run.LastLine = text.substr(start == std::string::npos ? 0 : start + 1);
        const std::string prefix = "anulex-cli: ";
        if (run.LastLine.rfind(prefix, 0) == 0)
            run.LastLine.erase(0, prefix.size());
        return run;
    }

    // The commands that write a file, with OUT standing for the output's name and SRC for the
    // source's.
    const std::vector<std::vector<std::string>> WritingCommands = {
        { "ppm", "SRC", "OUT" },
        { "ppm", "--plain", "SRC", "OUT" },
        { "unwrap", "SRC", "OUT", "--quiet" },
        { "unwrap", "SRC", "OUT", "--no-rotate", "--no-round", "--height", "5", "--width", "7" },
        { "report", "SRC", "-o", "OUT" },
    };

    std::vector<std::string> Fill(
        std::vector<std::string> args, const std::string& src, const std::string& out)
    {
        for (auto& a : args) {
            if (a == "SRC")
                a = src;
            else if (a == "OUT")
                a = out;
        }
        return args;
    }

    std::string Joined(const std::vector<std::string>& args)
    {
        std::string s;
        for (const auto& a : args)
            s += (s.empty() ? "" : " ") + a;
        return s;
    }

    class CliFaults : public testing::Test {
    protected:
        void SetUp() override
        {
            Source = test::MakeRgbTiff(40, 30, test::PatternRgb, { .RowsPerStrip = 7 });
            test::WriteBytes("in.tif", Source);
            OpenBefore = test::OpenFileCount();
        }
        void TearDown() override
        {
            EXPECT_EQ(test::OpenFileCount(), OpenBefore) << "a file was left open";
        }
        test::TTempDir Dir;
        TBytes Source;
        int OpenBefore = 0;
    };

    TEST_F(CliFaults, FullDiskIsDiskFull)
    {
        // Full at once, in the middle of the header, and in the middle of the pixels (the report is
        // shorter than that).
        for (rlim_t room : { 0, 60, 2000 }) {
            for (const auto& command : WritingCommands) {
                auto args = Fill(command, "in.tif", "out");
                if (room == 2000 && args[0] == "report")
                    continue;
                SCOPED_TRACE(Joined(args) + " with room for " + std::to_string(room) + " bytes");
                TRun run;
                {
                    test::TFileSizeLimit full(room);
                    run = RunCommandLine(args);
                }
                EXPECT_EQ(run.Status, CliFault);
                EXPECT_EQ(run.LastLine, msg::DiskFull);
            }
        }
        EXPECT_EQ(test::ReadBytes("in.tif"), Source);
    }

    TEST_F(CliFaults, FullDeviceIsDiskFull)
    {
        if (!test::FullDeviceExists())
            GTEST_SKIP() << "this machine has no /dev/full; FullDiskIsDiskFull covers the fault";
        for (const auto& command : WritingCommands) {
            auto args = Fill(command, "in.tif", "/dev/full");
            SCOPED_TRACE(Joined(args));
            TRun run = RunCommandLine(args);
            // A PPM or a report goes into the device and fills it; a TIFF is refused before that.
            if (args[0] == "unwrap") {
                EXPECT_EQ(run.Status, CliRefused);
                EXPECT_EQ(run.LastLine, msg::StripNeedsAFile);
            } else {
                EXPECT_EQ(run.Status, CliFault);
                EXPECT_EQ(run.LastLine, msg::DiskFull);
            }
            ASSERT_TRUE(test::FullDeviceExists()) << "the device was replaced by a file";
        }
        EXPECT_EQ(test::ReadBytes("in.tif"), Source);
    }

    TEST_F(CliFaults, ReportIntoAPipeGoesThroughThePipe)
    {
        // A report named by a special file is written into it, and the special file stays what it
        // was: a file renamed over it would replace a device node or, here, a pipe.
        ASSERT_EQ(::mkfifo("pipe", 0600), 0);
        int reader = ::open("pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        TRun run = RunCommandLine({ "report", "in.tif", "-o", "pipe" });
        std::string received(65536, '\0');
        ssize_t got = ::read(reader, received.data(), received.size());
        ::close(reader);
        received.resize(got > 0 ? static_cast<size_t>(got) : 0);
        EXPECT_EQ(run.Status, CliOk);
        struct stat info { };
        ASSERT_EQ(::lstat("pipe", &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        std::string expected;
        ASSERT_TRUE(WriteTagReportText("in.tif", expected));
        EXPECT_EQ(received, expected);
    }

    TEST_F(CliFaults, OutputFolderThatDoesNotExistIsFileNotFound)
    {
        for (const auto& command : WritingCommands) {
            auto args = Fill(command, "in.tif", "no-such-folder/out");
            SCOPED_TRACE(Joined(args));
            TRun run = RunCommandLine(args);
            EXPECT_EQ(run.Status, CliFault);
            EXPECT_EQ(run.LastLine, msg::FileNotFound);
        }
        EXPECT_FALSE(test::FileExists("no-such-folder"));
    }

    TEST_F(CliFaults, MissingSourceIsFileNotFound)
    {
        for (const auto& command : WritingCommands) {
            auto args = Fill(command, "gone.tif", "out");
            SCOPED_TRACE(Joined(args));
            TRun run = RunCommandLine(args);
            if (args[0] == "report") {
                // The report says so in its own words, in the report.
                EXPECT_EQ(run.Status, CliRefused);
                ASSERT_TRUE(test::FileExists("out"));
                EXPECT_EQ(test::ReadText("out").rfind(std::string(msg::ReportFileNotFound), 0), 0u);
            } else {
                EXPECT_EQ(run.Status, CliFault);
                EXPECT_EQ(run.LastLine, msg::FileNotFound);
                EXPECT_FALSE(test::FileExists("out"));
            }
        }
        TRun info = RunCommandLine({ "info", "gone.tif" });
        EXPECT_EQ(info.Status, CliFault);
        EXPECT_EQ(info.LastLine, msg::FileNotFound);
    }

    TEST_F(CliFaults, FolderAsSourceIsFileAccessDenied)
    {
        fs::create_directory("folder.tif");
        for (const auto& command : WritingCommands) {
            auto args = Fill(command, "folder.tif", "out");
            if (args[0] == "report")
                continue; // the report opens the file itself; checked below
            SCOPED_TRACE(Joined(args));
            TRun run = RunCommandLine(args);
            EXPECT_EQ(run.Status, CliFault);
            EXPECT_EQ(run.LastLine, msg::FileAccessDenied);
        }
        // A folder is no file for the report, which says so in its own words.
        TRun report = RunCommandLine({ "report", "folder.tif", "-o", "report.txt" });
        EXPECT_EQ(report.Status, CliRefused);
        EXPECT_EQ(test::ReadText("report.txt").rfind(std::string(msg::ReportFileNotFound), 0), 0u);
    }

    TEST_F(CliFaults, UnreadableSourceIsFileAccessDenied)
    {
        fs::permissions(Dir.Path(), fs::perms::all);
        fs::permissions("in.tif", fs::perms::none);
        std::vector<TRun> runs;
        std::vector<std::string> names;
        {
            test::TAsOtherUser other;
            if (!other.Active())
                GTEST_SKIP() << "running as root, and the identity could not be changed";
            for (const auto& command : WritingCommands) {
                auto args = Fill(command, "in.tif", "out");
                names.push_back(Joined(args));
                runs.push_back(RunCommandLine(args));
            }
            names.push_back("info in.tif");
            runs.push_back(RunCommandLine({ "info", "in.tif" }));
            // Output files made under the other identity are removed under it too.
            fs::remove("out");
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(runs[i].Status, CliFault);
            EXPECT_EQ(runs[i].LastLine, msg::FileAccessDenied);
        }
        fs::permissions("in.tif", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(test::ReadBytes("in.tif"), Source);
    }

    TEST_F(CliFaults, ReadOnlyOutputFolderIsFileAccessDenied)
    {
        fs::permissions(Dir.Path(), fs::perms::all);
        fs::create_directory("locked");
        fs::permissions("locked",
            fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        std::vector<TRun> runs;
        std::vector<std::string> names;
        {
            test::TAsOtherUser other;
            if (!other.Active())
                GTEST_SKIP() << "running as root, and the identity could not be changed";
            for (const auto& command : WritingCommands) {
                auto args = Fill(command, "in.tif", "locked/out");
                names.push_back(Joined(args));
                runs.push_back(RunCommandLine(args));
            }
        }
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(runs[i].Status, CliFault);
            EXPECT_EQ(runs[i].LastLine, msg::FileAccessDenied);
        }
        EXPECT_TRUE(fs::is_empty("locked"));
    }

    TEST_F(CliFaults, TooManyOpenFiles)
    {
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Descriptors are handed out lowest first: with the limit at the lowest free one nothing
        // can be opened, and one above it the first file opens and the next cannot.
        int lowest = test::LowestFreeFileDescriptor();
        // One run of each command first: the undefined-behaviour checker opens a pipe the first
        // time it checks an object's dynamic type, which it cannot do once descriptors have run
        // out. Both ways: to the end, and to a fault.
        for (const auto& command : WritingCommands) {
            RunCommandLine(Fill(command, "in.tif", "warm-up"));
            RunCommandLine(Fill(command, "in.tif", "no-such-folder/warm-up"));
        }
        std::vector<std::pair<std::string, TRun>> runs;
        for (int extra : { 0, 1 }) {
            for (const auto& command : WritingCommands) {
                auto args = Fill(command, "in.tif", "out" + std::to_string(extra));
                rlimit low = saved;
                low.rlim_cur = static_cast<rlim_t>(lowest + extra);
                ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
                TRun run = RunCommandLine(args);
                ::setrlimit(RLIMIT_NOFILE, &saved);
                runs.emplace_back(Joined(args) + " with " + std::to_string(extra) + " free", run);
            }
        }
        for (const auto& [name, run] : runs) {
            SCOPED_TRACE(name);
            EXPECT_EQ(run.Status, CliFault);
            EXPECT_EQ(run.LastLine, msg::TooManyOpenFiles);
        }
        EXPECT_EQ(test::ReadBytes("in.tif"), Source);
    }

    // ---- The output is never the source -------------------------------------------------------

    // Other names of in.tif: itself, with a path around it, a hard link, a symbolic link, and a
    // symbolic link to the folder.
    std::vector<std::string> OtherNamesOfSource()
    {
        fs::create_hard_link("in.tif", "hard.tif");
        fs::create_symlink("in.tif", "soft.tif");
        fs::create_directory("sub");
        fs::create_directory_symlink("..", "sub/up");
        return { "in.tif", "./in.tif", fs::absolute("in.tif").string(), "sub/../in.tif", "hard.tif",
            "soft.tif", "sub/up/in.tif" };
    }

    TEST_F(CliFaults, OutputThatIsTheSourceIsRefusedAndTheSourceKept)
    {
        for (const std::string& name : OtherNamesOfSource()) {
            for (const auto& command : WritingCommands) {
                auto args = Fill(command, "in.tif", name);
                SCOPED_TRACE(Joined(args));
                TRun run = RunCommandLine(args);
                EXPECT_NE(run.Status, CliOk);
                if (args[0] != "report") {
                    EXPECT_EQ(run.Status, CliRefused);
                    EXPECT_EQ(run.LastLine, msg::OutputIsSource);
                }
                ASSERT_EQ(test::ReadBytes("in.tif"), Source);
            }
        }
    }

    TEST_F(CliFaults, CoreConversionsRefuseTheSourceAsOutput)
    {
        // The desktop program calls the core directly, so the core itself must refuse.
        for (const std::string& name : OtherNamesOfSource()) {
            SCOPED_TRACE(name);
            std::vector<std::string> messages;
            TCommandUi ui;
            ui.ShowMessage = [&](std::string_view text) { messages.emplace_back(text); };
            EXPECT_FALSE(ConvertToPpm("in.tif", name, ikPpmRaw, ui));
            TUnwrapGeometry geometry;
            geometry.CentreX = 20;
            geometry.CentreY = 15;
            geometry.Inner = 3;
            geometry.Outer = 12;
            EXPECT_FALSE(ConvertUnwrapped(geometry, "in.tif", name, 76, 384, true, true, ui));
            EXPECT_EQ(messages,
                (std::vector<std::string> {
                    std::string(msg::OutputIsSource), std::string(msg::OutputIsSource) }));
            bool refused = false;
            try {
                WriteTagReport("in.tif", name);
            } catch (const TFault&) {
                refused = true;
            }
            EXPECT_TRUE(refused);
            ASSERT_EQ(test::ReadBytes("in.tif"), Source);
        }
    }

    TEST_F(CliFaults, CoreConversionsOnAFullDisk)
    {
        TCommandUi ui;
        ui.ShowMessage = [](std::string_view text) { ADD_FAILURE() << text; };
        test::TFileSizeLimit full(100);
        EXPECT_EQ(
            test::FaultOf([&] { ConvertToPpm("in.tif", "out.ppm", ikPpmRaw, ui); }), msg::DiskFull);
        EXPECT_EQ(test::FaultOf([&] { ConvertToPpm("in.tif", "out.ppm", ikPpmAscii, ui); }),
            msg::DiskFull);
        TUnwrapGeometry geometry;
        EXPECT_EQ(test::FaultOf([&] {
            ConvertUnwrapped(geometry, "in.tif", "out.tif", 76, 384, true, true, ui);
        }),
            msg::DiskFull);
        EXPECT_EQ(test::FaultOf([&] { WriteTagReport("in.tif", "Temp.txt"); }), msg::DiskFull);
    }

} // namespace
} // namespace anulex

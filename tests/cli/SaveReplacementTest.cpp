// What anulex-cli's saves leave on disk when they are killed, run twice at once, or sent through
// links, pipes and devices: the output is the old file or the whole new one, and a name that the
// user gives for the report is followed.
#include "CliRun.h"

#include "core/imagefiles/TagReport.h"
#include "core/runtime/Messages.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace anulex::test {
namespace {

    namespace fs = std::filesystem;

    const std::string Program = std::string(ANULEX_BINARY_DIR) + "/src/cli/anulex-cli";

    // The strip of the issue that saw a 17.9 MB strip become 6,225 bytes: rotated, 1000 pixels
    // wide and 5952 high.
    const std::vector<std::string> BigStrip
        = { "--no-round", "--width", "5952", "--height", "1000", "--inner", "100" };

    std::vector<std::string> With(
        std::vector<std::string> args, const std::vector<std::string>& more)
    {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // anulex-cli run as a process of its own, its standard output thrown away and its standard
    // error readable from ErrPipe.
    class TChild {
    public:
        explicit TChild(const std::vector<std::string>& args)
        {
            int pipe[2];
            if (::pipe2(pipe, O_CLOEXEC) != 0)
                return;
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            ::posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
            std::vector<std::string> all = With({ Program }, args);
            std::vector<char*> argv;
            for (std::string& arg : all)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            if (::posix_spawn(&Pid_, Program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
                Pid_ = -1;
            ::posix_spawn_file_actions_destroy(&actions);
            ::close(pipe[1]);
            Err_ = pipe[0];
        }
        ~TChild()
        {
            if (Pid_ > 0) {
                ::kill(Pid_, SIGKILL);
                Wait();
            }
            if (Err_ >= 0)
                ::close(Err_);
        }
        TChild(const TChild&) = delete;
        TChild& operator=(const TChild&) = delete;

        bool Started() const { return Pid_ > 0; }

        // Reads standard error until it holds text; false when it ends or 20 s pass first.
        bool WaitForText(const std::string& text)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (Err.find(text) == std::string::npos) {
                pollfd in { Err_, POLLIN, 0 };
                if (std::chrono::steady_clock::now() > deadline || ::poll(&in, 1, 100) < 0)
                    return false;
                if (in.revents == 0)
                    continue;
                char chunk[4096];
                const ssize_t got = ::read(Err_, chunk, sizeof chunk);
                if (got <= 0)
                    return false;
                Err.append(chunk, size_t(got));
            }
            return true;
        }

        // The exit status, or 128 + the signal that ended the process.
        int Wait()
        {
            int status = 0;
            while (::waitpid(Pid_, &status, 0) < 0 && errno == EINTR) { }
            Pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }

        void Kill() { ::kill(Pid_, SIGKILL); }

        std::string Err;

    private:
        pid_t Pid_ = -1;
        int Err_ = -1;
    };

    // A whole file in one read (these strips are 17.9 MB).
    TBytes ReadWhole(const std::string& name)
    {
        TBytes bytes(fs::file_size(name));
        std::ifstream in(name, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_EQ(size_t(in.gcount()), bytes.size()) << name;
        return bytes;
    }

    class SaveReplacement : public testing::Test {
    protected:
        void SetUp() override
        {
            WriteBytes("src.tif", MakeRgbTiff(600, 600, PatternRgb));
            WriteBytes("other.tif", MakeRgbTiff(600, 600, [](int X, int Y) {
                return TRgb { uint8_t(Y), uint8_t(X), 7 };
            }));
        }

        // The whole strip that anulex-cli writes for source, in a file of its own.
        TBytes StripOf(const std::string& source, const std::vector<std::string>& options)
        {
            TCliResult r = RunCliCapture(With({ "unwrap", source, "whole.tif" }, options));
            EXPECT_EQ(r.Status, 0) << r.Err;
            TBytes bytes = ReadWhole("whole.tif");
            fs::remove("whole.tif");
            return bytes;
        }

        TTempDir Dir;
    };

    // Killed in the middle of a save (its status lines, unread, hold it at a row), the command
    // leaves the strip it was replacing as it was, and nothing half written under its name: at
    // most its own new file beside it.
    TEST_F(SaveReplacement, AKillInTheMiddleOfASaveLeavesTheOldStrip)
    {
        ASSERT_EQ(RunCliCapture({ "unwrap", "src.tif", "out.tif" }).Status, 0);
        const TBytes old = ReadBytes("out.tif");
        for (const char* row : { "Converting row: 1 \n", "Converting row: 1500 \n" }) {
            SCOPED_TRACE(row);
            TChild child(With({ "--verbose", "unwrap", "src.tif", "out.tif" }, BigStrip));
            ASSERT_TRUE(child.Started());
            ASSERT_TRUE(child.WaitForText(row)) << child.Err;
            child.Kill();
            EXPECT_EQ(child.Wait(), 128 + SIGKILL);
            EXPECT_EQ(FirstDifference(ReadBytes("out.tif"), old), -1);
            for (const std::string& name : FolderEntries()) {
                if (name != "src.tif" && name != "other.tif" && name != "out.tif") {
                    EXPECT_EQ(name.rfind("out.tif.partial-", 0), 0u) << name;
                }
            }
        }
    }

    // Two runs that write one output at once, strips of two sizes: both are held part of the way
    // (by their unread status lines), then let go one after the other. The output is one whole
    // result, not the second strip over the first one's tail.
    TEST_F(SaveReplacement, TwoRunsWritingOneOutputLeaveOneWholeResult)
    {
        std::vector<std::string> narrower = BigStrip;
        narrower[2] = "4800";
        const TBytes first = StripOf("src.tif", BigStrip), second = StripOf("other.tif", narrower);
        TChild a(With({ "--verbose", "unwrap", "src.tif", "out.tif" }, BigStrip));
        ASSERT_TRUE(a.Started());
        ASSERT_TRUE(a.WaitForText("Converting row: 1500 \n")) << a.Err;
        TChild b(With({ "--verbose", "unwrap", "other.tif", "out.tif" }, narrower));
        ASSERT_TRUE(b.Started());
        ASSERT_TRUE(b.WaitForText("Converting row: 1500 \n")) << b.Err;
        EXPECT_TRUE(a.WaitForText("Done\n"));
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_TRUE(b.WaitForText("Done\n"));
        EXPECT_EQ(b.Wait(), 0);
        const TBytes result = ReadWhole("out.tif");
        EXPECT_TRUE(result == first || result == second)
            << result.size() << " bytes; the first strip has " << first.size() << ", the second "
            << second.size();
        EXPECT_EQ(FolderEntries(), (std::set<std::string> { "other.tif", "out.tif", "src.tif" }));
    }

    // Standard output as the output: a strip into a pipe is refused before anything is read or
    // written, a PPM and a report go through the pipe, and /dev/stdout stays what it was.
    TEST_F(SaveReplacement, StandardOutputIntoAPipe)
    {
        ASSERT_EQ(RunCliCapture({ "ppm", "src.tif", "file.ppm" }).Status, 0);
        std::string report;
        ASSERT_TRUE(WriteTagReportText("src.tif", report));
        struct Case {
            const char* Name;
            std::string Command;
            int Status;
            std::string Err;
            TBytes Piped;
        };
        const std::string q = "'" + Program + "'";
        const Case cases[] = {
            { "unwrap", q + " unwrap src.tif /dev/stdout", 1,
                "anulex-cli: " + std::string(msg::StripNeedsAFile) + "\n", {} },
            { "ppm", q + " ppm src.tif /dev/stdout", 0, "", ReadBytes("file.ppm") },
            { "report", q + " report src.tif -o /dev/stdout", 0, "",
                TBytes(report.begin(), report.end()) },
        };
        struct stat before { };
        ASSERT_EQ(::lstat("/dev/stdout", &before), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            ASSERT_EQ(
                RunCommand("{ " + c.Command + " 2>err.txt; echo $? > status.txt; } | cat", "piped"),
                0);
            EXPECT_EQ(ReadText("status.txt"), std::to_string(c.Status) + "\n");
            EXPECT_EQ(ReadText("err.txt"), c.Err);
            EXPECT_EQ(FirstDifference(ReadBytes("piped"), c.Piped), -1);
            struct stat after { };
            ASSERT_EQ(::lstat("/dev/stdout", &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode) << "/dev/stdout was replaced";
        }
    }

    // A report name that the user gives is followed: a link to a pipe (as /dev/stdout is) is
    // written through, a link to a file replaces that file and stays a link.
    TEST_F(SaveReplacement, AReportNameThatIsALinkIsFollowed)
    {
        std::string report;
        ASSERT_TRUE(WriteTagReportText("src.tif", report));
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string writeEnd = "/proc/self/fd/" + std::to_string(pipe[1]);
        fs::create_symlink(writeEnd, "stdout-like");
        fs::create_directory("notes");
        WriteText("notes/report.txt", "an earlier report");
        ASSERT_EQ(::chmod("notes/report.txt", 0604), 0);
        fs::create_symlink("notes/report.txt", "report-link");
        for (const char* name : { "stdout-like", "report-link" }) {
            SCOPED_TRACE(name);
            TCliResult r = RunCliCapture({ "report", "src.tif", "-o", name });
            EXPECT_EQ(r.Status, 0) << r.Err;
            EXPECT_TRUE(fs::is_symlink(name));
        }
        std::string piped(65536, '\0');
        const ssize_t got = ::read(pipe[0], piped.data(), piped.size());
        piped.resize(got > 0 ? size_t(got) : 0);
        ::close(pipe[0]);
        ::close(pipe[1]);
        EXPECT_EQ(piped, report);
        EXPECT_EQ(ReadText("notes/report.txt"), report);
        struct stat info { };
        ASSERT_EQ(::stat("notes/report.txt", &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        EXPECT_EQ(FolderEntries("notes"), std::set<std::string> { "report.txt" });
    }

    // Names of 254 and 255 characters, the longest a name may be, for the report and the saves.
    TEST_F(SaveReplacement, TheLongestNamesCanBeWritten)
    {
        for (size_t length : { 254, 255 }) {
            const std::string name(length, 'r');
            for (const std::vector<std::string>& args :
                { std::vector<std::string> { "report", "src.tif", "-o", name },
                    std::vector<std::string> { "ppm", "src.tif", name },
                    std::vector<std::string> { "unwrap", "src.tif", name } }) {
                SCOPED_TRACE(args[0] + " " + std::to_string(length));
                WriteText(name, "old");
                TCliResult r = RunCliCapture(args);
                EXPECT_EQ(r.Status, 0) << r.Err;
                EXPECT_NE(ReadText(name), "old");
                fs::remove(name);
                EXPECT_EQ(FolderEntries(), (std::set<std::string> { "other.tif", "src.tif" }));
            }
        }
    }

} // namespace
} // namespace anulex::test

// anulex-cli on its standard streams: a source on a pipe (standard input among them) gives what the
// file gives; output that cannot be written to stdout is a fault, in process (a stream that
// fails) and as a process whose stdout is /dev/full.
#include "CliRun.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/PipeSource.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <streambuf>

namespace anulex {
namespace {

    using test::LastLine;

    // A stream buffer whose writes fail after Room characters, as a full device fails: the
    // write's error is left in errno (none when Error is 0).
    class TFailingBuffer : public std::streambuf {
    public:
        TFailingBuffer(std::streamsize room, int error)
            : Room_(room)
            , Error_(error)
        {
        }

    protected:
        std::streamsize xsputn(const char*, std::streamsize count) override
        {
            const std::streamsize taken = std::min(count, Room_);
            Room_ -= taken;
            if (taken < count)
                errno = Error_;
            return taken;
        }
        int_type overflow(int_type c) override
        {
            if (traits_type::eq_int_type(c, traits_type::eof()))
                return traits_type::not_eof(c);
            char one = traits_type::to_char_type(c);
            return xsputn(&one, 1) == 1 ? c : traits_type::eof();
        }

    private:
        std::streamsize Room_;
        int Error_;
    };

    std::string Quoted(const std::string& s) { return "'" + s + "'"; }

    // The program, quoted for the shell.
    const std::string Cli = Quoted(ANULEX_CLI_PROGRAM);

    // Runs a shell command whose stderr goes to err.txt; its exit status is the result.
    int RunShell(const std::string& command)
    {
        return test::RunCommand("{ { " + command + "; } 2>err.txt; }");
    }

    class StandardStreams : public testing::Test {
    protected:
        test::TTempDir Dir;
        void SetUp() override
        {
            test::WritePlainTiff("rgb.tif", test::RandomImage(40, 30, false, 31), 8);
        }
    };

    // Every command that reads a source, on a pipe and on the file: the same output, byte for
    // byte. Each run has a pipe of its own.
    TEST_F(StandardStreams, ASourceOnAPipeGivesWhatTheFileGives)
    {
        const test::TBytes source = test::ReadBytes("rgb.tif");
        struct Case {
            std::vector<std::string> Args; // SOURCE stands for the source's name
            std::string Output; // the file the command writes, or "" for stdout
        };
        const Case cases[] = {
            { { "report", "SOURCE" }, "" },
            { { "info", "SOURCE" }, "" },
            { { "ppm", "SOURCE", "out.ppm" }, "out.ppm" },
            { { "ppm", "--plain", "SOURCE", "out.ppm" }, "out.ppm" },
            { { "unwrap", "SOURCE", "out.tif", "--height", "8", "--width", "96" }, "out.tif" },
            { { "unwrap", "SOURCE", "out.tif", "--no-rotate", "--quiet" }, "out.tif" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
            auto run = [&](const std::string& name) {
                std::vector<std::string> args = c.Args;
                std::replace(args.begin(), args.end(), std::string("SOURCE"), name);
                test::TCliResult r = test::RunCliCapture(args);
                EXPECT_EQ(r.Status, 0) << r.Err;
                return c.Output.empty() ? r.Out : test::ReadText(c.Output);
            };
            const std::string fromFile = run("rgb.tif");
            test::TPipeSource pipe(source);
            EXPECT_TRUE(run(pipe.Name()) == fromFile);
        }
    }

    // The program itself with its source on standard input, named "-" or /dev/stdin.
    TEST_F(StandardStreams, StandardInputIsASource)
    {
        for (const char* args : { "report", "info", "ppm", "unwrap" }) {
            SCOPED_TRACE(args);
            const std::string command = args;
            const std::string output = command == "ppm" ? " out.ppm"
                : command == "unwrap"                   ? " out.tif"
                                                        : "";
            ASSERT_EQ(RunShell(Cli + " " + command + " rgb.tif" + output + " >file.txt"), 0);
            const std::string fromFile
                = test::ReadText(output.empty() ? "file.txt" : output.substr(1));
            for (const char* name : { "-", "/dev/stdin" }) {
                SCOPED_TRACE(name);
                std::filesystem::remove("out.ppm");
                std::filesystem::remove("out.tif");
                EXPECT_EQ(
                    RunShell(Cli + " " + command + " " + name + output + " <rgb.tif >pipe.txt"), 0);
                EXPECT_EQ(test::ReadText("err.txt"), "");
                // Through a pipe, which has no positions, as well as from the redirected file.
                EXPECT_EQ(RunShell("cat rgb.tif | " + Cli + " " + command + " " + name + output
                              + " >pipe.txt"),
                    0);
                EXPECT_TRUE(
                    test::ReadText(output.empty() ? "pipe.txt" : output.substr(1)) == fromFile);
            }
        }
        // A batch names its outputs after their sources, which standard input has not.
        EXPECT_EQ(RunShell(Cli + " " + "unwrap -o out rgb.tif - <rgb.tif"), 64);
        EXPECT_EQ(LastLine(test::ReadText("err.txt")),
            "anulex-cli: " + std::string(msg::BatchStandardInput));
        EXPECT_FALSE(std::filesystem::exists("out"));
    }

    // Every command that writes to stdout, with the output cut at its start and in its middle.
    TEST_F(StandardStreams, AFailingStdoutIsAFault)
    {
        struct Case {
            int Error;
            std::string Fault;
        };
        const Case errors[] = {
            { ENOSPC, std::string(msg::DiskFull) }, { EIO, IoErrorText(EIO) },
            { 0, std::string(msg::DiskFull) }, // a short write without an error
        };
        const std::vector<std::string> commands[] = {
            { "report", "rgb.tif" },
            { "info", "rgb.tif" },
            { "--help" },
            { "--version" },
            { "info", "--help" },
        };
        for (const Case& e : errors) {
            for (const auto& args : commands) {
                for (std::streamsize room : { 0, 5 }) {
                    SCOPED_TRACE(testing::Message() << args[0] << " " << args.back() << ", errno "
                                                    << e.Error << ", room " << room);
                    TFailingBuffer buffer(room, e.Error);
                    std::ostream out(&buffer);
                    std::ostringstream err;
                    EXPECT_EQ(runCli(args, out, err), CliFault);
                    EXPECT_EQ(LastLine(err.str()), "anulex-cli: " + e.Fault);
                }
            }
        }
    }

    // The program itself, its stdout on a full device, and for comparison on /dev/null.
    TEST_F(StandardStreams, StdoutOnAFullDeviceExitsWithTheFault)
    {
        for (const char* args : { "report rgb.tif", "info rgb.tif", "--help", "--version" }) {
            SCOPED_TRACE(args);
            EXPECT_EQ(RunShell(Cli + " " + std::string(args) + " >/dev/null"), 0);
            EXPECT_EQ(test::ReadText("err.txt"), "");
            EXPECT_EQ(RunShell(Cli + " " + std::string(args) + " >/dev/full"), 2);
            EXPECT_EQ(
                test::ReadText("err.txt"), "anulex-cli: " + std::string(msg::DiskFull) + "\n");
        }
        // A command that writes nothing on stdout does not fail for it.
        EXPECT_EQ(RunShell(Cli + " " + "ppm rgb.tif out.ppm >/dev/full"), 0);
        EXPECT_EQ(test::ReadText("err.txt"), "");
    }

} // namespace
} // namespace anulex

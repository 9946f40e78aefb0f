// anulex-cli on its standard streams: output that cannot be written to stdout is a fault, in
// process (a stream that fails) and as a process whose stdout is /dev/full.
#include "CliRun.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/PlainTiff.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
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

    // Runs the program with the given arguments and redirections in a shell; its stderr goes to
    // err.txt, and its exit status is the result.
    int RunProgram(const std::string& argsAndRedirections)
    {
        return test::RunCommand(
            "{ { " + Quoted(ANULEX_CLI_PROGRAM) + " " + argsAndRedirections + "; } 2>err.txt; }");
    }

    class StandardStreams : public testing::Test {
    protected:
        test::TTempDir Dir;
        void SetUp() override
        {
            test::WritePlainTiff("rgb.tif", test::RandomImage(40, 30, false, 31), 8);
        }
    };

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
            EXPECT_EQ(RunProgram(std::string(args) + " >/dev/null"), 0);
            EXPECT_EQ(test::ReadText("err.txt"), "");
            EXPECT_EQ(RunProgram(std::string(args) + " >/dev/full"), 2);
            EXPECT_EQ(
                test::ReadText("err.txt"), "anulex-cli: " + std::string(msg::DiskFull) + "\n");
        }
        // A command that writes nothing on stdout does not fail for it.
        EXPECT_EQ(RunProgram("ppm rgb.tif out.ppm >/dev/full"), 0);
        EXPECT_EQ(test::ReadText("err.txt"), "");
    }

} // namespace
} // namespace anulex

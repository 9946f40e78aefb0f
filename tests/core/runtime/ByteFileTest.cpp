// The checked byte-position file and the error model behind it: errno onto the user's texts, short
// reads and writes, and the faults of opening.
#include "core/runtime/ByteFile.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/AsOtherUser.h"
#include "support/FaultText.h"
#include "support/FileSizeLimit.h"
#include "support/PipeSource.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace anulex::test {
namespace {

    TEST(Fault, ErrnoMapsOntoTheUsersTexts)
    {
        struct Case {
            int Err;
            std::string Text;
        };
        // Several errno values share one text. A value without a text of its own, 0 included,
        // falls back to "I/O error" and its number, so EIO gives "I/O error 5".
        const Case cases[] = {
            { ENOENT, "File not found" },
            { ENOTDIR, "File not found" },
            { EACCES, "File access denied" },
            { EPERM, "File access denied" },
            { EROFS, "File access denied" },
            { EISDIR, "File access denied" },
            { ENAMETOOLONG, "Invalid filename" },
            { EINVAL, "Invalid filename" },
            { EMFILE, "Too many open files" },
            { ENFILE, "Too many open files" },
            { ENOSPC, "Disk full" },
            { EDQUOT, "Disk full" },
            { EFBIG, "Disk full" },
            { ENOMEM, "Out of memory" },
            { EIO, "I/O error 5" },
            { EBADF, "I/O error 9" },
            { 0, "I/O error 0" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Err);
            EXPECT_EQ(IoErrorText(c.Err), c.Text);
            // Raising must carry the very text that IoErrorText returns for the same number, so
            // that both ways of reporting an error agree.
            EXPECT_EQ(FaultOf([&] { RaiseIoError(c.Err); }), c.Text);
        }
    }

    // Faults raised by text and the library's allocation exceptions must both end in a text for
    // the user. bad_array_new_length derives from bad_alloc and therefore reads the same.
    TEST(Fault, CommandBoundaryTexts)
    {
        EXPECT_EQ(FaultOf([] { RaiseFault(msg::RangeCheckError); }), "Range check error");
        EXPECT_EQ(FaultOf([] { throw std::bad_alloc(); }), "Out of memory");
        EXPECT_EQ(FaultOf([] { throw std::bad_array_new_length(); }), "Out of memory");
        EXPECT_EQ(msg::IoError(131), "I/O error 131");
    }

    TEST(ByteFile, OpenFaults)
    {
        TTempDir dir;
        WriteText("plain", "x");
        std::filesystem::create_directory("folder");
        struct Case {
            const char* Name;
            std::string Path;
            TByteFile::TMode Mode;
            std::string_view Text;
        };
        // The path "plain/child" fails because a plain file stands where a folder is needed, and
        // still reads as not found. The name of 256 characters is one above the usual Linux limit
        // of 255 for a single component. Linux lets a folder be opened read-only, so the refusal
        // of "folder" in Read mode cannot be left to the open call alone.
        const Case cases[] = {
            { "Missing", "missing", TByteFile::TMode::Read, msg::FileNotFound },
            { "MissingFolder", "no/such", TByteFile::TMode::Create, msg::FileNotFound },
            { "BelowAPlainFile", "plain/child", TByteFile::TMode::Read, msg::FileNotFound },
            { "EmptyName", "", TByteFile::TMode::Read, msg::FileNotFound },
            { "ComponentTooLong", std::string(256, 'a'), TByteFile::TMode::Create,
                msg::InvalidFilename },
            { "FolderForReading", "folder", TByteFile::TMode::Read, msg::FileAccessDenied },
            { "FolderForWriting", "folder", TByteFile::TMode::Create, msg::FileAccessDenied },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TByteFile file;
            EXPECT_EQ(FaultOf([&] { file.Open(c.Path, c.Mode); }), c.Text);
            // A failed Open must leave the object closed, with no half-open state for its owner to
            // deal with.
            EXPECT_FALSE(file.IsOpen());
        }
    }

    TEST(ByteFile, ModeZeroFileIsAccessDenied)
    {
        TTempDir dir;
        WriteText("locked", "x");
        ::chmod("locked", 0);
        // The folder open to others, so that only the file's own mode refuses the other user.
        ::chmod(dir.Path().c_str(), 0755);
        // Root passes the permission checks whatever the file's mode is, so mode 0 refuses nobody
        // until the test runs under another identity.
        TAsOtherUser other;
        if (!other.Active())
            GTEST_SKIP() << "running as root, and the identity could not be changed";
        EXPECT_EQ(
            FaultOf([] { TByteFile("locked", TByteFile::TMode::Read); }), msg::FileAccessDenied);
        EXPECT_EQ(
            FaultOf([] { TByteFile("locked", TByteFile::TMode::Create); }), msg::FileAccessDenied);
    }

    TEST(ByteFile, NoHandleLeftIsTooManyOpenFiles)
    {
        TTempDir dir;
        WriteText("f", "x");
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit none = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets an
        // unprivileged process raise the soft one again below.
        none.rlim_cur = 3; // only the standard handles
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        // The fault is looked at only once the limit is back: the sanitizers' run time needs
        // handles of its own to check it.
        std::exception_ptr caught;
        try {
            TByteFile("f", TByteFile::TMode::Read);
        } catch (...) {
            caught = std::current_exception();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        // The lambda rethrows only if something was caught, since rethrowing a null exception_ptr
        // is undefined. An open that wrongly succeeded thus shows up as a text that does not
        // match.
        std::string text = FaultOf([&] {
            if (caught)
                std::rethrow_exception(caught);
        });
        EXPECT_EQ(text, msg::TooManyOpenFiles);
    }

    TEST(ByteFile, ReadsAndWritesByPosition)
    {
        TTempDir dir;
        {
            TByteFile out("f", TByteFile::TMode::Create);
            out.Write("abcdef", 6);
            EXPECT_EQ(out.Position(), 6);
            // Seeking back overwrites in place: XY replaces cd, the file stays 6 bytes long and
            // the position moves from 2 to 4.
            out.Seek(2);
            out.Write("XY", 2);
            EXPECT_EQ(out.Position(), 4);
            out.Seek(10); // writing past the end leaves a gap of zeros
            out.Write("z", 1);
            out.Close();
            EXPECT_FALSE(out.IsOpen());
        }
        // The gap covers positions 6 to 9, and z at position 10 makes 11 bytes. The length is
        // given explicitly because the string would otherwise end at the first zero.
        EXPECT_EQ(ReadText("f"), std::string("abXYef\0\0\0\0z", 11));
        TByteFile in("f", TByteFile::TMode::Read);
        EXPECT_EQ(in.Size(), 11);
        char text[4];
        in.Seek(1);
        in.Read(text, 4);
        EXPECT_EQ(std::string(text, 4), "bXYe");
        EXPECT_EQ(in.Position(), 5);
        // ReadAt takes its own position and leaves the file's alone: it stays at 5, where the Read
        // of 4 bytes from position 1 ended.
        in.ReadAt(0, text, 2);
        EXPECT_EQ(std::string(text, 2), "ab");
        EXPECT_EQ(in.Position(), 5);
    }

    TEST(ByteFile, ShortReadIsReadBeyondEnd)
    {
        TTempDir dir;
        WriteText("f", "12345");
        TByteFile in("f", TByteFile::TMode::Read);
        char text[8];
        EXPECT_EQ(FaultOf([&] { in.Read(text, 6); }), msg::ReadBeyondEnd);
        in.Seek(5); // the end itself may be reached
        in.Read(text, 0);
        EXPECT_EQ(FaultOf([&] { in.Read(text, 1); }), msg::ReadBeyondEnd);
        // Seeking past the end raises nothing by itself, as a writer may do so to leave a gap; the
        // fault comes with the read that follows. A negative position is refused by Seek at once.
        in.Seek(100);
        EXPECT_EQ(FaultOf([&] { in.Read(text, 1); }), msg::ReadBeyondEnd);
        EXPECT_EQ(FaultOf([&] { in.Seek(-1); }), msg::ReadBeyondEnd);
        EXPECT_EQ(FaultOf([&] { in.Read(text, -1); }), msg::ReadBeyondEnd);
    }

    TEST(ByteFile, CreateNewMakesOnlyAFileThatIsNotThere)
    {
        TTempDir dir;
        WriteText("taken", "kept");
        // The link points to a file that does not exist. CreateNew must count the link itself as
        // taken; following it would create "elsewhere", which is checked below.
        ASSERT_EQ(::symlink("elsewhere", "link"), 0);
        for (const char* name : { "taken", "link" }) {
            SCOPED_TRACE(name);
            // EEXIST has no text of its own among the user's texts, so the fault carries the
            // numbered form.
            EXPECT_EQ(FaultOf([&] { TByteFile(name, TByteFile::TMode::CreateNew); }),
                msg::IoError(EEXIST));
        }
        EXPECT_EQ(ReadText("taken"), "kept");
        EXPECT_FALSE(FileExists("elsewhere"));
        TByteFile fresh("fresh", TByteFile::TMode::CreateNew);
        fresh.Write("x", 1);
        fresh.Close();
        EXPECT_EQ(ReadText("fresh"), "x");
    }

    TEST(ByteFile, FullDeviceIsDiskFull)
    {
        // Only the real device: as root, creating a missing /dev/full would leave a plain file
        // there.
        if (!FullDeviceExists())
            GTEST_SKIP() << "this system has no /dev/full device";
        TByteFile out("/dev/full", TByteFile::TMode::Create);
        // The device opens normally and refuses the data, so the fault has to come out of this
        // very Write and not wait for Close.
        EXPECT_EQ(FaultOf([&] { out.Write("x", 1); }), msg::DiskFull);
    }

    TEST(ByteFile, WritePastTheSizeLimitIsDiskFull)
    {
        TTempDir dir;
        TByteFile out("f", TByteFile::TMode::Create);
        rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 10;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, which maps onto the disk full text. The signal's old handling
        // returns only after the limit is lifted.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, so the fault is kept here and examined once the
        // test's own output can no longer run into it.
        std::exception_ptr caught;
        try {
            out.Write("twenty bytes of text", 20); // ten are stored, then the write fails
        } catch (...) {
            caught = std::current_exception();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(FaultOf([&] {
            if (caught)
                std::rethrow_exception(caught);
        }),
            msg::DiskFull);
        // What was stored before the failure stays in the file: the first 10 of the 20 bytes.
        EXPECT_EQ(ReadText("f"), "twenty byt");
    }

    TEST(ByteFile, ClosedFileRefusesWork)
    {
        TByteFile file;
        char c;
        // A file that was never opened reports EBADF through the same numbered text as a system
        // error, for reading and writing alike.
        EXPECT_EQ(FaultOf([&] { file.Read(&c, 1); }), msg::IoError(EBADF));
        EXPECT_EQ(FaultOf([&] { file.Write(&c, 1); }), msg::IoError(EBADF));
        file.Close(); // closing a closed file does nothing
    }

    // A pipe cannot be read by position: it is read whole at the first open, and then reads as a
    // file does, at any position, from several threads, and through every later open of it.
    TEST(ByteFile, APipeReadsAsAFile)
    {
        // The size is well above the 64 KiB a Linux pipe holds by default, so the content cannot
        // arrive in one piece. Adding i / 256 makes neighbouring blocks of 256 bytes differ, which
        // would expose a read shifted by one block.
        TBytes bytes(200000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + i / 256);
        TPipeSource pipe(bytes);
        TByteFile file(pipe.Name(), TByteFile::TMode::Read);
        EXPECT_EQ(file.Size(), int64_t(bytes.size()));
        uint8_t piece[4];
        // The last four bytes come first and the start after them, an order that a pipe read as a
        // stream could not serve.
        for (int64_t at : { int64_t { 199996 }, int64_t { 0 }, int64_t { 70000 } }) {
            SCOPED_TRACE(at);
            file.ReadAt(at, piece, 4);
            EXPECT_EQ(TBytes(piece, piece + 4), TBytes(bytes.begin() + at, bytes.begin() + at + 4));
        }
        file.Seek(100);
        file.Read(piece, 2);
        EXPECT_EQ(piece[1], bytes[101]);
        // Four bytes from 199997 would end at 200001, one past the end. Even an empty read is
        // refused when its position lies beyond the end.
        EXPECT_EQ(FaultOf([&] { file.ReadAt(199997, piece, 4); }), msg::ReadBeyondEnd);
        EXPECT_EQ(FaultOf([&] { file.ReadAt(200001, piece, 0); }), msg::ReadBeyondEnd);

        std::vector<std::thread> readers;
        std::atomic<int> wrong { 0 };
        // Thread t starts at t * 1000 and steps by 4000, so the four threads together check all
        // 200 rows of 1000 bytes once. Even threads share one object, which works because ReadAt
        // does not depend on the shared position; odd ones read through their own open of the same
        // name.
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                TByteFile again(pipe.Name(), TByteFile::TMode::Read);
                uint8_t row[1000];
                for (int64_t at = t * 1000; at + 1000 <= int64_t(bytes.size()); at += 4000) {
                    (t % 2 == 0 ? file : again).ReadAt(at, row, 1000);
                    if (!std::equal(row, row + 1000, bytes.begin() + at))
                        ++wrong;
                }
            });
        // The threads use file, pipe, bytes and wrong by reference, so they must end before the
        // count is read and these locals go away.
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_EQ(wrong, 0);
    }

    TEST(ByteFile, APipeBeyondTheLimitIsOutOfMemory)
    {
        {
            TPipeSource pipe(TBytes(1000, 'a'));
            TByteFile file;
            // The third argument is the largest number of bytes accepted from a pipe, and it is
            // inclusive: 1000 bytes pass, while 1001 below are refused and leave the file closed.
            file.Open(pipe.Name(), TByteFile::TMode::Read, 1000);
            EXPECT_EQ(file.Size(), 1000);
        }
        TPipeSource pipe(TBytes(1001, 'a'));
        TByteFile file;
        EXPECT_EQ(FaultOf([&] { file.Open(pipe.Name(), TByteFile::TMode::Read, 1000); }),
            msg::OutOfMemory);
        EXPECT_FALSE(file.IsOpen());
    }

    TEST(ByteFile, MovedFileKeepsItsHandle)
    {
        TTempDir dir;
        WriteText("f", "abc");
        TByteFile a("f", TByteFile::TMode::Read);
        a.Seek(1);
        TByteFile b(std::move(a));
        // The moved-from object is examined on purpose: it must have given up its handle, so that
        // the handle has one owner. The position moves along, hence the read of b, the byte at
        // position 1.
        EXPECT_FALSE(a.IsOpen());
        EXPECT_EQ(b.Position(), 1);
        char c;
        b.Read(&c, 1);
        EXPECT_EQ(c, 'b');
    }

} // namespace
} // namespace anulex::test

// The replacement of a file by a save: the target is the old file or the whole new one, the new
// file never goes through a link, its name fits the folder's limit, and pipes and devices are
// written in place.
#include "core/runtime/ReplaceFile.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/AsOtherUser.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex::test {
namespace {

    namespace fs = std::filesystem;

    void Save(const std::string& target, TLinkRule links, const std::string& text)
    {
        TReplaceFile file(target, links);
        file.File().Write(text.data(), static_cast<int64_t>(text.size()));
        file.Commit();
    }

    mode_t ModeOf(const std::string& name)
    {
        struct stat info { };
        EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
        return info.st_mode & 07777;
    }

    // Sets the umask for the guard's lifetime.
    class TUmask {
    public:
        explicit TUmask(mode_t mask)
            : Saved_(::umask(mask))
        {
        }
        ~TUmask() { ::umask(Saved_); }

    private:
        mode_t Saved_;
    };

    TEST(ReplaceFile, TheTargetIsTheOldFileUntilCommitAndNothingIsLeftEitherWay)
    {
        TTempDir dir;
        WriteText("out.txt", "old");
        {
            TReplaceFile fresh("fresh.txt", TLinkRule::Replace);
            EXPECT_FALSE(fresh.Replaces()); // nothing there to replace
        }
        // A link under the name is a name that the rename replaces too, whatever it leads to.
        for (const TLinkRule rule : { TLinkRule::Replace, TLinkRule::WriteThroughToDevices }) {
            fs::create_symlink("nowhere.txt", "link.txt");
            {
                TReplaceFile link("link.txt", rule);
                EXPECT_TRUE(link.Replaces());
            }
            fs::remove("link.txt");
        }
        {
            TReplaceFile file("out.txt", TLinkRule::Replace);
            EXPECT_FALSE(file.InPlace());
            EXPECT_TRUE(file.Replaces());
            file.File().Write("new", 3);
            EXPECT_EQ(ReadText("out.txt"), "old");
            EXPECT_EQ(FileBeingWritten("out.txt"), "./" + file.WrittenName());
            file.Commit();
        }
        EXPECT_EQ(ReadText("out.txt"), "new");
        EXPECT_EQ(FolderEntries(), std::set<std::string> { "out.txt" });

        // A fault before Commit (here an exception of the caller's) removes the new file.
        EXPECT_THROW(
            {
                TReplaceFile file("out.txt", TLinkRule::Replace);
                file.File().Write("half", 4);
                throw std::runtime_error("fault");
            },
            std::runtime_error);
        EXPECT_EQ(ReadText("out.txt"), "new");
        EXPECT_EQ(FolderEntries(), std::set<std::string> { "out.txt" });
    }

    TEST(ReplaceFile, KeepsTheReplacedFilesModeAndGivesANewFileTheUmasksMode)
    {
        TTempDir dir;
        TUmask umask(027);
        for (mode_t mode : { 0600, 0640, 0755, 0604 }) {
            SCOPED_TRACE(mode);
            WriteText("old.txt", "old");
            ASSERT_EQ(::chmod("old.txt", mode), 0);
            Save("old.txt", TLinkRule::Replace, "new");
            EXPECT_EQ(ReadText("old.txt"), "new");
            EXPECT_EQ(ModeOf("old.txt"), mode);
        }
        Save("fresh.txt", TLinkRule::Replace, "new");
        EXPECT_EQ(ModeOf("fresh.txt"), 0640u);
    }

    // Names of 254 and 255 bytes (the limit), and one of two-byte characters, whose cut must not
    // fall inside a character.
    TEST(ReplaceFile, ANameAtTheLimitStillGetsANewFileBesideIt)
    {
        TTempDir dir;
        std::string twoByte;
        for (int i = 0; i < 127; ++i)
            twoByte += "\xc3\xa9"; // e with an acute accent
        for (const std::string& name : { std::string(254, 'a'), std::string(255, 'b'), twoByte }) {
            SCOPED_TRACE(name.size());
            WriteText(name, "old");
            {
                TReplaceFile file(name, TLinkRule::Follow);
                const std::string written = file.WrittenName();
                EXPECT_LE(written.size(), 255u);
                // The cut keeps whole characters: the kept part is a prefix of the name, and of
                // even length for the two-byte characters.
                const std::string kept = written.substr(0, written.find(".partial-"));
                EXPECT_EQ(name.rfind(kept, 0), 0u);
                if (name == twoByte) {
                    EXPECT_EQ(kept.size() % 2, 0u);
                }
                file.File().Write("new", 3);
                file.Commit();
            }
            EXPECT_EQ(ReadText(name), "new");
            fs::remove(name);
            EXPECT_TRUE(FolderEntries().empty());
        }
    }

    // Two saves of one target at once write two files; the target ends as one of them, whole.
    TEST(ReplaceFile, TwoSavesOfOneTargetLeaveOneWholeResult)
    {
        TTempDir dir;
        TReplaceFile first("out.txt", TLinkRule::Replace), second("out.txt", TLinkRule::Replace);
        EXPECT_NE(first.WrittenName(), second.WrittenName());
        first.File().Write("first", 5);
        second.File().Write("second", 6);
        first.Commit();
        second.Commit();
        EXPECT_EQ(ReadText("out.txt"), "second");
        EXPECT_EQ(FolderEntries(), std::set<std::string> { "out.txt" });
    }

    // What a save through a link does under each rule: the link replaced, its file untouched; or
    // the link followed, its file replaced and the link kept; a dangling link followed makes its
    // file.
    TEST(ReplaceFile, LinksAreReplacedOrFollowedAsTheRuleSays)
    {
        struct Case {
            const char* Name;
            const char* LinkTo;
            TLinkRule Links;
            bool LinkStays;
        };
        const Case cases[] = {
            { "ReplaceAFileLink", "other/victim.txt", TLinkRule::Replace, false },
            { "ReplaceADanglingLink", "other/absent.txt", TLinkRule::Replace, false },
            { "WriteThroughAFileLink", "other/victim.txt", TLinkRule::WriteThroughToDevices,
                false },
            { "FollowAFileLink", "other/victim.txt", TLinkRule::Follow, true },
            { "FollowALinkToALink", "link2", TLinkRule::Follow, true },
            { "FollowADanglingLink", "other/absent.txt", TLinkRule::Follow, true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TTempDir dir;
            fs::create_directory("other");
            WriteText("other/victim.txt", "keep me");
            ASSERT_EQ(::chmod("other/victim.txt", 0604), 0);
            fs::create_symlink("other/victim.txt", "link2");
            fs::create_symlink(c.LinkTo, "out.txt");
            Save("out.txt", c.Links, "new");
            EXPECT_EQ(ReadText("out.txt"), "new");
            EXPECT_EQ(fs::is_symlink("out.txt"), c.LinkStays);
            const bool toVictim = c.LinkStays && std::string(c.LinkTo) != "other/absent.txt";
            EXPECT_EQ(ReadText("other/victim.txt"), toVictim ? "new" : "keep me");
            if (toVictim) {
                EXPECT_EQ(ModeOf("other/victim.txt"), 0604u);
            }
            EXPECT_EQ(FileExists("other/absent.txt"), c.LinkStays && !toVictim);
            EXPECT_TRUE(fs::is_symlink("link2"));
            // Nothing but what was there and what the save was for.
            std::set<std::string> expected { "victim.txt" };
            if (c.LinkStays && !toVictim)
                expected.insert("absent.txt");
            EXPECT_EQ(FolderEntries("other"), expected);
            EXPECT_EQ(FolderEntries(), (std::set<std::string> { "link2", "other", "out.txt" }));
        }
    }

    // A pipe is written in place, named as such under every rule, and through a link where the
    // rule allows it; under Replace a link to it is replaced.
    TEST(ReplaceFile, APipeIsWrittenInPlace)
    {
        struct Case {
            const char* Name;
            bool ThroughLink;
            TLinkRule Links;
            bool InPlace;
        };
        const Case cases[] = {
            { "NamedReplace", false, TLinkRule::Replace, true },
            { "NamedFollow", false, TLinkRule::Follow, true },
            { "LinkReplace", true, TLinkRule::Replace, false },
            { "LinkWriteThrough", true, TLinkRule::WriteThroughToDevices, true },
            { "LinkFollow", true, TLinkRule::Follow, true },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            TTempDir dir;
            ASSERT_EQ(::mkfifo("pipe", 0600), 0);
            const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const std::string name = c.ThroughLink ? "link" : "pipe";
            if (c.ThroughLink)
                fs::create_symlink("pipe", "link");
            EXPECT_EQ(IsDeviceTarget(name, c.Links), c.InPlace);
            Save(name, c.Links, "new");
            char got[8] {};
            const ssize_t n = ::read(reader, got, sizeof got);
            ::close(reader);
            EXPECT_EQ(n > 0 ? std::string(got, size_t(n)) : "", c.InPlace ? "new" : "");
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe")));
            EXPECT_EQ(fs::is_symlink(name), c.ThroughLink && c.InPlace);
            EXPECT_EQ(FolderEntries().size(), c.ThroughLink ? 2u : 1u);
        }
        EXPECT_TRUE(IsDeviceTarget("/dev/null", TLinkRule::Replace));
        EXPECT_FALSE(IsDeviceTarget("absent", TLinkRule::Follow));
    }

    // A file that may not be written is not replaced, and a folder that may not be written gets no
    // new file: both fail as opening the file in place did.
    TEST(ReplaceFile, AReadOnlyFileOrFolderIsFileAccessDenied)
    {
        TTempDir dir;
        fs::create_directory("ro");
        WriteText("ro/in-ro.txt", "old");
        ASSERT_EQ(::chmod("ro/in-ro.txt", 0666), 0); // the file may be written, its folder not
        WriteText("locked.txt", "old");
        ASSERT_EQ(::chmod("locked.txt", 0444), 0);
        ASSERT_EQ(::chmod("ro", 0555), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
        {
            TAsOtherUser other;
            if (!other.Active())
                GTEST_SKIP() << "root could not take another identity";
            for (const char* name : { "locked.txt", "ro/in-ro.txt", "ro/new.txt" }) {
                SCOPED_TRACE(name);
                std::string fault;
                try {
                    Save(name, TLinkRule::Follow, "new");
                } catch (const TFault& f) {
                    fault = f.what();
                }
                EXPECT_EQ(fault, msg::FileAccessDenied);
            }
        }
        EXPECT_EQ(ReadText("locked.txt"), "old");
        EXPECT_EQ(ReadText("ro/in-ro.txt"), "old");
        EXPECT_EQ(FolderEntries("ro"), std::set<std::string> { "in-ro.txt" });
        ::chmod("ro", 0755);
    }

} // namespace
} // namespace anulex::test

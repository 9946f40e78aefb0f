// The report folder of File > Open...: which folder for which environment, made when missing and
// open to its user alone.
#include "gui/shell/ReportFolder.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or unsets it) for its lifetime.
class TScopedEnv {
public:
    TScopedEnv(const char* name, std::optional<std::string> value)
        : Name_(name)
    {
        if (const char* old = std::getenv(name))
            Saved_ = old;
        Set(value);
    }
    ~TScopedEnv() { Set(Saved_); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(Name_, value->c_str(), 1);
        else
            ::unsetenv(Name_);
    }
    const char* Name_;
    std::optional<std::string> Saved_;
};

TEST(ReportFolder, IsTheCacheFolderOfXdgOrOfHome)
{
    anulex::test::TTempDir dir;
    struct Case {
        const char* Name;
        std::optional<std::string> Xdg;
        std::string Expected;
    } cases[] = {
        { "XDG_CACHE_HOME unset", std::nullopt, dir.File("home/.cache/anulex") },
        { "XDG_CACHE_HOME empty", "", dir.File("home/.cache/anulex") },
        { "XDG_CACHE_HOME relative", "cache", dir.File("home/.cache/anulex") },
        { "XDG_CACHE_HOME absolute", dir.File("xdg/c"), dir.File("xdg/c/anulex") },
    };
    fs::create_directories(dir.Path() / "home");
    fs::create_directories(dir.Path() / "xdg");
    TScopedEnv home("HOME", dir.File("home"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScopedEnv xdg("XDG_CACHE_HOME", c.Xdg);
        EXPECT_EQ(ReportFolder(), c.Expected);
        EXPECT_TRUE(fs::is_directory(c.Expected));
        // Made for its user alone, and the cache folder above it too.
        EXPECT_EQ(fs::status(c.Expected).permissions(), fs::perms::owner_all);
        EXPECT_EQ(
            fs::status(fs::path(c.Expected).parent_path()).permissions(), fs::perms::owner_all);
        // Asked again, it is the same folder.
        EXPECT_EQ(ReportFolder(), c.Expected);
    }
    EXPECT_FALSE(fs::exists(dir.Path() / "cache"));
}

TEST(ReportFolder, AFolderThatCannotBeMadeIsAFault)
{
    anulex::test::TTempDir dir;
    anulex::test::WriteText("file", "not a folder");
    TScopedEnv xdg("XDG_CACHE_HOME", dir.File("file"));
    try {
        ReportFolder();
        ADD_FAILURE() << "no fault";
    } catch (const anulex::TFault& fault) {
        EXPECT_EQ(std::string(fault.what()), anulex::msg::FileNotFound);
    }
}

} // namespace

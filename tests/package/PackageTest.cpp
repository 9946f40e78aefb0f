// The installed tree and the Debian package: cmake --install into a temporary prefix and cpack
// into a temporary folder, then the programs run from there.
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace anulex::test;
namespace fs = std::filesystem;

namespace {

constexpr bool HaveGui = ANULEX_PACKAGE_HAVE_GUI;

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ManSourceFile() { return std::string(ANULEX_SOURCE_DIR) + "/docs/anulex-cli.1"; }
std::string SampleFile() { return std::string(ANULEX_SOURCE_DIR) + "/samples/ring-rgb.tif"; }
std::string BuildCli() { return std::string(ANULEX_BINARY_DIR) + "/src/cli/anulex-cli"; }

// Every long and short option that a help text names ("--output-dir", "-o"), in order of
// appearance, without repeats.
std::vector<std::string> OptionsIn(const std::string& help)
{
    std::vector<std::string> options;
    for (size_t i = 0; i < help.size(); ++i) {
        bool starts = help[i] == '-' && (i == 0 || help[i - 1] == ' ' || help[i - 1] == ',');
        if (!starts)
            continue;
        size_t end = i + 1;
        if (end < help.size() && help[end] == '-')
            ++end;
        size_t name = end;
        while (end < help.size()
            && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        if (end > name && std::isalpha(static_cast<unsigned char>(help[name]))) {
            std::string option = help.substr(i, end - i);
            if (std::find(options.begin(), options.end(), option) == options.end())
                options.push_back(option);
        }
        i = end;
    }
    return options;
}

// The value of a key in the [Desktop Entry] group, or empty.
std::string DesktopValue(const std::string& entry, const std::string& key)
{
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return "";
}

// Runs a command and gives back its exit status and its output (stdout and stderr together).
struct TRun {
    int Status;
    std::string Output;
};

TRun RunShell(const std::string& command)
{
    std::string log = (fs::current_path() / "run-output.txt").string();
    int status = RunCommand(command, log);
    return { status, FileExists(log) ? ReadText(log) : std::string() };
}

// Installs this build tree into a fresh prefix inside the test's own temporary directory.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Prefix = Dir.Path() / "prefix";
        TRun install = RunShell(Quote(ANULEX_CMAKE_COMMAND) + " --install "
            + Quote(ANULEX_BINARY_DIR) + " --prefix " + Quote(Prefix.string()));
        ASSERT_EQ(install.Status, 0) << install.Output;
    }
    std::string Installed(const std::string& relative) const
    {
        return (Prefix / relative).string();
    }

    TTempDir Dir;
    fs::path Prefix;
};

TEST_F(InstallTest, PutsEveryFileInItsPlace)
{
    std::vector<std::string> expected = {
        "share/applications/anulex.desktop",
        "share/icons/hicolor/scalable/apps/anulex.svg",
    };
    expected.push_back("share/man/man1/anulex-cli.1.gz");
    expected.push_back("bin/anulex-cli");
    if (HaveGui)
        expected.push_back("bin/anulex");
    // Every page of the help document, where the help viewer looks: <exe>/../share/anulex/help.
    fs::path help = fs::path(ANULEX_SOURCE_DIR) / "docs/help";
    for (const auto& page : fs::recursive_directory_iterator(help))
        if (page.is_regular_file())
            expected.push_back("share/anulex/help/" + fs::relative(page.path(), help).string());
    for (const std::string& file : expected) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(FileExists(Installed(file)));
    }
    for (const char* program : { "bin/anulex-cli", "bin/anulex" }) {
        if (FileExists(Installed(program))) {
            SCOPED_TRACE(program);
            EXPECT_NE(fs::status(Installed(program)).permissions() & fs::perms::owner_exec,
                fs::perms::none);
        }
    }
}

TEST_F(InstallTest, DesktopEntryStartsTheInstalledProgramWithItsIconForTiffFiles)
{
    std::string entry = ReadText(Installed("share/applications/anulex.desktop"));
    EXPECT_EQ(DesktopValue(entry, "Type"), "Application");
    EXPECT_EQ(DesktopValue(entry, "MimeType"), "image/tiff;");
    EXPECT_EQ(DesktopValue(entry, "Exec"), "anulex %F");
    EXPECT_EQ(DesktopValue(entry, "Icon"), "anulex");
    std::string svg = ReadText(Installed("share/icons/hicolor/scalable/apps/anulex.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    std::string validate = FindTool("desktop-file-validate");
    if (validate.empty())
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup installs it)";
    TRun check
        = RunShell(Quote(validate) + " " + Quote(Installed("share/applications/anulex.desktop")));
    EXPECT_EQ(check.Status, 0) << check.Output;
    EXPECT_EQ(check.Output, "");
}

// Builds the .deb files from this build tree, checks the control fields of the programs' package,
// and unpacks it with dpkg -x (no root, no chroot) to run the programs from the unpacked usr/bin.
class DebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "dpkg-deb", "dpkg-shlibdeps" })
            if (FindTool(tool).empty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs dpkg-dev)";
        TRun pack = RunShell(Quote(ANULEX_CPACK_COMMAND) + " -G DEB --config "
            + Quote(std::string(ANULEX_BINARY_DIR) + "/CPackConfig.cmake") + " -B "
            + Quote((Dir.Path() / "out").string()));
        ASSERT_EQ(pack.Status, 0) << pack.Output;
        // The programs' package; a build with the Python module has python3-anulex beside it.
        for (const auto& file : fs::directory_iterator(Dir.Path() / "out"))
            if (file.path().extension() == ".deb"
                && file.path().filename().string().rfind("anulex_", 0) == 0)
                Deb = file.path().string();
        ASSERT_FALSE(Deb.empty()) << pack.Output;
    }
    std::string Field(const std::string& name)
    {
        TRun field = RunShell("dpkg-deb -f " + Quote(Deb) + " " + name);
        EXPECT_EQ(field.Status, 0) << field.Output;
        while (!field.Output.empty() && field.Output.back() == '\n')
            field.Output.pop_back();
        return field.Output;
    }

    TTempDir Dir;
    std::string Deb;
};

TEST_F(DebTest, NamesThePackageTheVersionAndTheRuntimePackagesItNeeds)
{
    EXPECT_EQ(Field("Package"), "anulex");
    EXPECT_EQ(Field("Version"), ANULEX_VERSION);
    EXPECT_EQ(fs::path(Deb).filename().string(),
        "anulex_" + std::string(ANULEX_VERSION) + "_" + Field("Architecture") + ".deb");
    std::string depends = Field("Depends");
    // dpkg-shlibdeps turns the linked libraries into Debian package names.
    std::vector<std::string> needed = { "libc6", "libstdc++6" };
    if (HaveGui)
        needed.insert(needed.end(), { "libqt6widgets6", "libqt6gui6", "libqt6core6" });
    for (const std::string& package : needed) {
        SCOPED_TRACE(package);
        EXPECT_NE(depends.find(package + " "), std::string::npos) << depends;
    }
}

TEST_F(DebTest, UnpackedProgramsRunFromTheUnpackedTree)
{
    fs::path root = Dir.Path() / "root";
    TRun unpack = RunShell("dpkg -x " + Quote(Deb) + " " + Quote(root.string()));
    ASSERT_EQ(unpack.Status, 0) << unpack.Output;
    for (const char* file : { "usr/share/applications/anulex.desktop",
             "usr/share/icons/hicolor/scalable/apps/anulex.svg" }) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(FileExists((root / file).string()));
    }
    // The Python module is package python3-anulex's alone.
    EXPECT_FALSE(fs::exists(root / "usr/lib/python3"));
    std::string cli = Quote((root / "usr/bin/anulex-cli").string());
    TRun version = RunShell(cli + " --version");
    EXPECT_EQ(version.Status, 0) << version.Output;
    EXPECT_NE(version.Output.find(ANULEX_VERSION), std::string::npos) << version.Output;
    TRun help = RunShell(cli + " --help");
    EXPECT_EQ(help.Status, 0) << help.Output;
    EXPECT_NE(help.Output.find("unwrap"), std::string::npos) << help.Output;
    if (HaveGui) {
        TRun gui = RunShell(Quote((root / "usr/bin/anulex").string()) + " --version");
        EXPECT_EQ(gui.Status, 0) << gui.Output;
        EXPECT_NE(gui.Output.find(ANULEX_VERSION), std::string::npos) << gui.Output;

        // The desktop program opens the sample named on its command line, as the desktop entry
        // starts it, and writes the tag report into its report folder: the same bytes as the
        // CLI's report, and nothing beside the file.
        ASSERT_TRUE(FileExists(SampleFile())) << SampleFile();
        fs::create_directory(Dir.Path() / "gui");
        fs::copy_file(SampleFile(), Dir.Path() / "gui/ring-rgb.tif");
        TRun report = RunShell(cli + " report -o expected.txt gui/ring-rgb.tif");
        ASSERT_EQ(report.Status, 0) << report.Output;
        std::string size = std::to_string(fs::file_size("expected.txt"));
        // Started in the background and ended once the report is complete (or after 30 s).
        TRun open = RunShell("( XDG_CACHE_HOME=" + Quote((Dir.Path() / "cache").string()) + " "
            + Quote((root / "usr/bin/anulex").string())
            + " gui/ring-rgb.tif & pid=$!; i=0; while [ \"$(stat -c %s cache/anulex/Temp.txt "
              "2>/dev/null)\" "
              "!= "
            + size
            + " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; kill $pid; wait $pid )");
        EXPECT_EQ(ReadBytes("cache/anulex/Temp.txt"), ReadBytes("expected.txt")) << open.Output;
        EXPECT_FALSE(FileExists("gui/Temp.txt"));
    }
}

TEST(ManualPage, NamesEveryCommandAndOptionThatTheHelpNames)
{
    TTempDir dir;
    TRun help = RunShell(BuildCli() + " --help");
    ASSERT_EQ(help.Status, 0) << help.Output;
    std::vector<std::string> options = OptionsIn(help.Output);
    ASSERT_GE(options.size(), 10u) << help.Output;
    // In roff a minus sign is written \-; the page names options as "\-\-output\-dir".
    std::string page = ReadText(ManSourceFile());
    std::string plain;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else {
            plain += page[i];
        }
    }
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        EXPECT_NE(plain.find(option), std::string::npos);
    }
    for (const char* command : { "report", "info", "ppm", "detect", "unwrap" }) {
        SCOPED_TRACE(command);
        EXPECT_NE(help.Output.find(std::string("\n") + command + "\n"), std::string::npos);
        EXPECT_NE(plain.find(std::string(".SS \"") + command + " "), std::string::npos);
    }
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarningsAndCarryTheVersion)
{
    std::string man = FindTool("man");
    if (man.empty())
        GTEST_SKIP() << "man is not installed";
    for (const char* page : { "share/man/man1/anulex-cli.1.gz", "share/man/man1/anulex.1.gz" }) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(FileExists(Installed(page)));
        std::string warnings = (Dir.Path() / "warnings.txt").string();
        TRun render = RunShell("( LC_ALL=C.UTF-8 MANWIDTH=80 " + Quote(man)
            + " --warnings -E UTF-8 -l " + Quote(Installed(page)) + " 2>" + Quote(warnings) + " )");
        EXPECT_EQ(render.Status, 0);
        EXPECT_EQ(ReadText(warnings), "");
        EXPECT_NE(render.Output.find("anulex " ANULEX_VERSION), std::string::npos) << render.Output;
        EXPECT_EQ(render.Output.find("@PROJECT_VERSION@"), std::string::npos);
    }
}

TEST_F(InstallTest, InstalledCliUnwrapsTheSampleAsTheBuiltOneDoes)
{
    ASSERT_TRUE(FileExists(SampleFile())) << SampleFile();
    std::string installed = Quote(Installed("bin/anulex-cli"));
    TRun version = RunShell(installed + " --version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Output, "anulex-cli " ANULEX_VERSION "\n");

    TRun unwrap = RunShell(installed + " -q unwrap " + Quote(SampleFile()) + " installed.tif");
    ASSERT_EQ(unwrap.Status, 0) << unwrap.Output;
    TRun reference
        = RunShell(Quote(BuildCli()) + " -q unwrap " + Quote(SampleFile()) + " built.tif");
    ASSERT_EQ(reference.Status, 0) << reference.Output;
    TBytes a = ReadBytes("installed.tif"), b = ReadBytes("built.tif");
    EXPECT_EQ(FirstDifference(a, b), -1);
    // An independent reader takes the strip: the default strip, rotated, is 76 wide and 384 high.
    std::string tiffinfo = FindTool("tiffinfo");
    if (!tiffinfo.empty()) {
        TRun info = RunShell(Quote(tiffinfo) + " installed.tif");
        EXPECT_EQ(info.Status, 0) << info.Output;
        EXPECT_NE(info.Output.find("Image Width: 76 Image Length: 384"), std::string::npos)
            << info.Output;
    }

    // The batch form from the installed tree too.
    TRun batch = RunShell(installed + " -q unwrap -o strips " + Quote(SampleFile()));
    ASSERT_EQ(batch.Status, 0) << batch.Output;
    EXPECT_EQ(FirstDifference(ReadBytes("strips/ring-rgb.strip.tif"), b), -1);
}

} // namespace

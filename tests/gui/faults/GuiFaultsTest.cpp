// Faults under the desktop program's commands: a full disk, a file deleted between Open and
// Stretch, a source that cannot be read, an output folder that does not exist, and an output that
// is the source under another name. Each ends its command in the error box (or, for the last, the
// message box), leaves no file open, and leaves the program usable: the menus are as before,
// and the same command with good files then works. An image in a read-only folder opens as any
// other, since the report goes into the program's own folder.
#include "gui/shell/ShellFixture.h"

#include "core/runtime/Messages.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/SpinEdit.h"
#include "support/AsOtherUser.h"
#include "support/FileSizeLimit.h"
#include "support/Outcomes.h"
#include "support/TiffBuilder.h"

#include <QCheckBox>
#include <QPushButton>

#include <filesystem>
#include <functional>

namespace {

using namespace anulex;
using namespace anulex::test;
namespace fs = std::filesystem;

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A small strip, so that a save is quick: 8 x 20, not rounded, not rotated.
void SmallStrip(QDialog&)
{
    SaveStretchedForm->SpinYSave->SetValue(8);
    SaveStretchedForm->SpinXSave->SetValue(20);
    SaveStretchedForm->CheckRound->setChecked(false);
    SaveStretchedForm->CheckRotate->setChecked(false);
}

class GuiFaults : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Source = MakeRgbTiff(60, 40, PatternRgb, { .RowsPerStrip = 8 });
        WriteBytes(Dir.File("pic.tif"), Source);
    }

    // The three ways into a conversion, each with the output name chosen in its save dialog.
    // They end with the given number of boxes answered with OK.
    void SaveAsPpm(const QString& output, int boxes)
    {
        Script.Then(TModalAnswer::Yes).Then(TModalAnswer::Accepted, output);
        for (int i = 0; i < boxes; ++i)
            Script.Then(TModalAnswer::Ok);
        Form1->SaveasPPM1->trigger();
    }
    void SaveStretchedMenu(const QString& output, int boxes)
    {
        Script.ThenForm(SmallStrip, true).Then(TModalAnswer::Accepted, output);
        for (int i = 0; i < boxes; ++i)
            Script.Then(TModalAnswer::Ok);
        Form1->SaveStretched1->trigger();
    }
    void SaveButton(const QString& output, int boxes)
    {
        Script.ThenForm(SmallStrip, true).Then(TModalAnswer::Accepted, output);
        for (int i = 0; i < boxes; ++i)
            Script.Then(TModalAnswer::Ok);
        Form2->SaveButton->click();
    }
    using TConversion = void (GuiFaults::*)(const QString&, int);
    struct TWay {
        const char* Name;
        TConversion Run;
    };
    static constexpr TWay Ways[] = {
        { "Save as .PPM...", &GuiFaults::SaveAsPpm },
        { "Save Stretched...", &GuiFaults::SaveStretchedMenu },
        { "the image window's Save...", &GuiFaults::SaveButton },
    };

    // Opens pic.tif and stretches it, so that every command is available; then one good save of
    // each kind, which also lets Qt and the sanitizers open whatever files they keep for good.
    void OpenAndStretch()
    {
        Open(Path("pic.tif"));
        Form1->Stretch1->trigger();
        ASSERT_NE(Form2, nullptr);
        for (const TWay& way : Ways)
            (this->*way.Run)(Path("warm-up"), 0);
        ASSERT_EQ(MenuState(), "PPM str Sav");
    }

    // The last box asked for, which must be of this kind with this text.
    void ExpectLastBox(TModalKind kind, std::string_view text)
    {
        ASSERT_FALSE(Script.Requests.empty());
        EXPECT_EQ(Script.Requests.back().Kind, kind);
        EXPECT_EQ(Script.Requests.back().Text, Q(text));
    }

    TBytes Source;
};

TEST_F(GuiFaults, AFullDiskEndsEveryCommandWithDiskFullAndTheNextSaveWorks)
{
    OpenAndStretch();
    const int windows = static_cast<int>(ReportWindows().size());
    for (const TWay& way : Ways) {
        SCOPED_TRACE(way.Name);
        const int open = OpenFileCountUnder(Dir.Path());
        {
            TFileSizeLimit full(50);
            (this->*way.Run)(Path("out"), 1);
        }
        ExpectLastBox(TModalKind::ErrorBox, msg::DiskFull);
        EXPECT_EQ(OpenFileCountUnder(Dir.Path()), open) << "a file was left open";
        EXPECT_EQ(MenuState(), "PPM str Sav");
        // The same command again, with room on the disk.
        fs::remove(Dir.File("out"));
        (this->*way.Run)(Path("out"), 0);
        EXPECT_GT(fs::file_size(Dir.File("out")), 50u);
    }
    // Open, whose report cannot be written to a full disk: no report window.
    {
        TFileSizeLimit full(10);
        Script.Then(TModalAnswer::Accepted, Path("pic.tif")).Then(TModalAnswer::Ok);
        Form1->Open1->trigger();
    }
    ExpectLastBox(TModalKind::ErrorBox, msg::DiskFull);
    EXPECT_EQ(static_cast<int>(ReportWindows().size()), windows);
    EXPECT_EQ(MenuState(), "PPM str Sav");
    Open(Path("pic.tif"));
    EXPECT_EQ(static_cast<int>(ReportWindows().size()), windows + 1);
    EXPECT_EQ(MenuState(), "PPM Str Sav"); // Open gives Stretch... back
}

TEST_F(GuiFaults, AnImageInAReadOnlyFolderOpensWithItsReport)
{
    fs::permissions(Dir.Path(), fs::perms::all);
    fs::create_directory(Dir.Path() / "locked");
    WriteBytes(Dir.File("locked/pic.tif"), Source);
    fs::permissions(Dir.Path() / "locked",
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
            | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    {
        TAsOtherUser other;
        if (!other.Active())
            GTEST_SKIP() << "running as root, and the identity could not be changed";
        Open(Path("locked/pic.tif"));
    }
    ASSERT_EQ(ReportWindows().size(), 1);
    EXPECT_EQ(MemoText(ReportWindows()[0]).section(QLatin1Char('\n'), 0, 0), Q(msg::ReportHeading));
    EXPECT_TRUE(fs::exists(ReportPath()));
    EXPECT_FALSE(fs::exists(Dir.Path() / "locked" / "Temp.txt"));
    EXPECT_EQ(Form1->CurrentFileName, Path("locked/pic.tif"));
    EXPECT_EQ(MenuState(), "PPM Str sav");
}

TEST_F(GuiFaults, ALinkUnderTheReportsNameIsReplacedNeverFollowed)
{
    WriteText(Dir.File("notes.txt"), "lab notes");
    fs::create_directories(Dir.Path() / "cache" / "anulex");
    fs::create_symlink(Dir.Path() / "notes.txt", ReportPath());
    Open(Path("pic.tif"));
    EXPECT_EQ(ReadText(Dir.File("notes.txt")), "lab notes");
    EXPECT_FALSE(fs::is_symlink(ReportPath()));
    EXPECT_EQ(ReportWindows().size(), 1);
}

TEST_F(GuiFaults, AFileDeletedBetweenOpenAndStretchGivesFileNotFoundAndTheProgramGoesOn)
{
    Open(Path("pic.tif"));
    fs::remove(Dir.File("pic.tif"));
    const int open = OpenFileCountUnder(Dir.Path());
    Script.Then(TModalAnswer::Ok);
    Form1->Stretch1->trigger();
    ExpectLastBox(TModalKind::ErrorBox, msg::FileNotFound);
    EXPECT_EQ(OpenFileCountUnder(Dir.Path()), open) << "a file was left open";
    // The image window came up before the file was read, and closed before the error box: no
    // window is left whose buttons would work on nothing, and Stretch... is back.
    ASSERT_NE(Form2, nullptr);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(MenuState(), "PPM Str sav");
    // With the file back, Stretch... shows it.
    WriteBytes(Dir.File("pic.tif"), Source);
    Form1->Stretch1->trigger();
    ASSERT_NE(Form2, nullptr);
    EXPECT_TRUE(Form2->isVisible());
    EXPECT_EQ(Form2->Panel2->text(), Q(msg::Done));
    EXPECT_EQ(MenuState(), "PPM str Sav");
}

TEST_F(GuiFaults, AnUnreadableSourceGivesFileAccessDeniedEverywhere)
{
    OpenAndStretch();
    fs::permissions(Dir.Path(), fs::perms::all);
    fs::permissions(Dir.File("pic.tif"), fs::perms::none);
    const int open = OpenFileCountUnder(Dir.Path());
    {
        TAsOtherUser other;
        if (!other.Active())
            GTEST_SKIP() << "running as root, and the identity could not be changed";
        Script.Then(TModalAnswer::Accepted, Path("pic.tif")).Then(TModalAnswer::Ok);
        Form1->Open1->trigger();
        ExpectLastBox(TModalKind::ErrorBox, msg::FileAccessDenied);
        for (const TWay& way : Ways) {
            SCOPED_TRACE(way.Name);
            (this->*way.Run)(Path("out-" + std::string(way.Name).substr(0, 4)), 1);
            ExpectLastBox(TModalKind::ErrorBox, msg::FileAccessDenied);
        }
    }
    EXPECT_EQ(OpenFileCountUnder(Dir.Path()), open) << "a file was left open";
    EXPECT_EQ(MenuState(), "PPM str Sav");
    fs::permissions(Dir.File("pic.tif"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadBytes(Dir.File("pic.tif")), Source);
    SaveAsPpm(Path("after.PPM"), 0);
    EXPECT_TRUE(FileExists(Dir.File("after.PPM")));
}

TEST_F(GuiFaults, AnOutputFolderThatDoesNotExistGivesFileNotFound)
{
    OpenAndStretch();
    const int open = OpenFileCountUnder(Dir.Path());
    for (const TWay& way : Ways) {
        SCOPED_TRACE(way.Name);
        (this->*way.Run)(Path("no-such-folder/out"), 1);
        ExpectLastBox(TModalKind::ErrorBox, msg::FileNotFound);
        EXPECT_EQ(MenuState(), "PPM str Sav");
    }
    EXPECT_EQ(OpenFileCountUnder(Dir.Path()), open) << "a file was left open";
    EXPECT_FALSE(fs::exists(Dir.Path() / "no-such-folder"));
    for (const TWay& way : Ways) {
        SCOPED_TRACE(way.Name);
        fs::remove(Dir.File("good"));
        (this->*way.Run)(Path("good"), 0);
        EXPECT_TRUE(FileExists(Dir.File("good")));
    }
}

TEST_F(GuiFaults, NoWayIntoAConversionWritesOverTheSource)
{
    OpenAndStretch();
    fs::create_hard_link(Dir.File("pic.tif"), Dir.File("hard.tif"));
    fs::create_symlink(Dir.File("pic.tif"), Dir.File("soft.tif"));
    fs::create_directory(Dir.Path() / "sub");
    const int open = OpenFileCountUnder(Dir.Path());
    for (const char* name : { "pic.tif", "hard.tif", "soft.tif", "sub/../pic.tif" }) {
        for (const TWay& way : Ways) {
            SCOPED_TRACE(std::string(way.Name) + " to " + name);
            (this->*way.Run)(Path(name), 1);
            ExpectLastBox(TModalKind::Message, msg::OutputIsSource);
            ASSERT_EQ(ReadBytes(Dir.File("pic.tif")), Source);
        }
    }
    EXPECT_EQ(OpenFileCountUnder(Dir.Path()), open) << "a file was left open";
    EXPECT_EQ(MenuState(), "PPM str Sav");
}

} // namespace

// The main frame: start-up, the menus with their captions, access letters and enabled states, the
// status bar, Open and the report windows, About, Contents and Exit.
#include "ShellFixture.h"

#include "gui/shell/HelpViewer.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "support/TiffBuilder.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace anulex;
using namespace anulex::test;

// The length is passed explicitly because a string_view need not end in a zero byte. The texts in
// msg are narrow strings, while the windows and dialogs hand back QString.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The report as the core wrote it, with its CR LF line ends as the memo shows them.
QString ReportAsShown(const std::string& reportFile)
{
    QString text = QString::fromStdString(ReadText(reportFile));
    // The CR LF pairs are turned into plain line feeds first, so the test for a final line end has
    // one form to look for.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // One final line end is dropped and no more: "a\r\nb\r\n" becomes "a\nb", while a report that
    // ended in a blank line would keep it. A text that is empty or has no final line end passes
    // through.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Width comes before height, and the default is a small picture of 4 x 3 pixels. Files written
// with the same size are built from the same pattern, so tests that open two of them tell them
// apart by name.
void WriteRgb(const std::string& name, int width = 4, int height = 3)
{
    WriteBytes(name, MakeRgbTiff(width, height, PatternRgb));
}

using MainWindow = ShellTest;

// The test looks at the global forms as the fixture leaves them, before a file is opened. Both
// pointers are asserted before use, because a null one would end the whole run instead of failing
// this test.
TEST_F(MainWindow, StartUpCreatesTheMainWindowAndTheHiddenSaveOptionsDialog)
{
    ASSERT_NE(Form1, nullptr);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Anulex V2.02"));
    EXPECT_EQ(Form1->objectName(), QStringLiteral("Form1"));
    ASSERT_NE(SaveStretchedForm, nullptr);
    EXPECT_FALSE(SaveStretchedForm->isVisible());
    EXPECT_TRUE(Form1->CurrentFileName.isEmpty());
    EXPECT_TRUE(ReportWindows().isEmpty());
    EXPECT_EQ(Form1->centralWidget(), Form1->MdiArea);
}

// Name is the object name by which the action is looked up, and an empty Keys stands for an action
// without a shortcut.
struct MenuItemCase {
    const char* Name;
    QString Caption;
    bool EnabledAtStart;
    QKeySequence Keys;
};

TEST_F(MainWindow, MenuItemsHaveTheirCaptionsAccessLettersAndStartStates)
{
    // The ampersand stands before the access letter. "S&tretch..." therefore answers to T, which
    // leaves S to "&Save Stretched..." in the same menu.
    const MenuItemCase items[] = {
        { "Open1", QStringLiteral("&Open..."), true, QKeySequence(Qt::CTRL | Qt::Key_O) },
        { "SaveasPPM1", QStringLiteral("Save as .&PPM..."), false, {} },
        { "Stretch1", QStringLiteral("S&tretch..."), false, {} },
        { "SaveStretched1", QStringLiteral("&Save Stretched..."), false, {} },
        { "Exit1", QStringLiteral("E&xit"), true, {} },
        { "About1", QStringLiteral("&About..."), true, {} },
        { "Contents1", QStringLiteral("&Contents..."), true, QKeySequence(Qt::Key_F1) },
    };
    for (const MenuItemCase& item : items) {
        SCOPED_TRACE(item.Name);
        // Looking the action up by object name, and not through the member of Form1, checks the
        // name too. A wrong name gives null and stops the test at the assertion below.
        auto* action = Form1->findChild<QAction*>(QString::fromLatin1(item.Name));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), item.Caption);
        EXPECT_EQ(action->isEnabled(), item.EnabledAtStart);
        EXPECT_EQ(action->shortcut(), item.Keys);
    }

    EXPECT_EQ(Form1->menuBar(), Form1->MainMenu1);
    const QList<QAction*> bar = Form1->MainMenu1->actions();
    // The size is asserted and not just expected, because the lines below index the list.
    ASSERT_EQ(bar.size(), 2);
    EXPECT_EQ(bar[0]->menu(), Form1->File1);
    EXPECT_EQ(bar[1]->menu(), Form1->Help1);
    EXPECT_EQ(Form1->File1->title(), QStringLiteral("&File"));
    EXPECT_EQ(Form1->Help1->title(), QStringLiteral("&Help"));
    // List equality compares the pointers in order, so an item that is missing, added or moved
    // fails here, even when its caption and state are right.
    EXPECT_EQ(Form1->File1->actions(),
        QList<QAction*>({ Form1->Open1, Form1->SaveasPPM1, Form1->Stretch1, Form1->SaveStretched1,
            Form1->N1, Form1->Exit1 }));
    EXPECT_TRUE(Form1->N1->isSeparator());
    EXPECT_TRUE(Form1->N1->text().isEmpty()) << "no stray text beside the separator";
    EXPECT_EQ(Form1->Help1->actions(), QList<QAction*>({ Form1->Contents1, Form1->About1 }));
}

TEST_F(MainWindow, StatusPanelSitsInTheStatusBarAndIsEmptyAtStart)
{
    // Panel1 is the status bar itself and Panel2 a widget inside it. They carry different texts:
    // ShowStatus writes to Panel2, while the place of the report appears as the message of Panel1.
    EXPECT_EQ(Form1->statusBar(), Form1->Panel1);
    EXPECT_EQ(Form1->findChild<TStatusPanel*>(QStringLiteral("Panel2")), Form1->Panel2);
    EXPECT_EQ(Form1->Panel2->parentWidget(), Form1->Panel1);
    EXPECT_TRUE(Form1->Panel2->text().isEmpty());
    EXPECT_EQ(Form1->Panel2->width(), 307);
    Form1->ShowStatus(QStringLiteral("Done"));
    EXPECT_EQ(Form1->Panel2->text(), QStringLiteral("Done"));
}

TEST_F(MainWindow, OpenDialogIsSetUpForTiffFilesThatMustExist)
{
    // The answer is queued before the command is triggered, since the dialog asks for it while the
    // command runs. Afterwards Script.Requests holds what was asked, in order.
    Script.Then(TModalAnswer::Cancelled);
    Form1->Open1->trigger();
    ASSERT_EQ(Script.Requests.size(), 1u);
    const TModalRequest& open = Script.Requests[0];
    EXPECT_EQ(open.Kind, TModalKind::OpenFile);
    EXPECT_EQ(open.DefaultExt, QStringLiteral("TIF"));
    EXPECT_EQ(open.Filter,
        QStringLiteral("TIFF files|*.TIF|Images|*.tif;*.tiff;*.png;*.jpg;*.jpeg|All Files|*.*"));
    EXPECT_TRUE(open.FileMustExist);
}

struct OpenNameCase {
    const char* Name;
    const char* Typed; // in the test's folder
    const char* Opened; // empty: refused, then the dialog is cancelled
};
// GoogleTest finds this function by argument-dependent lookup and prints the case by its name.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const OpenNameCase& c, std::ostream* os) { *os << c.Name; }

// ShellTest is already a test fixture, so the parameter is added with WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class OpenNames : public ShellTest, public testing::WithParamInterface<OpenNameCase> { };

// The folder holds names that differ only in the extension. Typing "pic" finds no such file and so
// opens "pic.TIF", but typing "both" opens "both", because a name that exists as typed goes before
// the one with the default extension.
TEST_P(OpenNames, ANameThatExistsAsTypedIsOpenedAsTypedAndNoneIsOpenedThatDoesNotExist)
{
    // Files named "scan" (no extension), "pic.TIF", and "both" beside "both.TIF".
    for (const char* file : { "scan", "pic.TIF", "both", "both.TIF" })
        WriteBytes(Dir.File(file), MakeGreyTiff(8, 8, PatternGrey));
    const OpenNameCase& c = GetParam();
    Script.Then(TModalAnswer::Accepted, Path(c.Typed));
    // A refused name needs two more answers: OK for the message, and a cancel for the dialog that
    // comes back. Without the cancel the dialog would still be waiting for a name.
    if (!*c.Opened)
        Script.Then(TModalAnswer::Ok).Then(TModalAnswer::Cancelled);
    Form1->Open1->trigger();
    if (*c.Opened) {
        EXPECT_EQ(Form1->CurrentFileName, Path(c.Opened));
        EXPECT_EQ(ReportWindows().size(), 1);
    } else {
        // The three requests are the dialog, the refusal and the dialog again. The count is
        // asserted because the lines below index up to the third.
        ASSERT_EQ(Script.Requests.size(), 3u);
        EXPECT_EQ(Script.Requests[1].Kind, TModalKind::Message);
        // The message names the file as it was typed. For "nowhere" it holds no ".TIF", although
        // the default extension is tried as well.
        EXPECT_EQ(Script.Requests[1].Text.toStdString(), msg::NoSuchFile(Dir.File(c.Typed)));
        EXPECT_EQ(Script.Requests[2].Kind, TModalKind::OpenFile) << "the dialog asks again";
        EXPECT_TRUE(Form1->CurrentFileName.isEmpty());
        EXPECT_EQ(ReportWindows().size(), 0);
        // In this string a capital first letter marks an enabled command and a small one a
        // disabled command, for Save as .PPM, Stretch and Save Stretched in that order. All three
        // are still disabled here.
        EXPECT_EQ(MenuState(), "ppm str sav");
    }
}

const OpenNameCase OpenNameCases[] = {
    { "NoExtensionAsTyped", "scan", "scan" },
    { "WithExtension", "pic.TIF", "pic.TIF" },
    { "DefaultExtensionForAMissingName", "pic", "pic.TIF" },
    { "AsTypedBeforeTheDefaultExtension", "both", "both" },
    { "MissingNameRefused", "nowhere.tif", "" },
    { "MissingWithoutExtensionRefused", "nowhere", "" },
};
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores. A space in one would be rejected by GoogleTest.
INSTANTIATE_TEST_SUITE_P(Typed, OpenNames, testing::ValuesIn(OpenNameCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(MainWindow, CancellingOpenChangesNothingAndWritesNoReport)
{
    const QString first = Path("first.tif");
    WriteRgb(first.toStdString());
    Open(first);
    // The report of the first Open is removed, so that a report found after the cancelled command
    // could only have been written by that command.
    std::filesystem::remove(ReportPath());
    const std::string menu = MenuState();

    Script.Then(TModalAnswer::Cancelled);
    Form1->Open1->trigger();
    EXPECT_FALSE(FileExists(ReportPath()));
    EXPECT_EQ(ReportWindows().size(), 1);
    EXPECT_EQ(Form1->CurrentFileName, first);
    EXPECT_EQ(MenuState(), menu);
}

TEST_F(MainWindow, OpenWritesTheReportIntoTheReportFolderAndShowsItInAMaximisedWindow)
{
    // The folder has to exist before the image and the notes are written into it.
    std::filesystem::create_directory(Dir.Path() / "scans");
    const QString name = Path("scans/ring.tif");
    WriteRgb(name.toStdString(), 40, 30);
    // A file of the user's own under the report's name, beside the image and in the current
    // folder.
    WriteText(Dir.File("scans/Temp.txt"), "lab notes");
    WriteText(Dir.File("Temp.txt"), "more notes");
    Open(name);

    // The report goes into the program's own folder, and the user's files stay as they were.
    EXPECT_EQ(ReadText(Dir.File("scans/Temp.txt")), "lab notes");
    EXPECT_EQ(ReadText(Dir.File("Temp.txt")), "more notes");
    const std::string report = ReportPath();
    ASSERT_TRUE(FileExists(report));
    // The folder is the user's alone, and the status bar tells where the report is.
    EXPECT_EQ(std::filesystem::status(Dir.Path() / "cache" / "anulex").permissions(),
        std::filesystem::perms::owner_all);
    // The message of the status bar gives the full path of the report. Panel2 stays empty, as Open
    // reports no progress there.
    EXPECT_EQ(Form1->Panel1->currentMessage(), Q(msg::ReportWrittenTo(report)));
    EXPECT_TRUE(Form1->Panel2->text().isEmpty());

    const QList<QMdiSubWindow*> windows = ReportWindows();
    ASSERT_EQ(windows.size(), 1);
    QMdiSubWindow* window = windows[0];
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMaximized());
    // The caption is the full path and not just the file name. The frame and the form inside it
    // must both carry it.
    EXPECT_EQ(window->windowTitle(), name);
    EXPECT_EQ(Report(window)->windowTitle(), name);
    EXPECT_EQ(Report(window)->objectName(), QStringLiteral("EditForm"));
    QPlainTextEdit* memo = Report(window)->Memo1;
    EXPECT_EQ(memo->objectName(), QStringLiteral("Memo1"));
    EXPECT_TRUE(memo->isReadOnly());
    // QPlainTextEdit joins its lines with single line feeds, which is why the file is compared
    // through ReportAsShown and not byte for byte.
    EXPECT_EQ(memo->toPlainText(), ReportAsShown(report));
    EXPECT_EQ(memo->document()->firstBlock().text(), Q(msg::ReportHeading));
    // The cursor stands at the start with nothing selected, so the user sees the heading first.
    EXPECT_EQ(memo->textCursor().position(), 0);
    EXPECT_FALSE(memo->textCursor().hasSelection());

    EXPECT_EQ(Form1->CurrentFileName, name);
    EXPECT_EQ(MenuState(), "PPM Str sav");
}

TEST_F(MainWindow, ANewReportWindowHoldsMemo1UntilAReportIsLoaded)
{
    // The form is made on its own, outside the MDI area, so nothing has loaded a report into it or
    // given it a caption.
    TEditForm form;
    EXPECT_EQ(form.Memo1->toPlainText(), QStringLiteral("Memo1"));
    EXPECT_TRUE(form.windowTitle().isEmpty());
}

TEST_F(MainWindow, LoadReportReplacesEveryLineAndShowsTheTopOfALongFile)
{
    std::string text;
    // The last line ends in CR LF like the others. The expected count of 300 blocks, not 301,
    // therefore also shows that the final line end adds no empty line.
    for (int line = 1; line <= 300; ++line)
        text += "line " + std::to_string(line) + "\r\n";
    WriteText(Dir.File("long.txt"), text);
    TEditForm form;
    // The form is kept small so that 300 lines cannot fit. With no room to scroll, a scroll bar at
    // 0 would prove nothing.
    form.resize(300, 200);
    form.show();
    // The cursor is first moved to the end of the old text, position 5 after "Memo1", so that
    // position 0 later is the work of LoadReport.
    form.Memo1->moveCursor(QTextCursor::End);
    form.LoadReport(Path("long.txt"));
    EXPECT_EQ(form.Memo1->document()->blockCount(), 300);
    EXPECT_EQ(form.Memo1->document()->firstBlock().text(), QStringLiteral("line 1"));
    EXPECT_EQ(form.Memo1->document()->lastBlock().text(), QStringLiteral("line 300"));
    EXPECT_EQ(form.Memo1->textCursor().position(), 0);
    EXPECT_EQ(form.Memo1->verticalScrollBar()->value(), 0);

    // A try block is used because the text of the fault matters as well as its type. An exception
    // of another type passes the handler and is reported by GoogleTest as a failure.
    try {
        form.LoadReport(Path("absent.txt"));
        ADD_FAILURE() << "a missing report file must raise a fault";
    } catch (const TFault& fault) {
        EXPECT_EQ(std::string(fault.what()), std::string(msg::FileNotFound));
    }
}

TEST_F(MainWindow, OpeningTwoFilesThenActivatingTheFirstMakesItCurrent)
{
    const QString first = Path("first.tif");
    const QString second = Path("second.tif");
    WriteRgb(first.toStdString());
    WriteRgb(second.toStdString());
    Open(first);
    Open(second);
    EXPECT_EQ(Form1->CurrentFileName, second);
    const QList<QMdiSubWindow*> windows = ReportWindows();
    ASSERT_EQ(windows.size(), 2);
    // ReportWindows lists the windows in the order they were opened, so index 1 is the second
    // file, and the newest window is the active one.
    EXPECT_EQ(Form1->MdiArea->activeSubWindow(), windows[1]);

    // No file is opened here: activating a window is enough to move CurrentFileName, which the
    // commands of the File menu work from.
    Form1->MdiArea->setActiveSubWindow(windows[0]);
    EXPECT_EQ(Form1->CurrentFileName, first);

    // Stretch... then shows the first file.
    Form1->Stretch1->trigger();
    // Form2 points to the newest image window. It is asserted first because it is dereferenced on
    // the next line.
    ASSERT_NE(Form2, nullptr);
    EXPECT_EQ(Form2->SourceName, first);
}

TEST_F(MainWindow, TheSameFileOpenedTwiceGivesTwoWindowsWithTheSameCaption)
{
    const QString name = Path("same.tif");
    WriteRgb(name.toStdString());
    Open(name);
    Open(name);
    const QList<QMdiSubWindow*> windows = ReportWindows();
    ASSERT_EQ(windows.size(), 2);
    // A second Open of the same name must not bring the existing window to the front instead of
    // adding one.
    EXPECT_NE(windows[0], windows[1]);
    EXPECT_EQ(windows[0]->windowTitle(), name);
    EXPECT_EQ(windows[1]->windowTitle(), name);
    EXPECT_EQ(MemoText(windows[0]), MemoText(windows[1]));
}

TEST_F(MainWindow, AClosedReportWindowBecomesAnIconAndItsActivationMakesItsFileCurrent)
{
    const QString first = Path("first.tif");
    const QString second = Path("second.tif");
    WriteRgb(first.toStdString());
    WriteRgb(second.toStdString());
    Open(first);
    Open(second);
    QList<QMdiSubWindow*> windows = ReportWindows();
    ASSERT_EQ(windows.size(), 2);
    // A QPointer turns null when its object is destroyed, so the test can ask whether the window
    // survived without touching freed memory.
    QPointer<QMdiSubWindow> closed = windows[0];

    // QWidget::close returns false when the window did not accept the close, which is the case
    // here: the window shrinks to an icon and stays in the list.
    EXPECT_FALSE(closed->close());
    // A deletion asked for with deleteLater waits for the event loop. Delivering those events now
    // makes sure the window is really kept and not just still waiting to be deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(closed.isNull());
    EXPECT_TRUE(closed->isMinimized());
    EXPECT_TRUE(closed->isVisible());
    EXPECT_EQ(ReportWindows().size(), 2);

    // The other window is activated first, so that activating the icon is a real change and has to
    // move CurrentFileName back.
    Form1->MdiArea->setActiveSubWindow(windows[1]);
    EXPECT_EQ(Form1->CurrentFileName, second);
    Form1->MdiArea->setActiveSubWindow(closed);
    EXPECT_EQ(Form1->CurrentFileName, first);

    // The icon can be restored, and the report is still there.
    closed->showNormal();
    EXPECT_FALSE(closed->isMinimized());
    // The report file now holds the report of second.tif, which was opened last. It can stand in
    // for the first one because both pictures were written with the same size and pattern, and the
    // name is not part of the text.
    EXPECT_EQ(MemoText(closed), ReportAsShown(ReportPath()));
}

TEST_F(MainWindow, AReportWindowWithoutACaptionLeavesTheCurrentFileAlone)
{
    const QString name = Path("pic.tif");
    WriteRgb(name.toStdString());
    Open(name);
    auto* form = new TEditForm;
    // The MDI area takes over the form together with the frame it makes around it, so the test
    // does not delete either.
    QMdiSubWindow* window = Form1->MdiArea->addSubWindow(form);
    window->show();
    Form1->MdiArea->setActiveSubWindow(window);
    // Taking over the empty caption would leave the File commands without a file to work on.
    EXPECT_EQ(Form1->CurrentFileName, name);
}

TEST_F(MainWindow, MenuStatesFollowOpenStretchAndTheCloseOfImageWindows)
{
    const QString first = Path("first.tif");
    const QString second = Path("second.tif");
    WriteRgb(first.toStdString(), 60, 40);
    WriteRgb(second.toStdString(), 60, 40);
    EXPECT_EQ(MenuState(), "ppm str sav");

    Open(first);
    EXPECT_EQ(MenuState(), "PPM Str sav");

    Form1->Stretch1->trigger();
    ASSERT_NE(Form2, nullptr);
    // The pointer is kept because Form2 moves on with the next Stretch. It is read again after
    // close(), so closing must not delete the window on the spot.
    TForm2* firstImage = Form2;
    EXPECT_TRUE(firstImage->isVisible());
    // Stretch turns itself off once the image is shown and turns Save Stretched on, since there is
    // now a strip to save.
    EXPECT_EQ(MenuState(), "PPM str Sav");

    firstImage->close();
    EXPECT_FALSE(firstImage->isVisible());
    EXPECT_EQ(MenuState(), "PPM Str sav");

    // Open enables Stretch... also while an image window is open, for a second one.
    Form1->Stretch1->trigger();
    EXPECT_EQ(MenuState(), "PPM str Sav");
    // Open turns Stretch on again but leaves Save Stretched on, as the image window of the first
    // file has not been closed.
    Open(second);
    EXPECT_EQ(MenuState(), "PPM Str Sav");
    // This is the second image window, and it shows first.tif: it was made before second.tif was
    // opened. The window for second.tif comes from the Stretch below.
    TForm2* secondImage = Form2;
    Form1->Stretch1->trigger();
    // Stretch makes a new image window for the new file and does not reuse the one already open.
    EXPECT_NE(Form2, secondImage);
    EXPECT_EQ(Form2->SourceName, second);
    EXPECT_EQ(MenuState(), "PPM str Sav");

    // Closing the newest image window is enough to return the menu to its state after Open. The
    // window in secondImage has not been closed at this point.
    Form2->close();
    EXPECT_EQ(MenuState(), "PPM Str sav");
    // Open, Exit, About and Contents stay enabled throughout.
    EXPECT_TRUE(Form1->Open1->isEnabled());
    EXPECT_TRUE(Form1->Exit1->isEnabled());
    EXPECT_TRUE(Form1->About1->isEnabled());
    EXPECT_TRUE(Form1->Contents1->isEnabled());
}

TEST_F(MainWindow, ANonexistentFileGivesTheFileNotFoundLineAndEnablesTheCommands)
{
    // Only a name from the command line can get here: the open dialog refuses it.
    const QString name = Path("nowhere.tif");
    // OpenFile is called directly, past the dialog and its check that the file exists. It still
    // adds a window, whose text is the message with the name appended, and makes the name current.
    Form1->OpenFile(name);
    const QList<QMdiSubWindow*> windows = ReportWindows();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(MemoText(windows[0]), Q(msg::ReportFileNotFound) + name);
    EXPECT_EQ(windows[0]->windowTitle(), name);
    EXPECT_EQ(Form1->CurrentFileName, name);
    EXPECT_EQ(MenuState(), "PPM Str sav");
}

TEST_F(MainWindow, AFileThatIsNotALittleEndianTiffGivesTheNotAPcTiffLine)
{
    struct Case {
        const char* Name;
        TBytes Bytes;
    };
    TTiffBuilder bigEndian;
    // A TIFF file starts with "II" for little-endian and "MM" for big-endian numbers. This header
    // is valid TIFF in the other byte order, so it must be told apart by the mark alone.
    bigEndian.SetHeader("MM", 42);
    const Case cases[] = {
        { "text.tif", { 'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '\n' } },
        { "motorola.tif", bigEndian.Build() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Dir.File(c.Name), c.Bytes);
        Open(Path(c.Name));
        ASSERT_FALSE(ReportWindows().isEmpty());
        // Each round adds a window, so the newest is taken from the end of the list. The text is
        // an ordinary report line and no fault is raised.
        EXPECT_EQ(MemoText(ReportWindows().last()), Q(msg::ReportNotPcTiff));
        EXPECT_EQ(Form1->CurrentFileName, Path(c.Name));
    }
    EXPECT_EQ(MenuState(), "PPM Str sav");
}

TEST_F(MainWindow, AReportThatCannotBeWrittenEndsOpenWithTheErrorBoxAndNoWindow)
{
    struct Case {
        const char* Name;
        // Preparation is a function because it has to run just before its own case: the cases
        // change the same report folder, and one made ready too early would disturb the others.
        std::function<QString()> Prepare; // returns the file to open
        std::string_view Fault;
    };
    const Case cases[] = {
        { "Temp.txt in the report folder is a folder",
            [&] {
                std::filesystem::remove(ReportPath());
                // A folder in the place of Temp.txt cannot be opened for writing. The next case
                // removes it again before it writes its own file.
                std::filesystem::create_directories(ReportPath());
                WriteRgb(Dir.File("a.tif"));
                return Path("a.tif");
            },
            msg::FileAccessDenied },
        { "a header cut short",
            [&] {
                std::filesystem::remove(ReportPath());
                // A TIFF header is 8 bytes: the byte order, the number 42 and a 4-byte offset.
                // These 5 bytes stop after the first byte of the offset, so the mark is accepted
                // and the read of the offset runs past the end.
                WriteBytes(Dir.File("short.tif"), { 'I', 'I', 42, 0, 8 });
                return Path("short.tif");
            },
            msg::ReadBeyondEnd },
        { "the cache folder is a file",
            [&] {
                WriteText(Dir.File("plain"), "not a folder");
                ::setenv("XDG_CACHE_HOME", Dir.File("plain").c_str(), 1);
                // The environment variable set above stays changed for the rest of the test. A
                // case that needs the usual report folder has to come before this one.
                WriteRgb(Dir.File("b.tif"));
                return Path("b.tif");
            },
            msg::FileNotFound },
    };
    // A good file is opened first, so that there is a window, a current name and a menu state
    // which the failed commands could spoil.
    const QString before = Path("before.tif");
    WriteRgb(before.toStdString());
    Open(before);
    const std::string menu = MenuState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = c.Prepare();
        Script.Then(TModalAnswer::Accepted, name).Then(TModalAnswer::Ok);
        // Requests keeps growing from case to case, so the check is made against the count before
        // the command: one for the dialog and one for the error box.
        const size_t asked = Script.Requests.size();
        Form1->Open1->trigger();
        ASSERT_EQ(Script.Requests.size(), asked + 2);
        const TModalRequest& box = Script.Requests.back();
        EXPECT_EQ(box.Kind, TModalKind::ErrorBox);
        EXPECT_EQ(box.Text, Q(c.Fault));
        EXPECT_EQ(ReportWindows().size(), 1);
        EXPECT_EQ(Form1->CurrentFileName, before);
        EXPECT_EQ(MenuState(), menu);
    }
}

TEST_F(MainWindow, AboutShowsTheProgramCaptionAndNoticeWithoutButtonPictures)
{
    // Showing a box switches the button pictures off for the program and not just for that box, so
    // the state is checked before the command as well as after it.
    EXPECT_TRUE(ButtonPicturesOn());
    Script.Then(TModalAnswer::Ok);
    Form1->About1->trigger();
    ASSERT_EQ(Script.Requests.size(), 1u);
    const TModalRequest& box = Script.Requests[0];
    EXPECT_EQ(box.Kind, TModalKind::Message);
    EXPECT_EQ(box.Title, QStringLiteral("anulex"));
    // The text is put together from the window title and the notice, with a carriage return
    // between them.
    EXPECT_EQ(box.Text, QStringLiteral("Program Anulex V2.02\r") + Q(msg::AboutNotice));
    EXPECT_FALSE(box.ButtonPictures);
    EXPECT_FALSE(ButtonPicturesOn());

    // The caption is read as it is at that moment.
    Form1->setWindowTitle(QStringLiteral("Other"));
    Script.Then(TModalAnswer::Ok);
    Form1->About1->trigger();
    EXPECT_EQ(Script.Requests.back().Text, QStringLiteral("Program Other\r") + Q(msg::AboutNotice));
}

TEST_F(MainWindow, ContentsShowsTheHelpDocumentInTheHelpViewer)
{
    Form1->Contents1->trigger();
    THelpViewer* viewer = Form1->HelpViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    // The viewer is a window of its own and not a child inside the main frame.
    EXPECT_TRUE(viewer->isWindow());
    EXPECT_FALSE(THelpViewer::FindDocument().isEmpty());
    EXPECT_EQ(viewer->Browser->source(), QUrl::fromLocalFile(THelpViewer::FindDocument()));
    EXPECT_EQ(viewer->Browser->documentTitle(), QStringLiteral("Anulex Help"));
    // Every menu command has its place in the guide.
    const QString guide = viewer->Browser->toPlainText();
    // The commands are searched as the user reads them, without the ampersands of the menu
    // captions.
    for (const char* command : { "Open...", "Save as .PPM...", "Stretch...", "Save Stretched...",
             "Exit", "Contents...", "About...", "Preview", "Save..." }) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(guide.contains(QString::fromLatin1(command)));
    }

    // Closing the viewer only hides it. The second Contents has to show the same object again, so
    // the pointer taken above remains valid.
    viewer->close();
    Form1->Contents1->trigger();
    EXPECT_EQ(Form1->HelpViewer(), viewer);
    EXPECT_TRUE(viewer->isVisible());
}

TEST_F(MainWindow, AMissingHelpDocumentIsReportedInTheViewer)
{
    THelpViewer viewer(Form1);
    // An empty path is how the viewer is told that no document was found. A separate viewer is
    // used, so the one that belongs to Form1 is left alone.
    viewer.ShowDocument(QString());
    const QStringList lines = viewer.Browser->toPlainText().split(QLatin1Char('\n'));
    // The page has one line for the message and one for each folder searched: with three folders,
    // four lines. The count is asserted because the lines are indexed below.
    ASSERT_EQ(lines.size(), 1 + THelpViewer::SearchFolders().size());
    EXPECT_EQ(lines[0], Q(msg::HelpNotFound));
    EXPECT_EQ(lines[1].trimmed(), QDir::toNativeSeparators(THelpViewer::SearchFolders()[0]));
}

TEST_F(MainWindow, ExitClosesTheMainWindowWithoutAsking)
{
    // The spy is connected before the command, as it records only the signals sent after its
    // creation.
    QSignalSpy closed(Form1, &TForm1::Closed);
    Form1->Exit1->trigger();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(Form1->isVisible());
}

} // namespace

// The GUI tests' main: one application object for the whole run (offscreen under ctest), a
// report folder of the run's own (so that no test writes into the user's cache), and a check
// after every test that it left no top-level window behind.
#include "platform/FaultGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

bool LeftOverWindows = false;

class TNoWindowsLeft : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            std::fprintf(stderr, "%s.%s left a top-level window behind: %s \"%s\"\n",
                test.test_suite_name(), test.name(), window->metaObject()->className(),
                qPrintable(window->objectName()));
            LeftOverWindows = true;
        }
        qDeleteAll(QApplication::topLevelWidgets());
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Open writes its report under $XDG_CACHE_HOME; the shell tests give each test a folder.
    std::string cache
        = (std::filesystem::temp_directory_path() / "anulex-gui-cache-XXXXXX").string();
    if (!::mkdtemp(cache.data()))
        return 1;
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("anulex"));
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TNoWindowsLeft);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return result != 0 || LeftOverWindows ? 1 : 0;
}

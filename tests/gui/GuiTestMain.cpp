// The GUI tests' main: one application object for the whole run (offscreen under ctest), and a
// check after every test that it left no top-level window behind.
#include "platform/FaultGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
    TApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("anulex"));
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TNoWindowsLeft);
    const int result = RUN_ALL_TESTS();
    return result != 0 || LeftOverWindows ? 1 : 0;
}

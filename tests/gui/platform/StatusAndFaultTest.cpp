// The status panel that shows its text at once, and the fault handler that every command runs
// through.
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "gui/support/ModalScript.h"
#include "gui/support/QtPrinters.h"
#include "platform/Dialogs.h"
#include "platform/FaultGuard.h"
#include "platform/StatusPanel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// Checks when TStatusPanel paints by counting the paint events that reach it, and checks what
// RunGuarded and TApplication do with an escaping exception by reading the boxes that TModalScript
// recorded. The paint tests install the counter after the window is exposed, so that the paints of
// showing it stay out of the count. The fault tests queue the answer to a box before they provoke
// it, then compare the recorded request with the expected text.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        // Lets the event go on to the panel, so counting does not stop the painting.
        return false;
    }
};

TEST(StatusPanel, ShowsTheFirstTextAtOnceWithoutTheEventLoop)
{
    TStatusPanel panel;
    panel.resize(300, 23);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TPaintCounter counter;
    panel.installEventFilter(&counter);
    panel.SetText(QStringLiteral("Converting strip: 1 size (bytes): 18"));
    // No event was processed in between: the paint happened inside SetText.
    EXPECT_EQ(counter.Paints, 1);
    EXPECT_EQ(panel.text(), QStringLiteral("Converting strip: 1 size (bytes): 18"));
}

TEST(StatusPanel, ThrottlesPaintsInALongLoopButAlwaysHoldsTheLastText)
{
    TStatusPanel panel;
    panel.resize(300, 23);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TPaintCounter counter;
    panel.installEventFilter(&counter);
    QElapsedTimer clock;
    clock.start();
    const int rows = 20000;
    for (int row = 1; row <= rows; ++row) {
        panel.SetText(QStringLiteral("Reading row: %1").arg(row));
        // Fatal, so that a wrong text stops the loop instead of failing up to 20000 times.
        ASSERT_EQ(panel.text(), QStringLiteral("Reading row: %1").arg(row));
    }
    const qint64 elapsed = clock.elapsed();
    // At most one immediate paint per interval, plus the first.
    EXPECT_LE(panel.ImmediatePaints(), 1 + elapsed / TStatusPanel::MinPaintIntervalMs);
    EXPECT_LT(panel.ImmediatePaints(), rows);
    // The loop never returns to the event loop, so the paints seen by the filter must be just
    // those the panel made itself.
    EXPECT_EQ(counter.Paints, panel.ImmediatePaints());
}

TEST(StatusPanel, ATextThatTheThrottleHeldBackIsPaintedOnceTheLoopEnds)
{
    TStatusPanel panel;
    panel.resize(300, 23);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    TPaintCounter counter;
    panel.installEventFilter(&counter);
    panel.SetText(QStringLiteral("Converting strip: 9 size (bytes): 18"));
    const int painted = counter.Paints;
    panel.SetText(QStringLiteral("Done")); // right after: held back
    EXPECT_EQ(panel.text(), QStringLiteral("Done"));
    // Runs the event loop until the condition holds or the wait times out. No further SetText
    // follows, so the panel itself must see to the late paint.
    QTRY_VERIFY(counter.Paints > painted);
}

struct FaultCase {
    const char* Name;
    // Run inside the guarded command; Text is what the error box must then show.
    std::function<void()> Throw;
    std::string Text;
};

TEST(FaultGuard, ShowsTheTextOfWhatACommandLetEscapeAndGoesOn)
{
    const FaultCase cases[] = {
        { "fault", [] { anulex::RaiseFault(anulex::msg::ReadBeyondEnd); },
            std::string(anulex::msg::ReadBeyondEnd) },
        { "errno fault", [] { anulex::RaiseIoError(ENOSPC); }, std::string(anulex::msg::DiskFull) },
        { "out of memory", [] { throw std::bad_alloc(); }, std::string(anulex::msg::OutOfMemory) },
        { "other exception", [] { throw std::runtime_error("odd"); }, "odd" },
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new script for each case, so the count of requests starts from zero.
        TModalScript script;
        script.Then(TModalAnswer::Ok);
        bool after = false;
        RunGuarded([&] {
            c.Throw();
            after = true;
        });
        // The command is abandoned at the throw, yet RunGuarded returns normally and the loop goes
        // on.
        EXPECT_FALSE(after);
        ASSERT_EQ(script.Requests.size(), 1u);
        EXPECT_EQ(script.Requests[0].Kind, TModalKind::ErrorBox);
        EXPECT_EQ(script.Requests[0].Title, QStringLiteral("anulex"));
        EXPECT_EQ(script.Requests[0].Text.toStdString(), c.Text);
    }
}

// No answer is queued, as no box may open.
TEST(FaultGuard, ACommandThatSucceedsShowsNothing)
{
    TModalScript script;
    int runs = 0;
    RunGuarded([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(script.Requests.empty());
}

// Throws for the User event alone; other events keep QObject's handling.
class TThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            anulex::RaiseFault(anulex::msg::RangeCheckError);
        return QObject::event(event);
    }
};

TEST(FaultGuard, TheApplicationCatchesAFaultThatAnEventHandlerLetsEscape)
{
    // The catching is done by TApplication, so the test means something only if the test program
    // runs on one; a plain QApplication would let the fault out of sendEvent.
    ASSERT_NE(qobject_cast<TApplication*>(QCoreApplication::instance()), nullptr);
    TModalScript script;
    script.Then(TModalAnswer::Ok);
    TThrowingObject object;
    QEvent event(QEvent::User);
    // Delivered synchronously through the application's notify, so the box has been recorded by
    // the time this returns.
    QCoreApplication::sendEvent(&object, &event);
    ASSERT_EQ(script.Requests.size(), 1u);
    EXPECT_EQ(script.Requests[0].Kind, TModalKind::ErrorBox);
    EXPECT_EQ(script.Requests[0].Text.toStdString(), std::string(anulex::msg::RangeCheckError));
}

} // namespace

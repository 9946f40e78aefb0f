// The spin edit: a 32-bit value clamped to its bounds whenever they differ (a minimum above the
// maximum wins), text read when the control is left, and a signal for every change.
#include "platform/SpinEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

constexpr int32_t Lowest = std::numeric_limits<int32_t>::min();
constexpr int32_t Highest = std::numeric_limits<int32_t>::max();

struct SetCase {
    const char* Name;
    int32_t Min, Max, Set, Want;
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.Name; }

const SetCase SetCases[] = {
    { "Inside", 10, 200, 100, 100 },
    { "BelowTheMinimum", 10, 200, 5, 10 },
    { "AboveTheMaximum", 10, 200, 300, 200 },
    { "OnTheBounds", 10, 200, 200, 200 },
    { "MinimumAboveMaximumBelowBoth", 50, 40, 20, 50 },
    { "MinimumAboveMaximumBetween", 50, 40, 45, 50 },
    { "MinimumAboveMaximumOnTheMinimum", 50, 40, 50, 40 },
    { "MinimumAboveMaximumAboveBoth", 50, 40, 60, 40 },
    { "EqualBoundsDoNotClamp", 7, 7, -12345, -12345 },
    { "EqualBoundsHoldThe32BitRange", 0, 0, Highest, Highest },
    { "NegativeRange", -100, -10, 0, -10 },
    { "Full32BitRange", Lowest, Highest, Lowest, Lowest },
};

class SpinEditSetTest : public ::testing::TestWithParam<SetCase> { };

TEST_P(SpinEditSetTest, ValueSetByTheProgramIsClamped)
{
    const SetCase& c = GetParam();
    TSpinEdit spin;
    spin.SetMinValue(c.Min);
    spin.SetMaxValue(c.Max);
    spin.SetValue(c.Set);
    EXPECT_EQ(spin.Value(), c.Want);
    EXPECT_EQ(spin.text(), QString::number(c.Want));
}

INSTANTIATE_TEST_SUITE_P(Bounds, SpinEditSetTest, ::testing::ValuesIn(SetCases),
    [](const auto& test) { return std::string(test.param.Name); });

// A spin edit in a shown window, with a second control to move the focus to.
class SpinEditTypingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(Window.get());
        Spin = new TSpinEdit(Window.get());
        Other = new QLineEdit(Window.get());
        layout->addWidget(Spin);
        layout->addWidget(Other);
        Window->show();
        QApplication::setActiveWindow(Window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    }

    // Types text into the spin edit and leaves it, by moving the focus or by Enter.
    void TypeAndLeave(const QString& text, bool byEnter)
    {
        Spin->setFocus();
        Spin->selectAll();
        QTest::keyClick(Spin, Qt::Key_Delete);
        QTest::keyClicks(Spin, text);
        if (byEnter)
            QTest::keyClick(Spin, Qt::Key_Return);
        else
            Other->setFocus();
    }

    std::unique_ptr<QWidget> Window;
    TSpinEdit* Spin = nullptr;
    QLineEdit* Other = nullptr;
};

struct TypeCase {
    const char* Name;
    int32_t Min, Max, Start;
    const char* Text;
    int32_t Want;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.Name; }

const TypeCase TypeCases[] = {
    { "Number", 1, 1000, 76, "250", 250 },
    { "AboveTheMaximum", 1, 1000, 76, "5000", 1000 },
    { "BelowTheMinimum", 10, 200, 100, "-3", 10 },
    { "NotANumberReadsAsTheMinimum", 10, 200, 100, "abc", 10 },
    { "EmptyReadsAsTheMinimum", 10, 200, 100, "", 10 },
    { "TooLongFor32BitsReadsAsTheMinimum", 1, 6000, 384, "99999999999", 1 },
    { "NotANumberWithMinimumAboveMaximum", 50, 40, 50, "x", 40 },
};

class SpinEditTypeTest : public SpinEditTypingTest,
                         public ::testing::WithParamInterface<TypeCase> { };

TEST_P(SpinEditTypeTest, TypedTextIsReadWhenTheControlIsLeft)
{
    const TypeCase& c = GetParam();
    for (bool byEnter : { false, true }) {
        SCOPED_TRACE(byEnter ? "left by Enter" : "left by moving the focus");
        Spin->SetMinValue(c.Min);
        Spin->SetMaxValue(c.Max);
        Spin->SetValue(c.Start);
        TypeAndLeave(QString::fromLatin1(c.Text), byEnter);
        EXPECT_EQ(Spin->Value(), c.Want);
        EXPECT_EQ(Spin->text(), QString::number(c.Want));
    }
}

INSTANTIATE_TEST_SUITE_P(Typing, SpinEditTypeTest, ::testing::ValuesIn(TypeCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(SpinEditTypingTest, TypedTextIsNotTakenBeforeTheControlIsLeft)
{
    Spin->SetMinValue(1);
    Spin->SetMaxValue(1000);
    Spin->SetValue(76);
    Spin->setFocus();
    Spin->selectAll();
    QTest::keyClicks(Spin, "5000");
    EXPECT_EQ(Spin->Value(), 76);
    Other->setFocus();
    EXPECT_EQ(Spin->Value(), 1000);
}

TEST_F(SpinEditTypingTest, ArrowKeysStepWithinTheBounds)
{
    Spin->SetMinValue(1);
    Spin->SetMaxValue(3);
    Spin->SetValue(2);
    Spin->setFocus();
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->Value(), 3);
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->Value(), 3);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(Spin, Qt::Key_Down);
    EXPECT_EQ(Spin->Value(), 1);
}

TEST_F(SpinEditTypingTest, StepsCountTypedTextFirst)
{
    Spin->SetMinValue(1);
    Spin->SetMaxValue(1000);
    Spin->SetValue(76);
    Spin->setFocus();
    Spin->selectAll();
    QTest::keyClicks(Spin, "300");
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->Value(), 301);
}

TEST(SpinEdit, SteppingStopsAtThe32BitLimits)
{
    TSpinEdit spin; // bounds 0 and 0: no clamping
    spin.SetValue(Highest);
    spin.stepBy(1);
    EXPECT_EQ(spin.Value(), Highest);
    spin.SetValue(Lowest);
    spin.stepBy(-5);
    EXPECT_EQ(spin.Value(), Lowest);
}

TEST(SpinEdit, ChangingABoundLeavesTheValueUntilTheNextSet)
{
    TSpinEdit spin;
    spin.SetMinValue(1);
    spin.SetMaxValue(100);
    spin.SetValue(50);
    spin.SetMaxValue(10);
    EXPECT_EQ(spin.Value(), 50);
    spin.SetValue(spin.Value());
    EXPECT_EQ(spin.Value(), 10);
}

TEST(SpinEdit, SignalsEveryChangeOnce)
{
    TSpinEdit spin;
    spin.SetMinValue(10);
    spin.SetMaxValue(200);
    QSignalSpy changes(&spin, &TSpinEdit::valueChanged);
    spin.SetValue(100);
    spin.SetValue(100); // no change
    spin.SetValue(5); // clamped to 10
    spin.SetValue(3); // still 10
    spin.stepBy(2);
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 100);
    EXPECT_EQ(changes.at(1).at(0).toInt(), 10);
    EXPECT_EQ(changes.at(2).at(0).toInt(), 12);
}

TEST(SpinEdit, DesignerPropertiesSetBoundsBeforeTheValue)
{
    TSpinEdit spin;
    spin.setProperty("MinValue", 50);
    spin.setProperty("MaxValue", 300);
    spin.setProperty("Value", 20);
    EXPECT_EQ(spin.Value(), 50);
    EXPECT_EQ(spin.property("Value").toInt(), 50);
}

} // namespace

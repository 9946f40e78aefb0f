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

// Tests TSpinEdit along two routes: directly through its setters, properties and stepBy, and
// through simulated keys in an active window, where focus and Enter matter. Both routes must end
// in the same clamp, so the tables pair bounds and an input with the value and the text expected
// afterwards. Tests that count signals attach their spy after the set-up calls, so that only the
// changes under test are counted. The second half repeats the ground in tenths mode, where the
// value keeps one decimal.
constexpr int32_t Lowest = std::numeric_limits<int32_t>::min();
constexpr int32_t Highest = std::numeric_limits<int32_t>::max();

struct SetCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters and digits.
    const char* Name;
    int32_t Min, Max, Set, Want;
};
// GoogleTest finds this overload by the argument's type; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.Name; }

// The rows with minimum 50 and maximum 40 pin the order of the checks: the minimum is tested
// first, and only one bound is applied. So 45 is below 50 and becomes 50, without then being cut
// to 40, while 50 is not below the minimum but is above the maximum, and becomes 40.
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
    // Focus changes take effect only in an active window, so the set-up waits for that. If the
    // wait fails, the ASSERT ends SetUp and GoogleTest skips the test body.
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
        // Needed for the empty text: keyClicks sends no keys for it, so without the deletion the
        // old number would still stand there.
        QTest::keyClick(Spin, Qt::Key_Delete);
        QTest::keyClicks(Spin, text);
        if (byEnter)
            QTest::keyClick(Spin, Qt::Key_Return);
        else
            Other->setFocus();
    }

    // Owns both controls below through Qt's parent relation, which is why they are plain pointers
    // that no test deletes.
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

// Unreadable text counts as the minimum and is then clamped like any other value. With bounds 50
// and 40, "x" reads as 50, which is not below the minimum but is above the maximum, so the result
// is 40. A number too long for 32 bits is unreadable too: it gives the minimum 1, not the maximum
// 6000.
const TypeCase TypeCases[] = {
    { "Number", 1, 1000, 76, "250", 250 },
    { "AboveTheMaximum", 1, 1000, 76, "5000", 1000 },
    { "BelowTheMinimum", 10, 200, 100, "-3", 10 },
    { "NotANumberReadsAsTheMinimum", 10, 200, 100, "abc", 10 },
    { "EmptyReadsAsTheMinimum", 10, 200, 100, "", 10 },
    { "TooLongFor32BitsReadsAsTheMinimum", 1, 6000, 384, "99999999999", 1 },
    { "NotANumberWithMinimumAboveMaximum", 50, 40, 50, "x", 40 },
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SpinEditTypeTest : public SpinEditTypingTest,
                         public ::testing::WithParamInterface<TypeCase> { };

TEST_P(SpinEditTypeTest, TypedTextIsReadWhenTheControlIsLeft)
{
    const TypeCase& c = GetParam();
    for (bool byEnter : { false, true }) {
        SCOPED_TRACE(byEnter ? "left by Enter" : "left by moving the focus");
        Spin->SetMinValue(c.Min);
        Spin->SetMaxValue(c.Max);
        // Puts the start value back for the second pass, which would otherwise begin with the
        // result of the first.
        Spin->SetValue(c.Start);
        TypeAndLeave(QString::fromLatin1(c.Text), byEnter);
        EXPECT_EQ(Spin->Value(), c.Want);
        EXPECT_EQ(Spin->text(), QString::number(c.Want));
    }
}

INSTANTIATE_TEST_SUITE_P(Typing, SpinEditTypeTest, ::testing::ValuesIn(TypeCases),
    [](const auto& test) { return std::string(test.param.Name); });

// While the text reads 5000, Value() still gives the old 76; moving the focus both reads the text
// and clamps it to 1000.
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
    // Two steps would reach 1 from 3; the other two must have no effect.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(Spin, Qt::Key_Down);
    EXPECT_EQ(Spin->Value(), 1);
}

// The step has to read the pending text before it adds: 300 gives 301, where stepping from the
// stored 76 would give 77.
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

// Equal bounds switch the clamp off, so the step itself must stop at the ends of int32_t instead
// of overflowing.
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
    // Setting the value it already has must still clamp: 50 goes to 10. A shortcut that compared
    // the argument with the current value before clamping would leave 50.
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
    // Fatal on a wrong count, because the lines below index the recorded signals.
    ASSERT_EQ(changes.count(), 3);
    EXPECT_EQ(changes.at(0).at(0).toInt(), 100);
    EXPECT_EQ(changes.at(1).at(0).toInt(), 10);
    EXPECT_EQ(changes.at(2).at(0).toInt(), 12);
}

// The properties are set by name through Qt's meta-object, in an order that matters: with the
// bounds still equal, a value of 20 would be kept, and later bounds would not correct it.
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

namespace {

// A box in tenths: typed decimals to the nearest tenth, one decimal shown, steps of 0.1 (Page Up
// and Page Down 1), and back to whole numbers, rounded half away from zero.
struct TenthsTypeCase {
    const char* Name;
    const char* Text;
    double Want;
    const char* Shown;
};
void PrintTo(const TenthsTypeCase& c, std::ostream* os) { *os << c.Name; }

// Rounding and clamping both apply: 40.26 becomes 40.3, while 320.01 ends at 320.0. One comma
// serves as the decimal point, but "1,2,3" is no number and gives the minimum.
const TenthsTypeCase TenthsTypeCases[] = {
    { "Tenth", "160.5", 160.5, "160.5" },
    { "Whole", "42", 42, "42.0" },
    { "HundredthsRoundToTheTenth", "40.26", 40.3, "40.3" },
    { "ACommaForThePoint", "12,7", 12.7, "12.7" },
    { "AboveTheMaximum", "320.01", 320, "320.0" },
    { "BelowTheMinimum", "0.9", 1, "1.0" },
    { "NotANumberReadsAsTheMinimum", "1,2,3", 1, "1.0" },
};

class SpinEditTenthsTypeTest : public SpinEditTypingTest,
                               public ::testing::WithParamInterface<TenthsTypeCase> { };

TEST_P(SpinEditTenthsTypeTest, TypedDecimalsAreTakenToATenth)
{
    const TenthsTypeCase& c = GetParam();
    Spin->SetMinValue(1);
    Spin->SetMaxValue(320);
    Spin->SetValue(100);
    Spin->SetTenths(true);
    // Switching to tenths must redraw the text at once, though the value is still 100.
    EXPECT_EQ(Spin->text(), "100.0");
    TypeAndLeave(QString::fromLatin1(c.Text), true);
    // An exact comparison of doubles, so the value must be the very double that the literal gives,
    // with no error gathered on the way.
    EXPECT_EQ(Spin->RealValue(), c.Want);
    EXPECT_EQ(Spin->text(), c.Shown);
}

INSTANTIATE_TEST_SUITE_P(Typing, SpinEditTenthsTypeTest, ::testing::ValuesIn(TenthsTypeCases),
    [](const auto& test) { return std::string(test.param.Name); });

TEST_F(SpinEditTypingTest, InTenthsTheArrowsStepATenthAndPageKeysAWholeOne)
{
    Spin->SetMinValue(1);
    Spin->SetMaxValue(3);
    Spin->SetTenths(true);
    Spin->SetRealValue(2.85);
    Spin->setFocus();
    EXPECT_EQ(Spin->RealValue(), 2.9) << "set to the nearest tenth";
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->RealValue(), 3.0);
    QTest::keyClick(Spin, Qt::Key_Up);
    EXPECT_EQ(Spin->RealValue(), 3.0);
    QTest::keyClick(Spin, Qt::Key_PageDown);
    EXPECT_EQ(Spin->RealValue(), 2.0);
    QTest::keyClick(Spin, Qt::Key_Down);
    EXPECT_EQ(Spin->RealValue(), 1.9);
    EXPECT_EQ(Spin->Value(), 2) << "the whole value, rounded";
    // From 1.9 a whole step down would give 0.9, which the minimum lifts to 1.0.
    QTest::keyClick(Spin, Qt::Key_PageDown);
    EXPECT_EQ(Spin->RealValue(), 1.0);
}

TEST(SpinEdit, TurningTenthsOffRoundsHalfAwayFromZeroAndSignalsOnlyAChange)
{
    struct Case {
        double Set;
        int32_t Whole;
        // True where the set value has a fraction, so that dropping the tenths alters it; 160.0
        // becomes 160 without a signal.
        bool Changes;
    };
    const Case cases[] = {
        { 160.5, 161, true },
        { 160.4, 160, true },
        { 160.0, 160, false },
        { -2.5, -3, true },
        { -2.4, -2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Set);
        TSpinEdit spin;
        spin.SetMinValue(-10);
        spin.SetMaxValue(320);
        spin.SetTenths(true);
        spin.SetRealValue(c.Set);
        EXPECT_EQ(spin.RealValue(), c.Set);
        // Attached after the value is set, so it counts only what turning the tenths off emits.
        QSignalSpy changes(&spin, &TSpinEdit::valueChanged);
        spin.SetTenths(false);
        EXPECT_EQ(spin.Value(), c.Whole);
        EXPECT_EQ(spin.RealValue(), c.Whole);
        EXPECT_EQ(spin.text(), QString::number(c.Whole));
        EXPECT_EQ(changes.count(), c.Changes ? 1 : 0);
        // Whole numbers take no tenths.
        spin.SetRealValue(12.6);
        EXPECT_EQ(spin.RealValue(), 13);
    }
}

TEST(SpinEdit, InTenthsEveryChangeOfATenthIsSignalledAndTheBoundsClampIt)
{
    TSpinEdit spin;
    spin.SetMinValue(10);
    spin.SetMaxValue(200);
    spin.SetValue(100);
    spin.SetTenths(true);
    QSignalSpy changes(&spin, &TSpinEdit::valueChanged);
    spin.SetRealValue(100.04); // 100.0: no change
    spin.SetRealValue(100.06); // 100.1, whose whole value is still 100
    spin.SetRealValue(9.96); // clamped to 10.0
    spin.SetValue(250); // whole values too: clamped to 200.0
    // Steps count tenths here: 200.0 less 0.3 is 199.7, the fourth change after 100.1, 10.0 and
    // 200.0.
    spin.stepBy(-3);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(spin.RealValue(), 199.7);
    EXPECT_EQ(spin.text(), "199.7");
}

} // namespace

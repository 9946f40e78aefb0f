#pragma once
// The spin edit: a 32-bit Value between a MinValue and a MaxValue. Whenever the two bounds differ,
// a value set by the program, stepped with the arrows, or typed and then left is clamped: below
// MinValue it becomes MinValue, else above MaxValue it becomes MaxValue, so a minimum above the
// maximum wins. Text that is not a number reads as MinValue when the control is left. Changing a
// bound leaves the value alone; the next value that is set is clamped against it.
#include <QAbstractSpinBox>
#include <cstdint>

class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
    // Designer sets these through setProperty, in the order MinValue, MaxValue, Value.
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Value READ Value WRITE SetValue NOTIFY valueChanged USER true)

public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    int32_t Value() const { return Value_; }
    int32_t MinValue() const { return MinValue_; }
    int32_t MaxValue() const { return MaxValue_; }
    void SetValue(int32_t value);
    void SetMinValue(int32_t value) { MinValue_ = value; }
    void SetMaxValue(int32_t value) { MaxValue_ = value; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;

signals:
    // After every change of Value, whatever caused it.
    void valueChanged(int value);

protected:
    StepEnabled stepEnabled() const override;

private:
    // Reads the typed text as a value (SpinValueFromText), as when the control is left.
    void TakeText();
    // Stores a value that is already clamped (clamping twice can move it when the minimum lies
    // above the maximum).
    void AssignValue(int32_t value);
    void ShowValue();

    int32_t Value_ = 0;
    int32_t MinValue_ = 0;
    int32_t MaxValue_ = 0;
};

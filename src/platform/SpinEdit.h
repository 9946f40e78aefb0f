#pragma once
// A number box with arrows that holds a 32-bit Value and a MinValue and MaxValue. Every way a value
// arrives (set by the program, stepped, or typed and the box left) goes through ClampSpinValue, so
// that a minimum set above the maximum still wins; typed text that is no number arrives as
// MinValue. Moving a bound does not touch the value already held: only the next value is clamped
// against the new bound.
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
    bool event(QEvent* event) override;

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

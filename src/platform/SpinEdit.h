#pragma once
// A number box with arrows that holds a 32-bit Value and a MinValue and MaxValue. Every way a value
// arrives (set by the program, stepped, or typed and the box left) goes through ClampSpinValue, so
// that a minimum set above the maximum still wins; typed text that is no number arrives as
// MinValue. Moving a bound does not touch the value already held: only the next value is clamped
// against the new bound.
//
// With Tenths on, the box holds a value to a tenth of a unit: typed decimals are taken to the
// nearest tenth, the text shows one decimal, the arrows step by 0.1 (Page Up and Page Down by 1),
// and the bounds clamp the tenths as they clamp a whole value. Value() is then the value rounded
// to a whole number (an exact half away from zero), RealValue() the tenths. Turning Tenths off
// rounds the value so; it is off at first, and the box is then the whole-number box above.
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

    bool Tenths() const { return Tenths_; }
    void SetTenths(bool on);
    // The value held: Value() in whole numbers, else its tenths / 10.
    double RealValue() const { return Tenths_ ? double(TenthsValue_) / 10.0 : double(Value_); }
    // Sets the value to the nearest tenth (with Tenths off, the nearest whole number), an exact
    // half away from zero, then clamped as SetValue clamps.
    void SetRealValue(double value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;

signals:
    // After every change of the value held (with Tenths on, of its tenths), whatever caused it.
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
    void AssignTenths(int64_t tenths);
    void Changed(bool changed);
    void ShowValue();

    bool Tenths_ = false;
    int64_t TenthsValue_ = 0; // with Tenths on, the value held in tenths
    int32_t Value_ = 0;
    int32_t MinValue_ = 0;
    int32_t MaxValue_ = 0;
};

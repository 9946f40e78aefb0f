#include "platform/SpinEdit.h"

#include "core/runtime/SpinClamp.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

TSpinEdit::TSpinEdit(QWidget* parent)
    : QAbstractSpinBox(parent)
{
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(false);
    ShowValue();
    connect(this, &QAbstractSpinBox::editingFinished, this, &TSpinEdit::TakeText);
}

void TSpinEdit::SetValue(int32_t value)
{
    if (Tenths_)
        AssignTenths(anulex::ClampSpinTenths(int64_t { value } * 10, MinValue_, MaxValue_));
    else
        AssignValue(anulex::ClampSpinValue(value, MinValue_, MaxValue_));
}

void TSpinEdit::SetRealValue(double value)
{
    if (std::isnan(value))
        return;
    // Beyond the 32-bit range the value is that range's end, as a whole number would be.
    const double most = std::numeric_limits<int32_t>::max();
    const double least = std::numeric_limits<int32_t>::min();
    value = std::clamp(value, least, most);
    if (Tenths_)
        AssignTenths(
            anulex::ClampSpinTenths(int64_t(std::round(value * 10)), MinValue_, MaxValue_));
    else
        SetValue(int32_t(std::round(value)));
}

void TSpinEdit::SetTenths(bool on)
{
    if (on == Tenths_)
        return;
    Tenths_ = on;
    if (on) {
        TenthsValue_ = int64_t { Value_ } * 10;
        ShowValue();
        return;
    }
    // Value_ already holds the tenths rounded; the value changes when they were not whole.
    const bool changed = TenthsValue_ != int64_t { Value_ } * 10;
    Changed(changed);
}

void TSpinEdit::AssignValue(int32_t value)
{
    const bool changed = value != Value_;
    Value_ = value;
    Changed(changed);
}

void TSpinEdit::AssignTenths(int64_t tenths)
{
    const bool changed = tenths != TenthsValue_;
    TenthsValue_ = tenths;
    const int64_t whole = anulex::WholeFromTenths(tenths);
    Value_ = int32_t(std::clamp<int64_t>(
        whole, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    Changed(changed);
}

void TSpinEdit::Changed(bool changed)
{
    ShowValue();
    // The arrows follow the new value at once (their enabled states are drawn with the frame).
    update();
    if (changed)
        emit valueChanged(Value_);
}

void TSpinEdit::stepBy(int steps)
{
    // Text typed and not yet left counts first, as it would on leaving.
    if (lineEdit()->isModified())
        TakeText();
    if (Tenths_) {
        // A step is a tenth; the tenths of any 32-bit value and their steps fit 64 bits.
        AssignTenths(anulex::ClampSpinTenths(TenthsValue_ + steps, MinValue_, MaxValue_));
        selectAll();
        return;
    }
    const int64_t wanted = int64_t { Value_ } + steps;
    const int64_t lowest = std::numeric_limits<int32_t>::min();
    const int64_t highest = std::numeric_limits<int32_t>::max();
    SetValue(static_cast<int32_t>(wanted < lowest ? lowest : wanted > highest ? highest : wanted));
    selectAll();
}

QValidator::State TSpinEdit::validate(QString&, int&) const
{
    // Anything may be typed; it is read (and clamped) when the control is left.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled result = StepNone;
    if (Tenths_) {
        if (anulex::ClampSpinTenths(TenthsValue_ + 1, MinValue_, MaxValue_) != TenthsValue_)
            result |= StepUpEnabled;
        if (anulex::ClampSpinTenths(TenthsValue_ - 1, MinValue_, MaxValue_) != TenthsValue_)
            result |= StepDownEnabled;
        return result;
    }
    if (Value_ < std::numeric_limits<int32_t>::max()
        && anulex::ClampSpinValue(Value_ + 1, MinValue_, MaxValue_) != Value_)
        result |= StepUpEnabled;
    if (Value_ > std::numeric_limits<int32_t>::min()
        && anulex::ClampSpinValue(Value_ - 1, MinValue_, MaxValue_) != Value_)
        result |= StepDownEnabled;
    return result;
}

bool TSpinEdit::event(QEvent* event)
{
    // Undo and redo belong to the window (the ring's steps), not to the text being typed.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)
            || key->keyCombination()
                == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)) {
            event->ignore();
            return false;
        }
    }
    return QAbstractSpinBox::event(event);
}

QSize TSpinEdit::sizeHint() const
{
    const QSize base = QAbstractSpinBox::sizeHint();
    const int digits = fontMetrics().horizontalAdvance(QStringLiteral("-000000"));
    return { qMax(base.width(), digits), base.height() };
}

void TSpinEdit::TakeText()
{
    const QByteArray text = lineEdit()->text().trimmed().toLatin1();
    if (Tenths_) {
        AssignTenths(anulex::SpinTenthsFromText(
            std::string_view(text.constData(), text.size()), MinValue_, MaxValue_));
        return;
    }
    const int32_t typed = anulex::SpinValueFromText(
        std::string_view(text.constData(), text.size()), MinValue_, MaxValue_);
    AssignValue(typed);
}

void TSpinEdit::ShowValue()
{
    // One decimal with Tenths on, whatever the locale: "160.5", "-0.3", "40.0".
    const QString text = Tenths_ ? QStringLiteral("%1%2.%3")
                                       .arg(TenthsValue_ < 0 ? QStringLiteral("-") : QString())
                                       .arg(std::abs(TenthsValue_) / 10)
                                       .arg(std::abs(TenthsValue_) % 10)
                                 : QString::number(Value_);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

#include "platform/SpinEdit.h"

#include "core/runtime/SpinClamp.h"

#include <QKeyEvent>
#include <QLineEdit>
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
    AssignValue(anulex::ClampSpinValue(value, MinValue_, MaxValue_));
}

void TSpinEdit::AssignValue(int32_t value)
{
    const bool changed = value != Value_;
    Value_ = value;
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
    const int32_t typed = anulex::SpinValueFromText(
        std::string_view(text.constData(), text.size()), MinValue_, MaxValue_);
    AssignValue(typed);
}

void TSpinEdit::ShowValue()
{
    const QString text = QString::number(Value_);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}

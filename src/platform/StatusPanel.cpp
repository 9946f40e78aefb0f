/*
 * Sets the label's text and repaints it directly when the last direct repaint is at least 33 ms
 * old or there was none.
 */
#include "platform/StatusPanel.h"

TStatusPanel::TStatusPanel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setMargin(2);
}

void TStatusPanel::SetText(const QString& text)
{
    setText(text); // schedules a paint for when the event loop runs again
    if (!LastPaint_.isValid() || LastPaint_.elapsed() >= MinPaintIntervalMs)
        Flush();
    emit TextSet(text);
}

void TStatusPanel::SetTextForNextPaint(const QString& text)
{
    setText(text);
    emit TextSet(text);
}

void TStatusPanel::Flush()
{
    // Started before the repaint, so that the interval counts from the start of a paint and not
    // from its end.
    LastPaint_.start();
    ++ImmediatePaints_;
    repaint();
}

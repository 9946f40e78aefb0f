#pragma once
// A one-line status panel whose text shows at once. Long loops run on the user-interface thread
// without returning to the event loop, so SetText repaints the panel itself; to keep the status
// line cheaper than the work it reports, it repaints at most about 30 times a second and leaves
// the rest to the next paint. text() always holds the latest text, and a pending text is painted
// as soon as the loop ends.
#include <QElapsedTimer>
#include <QLabel>

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit TStatusPanel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    // Paints the latest text now, whatever the throttle says.
    void Flush();
    // Sets the text without painting it now, for the next paint of the event loop: for a window
    // that is about to be painted whole (a paint of the panel now would paint it all first).
    void SetTextForNextPaint(const QString& text);
    // How many times SetText painted at once (for tests of the throttle).
    int ImmediatePaints() const { return ImmediatePaints_; }

    static constexpr int MinPaintIntervalMs = 33;

signals:
    // Every text given to SetText, in order, painted at once or not.
    void TextSet(const QString& text);

private:
    QElapsedTimer LastPaint_;
    int ImmediatePaints_ = 0;
};

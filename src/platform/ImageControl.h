#pragma once
// The image control: a widget that holds a bitmap, sizes itself to it, and reads and writes single
// pixels of it. A pixel set outside the bitmap has no effect; a pixel read outside it is reported
// as invalid. Mouse presses, moves, releases, the wheel and the pointer's leaving are passed on
// with the pointer's position on the control. Whatever the owner paints over the bitmap (Overlay)
// is drawn on screen only, never into it; an owner that draws the picture itself at another scale
// (View) takes the place of the bitmap on screen, and the bitmap stays as it is.
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    // Gives the control this size; the bitmap becomes a bitmap of the same size (black) when it
    // is first drawn on.
    void SetPictureSize(int width, int height);
    void SetPixel(int x, int y, QRgb colour);
    // Replaces the whole bitmap (of the control's picture size) at once.
    void SetPicture(const QImage& picture);
    // The colour of bitmap pixel (x, y), or nothing outside the bitmap.
    std::optional<QRgb> Pixel(int x, int y) const;
    const QImage& Picture() const { return Picture_; }
    // Resizes the control for a view of another scale; the bitmap is kept.
    void SetViewSize(QSize size);

    // Paints the picture of the exposed rectangle in place of the bitmap, when set.
    std::function<void(class QPainter&, const QRect&)> View;
    // Painted over the picture on every repaint.
    std::function<void(class QPainter&)> Overlay;

signals:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void MouseMove(QPoint pos);
    void MouseUp(QPoint pos);
    // One step for each notch of the wheel, positive away from the user.
    void WheelTurned(QPoint pos, int steps);
    void PointerLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage Picture_;
    QSize PictureSize_;
    int WheelRest_ = 0;
};

#pragma once
// The image control: a widget that holds a bitmap, sizes itself to it, and reads and writes single
// pixels of it. A pixel set outside the bitmap has no effect; a pixel read outside it is reported
// as invalid. Mouse presses and moves are passed on with the pointer's position on the control.
// Whatever the owner paints over the bitmap (Overlay) is drawn on screen only, never into it.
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
    // The colour of bitmap pixel (x, y), or nothing outside the bitmap.
    std::optional<QRgb> Pixel(int x, int y) const;
    const QImage& Picture() const { return Picture_; }

    // Painted over the bitmap on every repaint.
    std::function<void(class QPainter&)> Overlay;

signals:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint pos);
    void MouseMove(QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage Picture_;
    QSize PictureSize_;
};

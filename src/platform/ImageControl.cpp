/*
 * Shows a bitmap and lets single pixels of it be set and read, while passing mouse events on as
 * signals. After SetPictureSize, Picture_ stays null until something is drawn; PictureSize_ gives
 * the bounds meanwhile, and reads return black. paintEvent fills the background, draws View or
 * else the bitmap, and puts Overlay on top.
 */
#include "platform/ImageControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    setMouseTracking(true);
    // Qt then skips erasing the background, so paintEvent has to cover the whole exposed rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::SetPictureSize(int width, int height)
{
    PictureSize_ = QSize(qMax(width, 0), qMax(height, 0));
    Picture_ = QImage();
    setFixedSize(PictureSize_);
}

void TImage::SetViewSize(QSize size) { setFixedSize(size.expandedTo(QSize(0, 0))); }

void TImage::SetPixel(int x, int y, QRgb colour)
{
    if (x < 0 || y < 0 || x >= PictureSize_.width() || y >= PictureSize_.height())
        return;
    if (Picture_.isNull()) {
        Picture_ = QImage(PictureSize_, QImage::Format_RGB32);
        Picture_.fill(Qt::black);
    }
    Picture_.setPixel(x, y, colour);
}

// The widget keeps its size here; only the bounds for SetPixel and Pixel follow the new picture.
void TImage::SetPicture(const QImage& picture)
{
    Picture_ = picture;
    PictureSize_ = picture.size();
}

std::optional<QRgb> TImage::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= PictureSize_.width() || y >= PictureSize_.height())
        return std::nullopt;
    if (Picture_.isNull())
        return qRgb(0, 0, 0);
    return Picture_.pixel(x, y);
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (View)
        View(painter, event->rect());
    else if (!Picture_.isNull())
        painter.drawImage(0, 0, Picture_);
    if (Overlay)
        Overlay(painter);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    emit MouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void TImage::mouseMoveEvent(QMouseEvent* event) { emit MouseMove(event->position().toPoint()); }

void TImage::mouseReleaseEvent(QMouseEvent* event) { emit MouseUp(event->position().toPoint()); }

void TImage::wheelEvent(QWheelEvent* event)
{
    // A notch is 120; finer wheels add up to whole notches.
    WheelRest_ += event->angleDelta().y();
    // Division truncates toward zero, so the rest keeps its sign: 200 gives one step and leaves
    // 80, -200 gives -1 and leaves -80.
    const int steps = WheelRest_ / 120;
    WheelRest_ -= steps * 120;
    if (steps != 0)
        emit WheelTurned(event->position().toPoint(), steps);
    event->accept(); // the wheel zooms; it does not scroll the picture
}

void TImage::leaveEvent(QEvent* event)
{
    emit PointerLeft();
    QWidget::leaveEvent(event);
}

/*
 * Paints the icon as vectors on a 128-unit square, afresh for each listed pixel size, so small
 * sizes are not shrunk from a large picture. Ring quarters and strip bands index the same colour
 * array, which keeps the two in matching order.
 */
#include "gui/shell/ProgramIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor Quarters[4] = { QColor(0xe4, 0x57, 0x2e), QColor(0xf3, 0xa7, 0x12),
    QColor(0x29, 0xa3, 0x6a), QColor(0x2e, 0x86, 0xde) };
const QColor Ink(0x2b, 0x2b, 0x2b);

// One picture, drawn in the 128 x 128 units of the icon's design.
QPixmap Draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 128.0, size / 128.0);

    painter.setPen(QPen(QColor(0xb9, 0xb2, 0xa3), 2));
    painter.setBrush(QColor(0xf4, 0xf1, 0xea));
    painter.drawRoundedRect(QRectF(4, 4, 120, 120), 18, 18);

    const QPointF centre(64, 42);
    const QRectF outer(centre.x() - 32, centre.y() - 32, 64, 64);
    const QRectF inner(centre.x() - 14, centre.y() - 14, 28, 28);
    painter.setPen(Qt::NoPen);
    // Clockwise from the top: red, orange, green, blue.
    for (int quarter = 0; quarter < 4; ++quarter) {
        // Qt measures angles anticlockwise from three o'clock, so the quarters start at 90, 0, -90
        // and -180 degrees, and a negative sweep runs clockwise.
        const double start = 90 - 90 * quarter;
        QPainterPath path;
        path.arcMoveTo(outer, start);
        path.arcTo(outer, start, -90);
        // Runs back along the inner circle from the angle where the outer arc ended; a straight
        // edge joins the two arcs, and closing the path adds the other.
        path.arcTo(inner, start - 90, 90);
        path.closeSubpath();
        painter.setBrush(Quarters[quarter]);
        painter.drawPath(path);
    }
    painter.setPen(QPen(Ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(outer);
    painter.drawEllipse(inner);
    painter.drawLine(QPointF(64, 8), QPointF(64, 30));

    painter.setPen(Qt::NoPen);
    painter.setBrush(Ink);
    painter.drawPolygon(QPolygonF({ QPointF(55, 79), QPointF(73, 79), QPointF(64, 88) }));
    for (int band = 0; band < 4; ++band) {
        painter.setBrush(Quarters[band]);
        // The left edges fall at 12, 38, 64 and 90, and the last band ends at 116, where the frame
        // ends too (12 + 104).
        painter.drawRect(QRectF(12 + 26 * band, 93, 26, 24));
    }
    painter.setPen(QPen(Ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(12, 93, 104, 24));
    return pixmap;
}

} // namespace

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : { 16, 24, 32, 48, 64, 128 })
        icon.addPixmap(Draw(size));
    return icon;
}

/*
 * Keeps one image and paints it unscaled at the top left of a window that shows itself on
 * construction; SetStrip replaces the image and repaints at once.
 */
#include "gui/unwrapping/Prevwfm.h"

#include "ui_Prevwfm.h"

#include <QPaintEvent>
#include <QPainter>

TPreviewForm* PreviewForm = nullptr;

TPreviewForm::TPreviewForm(QWidget* owner)
    : QWidget(owner,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint)
{
    // The design: name, caption, and the client area that an outer size of 358 x 102 leaves.
    Ui::TPreviewForm design;
    design.setupUi(this);
    QFont font = this->font();
    font.setPixelSize(17);
    setFont(font);
    move(56, 139);
    // Qt no longer clears the background first, so paintEvent has to fill the whole exposed area
    // itself before drawing the strip.
    setAttribute(Qt::WA_OpaquePaintEvent);
    show();
}

TPreviewForm::~TPreviewForm()
{
    if (PreviewForm == this)
        PreviewForm = nullptr;
}

void TPreviewForm::SetStrip(const QImage& strip)
{
    Strip_ = strip;
    repaint();
}

void TPreviewForm::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (!Strip_.isNull())
        painter.drawImage(0, 0, Strip_);
}

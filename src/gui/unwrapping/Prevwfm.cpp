#include "Prevwfm.h"

#include <QPaintEvent>
#include <QPainter>

TPreviewForm* PreviewForm = nullptr;

namespace {
// The client area that the design's outer size of 358 x 102 leaves inside a sizeable frame.
constexpr int DesignClientWidth = 350;
constexpr int DesignClientHeight = 75;
}

TPreviewForm::TPreviewForm(QWidget* owner)
    : QWidget(owner,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint)
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Stretch Preview"));
    QFont font = this->font();
    font.setPixelSize(17);
    setFont(font);
    move(56, 139);
    resize(DesignClientWidth, DesignClientHeight);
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

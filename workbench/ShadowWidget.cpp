#include "ShadowWidget.h"

#include <QPainter>

namespace velmora {

ShadowWidget::ShadowWidget(int shadowWidth, QWidget *parent)
    : QWidget(parent)
    , m_shadowWidth(shadowWidth)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ShadowWidget::paintEvent(QPaintEvent *)
{
    if (window()->isMaximized())
        return;
    static const int kAlphas[] = {60, 40, 20, 10};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Ring i is the i-th pixel ring outside the content, from its edge outwards.
    for (int i = 0; i < 4 && i < m_shadowWidth; ++i) {
        const int inset = m_shadowWidth - 1 - i;
        painter.setPen(QColor(0, 0, 0, kAlphas[i]));
        painter.drawRect(QRectF(rect().adjusted(inset, inset, -inset, -inset)).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

} // namespace velmora

/*
 * Shows one of two picture and background pairs, chosen by whether the pointer is over the widget.
 * Construction, setPixmaps(), enter and leave all go through display(), which sets the label's
 * pixmap and the widget's style sheet together.
 */
#include "ImageButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace velmora {

// The null strings passed on fail both colour tests, so the defaults stay.
ImageButton::ImageButton(const QPixmap &normal, const QPixmap &hover, QWidget *parent)
    : ImageButton(normal, hover, QString(), QString(), parent)
{
}

ImageButton::ImageButton(const QPixmap &normal, const QPixmap &hover, const QString &normalColor,
                         const QString &hoverColor, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_normal(normal)
    , m_hover(hover)
{
    if (!normalColor.isEmpty())
        m_normalColor = normalColor;
    if (!hoverColor.isEmpty())
        m_hoverColor = hoverColor;
    // Style sheets paint the background of a plain QWidget only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    display(m_normal, m_normalColor);
}

void ImageButton::setPixmaps(const QPixmap &normal, const QPixmap &hover)
{
    m_normal = normal;
    if (!hover.isNull())
        m_hover = hover;
    display(m_normal, m_normalColor);
}

void ImageButton::display(const QPixmap &pixmap, const QString &color)
{
    m_label->setPixmap(pixmap);
    setStyleSheet(QStringLiteral("background-color:") + color);
}

void ImageButton::enterEvent(QEvent *)
{
    // Without a hover picture the normal one stays and only the background changes.
    display(m_hover.isNull() ? m_normal : m_hover, m_hoverColor);
}

void ImageButton::leaveEvent(QEvent *)
{
    display(m_normal, m_normalColor);
}

void ImageButton::mousePressEvent(QMouseEvent *event)
{
    // An accepted press does not travel on to the parent, and it makes this widget receive the
    // release even when the pointer has left it.
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Dragging off before releasing cancels the click.
    if (rect().contains(event->pos()))
        emit clicked();
}

} // namespace velmora

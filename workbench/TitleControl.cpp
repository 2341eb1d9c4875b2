/*
 * Fills the title bar's free space and reports a left double click as a signal; double clicks of
 * other buttons are ignored, so Qt offers them to the parent widget.
 */
#include "TitleControl.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace velmora {

TitleControl::TitleControl(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QWidget(this));
    layout->addStretch();
}

void TitleControl::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    emit doubleClicked();
}

} // namespace velmora

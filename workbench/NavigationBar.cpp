/*
 * Lines up three picture buttons and forwards their clicks as the bar's own signals. It keeps no
 * page state; whoever owns the page connects to the signals and acts on them.
 */
#include "NavigationBar.h"

#include "ImageButton.h"

#include <QHBoxLayout>

namespace velmora {

namespace {

ImageButton *naviButton(const QString &name, QWidget *parent)
{
    // Two resources are built from the name: "back" gives ":/images/navi-back.svg" and
    // ":/images/navi-back-hover.svg".
    const QString base = QStringLiteral(":/images/navi-") + name;
    auto *button = new ImageButton(QPixmap(base + QStringLiteral(".svg")),
                                   QPixmap(base + QStringLiteral("-hover.svg")), parent);
    button->setFixedSize(16, 16);
    return button;
}

} // namespace

NavigationBar::NavigationBar(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    auto *back = naviButton(QStringLiteral("back"), this);
    auto *forward = naviButton(QStringLiteral("forward"), this);
    auto *refresh = naviButton(QStringLiteral("refresh"), this);

    auto *layout = new QHBoxLayout(this);
    // With 16 pixel buttons and spacing, the buttons start at x = 16, 48 and 80.
    layout->setContentsMargins(16, 0, 0, 0);
    layout->setSpacing(16);
    for (ImageButton *button : {back, forward, refresh})
        layout->addWidget(button, 0, Qt::AlignLeft);
    // Takes up the spare width, so the buttons stay together as the bar grows.
    layout->addStretch();

    connect(back, &ImageButton::clicked, this, &NavigationBar::backRequested);
    connect(forward, &ImageButton::clicked, this, &NavigationBar::forwardRequested);
    connect(refresh, &ImageButton::clicked, this, &NavigationBar::refreshRequested);
}

} // namespace velmora

#pragma once
// The window's central widget: translucent, it draws a soft shadow in the margin around
// its content while the window is not maximised. GUI thread only.

#include <QWidget>

namespace velmora {

class ShadowWidget : public QWidget {
    Q_OBJECT

public:
    ShadowWidget(int shadowWidth, QWidget *parent = nullptr);

    int shadowWidth() const { return m_shadowWidth; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_shadowWidth;
};

} // namespace velmora

#pragma once
// The free area of the title bar: it takes no press itself, so a press there reaches the
// window, which moves it; a double click emits doubleClicked(). GUI thread only.

#include <QWidget>

namespace velmora {

class TitleControl : public QWidget {
    Q_OBJECT

public:
    explicit TitleControl(QWidget *parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

} // namespace velmora

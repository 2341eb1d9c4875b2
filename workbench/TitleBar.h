#pragma once
// The window's own title bar: the free title area, then minimise, maximise/restore and
// close buttons. It watches the window's state to show the maximise or restore picture.
// GUI thread only.

#include <QWidget>

namespace velmora {

class ImageButton;
class TitleControl;

class TitleBar : public QWidget {
    Q_OBJECT

public:
    // window: the top-level window the buttons act on and whose state the bar follows.
    TitleBar(QWidget *window, QWidget *parent = nullptr);

    ImageButton *maxButton() const { return m_maxButton; }
    ImageButton *closeButton() const { return m_closeButton; }
    TitleControl *titleControl() const { return m_titleControl; }

public slots:
    void onMinButtonClicked();
    void onMaxButtonClicked();
    void onCloseButtonClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void toggleMaximized();
    void updateMaxButton();

    QWidget *m_window;
    TitleControl *m_titleControl;
    ImageButton *m_maxButton;
    ImageButton *m_closeButton;
};

} // namespace velmora

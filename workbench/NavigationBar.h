#pragma once
// The bar above each tab's page: back, forward and refresh. GUI thread only.

#include <QWidget>

namespace velmora {

class NavigationBar : public QWidget {
    Q_OBJECT

public:
    explicit NavigationBar(QWidget *parent = nullptr);

signals:
    void backRequested();
    void forwardRequested();
    void refreshRequested();
};

} // namespace velmora

#pragma once
// The modal dialog that asks the user to authorise an app before its page may obtain a
// code: the app's icon and name, what the app will get, and three ways out.
// Results: Authorized (1) from "授权并登录", NotNow (2) from "暂不授权", Closed (0) from the
// close button or Escape. Deleted when closed. Its background is translucent only while
// the display can show that (WindowTranslucency). GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmora {

class AppIcon;

class WorkAuthorizeUi : public QDialog {
    Q_OBJECT

public:
    enum Result { Closed = QDialog::Rejected, Authorized = QDialog::Accepted, NotNow = 2 };

    // A window of its own, owned by mainWindow (its transient parent; none when null) and
    // centred over it.
    WorkAuthorizeUi(const QString &name, const QString &iconUrl, QWidget *mainWindow);

    // Shows the name and starts the icon download; an empty URL keeps the default icon.
    void setApp(const QString &name, const QString &iconUrl);

    QLabel *appImageLabel() const { return m_appImg; }

public slots:
    void on_authorizeBtn_clicked();
    void on_cancelBtn_clicked();
    void on_closeBtn_clicked();
    void onIconReady(const QPixmap &pix);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void buildHeader(QWidget *frame);
    void buildContent(QWidget *frame);
    void buildButtons(QWidget *frame);

    AppIcon *m_icon;
    QLabel *m_appImg = nullptr;
    QLabel *m_appName = nullptr;
};

} // namespace velmora

#pragma once
// A small picture button: a pixmap centred in the widget, another pixmap and background
// while the pointer is over it, and clicked() on a release inside after a press.
// GUI thread only.

#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;

namespace velmora {

class ImageButton : public QWidget {
    Q_OBJECT

public:
    ImageButton(const QPixmap &normal, const QPixmap &hover, QWidget *parent = nullptr);
    // Empty colours keep the default "transparent".
    ImageButton(const QPixmap &normal, const QPixmap &hover, const QString &normalColor,
                const QString &hoverColor, QWidget *parent = nullptr);

    // Replaces the pictures; an empty hover pixmap keeps the previous one. Shows the normal
    // picture and background at once.
    void setPixmaps(const QPixmap &normal, const QPixmap &hover);

    const QPixmap &normalPixmap() const { return m_normal; }

signals:
    void clicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void display(const QPixmap &pixmap, const QString &color);

    QLabel *m_label;
    QPixmap m_normal;
    QPixmap m_hover;
    QString m_normalColor = QStringLiteral("transparent");
    QString m_hoverColor = QStringLiteral("transparent");
};

} // namespace velmora

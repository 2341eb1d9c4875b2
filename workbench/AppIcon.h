#pragma once
// Fetches an app's icon with its own network manager (default TLS settings, peer
// verified; they trust the private server's CA that velmora hands the program, see
// main.cpp) and hands it on as a 64 x 64 picture with rounded corners.
//
// Thread: GUI thread. IconReady is emitted on it. A failed download or a body that is no
// image logs a warning and emits nothing, so the caller keeps its default picture.
// Replies still running are dropped with the object.

#include <QObject>
#include <QPixmap>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora {

class AppIcon : public QObject {
    Q_OBJECT

public:
    static constexpr int kSize = 64;
    static constexpr qreal kRadius = 5;

    explicit AppIcon(QObject *parent = nullptr);

    // Starts the download of url.
    void load(const QString &url);

    // The image in bytes stretched to kSize x kSize with rounded corners; null when the
    // bytes are no image.
    static QPixmap makeRoundedIcon(const QByteArray &bytes);

signals:
    void IconReady(const QPixmap &pix);

private:
    void onFinished(QNetworkReply *reply);

    QNetworkAccessManager *m_manager;
};

} // namespace velmora

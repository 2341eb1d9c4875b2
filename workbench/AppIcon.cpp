/*
 * Fetches a picture over the network and turns its bytes into a rounded pixmap. load() returns at
 * once; when the reply finishes, onFinished() passes the body to makeRoundedIcon() and emits the
 * result. Several downloads may overlap: their results arrive in order of completion and carry no
 * URL.
 */
#include "AppIcon.h"

#include <QDebug>
#include <QImage>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

AppIcon::AppIcon(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
}

void AppIcon::load(const QString &url)
{
    QNetworkReply *reply = m_manager->get(QNetworkRequest(QUrl(url)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void AppIcon::onFinished(QNetworkReply *reply)
{
    // Deferred because this runs inside the reply's own signal; placed first, it covers the early
    // returns too.
    reply->deleteLater();
    const QNetworkReply::NetworkError error = reply->error();
    qDebug() << "load icon finished, error" << error;
    if (error != QNetworkReply::NoError) {
        qWarning() << "load icon failed:" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
        return;
    }
    const QPixmap icon = makeRoundedIcon(reply->readAll());
    if (icon.isNull()) {
        qWarning() << "load icon failed: not an image";
        return;
    }
    emit IconReady(icon);
}

QPixmap AppIcon::makeRoundedIcon(const QByteArray &bytes)
{
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return {};
    // The aspect ratio is given up to fill the square: 128 x 32 is halved in width and doubled in
    // height.
    const QImage scaled = image.scaled(kSize, kSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap icon(kSize, kSize);
    // Nothing is painted outside the clip, so the corners keep this transparency.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kSize, kSize), kRadius, kRadius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, scaled);
    return icon;
}

} // namespace velmora

#include "MediaTestClips.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>

namespace velmora::test {

namespace {

// GStreamer's plugin registry, made while the clips were made, is shared by every test
// process: a private home would otherwise scan all plugins again in each (seconds).
const bool g_sharedRegistry = qputenv("GST_REGISTRY", VELMORA_TEST_GST_REGISTRY);

} // namespace

QString clipPath(const char *name)
{
    return QStringLiteral(VELMORA_TEST_CLIP_DIR "/") + QLatin1String(name);
}

QUrl clipUrl(const char *name)
{
    return QUrl::fromLocalFile(clipPath(name));
}

QString brokenClip()
{
    const QString path = QString::fromStdString(TestEnvironment::current()->root()) + "/broken.mp4";
    QByteArray bytes(8192, Qt::Uninitialized);
    QRandomGenerator random(24);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace velmora::test

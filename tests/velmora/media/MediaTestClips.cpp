#include "MediaTestClips.h"

#include "TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace velmora::test {

namespace {

// GStreamer's plugin registry, made while the clips were made, saves each test process a scan
// of all plugins (seconds). GStreamer writes the registry back when it finds it out of date, so
// each process takes its own copy into its private tree before its first test (after the
// tree is made, before any player starts GStreamer): the build tree's is only read, and the
// clients a test starts inherit the copy.
class PrivateGstRegistry : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!TestEnvironment::current())
            return;
        const QString copy = QString::fromStdString(TestEnvironment::current()->root()) + "/gst-registry.bin";
        QFile::remove(copy);
        QFile::copy(builtGstRegistry(), copy); // without it GStreamer scans
        qputenv("GST_REGISTRY", QFile::encodeName(copy));
    }
};

::testing::Environment *const g_privateRegistry = ::testing::AddGlobalTestEnvironment(new PrivateGstRegistry);

} // namespace

QString clipPath(const char *name)
{
    return QStringLiteral(VELMORA_TEST_CLIP_DIR "/") + QLatin1String(name);
}

QUrl clipUrl(const char *name)
{
    return QUrl::fromLocalFile(clipPath(name));
}

QString builtGstRegistry()
{
    return QStringLiteral(VELMORA_TEST_GST_REGISTRY);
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

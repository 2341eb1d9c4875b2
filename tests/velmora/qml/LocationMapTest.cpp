// The location bubble's map picture: the request goes to the configured static-map service
// with the point and the key in its query, and no request at all while a setting is empty
// or the point is not a valid coordinate pair. A loopback server records what arrives.

#include "LoopbackHttp.h"
#include "ScreenEngine.h"
#include "SignalWait.h"
#include "SolidPng.h"

#include <QImage>
#include <QQmlApplicationEngine>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace velmora::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kMapRequest =
    QStringLiteral("/staticmap?markers=mid,0xFF0000,A:116.4,39.9&zoom=13&size=217*120&key=") + kKey;

// A location bubble hosted as a row hosts it, created in appUi's context; returns the URL
// its map picture is loaded from.
QString mapSource(ScreenEngine &screens, const QString &longitude, const QString &latitude)
{
    const QVariant host = screens.evaluate(QStringLiteral(
        "Qt.createComponent('file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/BubbleHost.qml')"
        ".createObject(appUi, { source: 'qrc:/parts/LocationMessage.qml',"
        " bubble: { type: 17, longitude: '%1', latitude: '%2', address: 'A%@#%B' } })")
        .arg(longitude, latitude));
    QObject *map = nullptr;
    if (QObject *object = qvariant_cast<QObject *>(host))
        map = object->findChild<QObject *>(QStringLiteral("map"));
    return map ? map->property("source").toUrl().toString() : QStringLiteral("<no map>");
}

void configureMap(ScreenEngine &screens, const QString &base, const QString &key)
{
    const QString productFunc = QStringLiteral("productFunc");
    screens.fakes().set(productFunc, QStringLiteral("mapStaticUrl"), base + QStringLiteral("/staticmap"));
    screens.fakes().set(productFunc, QStringLiteral("mapMarkerUrl"), base + QStringLiteral("/marker"));
    screens.fakes().set(productFunc, QStringLiteral("mapKey"), key);
}

} // namespace

TEST(LocationMap, OnlyAConfiguredServiceAndAValidPointAreAsked)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    LoopbackHttp recorder;
    // Answered with a picture: a refused one would warn whenever its answer came in time.
    recorder.serve(kMapRequest, "image/png", solidPng(QSize(4, 4), Qt::darkGreen));
    QSignalSpy requested(&recorder, &LoopbackHttp::requested);

    // Shipped: nothing configured, so nothing is asked whatever the point.
    EXPECT_EQ(mapSource(screens, QStringLiteral("116.4"), QStringLiteral("39.9")), QString());
    // Configured but without a key, then configured with points that are not coordinates.
    configureMap(screens, recorder.base(), QString());
    EXPECT_EQ(mapSource(screens, QStringLiteral("116.4"), QStringLiteral("39.9")), QString());
    configureMap(screens, recorder.base(), kKey);
    EXPECT_EQ(mapSource(screens, QStringLiteral("116.4"), QStringLiteral("1&x=2")), QString());
    EXPECT_EQ(mapSource(screens, QStringLiteral("181"), QStringLiteral("39.9")), QString());
    // The one bubble that asks.
    EXPECT_NE(mapSource(screens, QStringLiteral("116.4"), QStringLiteral("39.9")), QString());

    ASSERT_TRUE(waitForSignal(requested));
    EXPECT_THAT(recorder.lines, ElementsAre(QStringLiteral("GET ") + kMapRequest + QStringLiteral(" HTTP/1.1")));
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}


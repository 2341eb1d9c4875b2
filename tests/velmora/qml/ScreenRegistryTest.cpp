// The compiled screens as a whole: the lookup of compiled units by "qrc:" URL, every
// compiled file on the list of 79 and loading, the artwork the screens name, the fakes'
// conformance with the real classes, and walks through the screens from main.qml.

#include "FakeCatalogue.h"
#include "FakeCore.h"
#include "MetaConformance.h"
#include "ScreenEngine.h"
#include "ScreenPaths.h"

#include "app/AppSignals.h"
#include "app/EnvironmentModel.h"

#include <QDirIterator>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrl>
#include <private/qqmlmetatype_p.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora::test;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

bool hasCompiledUnit(const QUrl &url)
{
    QQmlMetaType::CachedUnitLookupError error = QQmlMetaType::CachedUnitLookupError::NoError;
    return QQmlMetaType::findCachedCompilationUnit(url, &error) != nullptr;
}

// The QML and script files in the resources, less Qt's own.
QStringList resourceScreens()
{
    QStringList found;
    QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next().mid(1);
        if (path.startsWith(QLatin1String("/qt-project.org")))
            continue;
        if (path.endsWith(QLatin1String(".qml")) || path.endsWith(QLatin1String(".js")))
            found << path;
    }
    return found;
}

// The first descendant made from the QML file of that type name.
QObject *childOfType(QObject *root, const char *type)
{
    const QByteArray prefix = QByteArray(type) + "_QMLTYPE_";
    for (QObject *child : root->findChildren<QObject *>()) {
        if (QByteArray(child->metaObject()->className()).startsWith(prefix))
            return child;
    }
    return nullptr;
}

} // namespace

TEST(CompiledScreens, LookupFollowsTheResourcePath)
{
    const struct {
        const char *url;
        bool found;
    } cases[] = {
        {"qrc:/main.qml", true},
        {"qrc:/parts/../main.qml", true},
        {"qrc:///main.qml", true},
        {"qrc:main.qml", true},
        {"qrc:/parts//SwitchButton.qml", true},
        {"qrc:/js/constants.js", true},
        {"qrc:/library/./Window.qml", true},
        {"file:///main.qml", false},
        {"qrc:/Main.qml", false},
        {"qrc:/absent.qml", false},
        {"qrc:", false},
        {"http://localhost/main.qml", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hasCompiledUnit(QUrl(QString::fromLatin1(c.url))), c.found) << c.url;
}

// QUrl keeps schemes in lower case, so an upper-case "QRC:" never reaches the hook as such.
TEST(CompiledScreens, UpperCaseSchemeIsNormalisedBeforeTheLookup)
{
    const QUrl url(QStringLiteral("QRC:/main.qml"));
    EXPECT_EQ(url.scheme(), QStringLiteral("qrc"));
    EXPECT_TRUE(hasCompiledUnit(url));
}

TEST(CompiledScreens, EveryCompiledFileIsListedAndLoads)
{
    ScreenEngine screens;
    const QStringList present = resourceScreens();
    ASSERT_FALSE(present.isEmpty());
    for (const QString &path : present) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(ScreenPaths::compiled().contains(path));
        const QUrl url(QStringLiteral("qrc:") + path);
        EXPECT_TRUE(hasCompiledUnit(url));
        QFile placeholder(QStringLiteral(":") + path);
        EXPECT_TRUE(placeholder.exists());
        if (!path.endsWith(QLatin1String(".qml")))
            continue;
        QQmlComponent component(&screens.engine(), url);
        EXPECT_EQ(component.status(), QQmlComponent::Ready) << component.errorString().toStdString();
    }
    QQmlComponent script(&screens.engine());
    script.setData("import QtQml 2.2\nimport \"qrc:/js/constants.js\" as C\n"
                   "QtObject { property string colour: C.colors.mainColor0 }",
                   QUrl(QStringLiteral("qrc:/script-check.qml")));
    std::unique_ptr<QObject> object(script.create());
    ASSERT_TRUE(object) << script.errorString().toStdString();
    EXPECT_EQ(object->property("colour").toString(), QStringLiteral("#FA8C16"));
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}

// Every "qrc:/" picture, sound or icon that a screen names is in the resources.
TEST(CompiledScreens, NamedArtworkExists)
{
    static const QRegularExpression named(
        QStringLiteral("qrc:(/[A-Za-z0-9_./-]+\\.(png|svg|ico|gif|jpg|ogg))"));
    QDirIterator it(QStringLiteral(VM_QML_SOURCE_DIR), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        QFile source(it.next());
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(source.readAll());
        for (auto match = named.globalMatch(text); match.hasNext(); ++checked) {
            const QString path = match.next().captured(1);
            EXPECT_TRUE(QFile::exists(QStringLiteral(":") + path)) << path.toStdString() << " in "
                                                                  << source.fileName().toStdString();
        }
    }
    EXPECT_GT(checked, 10);
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/appicon/velmora.ico")));
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/defaultGrpPort.png")));
}

// Each fake has the members of the real class it stands for, alike.
TEST(CompiledScreens, FakesConformToTheRealClasses)
{
    const struct {
        const char *className;
        const QMetaObject *real;
    } pairs[] = {
        {"EnvironmentModel", &velmora::EnvironmentModel::staticMetaObject},
        {"AppSignals", &velmora::AppSignals::staticMetaObject},
    };
    for (const auto &pair : pairs) {
        const FakeClass *cls = FakeCatalogue::find(pair.className);
        ASSERT_NE(cls, nullptr) << pair.className;
        EXPECT_THAT(MetaConformance::differences(*FakeCore::metaObjectOf(*cls), *pair.real), IsEmpty())
            << pair.className;
    }
}

TEST(CompiledScreens, ConformanceReportsEachDifference)
{
    const FakeClass drifted{"EnvironmentModel", nullptr, FakeClass::Object,
        {{"dpiScaling", "double", "dpiChanged"},           // real one is writable
         {"dpi", "int", "dpiChanged", FakeProperty::Writable},   // real one is double
         {"theme", "QString"}},                            // real one has none
        {"dpiChanged()", "dpiChanged(double)"},
        {{"simulateDpi(double)", "bool"}, {"simulateDpi(int)"}}};
    const QStringList found = MetaConformance::differences(*FakeCore::metaObjectOf(drifted),
                                                          velmora::EnvironmentModel::staticMetaObject);
    ASSERT_EQ(found.size(), 6) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found.at(0).contains(QLatin1String("read-only")));
    EXPECT_TRUE(found.at(1).contains(QLatin1String("int dpi")));
    EXPECT_TRUE(found.at(2).startsWith(QLatin1String("missing property")));
    EXPECT_TRUE(found.at(3).contains(QLatin1String("dpiChanged(double)")));
    EXPECT_TRUE(found.at(4).contains(QLatin1String("bool simulateDpi(double)")));
    EXPECT_TRUE(found.at(5).contains(QLatin1String("simulateDpi(int)")));
}

// Walks from main.qml: each step acts, then the secondary windows and the entries of
// dynamicComponents are as listed and no QML warning was written.
struct WalkStep {
    const char *name;
    std::function<void(ScreenEngine &)> act;
    QStringList windows;
    QStringList components;
};

void walk(const std::vector<WalkStep> &steps)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    for (const WalkStep &step : steps) {
        SCOPED_TRACE(step.name);
        step.act(screens);
        ScreenEngine::settle();
        EXPECT_THAT(screens.openWindows(), UnorderedElementsAreArray(step.windows));
        EXPECT_THAT(screens.heldComponents(), UnorderedElementsAreArray(step.components));
        EXPECT_THAT(screens.gate().check(), IsEmpty());
    }
}

std::function<void(ScreenEngine &)> script(const QString &js)
{
    return [js](ScreenEngine &screens) { screens.evaluate(js); };
}

std::function<void(ScreenEngine &)> loginState(int state)
{
    return [state](ScreenEngine &screens) { screens.fakes().set(QStringLiteral("qrLoginModel"),
                                                                QStringLiteral("state"), state); };
}

const QString kSecondary = QStringLiteral(
    "appUi.createWindow('%1', 'file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/SecondaryWindow.qml', %2)");

TEST(ScreenWalk, LoginHandsOverToTheMainWindowAndLogoutBack)
{
    const QStringList login{QStringLiteral("loginWindow")};
    const QStringList main{QStringLiteral("mainWindow")};
    const QStringList loginWithChild{QStringLiteral("loginWindow"), QStringLiteral("first")};
    walk({
        {"start", [](ScreenEngine &) {}, {}, login},
        {"a secondary window", script(kSecondary.arg(QStringLiteral("first"), QStringLiteral("null"))),
         {QStringLiteral("first")}, loginWithChild},
        {"a window inside it",
         script(kSecondary.arg(QStringLiteral("second"), QStringLiteral("appUi.dynamicWindows.first"))),
         {QStringLiteral("first"), QStringLiteral("second")},
         loginWithChild + QStringList{QStringLiteral("second")}},
        {"logged in", loginState(5), {}, main + QStringList{QStringLiteral("first"), QStringLiteral("second")}},
        {"logged out", loginState(0), {}, login + QStringList{QStringLiteral("first"), QStringLiteral("second")}},
    });
}

TEST(ScreenWalk, ClosingTheLoginWindowQuits)
{
    ScreenEngine screens;
    ASSERT_NE(screens.loadMain(), nullptr);
    QSignalSpy quit(&screens.engine(), &QQmlEngine::quit);
    QObject *login = screens.dynamicComponent(QStringLiteral("loginWindow"));
    ASSERT_NE(login, nullptr);
    QObject *close = childOfType(login, "CloseButton");
    ASSERT_NE(close, nullptr);
    QMetaObject::invokeMethod(close, "act");
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(login->property("visible").toBool());
    EXPECT_THAT(screens.gate().check(), IsEmpty());
}

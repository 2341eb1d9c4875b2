/*
 * Builds an engine on fakes in a fixed order: process-wide set-up, the armed gate, the engine,
 * then its context properties. loadMain() has to succeed before the calls that look into appUi,
 * since they run as scripts in its context. Those scripts go through evaluate(), which turns their
 * errors into messages the gate counts.
 */
#include "ScreenEngine.h"

#include "FakeEmojiProvider.h"
#include "qml/ControlsStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTranslator>
#include <QUrl>

namespace velmora::test {

namespace {

QStringList namesHolding(ScreenEngine &screens, const char *entry)
{
    // Keys whose value is null are dropped: a map of "a" to a window and "b" to null gives only
    // "a".
    return screens
        .evaluate(QStringLiteral("(function(map) { return Object.keys(map).filter(function(name) {"
                                 " return !!map[name] }) })(appUi.%1)")
                      .arg(QLatin1String(entry)))
        .toStringList();
}

} // namespace

void ScreenEngine::prepareProcess()
{
    static const bool prepared = [] {
        ControlsStyle::apply();
        ScreenFakes::registerDesktopModule();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        return true;
    }();
    (void)prepared;
    // The program's catalogue, as start-up installs it, on whichever application object is
    // the current one; the translator lives as long as the process.
    static QTranslator *const translator = [] {
        auto *loaded = new QTranslator;
        return loaded->load(QStringLiteral(":/langs/zh-CN.qm")) ? loaded : nullptr;
    }();
    if (translator) {
        // This part runs on every call, so a new application object gets the translator too.
        // Removing it first keeps it from being installed twice on the same one.
        QCoreApplication::removeTranslator(translator);
        QCoreApplication::installTranslator(translator);
    }
}

ScreenEngine::ScreenEngine()
{
    prepareProcess();
    // Armed before the engine exists, so that warnings from the set-up below are collected as
    // well.
    m_gate.arm();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_fakes = new ScreenFakes(m_engine.get());
    m_fakes->install(m_engine->rootContext());
    m_emoji = new FakeEmojiProvider;
    m_engine->addImageProvider(QStringLiteral("velmora.emoji"), m_emoji);
    m_engine->rootContext()->setContextProperty(QStringLiteral("gate"), &m_gate);
}

ScreenEngine::~ScreenEngine()
{
    // The engine goes while the gate, which its context refers to, is still alive; settle() then
    // carries out deletions that were put off.
    m_engine.reset();
    settle();
}

QObject *ScreenEngine::loadMain()
{
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    const QList<QObject *> roots = m_engine->rootObjects();
    // Roots add up over loads, so a second call would still return the first root.
    m_appUi = roots.isEmpty() ? nullptr : roots.first();
    return m_appUi;
}

QVariant ScreenEngine::evaluate(const QString &script, QObject *scope)
{
    if (!scope)
        scope = m_appUi;
    QQmlExpression expression(qmlContext(scope), scope, script);
    const QVariant result = expression.evaluate();
    // The "qml" category is what makes the gate count this message even when it names no location.
    if (expression.hasError())
        QMessageLogger(nullptr, 0, nullptr, "qml").warning().noquote() << expression.error().toString();
    return result;
}

QStringList ScreenEngine::openWindows()
{
    return namesHolding(*this, "dynamicWindows");
}

QStringList ScreenEngine::heldComponents()
{
    return namesHolding(*this, "dynamicComponents");
}

QObject *ScreenEngine::dynamicWindow(const QString &name)
{
    // A missing name gives null instead of undefined, and so a null pointer.
    return evaluate(QStringLiteral("appUi.dynamicWindows[\"%1\"] || null").arg(name)).value<QObject *>();
}

QObject *ScreenEngine::dynamicComponent(const QString &name)
{
    return evaluate(QStringLiteral("appUi.dynamicComponents[\"%1\"] || null").arg(name)).value<QObject *>();
}

void ScreenEngine::settle()
{
    // Processing events outside a running loop leaves deferred deletes waiting, so they are sent
    // explicitly. The second pass takes the objects whose deletion the events in between asked
    // for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickItem *ScreenEngine::findItem(QQuickItem *root, const QString &name)
{
    // Depth first, so the first match in child order wins; root itself is not tested.
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace velmora::test

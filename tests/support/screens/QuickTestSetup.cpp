/*
 * Prepares the process once the application exists, then equips each engine it is handed. Fakes
 * are made anew per engine, while one gate serves them all, so unchecked() can still report when
 * the engines are done.
 */
#include "QuickTestSetup.h"

#include "FakeEmojiProvider.h"
#include "ScreenEngine.h"
#include "ScreenFakes.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>

namespace velmora::test {

QuickTestSetup::QuickTestSetup() = default;
QuickTestSetup::~QuickTestSetup() = default;

void QuickTestSetup::applicationAvailable()
{
    ScreenEngine::prepareProcess();
}

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    if (!m_gate)
        m_gate = std::make_unique<QmlWarningGate>();
    engine->addImportPath(QStringLiteral(VM_SCREEN_TEST_QML_DIR));
    // The engine is the parent, so these fakes live exactly as long as the engine whose context
    // shows them.
    auto *fakes = new ScreenFakes(engine);
    fakes->install(engine->rootContext());
    engine->rootContext()->setContextProperty(QStringLiteral("gate"), m_gate.get());
    // The process's private temporary folder, for files a test makes (pictures to show).
    engine->rootContext()->setContextProperty(QStringLiteral("tempDir"), QDir::tempPath());
    engine->addImageProvider(QStringLiteral("velmora.emoji"), new FakeEmojiProvider);
}

QStringList QuickTestSetup::unchecked() const
{
    return m_gate ? m_gate->pending() : QStringList();
}

} // namespace velmora::test

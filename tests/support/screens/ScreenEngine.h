#pragma once
// A QML engine set up as the program sets up its own, with fakes in place of the models:
// the Controls 2 style, the zh-CN catalogue (programs link vm_langs), the module
// "Velmora.Desktop" 1.0, the 30 context properties, the image provider "velmora.emoji" and
// a warning gate. C++ screen tests load "qrc:/main.qml"
// through it and walk the screens from appUi. GUI thread only; needs a QGuiApplication.

#include "QmlWarningGate.h"
#include "ScreenFakes.h"

#include <QStringList>
#include <QVariant>

#include <memory>

class QObject;
class QQmlApplicationEngine;
class QQuickItem;

namespace velmora::test {

class FakeEmojiProvider;

class ScreenEngine {
public:
    ScreenEngine();
    ~ScreenEngine();
    ScreenEngine(const ScreenEngine &) = delete;
    ScreenEngine &operator=(const ScreenEngine &) = delete;

    // Once per process, before the first engine: the style, the catalogue and the module.
    static void prepareProcess();

    QQmlApplicationEngine &engine() { return *m_engine; }
    ScreenFakes &fakes() { return *m_fakes; }
    QmlWarningGate &gate() { return m_gate; }
    FakeEmojiProvider &emojiProvider() { return *m_emoji; }

    // Loads "qrc:/main.qml" and returns appUi, or null when it did not load.
    QObject *loadMain();
    QObject *appUi() const { return m_appUi; }

    // Evaluates JavaScript in the context of scope (appUi when null). A script error is
    // logged as a "qml" warning, so the gate reports it.
    QVariant evaluate(const QString &script, QObject *scope = nullptr);
    // The names whose appUi.dynamicWindows entry holds a window.
    QStringList openWindows();
    // The names whose appUi.dynamicComponents entry holds something.
    QStringList heldComponents();
    // The object held by appUi.dynamicWindows (or dynamicComponents) under a name.
    QObject *dynamicWindow(const QString &name);
    QObject *dynamicComponent(const QString &name);

    // The item of that object name below root, through the item tree, or null.
    static QQuickItem *findItem(QQuickItem *root, const QString &name);

    // Delivers posted events, deferred deletes included, so destroy() has taken effect.
    static void settle();

private:
    QmlWarningGate m_gate;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    ScreenFakes *m_fakes = nullptr;
    FakeEmojiProvider *m_emoji = nullptr;
    QObject *m_appUi = nullptr;
};

} // namespace velmora::test

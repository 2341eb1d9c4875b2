/*
 * Joins two resource scripts into one source text and hands it to the profile, so that pages using
 * that profile run it; both parts have to hold data before anything is inserted.
 */
#include "PreloadScript.h"

#include <QDebug>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace velmora {

namespace {

const char kWebChannelScript[] = ":/qtwebchannel/qwebchannel.js";
const char kBridgeScript[] = ":/js/workbench.jsdata";

// The whole file, or a null array when it cannot be opened.
QByteArray readScript(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Fail to open preload script" << path;
        return {};
    }
    return file.readAll();
}

} // namespace

bool injectPreloadScript(QWebEngineProfile *profile)
{
    const QByteArray webChannel = readScript(QString::fromLatin1(kWebChannelScript));
    if (webChannel.isNull())
        return false;
    const QByteArray bridge = readScript(QString::fromLatin1(kBridgeScript));
    if (bridge.isNull())
        return false;
    if (webChannel.isEmpty() || bridge.isEmpty()) {
        qWarning() << "No data read from preload scripts";
        return false;
    }

    QWebEngineScript script;
    script.setName(QStringLiteral("workbench"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's own world, so that its scripts see what ours defines; WebView attaches its web
    // channel to the same world.
    script.setWorldId(QWebEngineScript::MainWorld);
    // The line breaks keep the parts apart: without them a closing line comment in the first would
    // swallow the start of the second.
    script.setSourceCode(QString::fromUtf8(webChannel + "\n\n" + bridge));
    profile->scripts()->insert(script);
    qDebug() << "Inject preload script";
    return true;
}

} // namespace velmora

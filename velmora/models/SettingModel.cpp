/*
 * Passes the preferences through to AppSettings and announces changes to bound views. Preference
 * values are not cached here; the model itself keeps only the log-upload flag. Quit and autostart
 * also have a side outside the settings, the application flag and the autostart entry, which their
 * setters update as well. An upload runs from uploadLog through the uploader's callback to
 * onUploadDone, which clears the flag and reports the result.
 */
#include "models/SettingModel.h"

#include "app/AppSettings.h"
#include "app/Autostart.h"
#include "util/DesktopOpen.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

namespace velmora {

SettingModel::SettingModel(QObject *parent, AppSettings *settings)
    : QObject(parent), m_settings(settings != nullptr ? settings : AppSettings::instance())
{
}

bool SettingModel::muted() const { return m_settings->muted(); }
bool SettingModel::start() const { return m_settings->autorun(); }
bool SettingModel::penNameVisible() const { return m_settings->penNameVisible(); }
QString SettingModel::storePath() const { return m_settings->dataPath(); }
bool SettingModel::update() const { return m_settings->autoUpdate(); }
QString SettingModel::sendShortcut() const { return m_settings->sendShortcut(); }
QString SettingModel::sendPublicShortcut() const { return m_settings->sendPublicShortcut(); }
QString SettingModel::sendPrivateShortcut() const { return m_settings->sendPrivateShortcut(); }
bool SettingModel::hide() const { return m_settings->hide(); }

bool SettingModel::quit() const
{
    const bool quit = m_settings->quitOnClose();
    // Applied on reading too, so the stored choice takes effect once the property is first read,
    // without any setter having run.
    QGuiApplication::setQuitOnLastWindowClosed(quit);
    return quit;
}

void SettingModel::setMuted(bool muted)
{
    m_settings->setMuted(muted);
    emit mutedChanged(muted);
}

void SettingModel::setQuit(bool quit)
{
    QGuiApplication::setQuitOnLastWindowClosed(quit);
    m_settings->setQuitOnClose(quit);
    emit autoQuitChanged(quit);
}

void SettingModel::setStart(bool start)
{
    m_settings->setAutorun(start);
    setAutostart(start);
    emit autoStartChanged(start);
}

void SettingModel::setPenNameVisible(bool visible)
{
    m_settings->setPenNameVisible(visible);
    emit penNameVisibleChange(visible);
}

void SettingModel::setStorePath(const QString &path)
{
    m_settings->setDataPath(path);
    emit storePathChanged(path);
}

void SettingModel::setUpdate(bool update)
{
    m_settings->setAutoUpdate(update);
    emit autoUpdateChanged(update);
}

void SettingModel::setSendShortcut(const QString &keys)
{
    m_settings->setSendShortcut(keys);
    emit shortcutChanged();
}

void SettingModel::setSendPublicShortcut(const QString &keys)
{
    m_settings->setSendPublicShortcut(keys);
    emit shortcutChanged();
}

void SettingModel::setSendPrivateShortcut(const QString &keys)
{
    m_settings->setSendPrivateShortcut(keys);
    emit shortcutChanged();
}

void SettingModel::setHide(bool hide)
{
    m_settings->setHide(hide);
}

void SettingModel::setDefaultShortcuts()
{
    m_settings->resetSendPrivateShortcut();
    m_settings->resetSendPublicShortcut();
    m_settings->resetSendShortcut();
    // The three shortcut properties share this signal, so one emission after the last reset
    // refreshes them all with their final values.
    emit shortcutChanged();
}

void SettingModel::checkAutoStart()
{
    // The real entry wins over the setting: a stored true with no entry present becomes false and
    // is announced. The setting is written directly because setStart would also change the entry.
    const bool real = isAutostartEnabled();
    if (real == m_settings->autorun())
        return;
    qInfo() << "Adjust autostart setting to" << real;
    m_settings->setAutorun(real);
    emit autoStartChanged(real);
}

void SettingModel::thirdpartCopyRight()
{
    // kLicenceFile begins with a slash, so no separator is added here.
    openOnDesktop(QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QLatin1String(kLicenceFile)));
}

void SettingModel::setLogUploading(bool uploading)
{
    // Keeps the signal to real changes, so starting an upload while the flag is already true
    // announces nothing.
    if (uploading == m_logUploading)
        return;
    m_logUploading = uploading;
    emit logUploadingChanged(uploading);
}

void SettingModel::uploadLog()
{
    // The callback may outlive the model, so it holds a QPointer and posts to the application
    // object instead. The pointer is tested only inside the queued call, on the GUI thread where
    // the model lives, so the model cannot vanish between the test and the use.
    const QPointer<SettingModel> model(this);
    const bool started = m_logUploader.upload([model](bool success) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model, success] {
                if (model)
                    model->onUploadDone(success);
            },
            Qt::QueuedConnection);
    });
    // The outcome is queued to the event loop, so even a callback that fires before upload returns
    // does not clear the flag ahead of this line.
    setLogUploading(started);
    if (!started)
        emit logUploadingFinished(false);
}

void SettingModel::onUploadDone(bool success)
{
    setLogUploading(false);
    emit logUploadingFinished(success);
}

} // namespace velmora

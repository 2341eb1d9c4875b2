/*
 * Steps through the media messages of one conversation and prepares a message's file for saving.
 * beginNavigate() takes a list of message ids and finds the opened one in it; the steps move
 * m_index and build the JSON from the cache at that moment. An m_index of -1 means no navigation
 * is open, and endNavigate() must close one before the next can begin. saveAsMessage() works from
 * its id alone, with or without a navigation. Both paths find files through the account set at
 * login.
 */
#include "models/MediaModel.h"

#include "app/AppDirectories.h"
#include "app/AppSignals.h"
#include "business/message/Message.h"
#include "business/message/MessageService.h"
#include "business/message/MessageUtility.h"
#include "util/FileTypeInfo.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace velmora {

MediaModel::MediaModel(MessageService *messageService, QObject *parent)
    : QObject(parent), m_messageService(messageService)
{
    connect(AppSignals::instance(), &AppSignals::accountLogin, this, &MediaModel::onAccountLogin);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &MediaModel::onAppLogout);
}

void MediaModel::onAccountLogin(int64_t account)
{
    m_account = account;
}

void MediaModel::onAppLogout()
{
    m_account = -1;
}

void MediaModel::beginNavigate(int64_t dialogId, const QString &messageId)
{
    // A navigation still open keeps its list and position; the new request is dropped.
    if (m_index >= 0) {
        qWarning() << "Wrong index" << m_index << "to start navigating media";
        return;
    }
    const std::optional<Message> opened = m_messageService->cache().copy(messageId);
    // The opened message's type selects which messages are stepped through. If it is not in the
    // cache, the empty list leads to the failure branch below.
    m_ids = opened ? m_messageService->mediaMessages(dialogId, opened->type) : std::vector<QString>();
    const auto found = std::find(m_ids.begin(), m_ids.end(), messageId);
    if (found == m_ids.end()) {
        m_index = -1;
        qWarning() << "No media message" << messageId << "to view";
        return;
    }
    m_index = int(found - m_ids.begin());
}

bool MediaModel::canNavigateNext() const
{
    // Adding one to the index, rather than taking one from the size, avoids unsigned wrap-around
    // on an empty list. With three ids, index 1 gives 2 < 3 and may step; index 2 gives 3 < 3 and
    // may not.
    return m_index >= 0 && size_t(m_index) + 1 < m_ids.size();
}

bool MediaModel::canNavigatePrev() const
{
    return m_index > 0;
}

QString MediaModel::navigateNext()
{
    if (!canNavigateNext())
        return {};
    ++m_index;
    if (!canNavigateNext())
        emit navigatableChanged();
    return messageJson(m_ids.at(size_t(m_index)));
}

QString MediaModel::navigatePrev()
{
    if (!canNavigatePrev())
        return {};
    --m_index;
    if (!canNavigatePrev())
        emit navigatableChanged();
    return messageJson(m_ids.at(size_t(m_index)));
}

void MediaModel::endNavigate()
{
    m_index = -1;
    m_ids.clear();
}

QString MediaModel::messageJson(const QString &id) const
{
    // The id may have left the cache since the list was made; the step then returns empty text
    // although the index has moved.
    const std::optional<Message> message = m_messageService->cache().copy(id);
    if (!message)
        return {};
    QJsonObject json = message->toJson();
    // toObject() gives a copy, so the changed attachment has to be inserted into the message again
    // below.
    QJsonObject attachment = json.value(QLatin1String("attachment")).toObject();
    const QString path = message->body.attachment.restingFilePath(m_account);
    const bool exists = !path.isEmpty() && QFileInfo::exists(path);
    attachment.insert(QLatin1String("path"), exists ? QUrl::fromLocalFile(path).toString() : QString());
    // An existing file that is not an image gets no "isGif" from here. A missing file gets false
    // whatever its type, without a lookup by name.
    const bool image = message->normalContentType == ContentImage || message->normalContentType == ContentImageAlt;
    if (!exists || image)
        attachment.insert(QLatin1String("isGif"), exists && mimeInfoForFileByName(path).isGif);
    json.insert(QLatin1String("attachment"), attachment);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void MediaModel::saveAsMessage(const QString &msgId)
{
    const std::optional<Message> message = m_messageService->cache().copy(msgId);
    if (!message) {
        qWarning() << "Fail to fetch message" << msgId << "to save as";
        return;
    }
    const QString name = MessageUtility::saveAsFileName(*message);
    const QString path = message->body.attachment.restingFilePath(m_account);
    // An empty path has no source to copy from, so no dialog is requested.
    if (path.isEmpty()) {
        qWarning() << "Attachment of message" << msgId << "is not whole yet to save as";
        return;
    }
    const FileTypeInfo info = mimeInfoForFileByName(path);
    const QString folder = downloadDir();
    emit showSaveDialog(QUrl::fromLocalFile(path), QUrl::fromLocalFile(folder),
                        QUrl::fromLocalFile(folder + QLatin1Char('/') + name), fileDialogFilters(info, name));
}

} // namespace velmora

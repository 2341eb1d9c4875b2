#pragma once
// The media viewer's stepping ("mediaModel"): opened on one image or video message, it
// steps to the previous or next media message of the same conversation and returns each as
// the message's JSON text with "path" (the local file's URL, "" while the file is missing
// or not whole yet: being sent, downloaded or decrypted)
// and, for images, "isGif" added to its "attachment". saveAsMessage asks the screens to
// show a save dialog with the source, the download folder, the target and the filters.
//
// Thread: the GUI thread only; the message lookups are synchronous calls into the message
// cache. Failures: refused or failed steps log a warning and return empty text.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <vector>

namespace velmora {

class MessageService;

class MediaModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canNavigatePrev READ canNavigatePrev NOTIFY navigatableChanged)
    Q_PROPERTY(bool canNavigateNext READ canNavigateNext NOTIFY navigatableChanged)
public:
    explicit MediaModel(MessageService *messageService, QObject *parent = nullptr);

    // The conversation's type is that of the message it opens on.
    Q_INVOKABLE void beginNavigate(int64_t dialogId, const QString &messageId);
    Q_INVOKABLE bool canNavigateNext() const;
    Q_INVOKABLE QString navigateNext();
    Q_INVOKABLE bool canNavigatePrev() const;
    Q_INVOKABLE QString navigatePrev();
    Q_INVOKABLE void endNavigate();
    Q_INVOKABLE void saveAsMessage(const QString &msgId);

signals:
    void navigatableChanged();
    void showSaveDialog(QUrl source, QUrl folder, QUrl target, QStringList filters);

public slots:
    void onAccountLogin(int64_t account);
    void onAppLogout();

private:
    QString messageJson(const QString &id) const;

    MessageService *m_messageService;
    int64_t m_account = -1;
    int m_index = -1;
    std::vector<QString> m_ids;
};

} // namespace velmora

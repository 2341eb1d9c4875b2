#pragma once
// The open conversation for the screens (context property "dialogModel"): its messages as
// rows, newest first, each row one compact JSON text (role "message"); the header data of
// the conversation (name, portrait, pin and do-not-disturb state, unread counters); and the
// unread mentions the pane jumps through.
//
// The model owns no message. It keeps the global ids of the rows it has loaded and builds a
// row's JSON from a copy of its record, taken from the message cache, at the row's first
// read; the text is kept (for the most recently read kKeptRows rows) until the record or
// anything else the row shows changes: an announced change of the record or of its older
// neighbour (whose time decides the heading), the sender's name or portrait, the first
// unread message, the account, the day, and for a recalled text the end of its edit window.
// With each loaded id it keeps the record's time and kind, as loaded and as announced since,
// which decide the heading of the newer row; and a sender's name and portrait, looked up for
// the first row built from that sender, until rows are refreshed or reset.
// The only writes are the in-memory flags that belong to it (unread, listened, playing),
// made through MessageCache::change. Rows are loaded lazily by data(), a page of n + 1 ids at a
// time, the extra one only telling the time of the next older message. Opening, closing
// and clearing a conversation, logging out and a change of date are announced as model
// resets; new messages as rows inserted at the top; changed ones as dataChanged. The count
// is taken at opening and the pages are read later: a message stored in between is loaded
// with its page (its announcement then finds it shown), and the rows it pushes below the
// count are announced as inserted at the bottom on the next turn of the event loop.
//
// Threads: lives and is called on the GUI thread only. The dialog service, the portrait
// service, the media player and the file-sending model deliver directly; the message bus,
// the chat-group and the account services deliver queued. Nothing here blocks on another
// thread.
//
// The pane's actions hand their work to the messaging engine and the conversation service;
// voice messages play through the one media player, a clicked unlistened one followed by
// the newer unlistened ones, each with an end tone. Only whole files (at rest) play or go
// out: a voice note or file still on its way is left out of a run, or not forwarded. A
// file's row says which it is ("atRest" of its attachment), so that the pane offers to
// forward only whole files: an own file once uploaded, a received one once decrypted. A
// picture's row carries its own size ("width", "height" of its attachment) once it is
// whole, read from the file by the engine; the pane sizes a picture by it when its
// thumbnail size is unknown.
//
// A kept row goes in one place (forgetRow; all of them with a reset or a change of every
// row), which announces the row as changed to the views that know it. With the debug level
// of the logging category "velmora.keptrows" on (tests), every read of a kept row builds
// it afresh as well and logs the critical line "Kept row differs from a fresh build" when
// the two differ for a reason the model was told of: a change of the record or its files
// not announced yet is still on its way, and the announcement drops the row.
//
// The pane's actions on a message take its global id, and find its row when they run: a
// message no longer among the rows is left alone. The actions that take a row index
// resolve it to the id of that row at the call.
//
// Failures: what the user must see (a file that cannot be sent, a recall too late) is an
// AppSignals prompt "Notice"; everything else is logged: unknown records are skipped, a row
// that cannot be loaded yields an empty value with the warning "Index" .. "out of range".

#include "business/dialog/Dialog.h"
#include "business/dialog/UnreadAt.h"
#include "business/message/MessageEnums.h"

#include <QAbstractListModel>
#include <QCache>
#include <QJsonObject>
#include <QList>
#include <QMediaPlayer>
#include <QQuickTextDocument>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>
#include <QVariantList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

class CompactJsonObject;
class DialogService;
class MediaPlayerService;
class WorkBenchService;
class WorkbenchProxy;
class Message;
class MessageService;
class SendFilesModel;

class DialogModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int activeType READ activeType NOTIFY activeDialogChanged)
    Q_PROPERTY(bool activeTop READ activeTop NOTIFY activeDialogChanged)
    Q_PROPERTY(bool activeSilent READ activeSilent NOTIFY activeDialogChanged)
    Q_PROPERTY(qint64 activeId READ activeId NOTIFY activeDialogChanged)
    Q_PROPERTY(QString activeName READ activeName NOTIFY activeDialogChanged)
    Q_PROPERTY(QString activeAvatar READ activeAvatar NOTIFY activeDialogChanged)
    Q_PROPERTY(bool activeEnterpriseGroup READ activeEnterpriseGroup NOTIFY activeDialogChanged)
    Q_PROPERTY(int activeUnreads READ activeUnreads NOTIFY activeDialogChanged)
    Q_PROPERTY(int unreadAtCount READ unreadAtCount NOTIFY unreadAtChanged)
    Q_PROPERTY(QString unreadAtName READ unreadAtName NOTIFY unreadAtChanged)
public:
    enum Roles { MessageRole = Qt::UserRole + 1 };

    // A page holds at least this many messages.
    static constexpr int kPageSize = 10;
    // Neighbouring messages closer than this share one time heading.
    static constexpr qint64 kHeadingGapMs = 300000;
    // The user may edit a recalled text this long after sending it.
    static constexpr qint64 kRecallEditMs = 120000;
    // The largest file offered for sending.
    static constexpr qint64 kMaxFileSize = 20971520;
    // A message can be recalled this long after the server took it.
    static constexpr qint64 kRecallWindowMs = 120000;
    // The rows whose JSON is kept, the most recently read ones: a screenful many times over.
    static constexpr int kKeptRows = 512;
    // Names the input box gives its file cards: this prefix and the local path.
    static const QString kFileCardPrefix;
    // The tone played after each voice message.
    static const QString kEndToneUrl;

    DialogModel(DialogService *dialogService, MessageService *messageService, SendFilesModel *sendFilesModel,
                QObject *parent = nullptr);
    ~DialogModel() override;

    QHash<int, QByteArray> roleNames() const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    int activeType() const { return m_activeDialog.type; }
    bool activeTop() const { return isOpen() && m_activeDialog.top; }
    bool activeSilent() const { return isOpen() && m_activeDialog.silent; }
    qint64 activeId() const { return isOpen() ? m_activeDialog.id : 0; }
    QString activeName() const;
    QString activeAvatar() const;
    bool activeEnterpriseGroup() const;
    int activeUnreads() const { return m_activeUnreads; }
    int unreadAtCount() const { return m_unreadAts.size(); }
    QString unreadAtName() const;

    // The row's JSON text for a record; continuation: no time heading above the row.
    QString messageJson(const Message &message, bool continuation) const;
    // Text with the mentions of account in the highlight colour, mentions of everybody too,
    // and the id suffix of every other mention dropped.
    static QString highlightMentions(const QString &text, int64_t account);

    // Where links of enterprise apps open; the process-wide ones unless set (tests).
    void setWorkbench(WorkBenchService *service, WorkbenchProxy *proxy);

    // Actions of the conversation pane. Indexes are loaded rows, 0 the newest.
    Q_INVOKABLE void markTop(bool top);
    Q_INVOKABLE void markNoDisturb(bool noDistrub);
    Q_INVOKABLE void clearDialog();
    Q_INVOKABLE void removeDialog(velmora::Dialog dialog);
    Q_INVOKABLE void sendDocument(QQuickTextDocument *doc, int perm);
    Q_INVOKABLE void sendFile(QUrl url, int perm);
    Q_INVOKABLE void chooseFiles(QList<QUrl> urls);
    Q_INVOKABLE void forwardMessage(QString messageId, QVariantList dialogIds, QVariantList dialogTypes);
    Q_INVOKABLE void playMessage(int index);
    Q_INVOKABLE void copyMessage(QString messageId);
    Q_INVOKABLE void retryMessage(int index);
    Q_INVOKABLE void removeMessage(int index);
    Q_INVOKABLE void saveAsMessage(int index);
    Q_INVOKABLE void recallMessage(int index);
    // The same actions on the message of that global id, wherever its row is by then;
    // nothing (but a log line) when it is not a loaded row of the open conversation.
    Q_INVOKABLE void playMessageById(const QString &messageId);
    Q_INVOKABLE void retryMessageById(const QString &messageId);
    Q_INVOKABLE void removeMessageById(const QString &messageId);
    Q_INVOKABLE void saveAsMessageById(const QString &messageId);
    Q_INVOKABLE void recallMessageById(const QString &messageId);
    Q_INVOKABLE bool canRecallById(const QString &messageId);
    Q_INVOKABLE void openWebpage(QString msgId);
    Q_INVOKABLE void stopPlayer();
    // Takes the newest unread mention and returns the row of its message, loading pages
    // until it is reached; -1 when there is none or its message is not of this conversation.
    Q_INVOKABLE int takeNextUnreadAt();
    Q_INVOKABLE void clearUnreadAt();
    // The row of that message has been on the screen: its mention is read, and the notice
    // no longer counts it. Other ids change nothing.
    Q_INVOKABLE void unreadAtSeen(const QString &messageId);
    // The row of the first unread message as it was when the conversation opened; -1 when
    // none is known or it is not of this conversation.
    Q_INVOKABLE int locateFirstUnreadMessage();
    Q_INVOKABLE bool canRecall(int index);
    Q_INVOKABLE void uiActivated(int type, qint64 id, QQuickTextDocument *doc);
    // The pane leaves the conversation, its messages read: the unread count and the first
    // unread message it opened with go too, when it is the open one, so that a pane shown
    // on it again (no new opening) has nothing new to point to.
    Q_INVOKABLE void uiDeactivated(int type, qint64 id);

signals:
    void dialogDeactivated();
    void activeDialogChanged();
    void unreadAtChanged();
    void newMsgReceived();
    void groupRemovedConfirm(velmora::Dialog dialog);
    void groupRejoinConfirm(velmora::Dialog dialog);
    void activeFileTag(QString filepath);
    void showSaveDialog(QUrl source, QUrl folder, QUrl target, QStringList filters);

public slots:
    void onAccountLogin(int64_t account);
    void onAppLogout();
    void onDialogActivated(velmora::Dialog dialog);
    void onDialogDeactivated();
    void onDialogUpdated(velmora::Dialog dialog);
    void onDialogCleared(velmora::Dialog dialog);
    void onDialogRemoved(velmora::Dialog dialog);
    void onDialogRemovedConfirm(velmora::Dialog dialog);
    void onDialogRejoinConfirm(velmora::Dialog dialog);
    void onMessageReady(const QVector<QString> &ids);
    void onMessageUpdated(const QVector<QString> &ids);
    void onPersonalPortraitUpdated(int64_t id);
    void onGroupPortraitUpdated(int64_t id);
    void onGroupUpdated(int64_t id);
    void onFriendUpdated(int64_t id);
    // The group's members or their names changed: the active group's rows are built again.
    void onGroupMembersUpdated(int64_t id);
    // Names of any account may have changed (the friend list, the address book).
    void onNamesUpdated();
    void onPlayerStateChanged(QMediaPlayer::State state);
    void onPlayerIndexChanged(int index);
    void onDateChanged();
    void onSendFiles(const QList<QString> &fileList, velmora::MessagePermission perm, bool removeOrigin);
    void onSendFiles(const QList<QString> &fileList, velmora::MessagePermission perm);

private:
    bool isOpen() const { return m_activeDialog.type != DialogTypeNone; }
    bool isActive(const Dialog &dialog) const { return isOpen() && dialog == m_activeDialog; }
    // Whether the record belongs to the open conversation (by dialog id and, with
    // compareType, by the dialog type of its message type).
    bool isOfActiveDialog(const Message &message, bool compareType) const;
    std::optional<Message> fetch(const QString &id) const;
    QString dialogPortrait(const Dialog &dialog) const;

    // Parts of the row's JSON.
    QString authorName(const Message &message) const;
    // The name and portrait a row shows for its sender, as looked up for an earlier row
    // since they last could have changed.
    struct Sender {
        QString name;
        QString avatar;
    };
    const Sender &sender(const Message &message) const;
    void writeText(const Message &message, CompactJsonObject &json) const;
    void amendAttachment(const Message &message, CompactJsonObject &json) const;
    void writeRecall(const Message &message, CompactJsonObject &json) const;
    void writeNotification(const Message &message, CompactJsonObject &json) const;
    // Until when (ms of the wall clock) a recalled message may still be edited again; none
    // when it may not be, now or ever.
    std::optional<int64_t> recallEditEnd(const Message &message) const;
    // A row's JSON as built, and until when (ms of the wall clock) it holds; 0: until a change.
    struct KeptRow {
        QString json;
        int64_t validUntil = 0;
        // For the check against a fresh build: what outside the model the row was built
        // from, and the announcements heard by then.
        QString outside;
        quint64 heardBefore = 0;
    };
    KeptRow *buildRow(int row, const Message &message) const;
    // The record and the files a row shows, as the model cannot know them unannounced.
    static QString outsideFacts(const Message &message, int64_t account);
    // Compares the kept JSON of a row with a fresh build (the check of the test build).
    void checkKept(int row, const KeptRow &kept) const;
    // The message of id was announced (for the check).
    void heard(const QString &id);
    // Resolves an id to its loaded row; -1, logged with purpose, when it is none.
    int rowOfId(const QString &id, const char *purpose) const;
    // The id of a loaded row; empty, logged with purpose, outside the rows.
    QString idOfRow(int index, const char *purpose) const;

    // Loads up to n older rows; true when at least one was added. No row signals: the count
    // catches up with rows loaded beyond it later (postCountCatchUp).
    bool loadMore(int n) const;
    // Once the loaded rows outnumber the rows counted, posts catchUpCount (one at a time).
    void postCountCatchUp() const;
    // Counts the loaded rows the views do not know yet, as rows added at the bottom.
    void catchUpCount();
    bool continuation(int row, const Message &message) const;
    // Row of id, loading pages of kPageSize while it is not loaded; -1 when never found.
    // The id must name a record of the open conversation.
    int locate(const QString &id);
    // The record of a loaded row; none (logged with purpose) outside the rows or unknown.
    std::optional<Message> rowMessage(int index, const char *purpose) const;
    // Whether the account sent the message (realSourceId) or, with orRecalled, is its source,
    // whom the row of a recall names.
    bool sentBy(const QString &messageId, int64_t account, bool orRecalled) const;
    // The row the views know for id; -1 when it is not one.
    int knownRow(const QString &id) const;
    void prompt(const QString &text);

    // Sending.
    bool checkFileToSend(const QString &path);
    void sendPath(const QString &path, int perm, bool removeOrigin);
    void sendTextMessage(const QString &text, int perm);
    // Sends the collected text unless it is blank, and empties it.
    void flushText(QString &buffer, int perm);
    bool recallable(const Message &message) const;
    // Opens the link in the workbench when it belongs to an app listed there; false otherwise.
    bool openInWorkbench(const Message &message, const QUrl &url);

    // Hands an http or https URL to the desktop's browser.
    void openOutsideUrl(const QUrl &url);

    // Voice playback.
    void playVoices(int index);
    void setMessagePlaying(const QString &id, bool playing);

    // Puts the fresh mentions of the open conversation before the kept ones.
    void mergeUnreadAts(const QList<UnreadAt> &fresh);
    // Forgets the unread mention of that message, announcing it; nothing without one.
    void dropUnreadAt(const QString &messageId);
    void deactivate();
    // A recalled message: its voice stops and its mention leaves the list.
    void forgetRecalled(const QString &id);
    // dataChanged for each known row whose id is wanted, at most limit rows; their kept
    // JSON goes.
    void refreshRows(const std::function<bool(const QString &)> &wanted, int limit);
    // The same for every known row.
    void refreshAllRows();
    // Every kept JSON goes, and with it the senders' names and portraits. Only within a
    // model reset, or followed by a change of every row (refreshAllRows).
    void forgetAllRows() const;
    // The record of id changed: its kept JSON goes, and that of the newer row above it,
    // whose time heading depends on it.
    void forgetRecord(const QString &id) const;
    // The same for an announced record, whose heading facts, when it is loaded, follow it.
    void recordChanged(const Message &message);
    // The one place a loaded row's kept JSON goes: a row the views know is announced
    // changed (once the read under way, if any, is over). Nothing outside the loaded rows.
    void forgetRow(int row) const;
    // Posts announceForgotten unless it is posted already (one for any number of reads).
    void postAnnouncement() const;
    // Announces the rows forgotten during the reads since it was posted.
    void announceForgotten();

    DialogService *m_dialogService;
    MessageService *m_messageService;
    SendFilesModel *m_sendFilesModel;
    MediaPlayerService *m_player;
    WorkBenchService *m_workbench = nullptr;
    WorkbenchProxy *m_workbenchProxy = nullptr;

    Dialog m_activeDialog;
    int m_activeUnreads = 0;
    QString m_firstUnreadId;
    QString m_activeAvatar;
    QList<UnreadAt> m_unreadAts;
    int m_messageTotal = 0;
    // Loaded lazily from the const data(): the rows already counted in m_messageTotal.
    mutable QVector<QString> m_messageIds;
    // What the newer neighbour of a row takes its time heading from, kept as loaded and as
    // announced since, so that building a row reads no other record.
    struct HeadingFacts {
        int64_t time = 0;
        NormalContentType kind = ContentNone;
    };
    // Every loaded row, by message id.
    mutable QHash<QString, HeadingFacts> m_shown;
    QVector<QString> m_voicePlaylist;
    int m_playingIndex = -1;
    int64_t m_accountId = -1;
    mutable int64_t m_olderTimestamp = 0;
    mutable bool m_catchUpPosted = false;
    // By message id; filled from the const data().
    mutable QCache<QString, KeptRow> m_keptRows{kKeptRows};
    // Set while data() reads: a row forgotten then is announced after it (by id, as rows
    // may move in between).
    mutable bool m_reading = false;
    mutable QSet<QString> m_forgottenInRead;
    mutable bool m_announcementPosted = false;
    // For the check: a serial number for each announcement of a message, the last one
    // heard for each id.
    quint64 m_heardSerial = 0;
    QHash<QString, quint64> m_heard;
    // By the sender's account id (realSourceId), for the open conversation; dropped
    // whenever rows are refreshed (a name or portrait may have changed) or all rows go.
    mutable QHash<int64_t, Sender> m_senders;
};

} // namespace velmora

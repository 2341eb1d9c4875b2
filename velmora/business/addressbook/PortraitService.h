#pragma once
// The cache of avatar images in the portrait directory: round thumbnails of accounts
// ("T<id>" or "T<id>_1"), their full-size portraits ("O<id>" or "O<id>_1"), round
// enterprise logos ("E<id>") and composed group portraits ("T<group id>", JPG), handed to
// the screens as "file:///" URLs, and fixed "qrc:/" images for groups and special
// conversations. Lookups check files and in-memory sets only (what a thumbnail lookup found
// is kept until those files or the account's download change, or the user signs out); a
// missing file starts a download and the lookup answers empty text; an update signal
// follows once it arrived.
//
// Thread: a QObject of the GUI thread without a thread of its own; lookups, composition
// and slots run there. Downloads go through the HTTP client, whose callbacks hand their
// outcome to the GUI thread (queued) before any state is touched or a signal emitted.
// Failures are quiet: the in-flight mark is dropped and nothing is emitted, so the next
// lookup that finds no file tries again.
//
// A new portrait downloads into the other of its two names; the current file is removed
// only once the download succeeded, so lookups keep answering the current file meanwhile
// and a failed download keeps it.
//
// The account and chat-group services sit above the address book: each installs what
// this service asks of it, and connects its signals to the slots, when it is built.
// Until then accounts have no portrait id and groups no members.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

namespace velmora {

class PortraitService : public QObject {
    Q_OBJECT
public:
    struct AccountSource {
        std::function<qint64(qint64)> portraitId;
        std::function<qint64(qint64)> hqPortraitId;
        std::function<bool(qint64)> isDeregistered;
    };
    struct GroupSource {
        std::function<int(qint64)> groupType; // -1 for a group that is not stored
        std::function<QList<qint64>(qint64)> memberIds;
    };

    static PortraitService *instance();

    void setAccountSource(const AccountSource &source);
    void setGroupSource(const GroupSource &source);

    // URL of the account's thumbnail, or empty text (and a download starts).
    QString personalPortrait(qint64 accountId);
    // URL of the account's full-size portrait, or empty text (and a download starts).
    QString personalHqPortrait(qint64 accountId);
    void refreshPersonalPortrait(qint64 accountId);
    // The fixed image of a group by its type.
    QString groupPortrait(qint64 groupId);
    // The image of a conversation of that type and id (the dialog service sits above).
    QString dialogPortrait(int dialogType, qint64 dialogId);
    // URL of the enterprise's logo, or empty text (and a download of logoUrl starts).
    QString enterpriseIcon(qint64 enterpriseId, const QString &logoUrl);

signals:
    void personalPortraitUpdated(int64_t account);
    void groupPortraitUpdated(int64_t groupId);
    void personalHqPortraitUpdated(int64_t account);
    void enterpriseIconUpdated(int64_t enterId);

public slots:
    void onGroupMemberUpdated(int64_t groupId);
    void onPersonalPortraitUpdated(int64_t account);
    void onAccountRefreshed(int64_t account);
    void onLogout();
    void onUnregisterUser(int64_t account);

private:
    // A thumbnail ("T", made round) or a full-size portrait ("O", kept as downloaded).
    struct Kind;
    static const Kind kThumbnail;
    static const Kind kFullSize;

    PortraitService();

    QString cachedPortrait(const Kind &kind, qint64 accountId) const;
    QString cachedThumbnail(qint64 accountId);
    // Drops what the lookups found for the account's files of that kind.
    void forgetFound(const Kind &kind, qint64 accountId);
    void downloadPortrait(const Kind &kind, qint64 accountId);
    void downloadFrom(const Kind &kind, qint64 accountId, const QString &location);
    void portraitDownloaded(const Kind &kind, qint64 accountId, bool ok);
    QString fileName(const char *prefix, qint64 id) const;

    QString m_dir;
    QMap<qint64, qint64> m_thumbnailIds;
    QMap<qint64, qint64> m_hqIds;
    // Account -> the file its download writes, which lookups pass over until it is done.
    QMap<qint64, QString> m_thumbnailsInFlight;
    QMap<qint64, QString> m_hqInFlight;
    QSet<qint64> m_logosInFlight;
    // Account -> what the last thumbnail lookup found: its URL, or empty text for no file.
    QHash<qint64, QString> m_foundThumbnails;
    AccountSource m_accounts;
    GroupSource m_groups;
};

} // namespace velmora

#include "PortraitService.h"

#include "app/AppSignals.h"
#include "app/UserDirectories.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/RoundAvatar.h"
#include "network/restapi/AttachmentApi.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QMetaType>
#include <QPainter>
#include <QPoint>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

constexpr int kCanvasSide = 168;
constexpr int kTileSide = 75;
constexpr int kGroupQuality = 50;

// The top-left corner of each tile of a group portrait of 1 to 4 tiles, in drawing order.
const std::vector<QPoint> &tileLayout(int tiles)
{
    static const std::vector<QPoint> layouts[] = {
        {{46, 46}},
        {{6, 46}, {87, 46}},
        {{6, 46}, {87, 6}, {87, 87}},
        {{6, 6}, {87, 6}, {6, 87}, {87, 87}},
    };
    return layouts[std::clamp(tiles, 1, 4) - 1];
}

QString fileUrl(const QString &path)
{
    return QStringLiteral("file:///") + path;
}

bool isCachedFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

// Runs work on the service's thread, after the HTTP thread's callback has returned.
void onServiceThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(PortraitService::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

struct PortraitService::Kind {
    const char *prefix;
    QMap<qint64, QString> PortraitService::*inFlight;
    bool thumbnail;
};

const PortraitService::Kind PortraitService::kThumbnail{"T", &PortraitService::m_thumbnailsInFlight, true};
const PortraitService::Kind PortraitService::kFullSize{"O", &PortraitService::m_hqInFlight, false};

PortraitService::PortraitService()
    : m_dir(portraitDir())
{
    // Account ids cross threads in queued connections, which need the type by this name.
    qRegisterMetaType<int64_t>("int64_t");
    // The first caller may be a service being built on another thread: the lookups and
    // slots belong to the GUI thread.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    connect(this, &PortraitService::personalPortraitUpdated, this, &PortraitService::onPersonalPortraitUpdated);
    connect(AppSignals::instance(), &AppSignals::appLogout, this, &PortraitService::onLogout);
}

PortraitService *PortraitService::instance()
{
    // Never freed: connections made to it from any thread stay valid until exit.
    static PortraitService *service = new PortraitService;
    return service;
}

void PortraitService::setAccountSource(const AccountSource &source)
{
    m_accounts = source;
}

void PortraitService::setGroupSource(const GroupSource &source)
{
    m_groups = source;
}

QString PortraitService::fileName(const char *prefix, qint64 id) const
{
    return m_dir + QLatin1Char('/') + QLatin1String(prefix) + QString::number(id);
}

QString PortraitService::personalPortrait(qint64 accountId)
{
    if (accountId == -1)
        return QString();
    if (m_accounts.isDeregistered && m_accounts.isDeregistered(accountId))
        return QString();
    if (!AddressBookService::instance()->isAccountActive(accountId))
        return QString();
    const QString cached = cachedThumbnail(accountId);
    if (cached.isEmpty())
        downloadPortrait(kThumbnail, accountId);
    return cached;
}

// The models look the thumbnail up for every row they show: the files are tested once, and
// again only after they or the account's download changed.
QString PortraitService::cachedThumbnail(qint64 accountId)
{
    const auto found = m_foundThumbnails.constFind(accountId);
    if (found != m_foundThumbnails.cend())
        return *found;
    const QString url = cachedPortrait(kThumbnail, accountId);
    m_foundThumbnails.insert(accountId, url);
    return url;
}

void PortraitService::forgetFound(const Kind &kind, qint64 accountId)
{
    if (kind.thumbnail)
        m_foundThumbnails.remove(accountId);
}

QString PortraitService::personalHqPortrait(qint64 accountId)
{
    const QString cached = cachedPortrait(kFullSize, accountId);
    if (cached.isEmpty())
        downloadPortrait(kFullSize, accountId);
    return cached;
}

void PortraitService::refreshPersonalPortrait(qint64 accountId)
{
    downloadPortrait(kThumbnail, accountId);
}

// The URL of the plain name, else of the name with "_1": the first that holds a file and
// is not being written by a download.
QString PortraitService::cachedPortrait(const Kind &kind, qint64 accountId) const
{
    const QString base = fileName(kind.prefix, accountId);
    const QString writing = (this->*kind.inFlight).value(accountId);
    for (const QString &path : {base, base + QStringLiteral("_1")}) {
        if (path != writing && isCachedFile(path))
            return fileUrl(path);
    }
    return QString();
}

QString PortraitService::groupPortrait(qint64 groupId)
{
    const int type = m_groups.groupType ? m_groups.groupType(groupId) : -1;
    return type == 1 || type == 2 ? QStringLiteral("qrc:/enterprisegroup.png") : QStringLiteral("qrc:/normalgroup.png");
}

QString PortraitService::dialogPortrait(int dialogType, qint64 dialogId)
{
    switch (dialogType) {
    case 0:
        return QStringLiteral("qrc:/filehelper.svg");
    case 1:
        return personalPortrait(dialogId);
    case 2:
        return groupPortrait(dialogId);
    case 10:
        return QStringLiteral("qrc:/notice.svg");
    default:
        return QString();
    }
}

QString PortraitService::enterpriseIcon(qint64 enterpriseId, const QString &logoUrl)
{
    if (logoUrl.isEmpty())
        return QString();
    // One download at a time (the models look logos up for every visible row), and the
    // file it is writing is not handed out.
    if (m_logosInFlight.contains(enterpriseId))
        return QString();
    const QString path = fileName("E", enterpriseId);
    if (QFileInfo::exists(path))
        return fileUrl(path);
    m_logosInFlight.insert(enterpriseId);
    downloadAttachment(path, logoUrl, [path, enterpriseId](bool ok) {
        if (ok) {
            qCDebug(sensitiveCategory) << "Origin Portrait downloaded:" << enterpriseId;
            roundAvatar(path, path);
        }
        onServiceThread([ok, enterpriseId] {
            PortraitService *service = PortraitService::instance();
            service->m_logosInFlight.remove(enterpriseId);
            if (ok)
                emit service->enterpriseIconUpdated(enterpriseId);
        });
    }, nullptr);
    return QString();
}

void PortraitService::downloadPortrait(const Kind &kind, qint64 accountId)
{
    const auto &idOf = kind.thumbnail ? m_accounts.portraitId : m_accounts.hqPortraitId;
    const qint64 portraitId = idOf ? idOf(accountId) : 0;
    if (portraitId <= 0)
        return;
    QMap<qint64, QString> &inFlight = this->*kind.inFlight;
    if (inFlight.contains(accountId))
        return;
    // The file is chosen when the location arrives; until then nothing is being written.
    inFlight.insert(accountId, QString());
    const Kind *which = &kind;
    fetchAttachmentLocation(portraitId, [which, accountId](bool ok, QString location) {
        onServiceThread([which, accountId, ok, location] {
            PortraitService *service = PortraitService::instance();
            qCDebug(sensitiveCategory) << "location:" << location;
            if (!ok || location.isEmpty()) {
                service->portraitDownloaded(*which, accountId, false);
                return;
            }
            service->downloadFrom(*which, accountId, location);
        });
    });
}

// Downloads into the name that does not hold the current file.
void PortraitService::downloadFrom(const Kind &kind, qint64 accountId, const QString &location)
{
    const QString base = fileName(kind.prefix, accountId);
    const QString target = QFile::exists(base) ? base + QStringLiteral("_1") : base;
    (this->*kind.inFlight)[accountId] = target;
    // Lookups pass over the target from now on.
    forgetFound(kind, accountId);
    const Kind *which = &kind;
    downloadAttachment(target, location, [which, accountId, target](bool ok) {
        if (ok && which->thumbnail)
            roundAvatar(target, target);
        onServiceThread([which, accountId, ok] { PortraitService::instance()->portraitDownloaded(*which, accountId, ok); });
    }, nullptr);
}

void PortraitService::portraitDownloaded(const Kind &kind, qint64 accountId, bool ok)
{
    QMap<qint64, QString> &inFlight = this->*kind.inFlight;
    const QString target = inFlight.take(accountId);
    forgetFound(kind, accountId);
    if (!ok)
        return;
    // Only now the old file goes: the other of the two names.
    const QString base = fileName(kind.prefix, accountId);
    QFile::remove(target == base ? base + QStringLiteral("_1") : base);
    if (kind.thumbnail) {
        qCDebug(sensitiveCategory) << "Portrait downloaded:" << accountId;
        emit personalPortraitUpdated(accountId);
    } else {
        qCDebug(sensitiveCategory) << "Origin Portrait downloaded:" << accountId;
        emit personalHqPortraitUpdated(accountId);
    }
}

void PortraitService::onGroupMemberUpdated(int64_t groupId)
{
    QImage canvas(kCanvasSide, kCanvasSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::lightGray);
    {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QList<qint64> members = m_groups.memberIds ? m_groups.memberIds(groupId) : QList<qint64>();
        if (members.isEmpty()) {
            painter.drawImage(canvas.rect(), QImage(QStringLiteral(":/defaultGrpPort.png")));
        } else {
            // Members with a cached thumbnail first: a member without one is skipped while
            // enough members remain to fill the tiles.
            const int shown = std::min(int(members.size()), 4);
            const std::vector<QPoint> &layout = tileLayout(shown);
            int free = shown;
            for (int i = 0; i < members.size() && free > 0; ++i) {
                const QString cached = fileName("T", members[i]);
                QImage tile;
                if (QFileInfo::exists(cached)) {
                    tile = QImage(cached);
                } else if (members.size() - i > free) {
                    continue;
                } else {
                    tile = QImage(QStringLiteral(":/defaultport.png"));
                    downloadPortrait(kThumbnail, members[i]);
                }
                painter.drawImage(QRect(layout[size_t(shown - free)], QSize(kTileSide, kTileSide)), tile);
                --free;
            }
        }
    }
    canvas.save(fileName("T", groupId), "JPG", kGroupQuality);
    // The same name as an account's thumbnail.
    forgetFound(kThumbnail, groupId);
    emit groupPortraitUpdated(groupId);
}

void PortraitService::onPersonalPortraitUpdated(int64_t account)
{
    Q_UNUSED(account)
    qCDebug(sensitiveCategory) << "PortraitService::onPersonalPortraitUpdated";
}

void PortraitService::onAccountRefreshed(int64_t account)
{
    const auto refresh = [this, account](QMap<qint64, qint64> &ids, const std::function<qint64(qint64)> &idOf,
                                         const Kind &kind) {
        const qint64 id = idOf ? idOf(account) : 0;
        if (ids.contains(account) && ids.value(account) == id)
            return false;
        ids.insert(account, id);
        downloadPortrait(kind, account);
        return true;
    };
    if (refresh(m_thumbnailIds, m_accounts.portraitId, kThumbnail))
        refresh(m_hqIds, m_accounts.hqPortraitId, kFullSize);
}

void PortraitService::onLogout()
{
    m_thumbnailIds.clear();
    // The next sign-in tests the files again.
    m_foundThumbnails.clear();
}

void PortraitService::onUnregisterUser(int64_t account)
{
    emit personalPortraitUpdated(account);
}

} // namespace velmora

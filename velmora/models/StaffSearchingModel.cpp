/*
 * Runs a keyword search as a chain of asynchronous steps and presents the combined hits as one
 * list. search clears the rows, publishes the keyword and starts the staff step; each step's
 * callback goes through the Handoff to the model's thread, where carryOn starts the next step or
 * finishes. Hits gather in a shared Chain and reach the row lists together in finish, so partial
 * results are not shown. Row numbers are resolved by walking staff, friends and groups in that
 * order, and the places that do so must agree.
 */
#include "models/StaffSearchingModel.h"

#include "app/AppSignals.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/addressbook/PortraitService.h"
#include "business/addressbook/SearchText.h"
#include "business/group/ChatGroupService.h"
#include "util/DisplayName.h"
#include "util/SearchKeyword.h"
#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace velmora {

// Owned jointly by the model and the callbacks still out, so a late callback has a valid object to
// ask even after the model is gone. The lock makes the null test and the posting one step with
// respect to drop.
class StaffSearchingModel::Handoff {
public:
    explicit Handoff(StaffSearchingModel *model) : m_model(model) {}

    void drop()
    {
        // Waits for a post already under way; once the lock is released, later posts find null and
        // do nothing.
        QMutexLocker lock(&m_lock);
        m_model = nullptr;
    }
    // Queues step(model) to the model's thread. A model destroyed after the post removes
    // the posted call with its other events, so step never meets a freed model.
    template <typename Step>
    void post(Step step)
    {
        // Held until the call is queued, so the destructor cannot get past drop while the model is
        // being used as the receiver.
        QMutexLocker lock(&m_lock);
        if (!m_model)
            return;
        StaffSearchingModel *model = m_model;
        QMetaObject::invokeMethod(model, [model, step = std::move(step)]() mutable { step(model); }, Qt::QueuedConnection);
    }

private:
    QMutex m_lock;
    StaffSearchingModel *m_model;
};

namespace {

enum PanelType { AllPanel = 0, ContactPanel = 1, GroupPanel = 3, OtherContactPanel = 5 };
constexpr int kEnterpriseGroupType = 1;

} // namespace

StaffSearchingModel::StaffSearchingModel(QObject *parent)
    : QAbstractListModel(parent), m_sharedKeyword(std::make_shared<SearchText>()),
      m_handoff(std::make_shared<Handoff>(this))
{
    // Connected in the constructor, ahead of outside listeners, so the status, index and rows are
    // already refreshed when their slots run.
    connect(this, &StaffSearchingModel::updateSearchModel, this, &StaffSearchingModel::onUpdateSearchModel);
    connect(PortraitService::instance(), &PortraitService::personalPortraitUpdated, this,
            &StaffSearchingModel::onPersonalPortraitUpdated);
}

StaffSearchingModel::~StaffSearchingModel()
{
    // Has to happen before the QObject base is destroyed, because that is where pending posted
    // calls are discarded; anything posted later would target a dead object.
    m_handoff->drop();
    // A staff search still running stops at its next look at the keyword.
    m_sharedKeyword->set(QString());
}

int StaffSearchingModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning some row, has no children.
    return parent.isValid() ? 0 : m_staff.size() + m_friends.size() + m_groups.size();
}

QHash<int, QByteArray> StaffSearchingModel::roleNames() const
{
    return {{NameRole, "name"},         {SearchNameRole, "search_name"}, {AccountIdRole, "account_id"},
            {StaffIdRole, "staff_id"},  {PortraitRole, "portrait"},      {SectorRole, "sector"},
            {MobileRole, "mobile"},     {TitleRole, "title"},            {DialogTypeRole, "dialog_type"},
            {MobileShowRole, "mobile_show"}, {ActiveRole, "active"}};
}

QVariant StaffSearchingModel::data(const QModelIndex &index, int role) const
{
    int row = index.row();
    if (!index.isValid() || row < 0 || row >= rowCount())
        return {};
    // With the range checked here, the default branches of the three row functions stand only for
    // the roles they do not list.
    if (role < NameRole || role > ActiveRole) {
        qWarning() << "Unknown staff role" << role;
        return {};
    }
    if (row < m_staff.size())
        return staffData(m_staff.at(row), role);
    // The size of each list passed is subtracted. With 3 staff, 2 friends and 4 groups, row 6
    // becomes 3 here, which is past the friends, and then 1, the second group.
    row -= m_staff.size();
    if (row < m_friends.size())
        return friendData(m_friends.at(row), role);
    return groupData(m_groups.at(row - m_friends.size()), role);
}

QVariant StaffSearchingModel::staffData(const StaffInfo &staff, int role) const
{
    AddressBookService *book = AddressBookService::instance();
    switch (role) {
    case NameRole: return DisplayName::cut(staff.realName);
    // Cut first and highlighted afterwards, so the cut works on the plain name and not on what the
    // highlighting adds.
    case SearchNameRole: return highlightKeyword(DisplayName::cut(staff.realName), m_keyword);
    case AccountIdRole: return QVariant::fromValue<qint64>(staff.accountId);
    case StaffIdRole: return QVariant::fromValue<qint64>(staff.staffId);
    case PortraitRole: return PortraitService::instance()->personalPortrait(staff.accountId);
    case SectorRole: return book->sectorName(staff.enterpriseId, staff.sectorId);
    case MobileRole: return highlightedMobile(staff.value, m_keyword);
    case TitleRole: return book->enterpriseName(staff.enterpriseId);
    case DialogTypeRole: return 1;
    case MobileShowRole: return book->shownStaffFields(staff.enterpriseId).contains(QLatin1String("mobile_number"));
    // Only ActiveRole arrives here, as the other roles in the range have their own case.
    default: return book->isAccountActive(staff.accountId);
    }
}

QVariant StaffSearchingModel::friendData(const VmFriendInfo &info, int role) const
{
    switch (role) {
    case NameRole: return DisplayName::cut(info.nickName);
    // The remark name takes precedence here and falls back to the nickname when empty, while
    // NameRole gives the nickname in either case.
    case SearchNameRole:
        return highlightKeyword(DisplayName::cut(info.remarkName.isEmpty() ? info.nickName : info.remarkName), m_keyword);
    case AccountIdRole: return QVariant::fromValue<qint64>(info.id);
    case StaffIdRole: return QVariant::fromValue<qint64>(0);
    case PortraitRole: return PortraitService::instance()->personalPortrait(info.id);
    case MobileRole: return highlightKeyword(info.number, m_keyword);
    case TitleRole: return tr("my friend");
    case DialogTypeRole: return 1;
    case SectorRole: return QString();
    default: return true; // mobile_show, active
    }
}

QVariant StaffSearchingModel::groupData(const VmGroupInfo &group, int role) const
{
    switch (role) {
    case NameRole: return DisplayName::cut(group.name);
    case SearchNameRole: return highlightKeyword(DisplayName::cut(group.name), m_keyword);
    // The group's id travels under the account role; the dialog type, 2 here and 1 for staff and
    // friends, tells which kind of id a row carries.
    case AccountIdRole: return QVariant::fromValue<qint64>(group.id);
    case StaffIdRole: return QVariant::fromValue<qint64>(0);
    case PortraitRole: return PortraitService::instance()->groupPortrait(group.id);
    case TitleRole: return tr("my Group");
    case DialogTypeRole: return 2;
    case SectorRole:
    case MobileRole: return QString();
    default: return true; // mobile_show, active
    }
}

void StaffSearchingModel::setChooseIndex(int index)
{
    m_chooseIndex = index;
    emit activateIndexChange();
}

void StaffSearchingModel::setSearchStatus(Status status)
{
    m_status = status;
    emit statusChanged();
}

void StaffSearchingModel::search(const QString &name, int panelType)
{
    const QString keyword = stripSpecialCharacters(name);
    // The rows go at once, so hits of the previous keyword do not stand under the new one while
    // the search runs.
    beginResetModel();
    m_staff.clear();
    m_friends.clear();
    m_groups.clear();
    endResetModel();
    // Both copies are set before a step starts. carryOn compares with m_keyword on the model's
    // thread, which ends chains of other keywords, while the staff search reads the shared copy
    // from its own thread.
    m_keyword = keyword;
    m_sharedKeyword->set(keyword);
    // Reached also when the input held nothing but stripped characters. The signal ends the search
    // at once with no rows and status UPDATE.
    if (keyword.isEmpty()) {
        emit updateSearchModel();
        return;
    }
    setSearchStatus(SEARCHING);

    if (panelType != AllPanel && panelType != ContactPanel && panelType != GroupPanel
        && panelType != OtherContactPanel) {
        qWarning() << "unknow search panel type:" << panelType;
        return;
    }
    m_isNumber = isNumberKeyword(keyword);
    auto chain = std::make_shared<Chain>();
    // Staff has no flag because it is the first step of each chain; the flags name only what is to
    // follow.
    chain->keyword = keyword;
    chain->friends = true;
    chain->groups = panelType == AllPanel;
    qint64 enterpriseId = 0;
    if (panelType == GroupPanel) {
        const VmGroupInfo group = ChatGroupService::instance()->groupInfo(m_activeGroup);
        // An enterprise group narrows the search to its enterprise's staff and drops the friends
        // step. For another kind of group enterpriseId stays 0, which searchStaff takes as no
        // restriction.
        if (group.groupType == kEnterpriseGroupType) {
            chain->friends = false;
            enterpriseId = group.enterpriseId;
        }
    }
    searchStaff(chain, enterpriseId);
}

void StaffSearchingModel::searchStaff(const std::shared_ptr<Chain> &chain, qint64 enterpriseId)
{
    const bool hasChinese = containsChinese(chain->keyword);
    std::shared_ptr<Handoff> handoff = m_handoff;
    // Captures the handoff and the chain by value and not this, since the callback can run after
    // the model is destroyed. The chain is written only inside the posted step, so its lists are
    // touched on the model's thread alone and need no lock.
    auto done = [handoff, chain](QString keyword, QList<StaffInfo> hits) {
        handoff->post([chain, keyword, hits = std::move(hits)](StaffSearchingModel *model) mutable {
            chain->staff = std::move(hits);
            model->carryOn(chain, keyword);
        });
    };
    AddressBookService *book = AddressBookService::instance();
    if (enterpriseId != 0)
        book->searchStaffInEnterprise(m_sharedKeyword, m_isNumber, hasChinese, enterpriseId, done);
    else
        book->searchStaff(m_sharedKeyword, m_isNumber, hasChinese, done);
}

void StaffSearchingModel::searchFriends(const std::shared_ptr<Chain> &chain)
{
    // Cleared before the request goes out, so that carryOn moves on to the groups or the end when
    // the hits return.
    chain->friends = false;
    std::shared_ptr<Handoff> handoff = m_handoff;
    AccountService::instance()->searchFriends(chain->keyword, [handoff, chain](const QString &keyword,
                                                                             const QList<VmFriendInfo> &hits) {
        handoff->post([chain, keyword, hits](StaffSearchingModel *model) {
            chain->friendHits = hits;
            model->carryOn(chain, keyword);
        });
    });
}

void StaffSearchingModel::searchGroups(const std::shared_ptr<Chain> &chain)
{
    // Without this, carryOn would request the groups again after each reply and never reach
    // finish.
    chain->groups = false;
    std::shared_ptr<Handoff> handoff = m_handoff;
    ChatGroupService::instance()->searchGroups(chain->keyword, [handoff, chain](QString keyword,
                                                                               const QList<VmGroupInfo> &hits) {
        handoff->post([chain, keyword, hits](StaffSearchingModel *model) {
            chain->groupHits = hits;
            model->carryOn(chain, keyword);
        });
    });
}

void StaffSearchingModel::carryOn(const std::shared_ptr<Chain> &chain, const QString &keyword)
{
    // Both comparisons are needed. The staff search reads the shared keyword, so a chain begun for
    // "an" may report "ann" once the user has typed on; the first test would pass, and the chain's
    // own keyword stops it.
    if (keyword != m_keyword || chain->keyword != m_keyword)
        return;
    // Panel 0 runs staff, friends, groups and then finish. For an enterprise group in panel 3 both
    // flags are false, so finish follows the staff step directly.
    if (chain->friends)
        searchFriends(chain);
    else if (chain->groups)
        searchGroups(chain);
    else
        finish(*chain);
}

void StaffSearchingModel::finish(const Chain &chain)
{
    m_staff = chain.staff;
    m_friends = chain.friendHits;
    m_groups = chain.groupHits;
    emit updateSearchModel();
}

void StaffSearchingModel::onUpdateSearchModel()
{
    // Back to the first row, because the old index may lie beyond the end of the new list.
    setChooseIndex(0);
    setSearchStatus(UPDATE);
    beginResetModel();
    endResetModel();
}

void StaffSearchingModel::next()
{
    // The empty case needs its own test: the last row would be -1, which index 0 does not equal,
    // and the index would move to 1.
    if (rowCount() == 0 || m_chooseIndex == rowCount() - 1)
        return;
    ++m_chooseIndex;
    emit activateIndexChange();
}

void StaffSearchingModel::prev()
{
    if (m_chooseIndex == 0)
        return;
    --m_chooseIndex;
    emit activateIndexChange();
}

qint64 StaffSearchingModel::id(int index) const
{
    // 0 stands for no such row. Otherwise the result is an account id for staff and friends and a
    // group id for groups.
    if (index < 0 || index >= rowCount())
        return 0;
    if (index < m_staff.size())
        return m_staff.at(index).accountId;
    index -= m_staff.size();
    if (index < m_friends.size())
        return m_friends.at(index).id;
    return m_groups.at(index - m_friends.size()).id;
}

void StaffSearchingModel::onPersonalPortraitUpdated(int64_t id)
{
    // Runs on from the staff into the friends, so it stays the row in the whole list: with 3
    // staff, the second friend is row 4. Groups are left out, as their rows show group portraits.
    int row = 0;
    for (const StaffInfo &staff : qAsConst(m_staff)) {
        if (staff.accountId == id) {
            emit dataChanged(index(row), index(row));
            return;
        }
        ++row;
    }
    for (const VmFriendInfo &info : qAsConst(m_friends)) {
        if (info.id == id) {
            emit dataChanged(index(row), index(row));
            return;
        }
        ++row;
    }
}

} // namespace velmora

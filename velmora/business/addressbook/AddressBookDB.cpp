/*
 * Groups the writes to the five address-book tables into transactions and works out which sectors
 * are visible. A store passes through storeNewVersion, which skips a version already held, then
 * through inTransaction, and ends with applyRule on the rows just written. The steps are chained
 * with &&, so the first failure stops the rest and rolls everything back. Writers raise the
 * generation after their work, which lets readers tell when rows they copied may be outdated.
 */
#include "business/addressbook/AddressBookDB.h"

#include "util/base/SensitiveCategory.h"

#include <QDebug>
#include <QLoggingCategory>

namespace velmora {

AddressBookDB::AddressBookDB()
    : DBBase(QStringLiteral("addressbook"))
    , m_enterprise(*this)
    , m_orgVersion(*this)
    , m_sector(*this)
    , m_staff(*this)
    , m_staffSectors(*this)
{
}

bool AddressBookDB::createTables(int64_t account)
{
    // Recorded before the tables exist and kept even when creating them fails; applyDefaultRule
    // later reads it to find the user's own staff rows.
    m_account.store(account);
    TableBase *const tables[] = {&m_enterprise, &m_orgVersion, &m_sector, &m_staff, &m_staffSectors};
    const bool created = DBBase::createTables(tables, 5);
    ++m_generation;
    return created;
}

// True only when the steps succeeded and the transaction also ended well, so a failed commit is
// reported like a failed step.
bool AddressBookDB::inTransaction(const std::function<bool()> &steps)
{
    if (!beginTransaction())
        return false;
    const bool done = steps();
    const bool ended = endTransaction(done);
    // Raised after the end, and after a rollback too. Raised any earlier, a reader could take the
    // new number, copy the old rows and hold them for current.
    ++m_generation;
    return ended && done;
}

bool AddressBookDB::clearAll()
{
    // The steps return true whatever the single clears did, so the tables that could be emptied
    // are committed.
    inTransaction([this] {
        for (TableBase *table : std::initializer_list<TableBase *>{&m_enterprise, &m_orgVersion, &m_sector, &m_staff,
                                                                    &m_staffSectors})
            table->clear();
        return true;
    });
    return true;
}

bool AddressBookDB::syncEnterprises(const QList<qint64> &ids)
{
    return inTransaction([&] {
        return m_enterprise.syncEnterprises(ids) && m_orgVersion.syncEnterprises(ids) && m_sector.syncEnterprises(ids)
            && m_staff.syncEnterprises(ids) && m_staffSectors.syncEnterprises(ids);
    });
}

bool AddressBookDB::deleteEnterprise(int64_t id)
{
    return inTransaction([&] {
        return m_enterprise.deleteEnterprise(id) && m_sector.deleteEnterprise(id) && m_staffSectors.deleteEnterprise(id)
            && m_staff.deleteEnterprise(id) && m_orgVersion.deleteEnterprise(id);
    });
}

bool AddressBookDB::isStaffAccount(int64_t account)
{
    return m_staff.containsAccount(account);
}

void AddressBookDB::linkAccountByMobile(const proto::PBAccount &account)
{
    m_staff.linkAccountByMobile(account);
    // This write does not go through inTransaction, so it has to raise the generation itself.
    ++m_generation;
}

void AddressBookDB::updateAccountMobile(const proto::PBAccount &account)
{
    m_staff.updateAccountMobile(account);
    ++m_generation;
}

int64_t AddressBookDB::enterpriseVersion(int64_t id)
{
    return m_orgVersion.bookGroupId(id);
}

bool AddressBookDB::storeEnterpriseConfig(const proto::StaffFieldConfig &config)
{
    qCDebug(sensitiveCategory) << "Begin store enterprise config:" << config.enterprise_id();
    const bool stored = m_enterprise.storeFieldConfig(config);
    ++m_generation;
    qCDebug(sensitiveCategory) << "end store enterprise config:" << config.enterprise_id();
    return stored;
}

bool AddressBookDB::storeNewVersion(int64_t enterpriseId, int64_t version, int64_t current,
                                    const std::function<bool()> &steps)
{
    qDebug() << "fetch enterprise version :" << version << "current enterprise version:" << current;
    // Only equality counts, not order: with 7 current, a fetched 7 succeeds without running the
    // steps, while 8 and 5 are both stored.
    if (version == current)
        return true;
    qCDebug(sensitiveCategory) << "Begin store enterprise :" << enterpriseId;
    const bool stored = inTransaction(steps);
    qCDebug(sensitiveCategory) << "End store enterprise" << enterpriseId;
    return stored;
}

bool AddressBookDB::storeFullEnterpriseData(const EnterpriseInfo &info)
{
    if (info.enterpriseId <= 0)
        return false;
    const proto::Enterprise &e = info.enterprise;
    const proto::EnterpriseStruct &book = info.fullData;
    const int64_t id = book.enterprise_id();
    // With no stored version the current one is -1, so a first store goes ahead. Old rows are
    // deleted before the new ones go in, and the rule comes last because it flags the new sector
    // rows and, for type 2, reads the new staff and memberships.
    return storeNewVersion(e.enterprise_id(), book.version(), enterpriseVersion(e.enterprise_id()), [&] {
        return m_enterprise.deleteEnterprise(e.enterprise_id()) && m_enterprise.storeEnterprise(e, book)
            && m_sector.deleteEnterprise(id) && m_staff.deleteEnterprise(id) && m_staffSectors.deleteEnterprise(id)
            && m_sector.storeSectors(book) && m_staff.storeStaff(book) && m_staffSectors.storeStaffSectors(book)
            && m_orgVersion.deleteEnterprise(e.enterprise_id()) && m_orgVersion.storeBookGroupId(id, book.version())
            && applyRule(id, book.rule());
    });
}

bool AddressBookDB::storeIncrementEnterpriseData(const EnterpriseInfo &info)
{
    if (info.enterpriseId <= 0)
        return false;
    const proto::EnterpriseChange &change = info.change;
    const int64_t id = info.enterpriseId;
    // An enterprise under another id is not this one's: its row stays.
    const bool ownEnterprise = change.has_enterprise() && change.enterprise().enterprise_id() == id;
    // The current version comes from the caller's info here, whereas the full store reads it from
    // the table. In each table changes are applied before deletions, so an entry named in both
    // ends up deleted.
    return storeNewVersion(id, change.version(), info.currentVersion, [&] {
        return (!ownEnterprise || m_enterprise.updateEnterprise(change.enterprise())) && m_sector.applyChange(change)
            && m_sector.deleteSectors(change) && m_staff.applyChange(change) && m_staff.deleteStaff(change)
            && m_staffSectors.applyChange(change) && m_staffSectors.deleteStaffSectors(change)
            && m_orgVersion.deleteEnterprise(id) && m_orgVersion.storeBookGroupId(id, change.version())
            && applyRule(id, change.rule());
    });
}

bool AddressBookDB::applyEnterpriseRule(int64_t enterpriseId, const proto::AddressBookRule &rule)
{
    return inTransaction([&] { return applyRule(enterpriseId, rule); });
}

bool AddressBookDB::applyRule(int64_t enterpriseId, const proto::AddressBookRule &rule)
{
    qCDebug(sensitiveCategory) << "Begin enterprise rule";
    // Flags left from the last rule would show sectors this one hides.
    if (!m_sector.setAllVisible(false, enterpriseId))
        return false;
    // A customized part takes precedence over the type. An empty sector list in it is a valid rule
    // that leaves everything hidden, so it counts as success.
    if (rule.has_customized()) {
        qCDebug(sensitiveCategory) << "customized rule";
        if (rule.customized().sector_ids_size() == 0) {
            qCDebug(sensitiveCategory) << "No one is visible";
            return true;
        }
        return m_sector.showCustomizedSectors(enterpriseId, rule);
    }
    switch (rule.type()) {
    case 0:
        qDebug() << "No one is visible";
        return true;
    case 1:
        qDebug() << "everyone is visible";
        return m_sector.setAllVisible(true, enterpriseId);
    case 2:
        qDebug() << "default rule ";
        return applyDefaultRule(enterpriseId);
    // An unknown type leaves all sectors hidden from the reset above and still lets the
    // surrounding store commit.
    default:
        return true;
    }
}

bool AddressBookDB::applyDefaultRule(int64_t enterpriseId)
{
    // One account may have several staff rows in the enterprise, and each row several sectors; the
    // visible subtrees add up.
    const QList<qint64> staffIds = m_staff.staffIdsInEnterprise(account(), enterpriseId);
    for (const qint64 staffId : staffIds) {
        const QList<qint64> sectors = m_staffSectors.sectorsOfStaff(staffId);
        for (const qint64 sectorId : sectors) {
            const std::optional<SectorTreeCode> anchor = m_sector.flaggedAncestor(enterpriseId, sectorId);
            // A sector without an anchor is passed over rather than failed, as a failure would
            // roll back the whole store.
            if (!anchor) {
                qCDebug(sensitiveCategory) << "Skip sector" << sectorId << "without a usable ancestor";
                continue;
            }
            qCDebug(sensitiveCategory) << "sector id:" << anchor->sectorId << "tree_code:" << anchor->treeCode;
            if (!m_sector.showSectorTree(enterpriseId, *anchor))
                return false;
        }
    }
    return true;
}

} // namespace velmora

#pragma once
// "sector": the sectors (departments) of every enterprise of the user as a tree. Each row
// names its parent, its place among its siblings, a tree code that begins with its
// parent's code, and the visibility flag the enterprise's rule sets. A sector's subtree
// is the sectors of its enterprise whose tree code begins with its own.
//
// Writers run inside AddressBookDB's transactions; readers are called from any thread,
// each on its own connection, and give empty values when a statement fails or finds no
// row.

#include "business/addressbook/EnterpriseRowsTable.h"
#include "business/proto/address_book.pb.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

namespace velmora {

// A sector and the tree code of its subtree; sectorId is -1 for the top of a tree
// without a flagged sector.
struct SectorTreeCode {
    qint64 sectorId = -1;
    QString treeCode;
};

class SectorTable : public EnterpriseRowsTable {
public:
    static constexpr int32_t kVersion = 0x10001;

    explicit SectorTable(DBBase &db);

    bool create() override;
    // 1.0 lacks sector_flag and visible.
    int32_t upgrade(int32_t from) override;

    // Inserts every sector; a sector id already stored, in any enterprise, stays unchanged.
    bool storeSectors(const proto::EnterpriseStruct &book);
    // Replaces each changed sector of the change's enterprise; it comes back invisible.
    bool applyChange(const proto::EnterpriseChange &change);
    bool deleteSectors(const proto::EnterpriseChange &change);

    bool setAllVisible(bool visible, qint64 enterpriseId);
    // Makes the anchor's subtree in the enterprise visible. An empty tree code shows
    // nothing.
    bool showSectorTree(qint64 enterpriseId, const SectorTreeCode &anchor);
    // Makes the subtree of each sector the rule lists visible; a listed id that is not a
    // sector of the enterprise is skipped.
    bool showCustomizedSectors(qint64 enterpriseId, const proto::AddressBookRule &rule);

    // From the sector up its parents, the first sector whose sector_flag is 1; else the top
    // of the tree with sector id -1. Nothing when the walk meets a sector that is not the
    // enterprise's, a failed query or a sector it has already passed.
    std::optional<SectorTreeCode> flaggedAncestor(qint64 enterpriseId, qint64 sectorId);
    // The visible sectors of the sector's subtree; none when the sector is not one of the
    // enterprise's.
    QVector<qint64> visibleSectorsUnder(qint64 enterpriseId, qint64 sectorId);
    QString sectorName(qint64 enterpriseId, qint64 sectorId);
    // True when the sector has a child, visible or not.
    bool hasChildSectors(qint64 enterpriseId, qint64 sectorId);
    // The first root sector of the enterprise, 0 when none.
    qint64 rootSectorId(qint64 enterpriseId);

private:
    bool insertSectors(const google::protobuf::RepeatedPtrField<proto::Sector> &sectors);
    // The first column of the first row of statement, which names :ent_id and :sector_id.
    std::optional<QVariant> firstValue(const QString &statement, qint64 enterpriseId, qint64 sectorId);
    // The tree code of a sector of the enterprise; nothing when there is no such sector.
    std::optional<QString> treeCode(qint64 enterpriseId, qint64 sectorId);
};

} // namespace velmora

#pragma once
// The read side of the stored address book: enterprises, sectors, staff, the rows of the
// address-book tree one level at a time, a staff member's detail lines and the staff
// search. Only sectors whose visible flag is 1, and staff in at least one of them, make up
// the tree and the non-number searches.
//
// Threads: every query runs on the caller's thread and its own connection of the
// "addressbook" database, and writes nothing; answers are empty (or the documented
// default) when a statement fails or finds nothing. The searches run on the global thread
// pool and call back there; they scan StaffSearchIndex's copy of the staff, which a search
// reads afresh after a write, on its pool thread's connection (kept open for the next).

#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/SearchText.h"
#include "business/addressbook/StaffAnswers.h"
#include "business/addressbook/StaffInfoPool.h"
#include "business/addressbook/StaffSearchIndex.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

// One row of an address-book tree level.
struct AddressBookEntry {
    enum Kind : uint8_t { Staff = 0, Sector = 1 };
    uint8_t kind = Staff;
    QString name;          // the staff member's real name, or the sector's name
    int64_t id = 0;        // staff or sector id
    int64_t enterpriseId = 0;
    int64_t sectorId = 0;  // the sector a staff member is listed under; 0 for sectors
    int64_t accountId = 0; // 0 for sectors
};

// One staff search hit: one matching membership of a staff member. Made with new (as the
// nodes of QList<StaffInfo> are) it lives in StaffInfoPool.
struct StaffInfo {
    int64_t enterpriseId = 0;
    int64_t staffId = 0;
    int64_t accountId = 0;
    int64_t sectorId = 0;
    QString realName;
    QString value; // the contact fields as JSON text

    static void *operator new(std::size_t size) { return StaffInfoPool::allocate(size); }
    static void operator delete(void *block, std::size_t size) { StaffInfoPool::release(block, size); }
    // Declaring the two above hides the placement forms that containers use.
    static void *operator new(std::size_t, void *where) noexcept { return where; }
    static void operator delete(void *, void *) noexcept {}
};
static_assert(sizeof(StaffInfo) <= StaffInfoPool::kBlockSize, "a hit fits a pool block");

class AddressBookQueries {
public:
    using StaffSearchCallback = std::function<void(QString key, QList<StaffInfo> hits)>;

    explicit AddressBookQueries(AddressBookDB &db);
    virtual ~AddressBookQueries() = default;

    // Whether the account's first staff row is active; true when it has none.
    bool isAccountActive(qint64 accountId) const;
    bool isStaffAccount(qint64 accountId) const;
    // (id, name) of every stored enterprise, by ascending id.
    QVector<QPair<qint64, QString>> enterprises() const;
    QString enterpriseName(qint64 enterpriseId) const;
    QString enterpriseLogoPath(qint64 enterpriseId) const;
    QVector<EnterpriseStaffId> staffOfAccount(qint64 accountId) const;
    // The real name of the account's row in the enterprise (-1: its first row); empty for
    // accounts of 0 or less and without a row.
    QString staffName(qint64 accountId, qint64 enterpriseId) const;
    // The account's first staff row by enterprise id; an empty name and ids 0 without one.
    AddressBookEntry staffEntry(qint64 accountId) const;
    // Distinct staff in any visible sector of the enterprise.
    int visibleStaffCount(qint64 enterpriseId) const;
    // Distinct staff in the visible sectors of the sector's subtree.
    int sectorStaffCount(qint64 enterpriseId, qint64 sectorId) const;
    // The enterprise's root sector; 0 when none.
    qint64 rootSectorId(qint64 enterpriseId) const;
    QString sectorName(qint64 enterpriseId, qint64 sectorId) const;
    // Whether the sector has a child sector or a member.
    bool sectorHasChildren(qint64 enterpriseId, qint64 sectorId) const;
    // The sector's members, then its visible child sectors, each by descending show order.
    QList<AddressBookEntry> sectorChildren(qint64 enterpriseId, qint64 sectorId) const;
    // The members of the root sector when it is visible, then the top-most visible
    // sectors, however deep they lie under invisible ones.
    QList<AddressBookEntry> enterpriseTopLevel(qint64 enterpriseId, qint64 rootSectorId) const;
    // The names of the account's sectors in the enterprise.
    QStringList sectorNamesOfAccount(qint64 enterpriseId, qint64 accountId) const;
    // The staff fields the enterprise shows its members, in display order.
    QStringList shownStaffFields(qint64 enterpriseId) const;
    // The translated lines of a staff member's detail panel: sex, mobile phone, sectors,
    // title, job number, phone, email, office address, each only when shown and set.
    QStringList staffDetailLines(qint64 enterpriseId, qint64 staffId, qint64 accountId) const;

    // Start a search of every stored enterprise (or of one) for the current text of
    // currentText and return at once. done runs on the pool thread with the text searched
    // and the hits, only when currentText still holds that text at the end. isNumber: the
    // text is a phone number; hasChinese: it holds CJK ideographs.
    void searchStaff(std::shared_ptr<const SearchText> currentText, bool isNumber, bool hasChinese,
                     StaffSearchCallback done) const;
    void searchStaffInEnterprise(std::shared_ptr<const SearchText> currentText, bool isNumber, bool hasChinese,
                                 qint64 enterpriseId, StaffSearchCallback done) const;

private:
    // The search of the enterprises (all stored ones when enterpriseId is 0 or less).
    void startSearch(std::shared_ptr<const SearchText> currentText, bool isNumber, bool hasChinese,
                     qint64 enterpriseId, StaffSearchCallback done) const;
    // staffName read from the rows on the calling thread's connection.
    static QString staffNameIn(AddressBookDB &db, qint64 accountId, qint64 enterpriseId);
    // The tree codes of the enterprise's top-most visible non-root sectors.
    QStringList topVisibleTreeCodes(qint64 enterpriseId) const;

    AddressBookDB &m_db;

protected:
    // The searches' copy of the stored staff; dropped at logout.
    mutable StaffSearchIndex m_staffIndex;
    // The staff answers about accounts; dropped at logout.
    mutable StaffAnswers m_staffAnswers;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::AddressBookEntry)
Q_DECLARE_METATYPE(velmora::StaffInfo)

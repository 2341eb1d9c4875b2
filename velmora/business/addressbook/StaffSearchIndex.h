#pragma once
// The staff search's copy in memory of every stored staff membership, so that a search per
// keystroke scans memory instead of joining three tables of the encrypted database (a
// one-letter key matches most of a large book).
//
// The first search after AddressBookDB::generation() has grown reads the copy afresh on its
// own thread's connection; searches on any thread share one copy, guarded by a mutex and
// handed out as a pointer to const. A copy that cannot be read gives no hits and is read
// again by the next search. clear() drops it (at logout).
//
// A key matches a text as SQLite's LIKE '%key%' does with the key taken literally: the
// text contains the key, with ASCII letters compared without case; a NULL column never
// matches.

#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

class AddressBookDB;
class SearchText;
struct StaffInfo;

class StaffSearchIndex {
public:
    enum class Field { RealName, Pinyin, Contact };
    struct Filter {
        Field field = Field::Pinyin;
        bool numberShownOnly = false; // only staff whose mobile_hide is 0
        bool visibleOnly = true;      // only memberships of sectors whose visible flag is 1
    };

    explicit StaffSearchIndex(AddressBookDB &db);
    ~StaffSearchIndex();

    StaffSearchIndex(const StaffSearchIndex &) = delete;
    StaffSearchIndex &operator=(const StaffSearchIndex &) = delete;

    // Appends one hit per matching membership of the enterprise's staff (of every enterprise
    // of the enterprise table, by ascending id, when enterpriseId is 0 or less), in stored
    // order. False as soon as currentText no longer holds key (the hits are then incomplete).
    bool search(const QString &key, const Filter &filter, qint64 enterpriseId, const SearchText &currentText,
                QList<StaffInfo> *hits);
    void clear();

private:
    struct Copy;
    std::shared_ptr<const Copy> current();
    std::shared_ptr<const Copy> read(uint64_t generation) const;

    AddressBookDB &m_db;
    QMutex m_mutex;
    std::shared_ptr<const Copy> m_copy;
};

} // namespace velmora

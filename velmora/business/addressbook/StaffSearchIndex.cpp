#include "business/addressbook/StaffSearchIndex.h"

#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/AddressBookQueries.h"
#include "business/addressbook/SearchText.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Every membership with its staff row and its sector's flag, grouped by enterprise and staff
// row. The comparisons are SQLite's own, so a NULL or odd value counts as the search
// statements count it; a membership of a sector that is not stored is not visible.
const char kMemberships[] =
    "SELECT d.real_name, d.staff_id, d.enterprise_id, d.value, d.account_id, e.sector_id, d.full_name, "
    "d.short_name, d.mobile_hide = 0, s.visible = 1, d.id FROM staff d JOIN staff_sectors e ON "
    "e.staff_id = d.staff_id AND e.enterprise_id = d.enterprise_id LEFT JOIN sector s ON s.sector_id = e.sector_id "
    "ORDER BY d.enterprise_id, d.id, e.id";

// How many matching staff rows a scan reads between two looks at whether the user has
// typed further.
constexpr int kLookEvery = 256;

// How many matching staff rows ahead of the copy their data is fetched.
constexpr size_t kFetchAhead = 8;

// Asks for the headers of a hit's strings (their reference counts) to be fetched for writing.
void prefetchStrings(const StaffInfo &info)
{
    __builtin_prefetch(const_cast<QString &>(info.realName).data_ptr(), 1);
    __builtin_prefetch(const_cast<QString &>(info.value).data_ptr(), 1);
}

// ASCII letters in lower case, other characters as they are (the case folding of LIKE).
// Shares the text when it has no upper-case ASCII letter.
QString foldAscii(const QString &text)
{
    const auto upper = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); };
    if (std::none_of(text.cbegin(), text.cend(), upper))
        return text;
    QString folded = text;
    for (QChar &c : folded) {
        if (upper(c))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return folded;
}

} // namespace

struct StaffSearchIndex::Copy {
    // One searched column of every staff row, folded, as UTF-8 in one buffer (a byte
    // substring of UTF-8 is a character substring), so that a scan reads memory in order.
    struct Segment {
        int start = 0;
        int end = 0;
        int member = 0;
    };
    struct Column {
        QByteArray text;
        std::vector<Segment> segments; // in staff order; none for a NULL column
        std::vector<int> firstSegment; // per staff row, and one past the last

        void startMember() { firstSegment.push_back(int(segments.size())); }
        void add(int member, const QVariant &column, const QString &columnText);
        // Calls found(member) once per staff row of [first, end) whose text holds key, in
        // order, until found returns false; false then.
        template<typename Found>
        bool find(const QByteArray &key, int first, int end, Found found) const;
    };
    struct Member {
        StaffInfo info; // sectorId is filled per membership
        bool numberShown = false;
        int firstMembership = 0;
        int memberships = 0;
    };
    struct Membership {
        int64_t sectorId = 0;
        bool visible = false;
    };

    uint64_t generation = 0;
    QList<qint64> enterpriseIds; // of the enterprise table, ascending
    std::vector<Member> staff;
    std::vector<Membership> memberships;
    QHash<qint64, std::pair<int, int>> enterprises; // id -> [first, end) in staff
    Column realName;
    Column pinyin; // full_name and short_name
    Column contact;

    Column &column(Field field)
    {
        return field == Field::RealName ? realName : field == Field::Contact ? contact : pinyin;
    }
    const Column &column(Field field) const { return const_cast<Copy *>(this)->column(field); }
};

void StaffSearchIndex::Copy::Column::add(int member, const QVariant &column, const QString &columnText)
{
    if (column.isNull())
        return;
    Segment segment;
    segment.start = text.size();
    text.append(foldAscii(columnText).toUtf8());
    segment.end = text.size();
    segment.member = member;
    segments.push_back(segment);
}

template<typename Found>
bool StaffSearchIndex::Copy::Column::find(const QByteArray &key, int first, int end, Found found) const
{
    const size_t last = size_t(firstSegment[size_t(end)]);
    size_t at = size_t(firstSegment[size_t(first)]);
    if (key.isEmpty()) { // every set column holds it
        int lastFound = -1;
        for (; at < last; ++at) {
            if (segments[at].member != lastFound && !found(segments[at].member))
                return false;
            lastFound = segments[at].member;
        }
        return true;
    }
    const char *const base = text.constData();
    while (at < last) {
        const int from = segments[at].start;
        const int to = segments[last - 1].end;
        const void *hit = memmem(base + from, size_t(to - from), key.constData(), size_t(key.size()));
        if (!hit)
            return true;
        const int offset = int(static_cast<const char *>(hit) - base);
        while (segments[at].end < offset + key.size())
            ++at;
        if (segments[at].start > offset) // across two columns: look again from this one
            continue;
        const int member = segments[at].member;
        if (!found(member))
            return false;
        // The rest of this staff row's columns need no look.
        while (at < last && segments[at].member == member)
            ++at;
    }
    return true;
}

StaffSearchIndex::StaffSearchIndex(AddressBookDB &db)
    : m_db(db)
{
}

StaffSearchIndex::~StaffSearchIndex() = default;

void StaffSearchIndex::clear()
{
    QMutexLocker locker(&m_mutex);
    m_copy.reset();
}

std::shared_ptr<const StaffSearchIndex::Copy> StaffSearchIndex::current()
{
    // Read before the rows: a write that ends meanwhile makes the copy look old, never new.
    const uint64_t generation = m_db.generation();
    QMutexLocker locker(&m_mutex);
    if (!m_copy || m_copy->generation != generation)
        m_copy = read(generation);
    return m_copy;
}

std::shared_ptr<const StaffSearchIndex::Copy> StaffSearchIndex::read(uint64_t generation) const
{
    QSqlQuery query = m_db.createQuery(__FILE__, __LINE__);
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String(kMemberships)) || !DBBase::execQuery(query, __FILE__, __LINE__))
        return nullptr;
    auto copy = std::make_shared<Copy>();
    copy->generation = generation;
    for (const auto &enterprise : m_db.enterpriseTable().enterpriseList())
        copy->enterpriseIds.append(enterprise.first);
    Copy::Column *const columns[] = {&copy->realName, &copy->pinyin, &copy->contact};
    qint64 lastRow = 0;
    while (query.next()) {
        const qint64 row = query.value(10).toLongLong();
        if (copy->staff.empty() || row != lastRow) {
            const QVariant realName = query.value(0);
            const QVariant value = query.value(3);
            const QVariant fullName = query.value(6);
            const QVariant shortName = query.value(7);
            Copy::Member member;
            member.info = StaffInfo{query.value(2).toLongLong(), query.value(1).toLongLong(), query.value(4).toLongLong(),
                                    0, realName.toString(), value.toString()};
            member.numberShown = query.value(8).toInt() == 1;
            member.firstMembership = int(copy->memberships.size());
            const int index = int(copy->staff.size());
            for (Copy::Column *column : columns)
                column->startMember();
            copy->realName.add(index, realName, member.info.realName);
            copy->pinyin.add(index, fullName, fullName.toString());
            copy->pinyin.add(index, shortName, shortName.toString());
            copy->contact.add(index, value, member.info.value);
            auto range = copy->enterprises.find(member.info.enterpriseId);
            if (range == copy->enterprises.end())
                copy->enterprises.insert(member.info.enterpriseId, {index, index + 1});
            else
                range->second = index + 1;
            copy->staff.push_back(std::move(member));
            lastRow = row;
        }
        copy->memberships.push_back(Copy::Membership{query.value(5).toLongLong(), query.value(9).toInt() == 1});
        ++copy->staff.back().memberships;
    }
    for (Copy::Column *column : columns)
        column->startMember();
    qDebug() << "Staff search copy read:" << copy->staff.size() << "staff," << copy->memberships.size() << "memberships";
    return copy;
}

bool StaffSearchIndex::search(const QString &key, const Filter &filter, qint64 enterpriseId,
                              const SearchText &currentText, QList<StaffInfo> *hits)
{
    const std::shared_ptr<const Copy> copy = current();
    if (!copy)
        return currentText.is(key);
    const QList<qint64> ids = enterpriseId > 0 ? QList<qint64>{enterpriseId} : copy->enterpriseIds;
    const QByteArray folded = foldAscii(key).toUtf8();
    // The matching staff rows first, so that the hits are allocated once.
    std::vector<int> found;
    const auto take = [&](int index) {
        if ((found.size() + 1) % kLookEvery == 0 && !currentText.is(key))
            return false;
        if (!filter.numberShownOnly || copy->staff[size_t(index)].numberShown)
            found.push_back(index);
        return true;
    };
    for (const qint64 id : ids) {
        if (!currentText.is(key))
            return false;
        const auto range = copy->enterprises.value(id, {0, 0});
        if (range.first < range.second && !copy->column(filter.field).find(folded, range.first, range.second, take))
            return false;
    }
    const auto shown = [&](const Copy::Membership &membership) { return !filter.visibleOnly || membership.visible; };
    const auto membershipsOf = [&](const Copy::Member &member) {
        const auto first = copy->memberships.cbegin() + member.firstMembership;
        return std::make_pair(first, first + member.memberships);
    };
    int count = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i + 2 * kFetchAhead < found.size())
            __builtin_prefetch(&copy->staff[size_t(found[i + 2 * kFetchAhead])]);
        const auto [first, end] = membershipsOf(copy->staff[size_t(found[i])]);
        count += int(std::count_if(first, end, shown));
    }
    hits->reserve(hits->size() + count);
    for (size_t i = 0; i < found.size(); ++i) {
        // Members lie far apart and each hit touches the reference counts of two strings:
        // fetch members, then their strings, ahead of the copies.
        if (i + 2 * kFetchAhead < found.size())
            __builtin_prefetch(&copy->staff[size_t(found[i + 2 * kFetchAhead])]);
        if (i + kFetchAhead < found.size())
            prefetchStrings(copy->staff[size_t(found[i + kFetchAhead])].info);
        const Copy::Member &member = copy->staff[size_t(found[i])];
        const auto [first, end] = membershipsOf(member);
        for (auto membership = first; membership != end; ++membership) {
            if (!shown(*membership))
                continue;
            hits->append(member.info);
            hits->last().sectorId = membership->sectorId;
        }
    }
    return true;
}

} // namespace velmora

/*
 * Generates pseudo-random address books as protobuf messages: book() makes an enterprise with a
 * sector tree and staff, change() derives an update from such a book, and applied() computes the
 * book that the update leads to. The random choices all go through below(), so a new, dropped or
 * moved draw shifts the ones after it for the same seed. Ids come from counters that run on from
 * call to call. Sectors are kept with parents before children, which TreeIndex relies on when it
 * works out depths and free steps.
 */
#include "AddressBookGenerator.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace velmora::test {

namespace {

// Pairs a character with its pinyin, so that a name's spelling and initials can be built along
// with the name.
struct Syllable {
    const char *hanzi;
    const char *pinyin;
};

const Syllable kSurnames[] = {
    {"王", "wang"}, {"李", "li"},  {"张", "zhang"}, {"刘", "liu"}, {"陈", "chen"}, {"杨", "yang"},
    {"黄", "huang"}, {"赵", "zhao"}, {"吴", "wu"},  {"周", "zhou"}, {"徐", "xu"},  {"孙", "sun"},
    {"马", "ma"},  {"朱", "zhu"},  {"胡", "hu"},   {"郭", "guo"},
};

const Syllable kGiven[] = {
    {"伟", "wei"}, {"芳", "fang"}, {"娜", "na"},   {"敏", "min"},  {"静", "jing"}, {"丽", "li"},
    {"强", "qiang"}, {"磊", "lei"}, {"军", "jun"}, {"洋", "yang"}, {"勇", "yong"}, {"艳", "yan"},
    {"杰", "jie"}, {"涛", "tao"},  {"明", "ming"}, {"超", "chao"}, {"秀", "xiu"},  {"霞", "xia"},
};

const char *const kSectorNames[] = {"研发部", "市场部", "销售部", "财务部", "人事部", "行政部", "法务部", "客服部"};
// The empty entry leaves some memberships without a title.
const char *const kTitles[] = {"经理", "工程师", "专员", "主管", ""};

// Tree codes grow by one fixed-width step per level, so no code is a prefix of a
// sibling's.
constexpr int kStepWidth = 4;

// Pads to the step width: 7 becomes 0007. The width is only a minimum, so codes stay fixed-width
// up to 9999 children of one parent.
std::string stepCode(int step)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", kStepWidth, step);
    return text;
}

// Depths and next free child steps of a book's sectors, parents listed before children.
struct TreeIndex {
    // Sector id to index in the two vectors below; it equals the index in the book as long as
    // sectors are added in book order.
    std::unordered_map<int64_t, int> position;
    std::vector<int> depth;
    // A value of 1 means that no child has been seen, which change() takes as the mark of a leaf.
    std::vector<int> nextStep;

    explicit TreeIndex(const google::protobuf::RepeatedPtrField<proto::Sector> &sectors)
    {
        for (const proto::Sector &sector : sectors)
            add(sector);
    }

    void add(const proto::Sector &sector)
    {
        // A parent that was not added earlier counts as none and gives depth 0. The root, whose
        // parent id is -1, comes this way.
        const auto found = position.find(sector.parent_sector_id());
        const int parent = found == position.end() ? -1 : found->second;
        position[sector.sector_id()] = int(depth.size());
        nextStep.push_back(1);
        if (parent < 0) {
            depth.push_back(0);
            return;
        }
        depth.push_back(depth[size_t(parent)] + 1);
        const std::string &code = sector.tree_code();
        // Only the last step of the code counts: 000100030012 gives 12, so the parent's next free
        // step becomes at least 13. Taking the maximum makes the order of the siblings irrelevant.
        const int step = code.size() >= kStepWidth ? std::atoi(code.substr(code.size() - kStepWidth).c_str()) : 0;
        nextStep[size_t(parent)] = std::max(nextStep[size_t(parent)], step + 1);
    }
};

// Replaces the items whose id matches a changed one and appends the others.
template <typename Items, typename IdOf>
void replaceOrAppend(Items &items, const Items &changed, IdOf idOf)
{
    // Built once from the old items and not extended by appends, so the ids within changed must
    // differ from each other; a new id listed twice would be appended twice.
    std::unordered_map<int64_t, int> position;
    for (int i = 0; i < items.size(); ++i)
        position[idOf(items.Get(i))] = i;
    for (const auto &item : changed) {
        const auto found = position.find(idOf(item));
        if (found != position.end())
            *items.Mutable(found->second) = item;
        else
            *items.Add() = item;
    }
}

// Erases in one pass and keeps the order of the rest; ids that match no item are ignored.
template <typename Items, typename Ids, typename IdOf>
void removeIds(Items &items, const Ids &ids, IdOf idOf)
{
    const std::unordered_set<int64_t> doomed(ids.begin(), ids.end());
    items.erase(std::remove_if(items.begin(), items.end(), [&](const auto &item) { return doomed.count(idOf(item)) > 0; }),
                items.end());
}

int64_t sectorIdOf(const proto::Sector &sector)
{
    return sector.sector_id();
}

int64_t staffIdOf(const proto::Staff &staff)
{
    return staff.staff_id();
}

} // namespace

AddressBookGenerator::AddressBookGenerator(uint64_t seed)
    : m_random(seed)
{
}

uint64_t AddressBookGenerator::below(uint64_t bound)
{
    // A bound of 0 gives 0 without drawing, so the random sequence does not advance.
    return bound == 0 ? 0 : m_random() % bound;
}

bool AddressBookGenerator::percent(int share)
{
    // The draw is 0 to 99, so a share of 0 never holds and 100 always does; both still use up one
    // draw.
    return int(below(100)) < share;
}

// Returns distinct positions from 0 to bound - 1 in random order, or all of them when count is
// larger than bound.
std::vector<int> AddressBookGenerator::pick(int bound, int count)
{
    count = std::min(count, bound);
    std::vector<int> chosen;
    // Up to half the range, redrawing repeats is cheap because at least half of the positions are
    // still free. Beyond that a partial shuffle avoids long runs of repeats: of 10 positions, 5
    // are drawn this way and 6 are shuffled.
    if (count * 2 <= bound) {
        std::unordered_set<int> seen;
        while (int(chosen.size()) < count) {
            const int candidate = int(below(uint64_t(bound)));
            if (seen.insert(candidate).second)
                chosen.push_back(candidate);
        }
        return chosen;
    }
    std::vector<int> all(static_cast<size_t>(bound));
    for (int i = 0; i < bound; ++i)
        all[size_t(i)] = i;
    // Each place swaps with itself or a later one, so the first count entries are final after
    // count steps and the rest need no shuffling.
    for (int i = 0; i < count; ++i)
        std::swap(all[size_t(i)], all[size_t(i) + size_t(below(uint64_t(bound - i)))]);
    all.resize(size_t(count));
    return all;
}

// The step becomes both the show order and the last part of the tree code, so the caller must pass
// one that is still free below the parent.
proto::Sector AddressBookGenerator::makeSector(const proto::Sector &parent, int step, int flaggedPercent)
{
    proto::Sector sector;
    const int64_t id = m_nextSector++;
    sector.set_sector_id(id);
    sector.set_parent_sector_id(parent.sector_id());
    sector.set_enterprise_id(parent.enterprise_id());
    // The id at the end keeps names apart although the list of base names is short.
    sector.set_name(std::string(kSectorNames[below(std::size(kSectorNames))]) + std::to_string(id));
    sector.set_show_order(step);
    // A parent with code 0001 and step 3 give 00010003; a sector's code thus begins with the code
    // of each of its ancestors.
    sector.set_tree_code(parent.tree_code() + stepCode(step));
    sector.set_sector_flag(percent(flaggedPercent) ? 1 : 0);
    return sector;
}

// The full name and staff id must be set before this, as the email is built from them. change()
// also calls it on copies of existing members, so a field that is not drawn this time has to be
// cleared, or the old value would stay.
void AddressBookGenerator::fillContact(proto::Staff &staff)
{
    char text[32];
    // Padding keeps the number at eleven digits: a draw of 42 gives 13800000042.
    std::snprintf(text, sizeof text, "138%08llu", static_cast<unsigned long long>(below(100000000)));
    staff.set_mobile_number(text);
    if (percent(70)) {
        std::snprintf(text, sizeof text, "010-%08llu", static_cast<unsigned long long>(below(100000000)));
        staff.set_phone(text);
    } else {
        staff.clear_phone();
    }
    if (percent(80))
        staff.set_email(staff.full_name() + "." + std::to_string(staff.staff_id()) + "@example.com");
    else
        staff.clear_email();
    staff.set_office_address(std::to_string(1 + below(9)) + "号楼 " + std::to_string(100 + below(900)) + "室");
}

proto::Staff AddressBookGenerator::makeStaff(const proto::Enterprise &enterprise, int64_t account,
                                             const google::protobuf::RepeatedPtrField<proto::Sector> &sectors,
                                             int maxMemberships)
{
    proto::Staff staff;
    staff.set_staff_id(m_nextStaff++);
    staff.set_group_enterprise_id(enterprise.group_enterprise_id());
    staff.set_enterprise_id(enterprise.enterprise_id());
    staff.set_account_id(account);

    const Syllable &surname = kSurnames[below(std::size(kSurnames))];
    std::string name = surname.hanzi;
    std::string full = surname.pinyin;
    // Initials come from the pinyin, where one byte is one letter; the characters themselves take
    // several bytes. 王 with 伟 and 芳 gives the full name wangweifang, the initials wwf and the
    // first letter W.
    std::string initials(1, surname.pinyin[0]);
    const int givenCount = 1 + int(below(2));
    for (int i = 0; i < givenCount; ++i) {
        const Syllable &given = kGiven[below(std::size(kGiven))];
        name += given.hanzi;
        full += given.pinyin;
        initials += given.pinyin[0];
    }
    staff.set_real_name(name);
    staff.set_full_name(full);
    staff.set_short_name(initials);
    staff.set_name_first(std::string(1, char(std::toupper(static_cast<unsigned char>(full[0])))));
    staff.set_sex(percent(50) ? "男" : "女");
    char job[16];
    std::snprintf(job, sizeof job, "J%06lld", static_cast<long long>(staff.staff_id()));
    staff.set_job_number(job);
    fillContact(staff);
    staff.set_tag(int(below(3)));
    staff.set_mobile_hide(percent(10));
    staff.set_active_status(percent(80) ? 1 : 0);

    // A maxMemberships of 3 gives 1 to 3, and 0 or less still gives 1.
    const int memberships = 1 + int(below(uint64_t(std::max(1, maxMemberships))));
    // pick() returns distinct positions, so no sector is assigned twice here, and a book with
    // fewer sectors gives fewer memberships.
    for (const int position : pick(sectors.size(), memberships)) {
        proto::SectorStaff *membership = staff.add_sectors();
        membership->set_sector_id(sectors.Get(position).sector_id());
        membership->set_show_order(int(below(100)));
        membership->set_title(kTitles[below(std::size(kTitles))]);
        membership->set_manager(percent(10) ? 1 : 0);
    }
    return staff;
}

GeneratedBook AddressBookGenerator::book(const BookShape &shape)
{
    GeneratedBook generated;
    // An id given by the shape does not advance the counter, so a caller who mixes given and
    // generated ids has to keep them apart.
    const int64_t enterpriseId = shape.enterpriseId != 0 ? shape.enterpriseId : m_nextEnterprise++;
    proto::Enterprise &enterprise = generated.enterprise;
    enterprise.set_enterprise_id(enterpriseId);
    enterprise.set_version(shape.version);
    enterprise.set_group_enterprise_id(enterpriseId * 10);
    enterprise.set_name("企业" + std::to_string(enterpriseId));
    enterprise.set_enterprise_type(int(below(3)));
    enterprise.set_is_admin(percent(20));
    enterprise.set_logo_path("/logo/" + std::to_string(enterpriseId) + ".png");

    proto::EnterpriseStruct &book = generated.book;
    book.set_enterprise_id(enterpriseId);
    book.set_version(shape.version);
    for (const std::string &field : shape.withheldFields)
        book.add_visible_fields(field);
    *book.mutable_rule() = shape.rule;

    // The root takes index 0 and counts toward shape.sectors: 10 gives the root and 9 sectors
    // below it, while 0 still gives the root.
    proto::Sector *root = book.add_sectors();
    root->set_sector_id(m_nextSector++);
    root->set_parent_sector_id(-1);
    root->set_enterprise_id(enterpriseId);
    root->set_name(enterprise.name());
    root->set_tree_code(stepCode(1));
    TreeIndex tree(book.sectors());
    std::vector<int> parents;
    for (int i = 1; i < shape.sectors; ++i) {
        int parent = 0;
        // With topSectors 3, sectors 1 to 3 go directly below the root and later ones below a
        // random earlier sector. While no sector may take children, the root is used.
        if (i > shape.topSectors && !parents.empty())
            parent = parents[below(parents.size())];
        // Only read here; tree.add() finds the step in the new sector's code and moves the
        // parent's next step on.
        const int step = tree.nextStep[size_t(parent)];
        *book.add_sectors() = makeSector(book.sectors(parent), step, shape.flaggedPercent);
        tree.add(book.sectors(i));
        // Sectors at maxDepth never become parents: with a limit of 2, those at depth 1 are listed
        // and those at depth 2 are not.
        if (tree.depth[size_t(i)] < shape.maxDepth)
            parents.push_back(i);
    }

    for (int i = 0; i < shape.staff; ++i) {
        // Given accounts go to the first members in order; with two given, the third member is the
        // first to take a number from the counter.
        const int64_t account = size_t(i) < shape.accounts.size() ? shape.accounts[size_t(i)] : m_nextAccount++;
        *book.add_staffs() = makeStaff(enterprise, account, book.sectors(), shape.maxMemberships);
    }
    return generated;
}

// Sorts each sector and each staff member into at most one group, changed or deleted, so the
// update never contradicts itself. Requests for more than the book holds are cut down by pick().
proto::EnterpriseChange AddressBookGenerator::change(const GeneratedBook &generated, const ChangeShape &shape)
{
    const proto::EnterpriseStruct &book = generated.book;
    proto::EnterpriseChange change;
    change.set_enterprise_id(book.enterprise_id());
    change.set_version(shape.version);
    // Sent along unchanged because applied() clears the rule when a change carries none.
    if (book.has_rule())
        *change.mutable_rule() = book.rule();
    if (shape.withEnterprise) {
        proto::Enterprise *enterprise = change.mutable_enterprise();
        *enterprise = generated.enterprise;
        enterprise->set_name(generated.enterprise.name() + "（新）");
        enterprise->set_version(shape.version);
    }

    // Sectors: leaves to delete, others to change, new ones below the survivors.
    TreeIndex tree(book.sectors());
    std::vector<int> leaves;
    // Starts at 1 so that the root is never deleted. Taking only leaves means that no remaining
    // sector loses its parent.
    for (int i = 1; i < book.sectors_size(); ++i) {
        if (tree.nextStep[size_t(i)] == 1)
            leaves.push_back(i);
    }
    std::unordered_set<int64_t> deletedSectors;
    for (const int leaf : pick(int(leaves.size()), shape.deletedSectors)) {
        const proto::Sector &sector = book.sectors(leaves[size_t(leaf)]);
        deletedSectors.insert(sector.sector_id());
        change.add_deleted_sector_ids(sector.sector_id());
    }
    std::vector<int> kept;
    for (int i = 1; i < book.sectors_size(); ++i) {
        if (!deletedSectors.count(book.sectors(i).sector_id()))
            kept.push_back(i);
    }
    for (const int k : pick(int(kept.size()), shape.changedSectors)) {
        proto::Sector *sector = change.add_sectors();
        *sector = book.sectors(kept[size_t(k)]);
        sector->set_name(sector->name() + "·改");
        // Only name and order change, say from 3 to 1003; the tree code keeps its step, so the
        // sector stays where it is in the tree.
        sector->set_show_order(sector->show_order() + 1000);
    }
    // Holds changed sectors in their old form, which is enough: only ids and tree codes are taken
    // from here, and a change leaves those alone.
    google::protobuf::RepeatedPtrField<proto::Sector> survivors;
    for (const proto::Sector &sector : book.sectors()) {
        if (!deletedSectors.count(sector.sector_id()))
            *survivors.Add() = sector;
    }
    // Fixed before the loop, so that new sectors go below old ones only. The tree index does not
    // know the new ones, and looking one up in position would insert 0, the index of the root.
    const int parentCount = survivors.size();
    for (int i = 0; i < shape.addedSectors; ++i) {
        const int parent = int(below(uint64_t(parentCount)));
        // Advanced here because added sectors are not put into the tree index. Steps of deleted
        // children are not used again: after children 1 to 3 with 3 deleted, the next is 4.
        const int step = tree.nextStep[size_t(tree.position[survivors.Get(parent).sector_id()])]++;
        const proto::Sector added = makeSector(survivors.Get(parent), step, 10);
        *change.add_sectors() = added;
        *survivors.Add() = added;
    }

    // Staff: members of deleted sectors move to the parent; then the named changes.
    std::unordered_map<int64_t, int64_t> parentOf;
    for (const proto::Sector &sector : book.sectors())
        parentOf[sector.sector_id()] = sector.parent_sector_id();
    std::unordered_set<int> touched;
    for (int i = 0; i < book.staffs_size(); ++i) {
        proto::Staff moved = book.staffs(i);
        bool changed = false;
        for (proto::SectorStaff &membership : *moved.mutable_sectors()) {
            if (deletedSectors.count(membership.sector_id())) {
                // The parent is sure to remain, since having a child kept it out of the leaves.
                membership.set_sector_id(parentOf[membership.sector_id()]);
                changed = true;
            }
        }
        if (changed) {
            *change.add_staffs() = moved;
            // Moved members are left out of the draw below, so they come on top of
            // shape.changedStaff and cannot be deleted as well.
            touched.insert(i);
        }
    }
    std::vector<int> free;
    for (int i = 0; i < book.staffs_size(); ++i) {
        if (!touched.count(i))
            free.push_back(i);
    }
    // One draw for both groups keeps them apart, and changes are served first: for 5 changed and 2
    // deleted with 6 members free, 5 are changed and 1 is deleted.
    const std::vector<int> chosen = pick(int(free.size()), shape.changedStaff + shape.deletedStaff);
    for (size_t c = 0; c < chosen.size(); ++c) {
        const proto::Staff &member = book.staffs(free[size_t(chosen[c])]);
        if (int(c) < shape.changedStaff) {
            proto::Staff *changed = change.add_staffs();
            *changed = member;
            fillContact(*changed);
            for (proto::SectorStaff &membership : *changed->mutable_sectors())
                membership.set_title(kTitles[below(std::size(kTitles))]);
        } else {
            change.add_deleted_staff_ids(member.staff_id());
        }
    }
    // The survivors now include the added sectors, so new staff can join those too.
    for (int i = 0; i < shape.addedStaff; ++i)
        *change.add_staffs() = makeStaff(generated.enterprise, m_nextAccount++, survivors, 2);
    return change;
}

GeneratedBook AddressBookGenerator::applied(const GeneratedBook &generated, const proto::EnterpriseChange &change)
{
    GeneratedBook result = generated;
    proto::EnterpriseStruct &book = result.book;
    // An enterprise entry with another id is ignored and the old one stays.
    if (change.has_enterprise() && change.enterprise().enterprise_id() == generated.enterprise.enterprise_id())
        result.enterprise = change.enterprise();
    book.set_version(change.version());
    if (change.has_rule())
        *book.mutable_rule() = change.rule();
    else
        book.clear_rule();

    // Replaced sectors keep their place and new ones go to the end, after their parents, so the
    // result can serve as input to change() again. Deletion comes second, so an id both changed
    // and deleted ends up deleted; staff follow the same order.
    replaceOrAppend(*book.mutable_sectors(), change.sectors(), sectorIdOf);
    removeIds(*book.mutable_sectors(), change.deleted_sector_ids(), sectorIdOf);
    replaceOrAppend(*book.mutable_staffs(), change.staffs(), staffIdOf);
    removeIds(*book.mutable_staffs(), change.deleted_staff_ids(), staffIdOf);
    return result;
}

} // namespace velmora::test

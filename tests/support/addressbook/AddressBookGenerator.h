#pragma once
// Deterministic enterprise address books for tests, the fake service and benchmarks: the
// same seed and shapes always give the same enterprises, sectors and staff. Sector, staff
// and account ids come from counters of the generator, so any number of books made by one
// generator never share an id. Every generated tree code begins with the parent's code
// (fixed-width steps); all trees start from the same root code, so the codes of two
// enterprises share prefixes.

#include "business/proto/address_book.pb.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora::test {

struct BookShape {
    int64_t enterpriseId = 0; // 0: the generator's next enterprise id
    int64_t version = 1;
    int sectors = 20;         // the root included
    int topSectors = 3;       // children of the root
    int maxDepth = 6;         // the root is at depth 0
    int flaggedPercent = 10;  // share of sectors below the root with sector_flag 1
    int staff = 100;
    int maxMemberships = 2;   // each member belongs to 1 to this many distinct sectors
    // Account ids of the first members, in order; the others get the generator's next ids.
    std::vector<int64_t> accounts;
    std::vector<std::string> withheldFields;
    proto::AddressBookRule rule; // type 0 (no one visible) unless set
};

// What an increment does to a book.
struct ChangeShape {
    int64_t version = 2;
    int changedSectors = 0; // renamed and reordered, in place
    int addedSectors = 0;
    int deletedSectors = 0; // leaves; their members move to the parent sector
    int changedStaff = 0;   // new contact fields and titles
    int addedStaff = 0;
    int deletedStaff = 0;
    bool withEnterprise = false; // carries the enterprise, renamed
};

// One enterprise as the enterprise list shows it, and its full book.
struct GeneratedBook {
    proto::Enterprise enterprise;
    proto::EnterpriseStruct book;
};

class AddressBookGenerator {
public:
    explicit AddressBookGenerator(uint64_t seed);

    GeneratedBook book(const BookShape &shape);
    // An increment of book; the change carries the book's rule.
    proto::EnterpriseChange change(const GeneratedBook &book, const ChangeShape &shape);

    // book with change applied as the server sees it: enterprise replaced when the change
    // carries it under the same id, sectors and staff replaced by id or appended, deleted
    // ids removed, the change's version and rule taken.
    static GeneratedBook applied(const GeneratedBook &book, const proto::EnterpriseChange &change);

private:
    uint64_t below(uint64_t bound);
    bool percent(int share);
    // count distinct indexes below bound, in random order.
    std::vector<int> pick(int bound, int count);

    proto::Sector makeSector(const proto::Sector &parent, int step, int flaggedPercent);
    proto::Staff makeStaff(const proto::Enterprise &enterprise, int64_t account,
                           const google::protobuf::RepeatedPtrField<proto::Sector> &sectors, int maxMemberships);
    void fillContact(proto::Staff &staff);

    std::mt19937_64 m_random;
    int64_t m_nextEnterprise = 1001;
    int64_t m_nextSector = 1;
    int64_t m_nextStaff = 1;
    int64_t m_nextAccount = 500000001;
};

} // namespace velmora::test

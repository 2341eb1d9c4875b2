#pragma once
// The address-book part of the IM server, answered from memory for the accounts of the
// fake IM service:
//   GET /api/org/enterprises                                  Enterprises: the caller's enterprises
//   GET /api/org/enterprises/addressBook/<id>                 EnterpriseStruct: the full book
//   GET /api/org/enterprises/addressBook/<id>/<version>       EnterpriseChange from that version;
//       421 when it is the book's version, 425 when no change from it was put
//   GET /api/org/enterprises/addressBook/fieldConfig/<id>     StaffFieldConfig: the withheld fields
// <id> is the enterprise id enciphered as account ids are. Every route answers 401 without
// a signed-in session; the book routes answer 423 for an enterprise the caller is not a
// member of, or whose book was withdrawn (withdrawBook), and 400 for an id that does not
// decipher. A fault set for an enterprise answers every book route of it instead.
//
// Books come from the test (AddressBookGenerator's, or hand-made). Thread-safe: the routes
// run on the fake service's threads.

#include "FakeImContext.h"
#include "FakeResponse.h"
#include "FakeService.h"
#include "business/proto/address_book.pb.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class AddressBookRoutes : public FakeRouteFile {
public:
    explicit AddressBookRoutes(const FakeImContext &context);

    void install() override;

    // Lists the enterprise for each member account and serves its book; replaces an
    // enterprise of the same id (its changes and fault are dropped).
    void putBook(const proto::Enterprise &enterprise, const proto::EnterpriseStruct &book,
                 const std::vector<int64_t> &members);
    // Makes change the book's new state: the book becomes book, and an increment request
    // from fromVersion is answered with change.
    void putChange(int64_t fromVersion, const proto::EnterpriseChange &change, const proto::Enterprise &enterprise,
                   const proto::EnterpriseStruct &book);
    // The enterprise is listed no more.
    void removeEnterprise(int64_t enterpriseId);
    // The enterprise stays listed, but its book routes answer 423.
    void withdrawBook(int64_t enterpriseId);
    // Every book route of the enterprise answers with fault until clearFault.
    void setFault(int64_t enterpriseId, const FakeResponse &fault);
    void clearFault(int64_t enterpriseId);

    // The real name of the account's staff record in the enterprise's book; empty when
    // there is none.
    std::string staffName(int64_t enterpriseId, int64_t accountId) const;
    // The listed enterprises (id and name) whose members include every one of accounts.
    std::map<int64_t, std::string> enterprisesOfAll(const std::vector<int64_t> &accounts) const;

private:
    struct Enterprise {
        proto::Enterprise listing;
        proto::EnterpriseStruct book;
        std::vector<int64_t> members;
        std::map<int64_t, proto::EnterpriseChange> changes; // by the version they start from
        bool withdrawn = false;
        std::optional<FakeResponse> fault;
    };

    FakeResponse list(int64_t accountId);
    FakeResponse bookRoute(const FakeRequest &request, int64_t accountId);

    FakeImContext m_context;
    mutable std::mutex m_mutex;
    std::map<int64_t, Enterprise> m_enterprises;
};

} // namespace velmora::test

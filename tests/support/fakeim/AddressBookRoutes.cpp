/*
 * Answers address-book requests with protobuf messages taken from a map of enterprises that the
 * test fills and alters. A request first has its session resolved to an account id, which then
 * decides what the list contains and whether a book may be read. A book is normally stored first
 * with its members, then moved forward by changes keyed by the version they start from. One mutex
 * covers the map for both the routes and the test's methods, so a request sees an update either
 * whole or not at all.
 */
#include "AddressBookRoutes.h"

#include "FakeIdCipher.h"
#include "FakeImAccounts.h"
#include "FakeRouteText.h"

#include <algorithm>

namespace velmora::test {

namespace {

const std::string kBookPrefix = "/api/org/enterprises/addressBook/";
const std::string kConfigPrefix = "fieldConfig/";

FakeResponse protoAnswer(const google::protobuf::MessageLite &message)
{
    return FakeResponse::ok(message.SerializeAsString());
}

} // namespace

AddressBookRoutes::AddressBookRoutes(const FakeImContext &context)
    : m_context(context)
{
}

void AddressBookRoutes::install()
{
    // Resolves the session anew on each request, so the account passed to the route is the one the
    // token belongs to at that moment.
    const auto guarded = [this](auto route) {
        return [this, route](const FakeRequest &request) {
            const auto session = m_context.accounts.session(request.bearerToken());
            if (!session)
                return FakeResponse::codedError(401, 401, "unauthorized");
            return route(request, session->accountId);
        };
    };
    m_context.service.on("GET", "/api/org/enterprises",
                         guarded([this](const FakeRequest &, int64_t account) { return list(account); }));
    m_context.service.on("GET", kBookPrefix + "*", guarded([this](const FakeRequest &request, int64_t account) {
                             return bookRoute(request, account);
                         }));
}

void AddressBookRoutes::putBook(const proto::Enterprise &enterprise, const proto::EnterpriseStruct &book,
                                const std::vector<int64_t> &members)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Enterprise &stored = m_enterprises[enterprise.enterprise_id()];
    // Resetting the entry also clears a withdrawal, so putting the book again makes it readable
    // once more.
    stored = Enterprise();
    stored.listing = enterprise;
    // The listed version is taken from the book, whatever the given enterprise carried, so the
    // list and the book agree.
    stored.listing.set_version(book.version());
    stored.book = book;
    stored.members = members;
}

// Members, fault, withdrawal and earlier changes stay as they were. With a change stored from
// version 1 and the book at 2, putting a change from 2 with a book at 3 leaves requests from 1 and
// 2 each answered with their own change, and a request from 3 with 421. For an id not put before,
// the entry has no members, so nobody is listed in it.
void AddressBookRoutes::putChange(int64_t fromVersion, const proto::EnterpriseChange &change,
                                  const proto::Enterprise &enterprise, const proto::EnterpriseStruct &book)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Enterprise &stored = m_enterprises[change.enterprise_id()];
    stored.listing = enterprise;
    stored.listing.set_version(book.version());
    stored.book = book;
    stored.changes[fromVersion] = change;
}

void AddressBookRoutes::removeEnterprise(int64_t enterpriseId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enterprises.erase(enterpriseId);
}

void AddressBookRoutes::withdrawBook(int64_t enterpriseId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enterprises[enterpriseId].withdrawn = true;
}

// Creates the entry if the id is unknown, so a fault can be set before the book. A later putBook
// for that id drops it.
void AddressBookRoutes::setFault(int64_t enterpriseId, const FakeResponse &fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enterprises[enterpriseId].fault = fault;
}

void AddressBookRoutes::clearFault(int64_t enterpriseId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enterprises[enterpriseId].fault.reset();
}

FakeResponse AddressBookRoutes::list(int64_t accountId)
{
    proto::Enterprises enterprises;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &[id, enterprise] : m_enterprises) {
        const auto &members = enterprise.members;
        if (std::find(members.begin(), members.end(), accountId) != members.end())
            *enterprises.add_enterprises() = enterprise.listing;
    }
    return protoAnswer(enterprises);
}

FakeResponse AddressBookRoutes::bookRoute(const FakeRequest &request, int64_t accountId)
{
    // Splits what follows the prefix. "fieldConfig/<id>" leaves "<id>" with config set; "<id>/7"
    // gives the id and version 7 with increment set; a plain "<id>" has no slash, so substr takes
    // it whole.
    std::string rest = after(request.path, kBookPrefix);
    const bool config = rest.compare(0, kConfigPrefix.size(), kConfigPrefix) == 0;
    if (config)
        rest = rest.substr(kConfigPrefix.size());
    const size_t slash = rest.find('/');
    int64_t enterpriseId = 0;
    int64_t version = 0;
    const bool increment = slash != std::string::npos;
    // The field configuration has no increments, so a second path part after its id is refused
    // like a version that is no number.
    if (!decipherPathId(m_context.accountIdKey, rest.substr(0, slash), &enterpriseId)
        || (increment && (config || !parseNumber(rest.substr(slash + 1), &version))))
        return FakeResponse::codedError(400, 400, "bad enterprise id");

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_enterprises.find(enterpriseId);
    // Tested before membership and withdrawal, so the fault reaches callers who are not members as
    // well.
    if (it != m_enterprises.end() && it->second.fault)
        return *it->second.fault;
    const bool member = it != m_enterprises.end()
        && std::find(it->second.members.begin(), it->second.members.end(), accountId) != it->second.members.end();
    // An unknown enterprise counts as one without the caller, so both get the same answer.
    if (!member || it->second.withdrawn)
        return FakeResponse::codedError(423, 423, "no address book");
    const Enterprise &enterprise = it->second;
    if (config) {
        proto::StaffFieldConfig fields;
        fields.set_enterprise_id(enterpriseId);
        *fields.mutable_visible_fields() = enterprise.book.visible_fields();
        return protoAnswer(fields);
    }
    if (!increment)
        return protoAnswer(enterprise.book);
    // Must come before the lookup in changes: a change stored from the book's own version would
    // otherwise be sent to a client that is already current.
    if (version == enterprise.book.version())
        return FakeResponse::codedError(421, 421, "address book is current");
    const auto change = enterprise.changes.find(version);
    if (change == enterprise.changes.end())
        return FakeResponse::codedError(425, 425, "no increment from this version");
    return protoAnswer(change->second);
}

// Returns the first matching record in book order, whether or not the account is among the members
// or the book is withdrawn.
std::string AddressBookRoutes::staffName(int64_t enterpriseId, int64_t accountId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_enterprises.find(enterpriseId);
    if (it == m_enterprises.end())
        return {};
    for (const proto::Staff &staff : it->second.book.staffs()) {
        if (staff.account_id() == accountId)
            return staff.real_name();
    }
    return {};
}

std::map<int64_t, std::string> AddressBookRoutes::enterprisesOfAll(const std::vector<int64_t> &accounts) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<int64_t, std::string> shared;
    for (const auto &[id, enterprise] : m_enterprises) {
        const std::vector<int64_t> &members = enterprise.members;
        // With no accounts given, all_of is true for every enterprise, so all of them are
        // returned.
        const bool all = std::all_of(accounts.cbegin(), accounts.cend(), [&members](int64_t account) {
            return std::find(members.cbegin(), members.cend(), account) != members.cend();
        });
        if (all)
            shared.emplace(id, enterprise.listing.name());
    }
    return shared;
}

} // namespace velmora::test

#pragma once
// One request as the fake service received it.

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct FakeRequest {
    std::string method;
    std::string path;   // percent-decoded, without the query
    std::string target; // as sent on the request line: still encoded, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool tls = true; // false when it came in on the plain-HTTP listener
    int remotePort = 0; // the client's end of the connection: the same for each request on it

    // The first value of a header, matched without regard to case; empty when absent.
    std::string header(const std::string &name) const;
    bool hasHeader(const std::string &name) const;
    // The token of an "Authorization: Bearer <token>" header; empty without one.
    std::string bearerToken() const;
    // The raw (still encoded) value of a query parameter of target; empty when absent.
    std::string queryValue(const std::string &name) const;
};

} // namespace velmora::test

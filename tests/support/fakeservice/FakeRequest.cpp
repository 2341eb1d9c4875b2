/*
 * Looks up headers and query parameters by scanning the request's stored text on each call. Both
 * header lookups share one case-blind comparison, and bearerToken builds on header. Absent and
 * empty values both come back as an empty string.
 */
#include "FakeRequest.h"

#include <algorithm>
#include <cctype>

namespace velmora::test {

namespace {

bool sameName(const std::string &a, const std::string &b)
{
    // The sizes must match first, because std::equal reads as many characters from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string FakeRequest::header(const std::string &name) const
{
    for (const auto &h : headers) {
        if (sameName(h.first, name))
            return h.second;
    }
    return {};
}

bool FakeRequest::hasHeader(const std::string &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return sameName(h.first, name); });
}

std::string FakeRequest::bearerToken() const
{
    const std::string value = header("Authorization");
    const std::string prefix = "Bearer ";
    return value.compare(0, prefix.size(), prefix) == 0 ? value.substr(prefix.size()) : std::string();
}

std::string FakeRequest::queryValue(const std::string &name) const
{
    const size_t query = target.find('?');
    if (query == std::string::npos)
        return {};
    // The = keeps code from matching codex=1. In /x?a=1&b=2, b matches at 7 and its value has 10 -
    // 7 - 2 = 1 character.
    const std::string key = name + "=";
    size_t pos = query + 1;
    while (pos < target.size()) {
        const size_t end = std::min(target.find('&', pos), target.size());
        if (target.compare(pos, key.size(), key) == 0)
            return target.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
    }
    return {};
}

} // namespace velmora::test

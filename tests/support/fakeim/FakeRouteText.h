#pragma once
// Reading paths and numbers, and writing JSON answers, the way every route file of the
// fake IM service does.

#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <string>

namespace velmora::test {

// The whole text as a decimal number; false for anything else, empty text included.
template <typename Int>
bool parseNumber(const std::string &text, Int *value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The text after prefix, or empty when path does not start with it.
inline std::string after(const std::string &path, const std::string &prefix)
{
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
}

inline std::string jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace velmora::test

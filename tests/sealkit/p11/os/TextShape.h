// Shape checks for the module's generated texts: time stamps, build identity and the head of a
// log record ("Tid:0x<hex> YYYY-MM-DD hh:mm:ss.mmm ").
#pragma once

#include <cctype>
#include <string>

namespace sealkit_test {

// `shape` uses '9' for a decimal digit, 'f' for a lower-case hexadecimal digit; any other
// character must appear as it is.
inline bool hasShape(const std::string &text, const std::string &shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool ok = shape[i] == '9'   ? std::isdigit(c) != 0
                        : shape[i] == 'f' ? std::isdigit(c) || (c >= 'a' && c <= 'f')
                                          : text[i] == shape[i];
        if (!ok)
            return false;
    }
    return true;
}

inline const char kStampShape[] = "9999-99-99 99:99:99.999";

// What follows the head of one log record, or "<bad head>" when the head is malformed.
inline std::string recordBody(const std::string &record)
{
    const std::string prefix = "Tid:0x";
    if (record.compare(0, prefix.size(), prefix) != 0)
        return "<bad head>";
    const size_t blank = record.find(' ', prefix.size());
    const std::string stampShape(kStampShape);
    if (blank == std::string::npos || blank == prefix.size()
        || !hasShape(record.substr(prefix.size(), blank - prefix.size()),
                     std::string(blank - prefix.size(), 'f'))
        || !hasShape(record.substr(blank + 1, stampShape.size()), stampShape)
        || record.size() <= blank + 1 + stampShape.size()
        || record[blank + 1 + stampShape.size()] != ' ')
        return "<bad head>";
    return record.substr(blank + 2 + stampShape.size());
}

} // namespace sealkit_test

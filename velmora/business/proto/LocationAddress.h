#pragma once
// The address text of a location message. The message record keeps it as one text, the
// first part, the separator "%@#%" and the second part; on the wire the parts travel
// apart, the first in LocationInfo.address_part1 and the second in address_part2.

#include <QString>

namespace velmora {

namespace proto {
class LocationInfo;
}

struct AddressParts {
    QString first;
    QString second;
};

class LocationAddress {
public:
    static QString separator();

    // Splits at the first separator. Everything after it, later separators included, is
    // the second part, so join() gives back the text of any address that holds the
    // separator. A text without it is all first part.
    static AddressParts split(const QString &address);
    // The first part, the separator and the second part, also when the second is empty.
    static QString join(const QString &first, const QString &second);

    // Sets both address fields of info from the record's text.
    static void write(const QString &address, proto::LocationInfo *info);
    // The record's text from the address fields of info.
    static QString read(const proto::LocationInfo &info);
};

} // namespace velmora

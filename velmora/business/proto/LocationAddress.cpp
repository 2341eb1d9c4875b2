/*
 * Converts a location's address between the single text of the record and the two fields of the
 * wire message, with split() serving write() and join() serving read().
 */
#include "business/proto/LocationAddress.h"

#include "business/proto/MessageSignal.pb.h"

namespace velmora {

QString LocationAddress::separator()
{
    return QStringLiteral("%@#%");
}

AddressParts LocationAddress::split(const QString &address)
{
    const QString sep = separator();
    const int at = address.indexOf(sep);
    if (at < 0)
        return {address, QString()};
    // For "a%@#%b%@#%c", at is 1 and the separator 4 characters long, so the parts are "a" and
    // "b%@#%c".
    return {address.left(at), address.mid(at + sep.size())};
}

QString LocationAddress::join(const QString &first, const QString &second)
{
    return first + separator() + second;
}

void LocationAddress::write(const QString &address, proto::LocationInfo *info)
{
    const AddressParts parts = split(address);
    info->set_address_part1(parts.first.toStdString());
    info->set_address_part2(parts.second.toStdString());
}

QString LocationAddress::read(const proto::LocationInfo &info)
{
    // A text written without a separator comes back with one at its end: "a" is read as "a%@#%".
    return join(QString::fromStdString(info.address_part1()), QString::fromStdString(info.address_part2()));
}

} // namespace velmora

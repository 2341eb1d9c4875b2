/*
 * Holds the backend rows with their visiting orders, and finds a row either directly by its enum
 * value or by comparing device names in enumeration order.
 */
#include "BackendTable.h"

#include <cstring>

namespace softtoken {

// Rows must stand in the order of the Row enum, because backendRow uses the value as an index:
// Row::Fennix is 2 and so the third row.
const std::array<BackendRow, kRowCount> kBackendRows = {{
    {Row::Linkaro, "linkaro", "LNKA", "HBK_LINKA1"},
    {Row::Keywell, "keywell", "SOFT", "HBK_VLTL1"},
    {Row::Fennix, "fennix", "FX", "01234"},
    {Row::Durmont, "durmont", "DRMT", "HBK_DURM01"},
    {Row::Calvane, "calvane", "CV", "HBKCV_JAVACARD"},
    {Row::Orsella, "orsella", "ORZL", "HBKCV_ORZL"},
}};

const std::array<Row, kRowCount> kEnumerationOrder = {Row::Linkaro, Row::Durmont, Row::Keywell,
                                                      Row::Fennix,   Row::Calvane, Row::Orsella};

const std::array<Row, 5> kLogConfigOrder = {Row::Calvane, Row::Orsella, Row::Linkaro, Row::Durmont,
                                            Row::Keywell};

const BackendRow &backendRow(Row row)
{
    return kBackendRows[static_cast<size_t>(row)];
}

bool routeDeviceName(const char *name, Row *row)
{
    // Names are unique, so the routing order is the enumeration order.
    for (Row candidate : kEnumerationOrder) {
        if (std::strcmp(name, backendRow(candidate).deviceName) == 0) {
            *row = candidate;
            // The output is written only on a match.
            return true;
        }
    }
    return false;
}

} // namespace softtoken

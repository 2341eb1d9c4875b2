// The fixed table of softtoken's six backend libraries: file name, the label that log lines
// use and the device name routed to each, plus the orders in which enumeration, routing and
// configuration visit the rows.
// Threads: any (constant data). Failure: none.
#pragma once

#include <array>
#include <cstddef>

namespace softtoken {

enum class Row { Linkaro, Keywell, Fennix, Durmont, Calvane, Orsella };
constexpr size_t kRowCount = 6;

struct BackendRow {
    Row row;
    const char *fileName;   // lib<fileName>.so
    const char *label;
    const char *deviceName;
};

// In load order (the table's own order).
extern const std::array<BackendRow, kRowCount> kBackendRows;

const BackendRow &backendRow(Row row);

// LNKA, DRMT, SOFT, FX, CV, ORZL.
extern const std::array<Row, kRowCount> kEnumerationOrder;
// The row whose device name equals `name` exactly, case included; false when none does.
bool routeDeviceName(const char *name, Row *row);
// The rows whose libraries take the log set-up, in call order: CV, ORZL, LNKA, DRMT, SOFT.
extern const std::array<Row, 5> kLogConfigOrder;

} // namespace softtoken

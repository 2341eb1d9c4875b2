#pragma once
// "table_version": the stored version of every table of one database, its own included.

#include "business/db/TableBase.h"

namespace velmora {

class VersionTable : public TableBase {
public:
    static constexpr int32_t kVersion = 0x10000;

    explicit VersionTable(DBBase &db);

    bool create() override;
    // Nothing to migrate: returns the stored version, which stops an older database.
    int32_t upgrade(int32_t from) override;

    using TableBase::version;
    bool setVersion(const QString &table, int32_t version);
    // The stored version of table, -1 when none is recorded.
    int32_t version(const QString &table);
};

} // namespace velmora

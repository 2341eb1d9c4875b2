#pragma once
// The work record of one enterprise and one piece of address-book work: what the server
// sent and what is to be stored. Created when the work starts, it travels between threads
// as a pointer in queued signals, and the slot that receives it deletes it.

#include "business/proto/address_book.pb.h"

#include <google/protobuf/arena.h>

#include <cstdint>
#include <memory>

namespace velmora {

struct EnterpriseInfo {
    // What is to be stored (dataType).
    enum DataType : int32_t {
        NotSet = -1,
        Nothing = 0,
        FullBook = 1,
        Increment = 2,
        FieldConfig = 3,
    };

    EnterpriseInfo() = default;
    virtual ~EnterpriseInfo() = default;
    // A record moves with its arena, whose book stays where it is; it is never copied.
    // Lists every member.
    EnterpriseInfo(EnterpriseInfo &&other) noexcept
        : enterpriseId(other.enterpriseId)
        , enterprise(std::move(other.enterprise))
        , arena(std::move(other.arena))
        , fullData(other.fullData)
        , change(std::move(other.change))
        , fieldConfig(std::move(other.fieldConfig))
        , currentVersion(other.currentVersion)
        , dataType(other.dataType)
        , signIn(other.signIn)
    {
    }
    EnterpriseInfo(const EnterpriseInfo &) = delete;
    EnterpriseInfo &operator=(const EnterpriseInfo &) = delete;

    static google::protobuf::ArenaOptions arenaBlocks()
    {
        google::protobuf::ArenaOptions blocks;
        blocks.max_block_size = 1024 * 1024;
        return blocks;
    }

    int64_t enterpriseId = -1;
    // The enterprise as the server lists it.
    proto::Enterprise enterprise;
    // The reply of a full-book fetch, in blocks of the record's own arena: a book of a
    // hundred thousand people is a million small fields, parsed and freed at a fraction of
    // their allocations. A record without a book holds one small block.
    std::unique_ptr<google::protobuf::Arena> arena = std::make_unique<google::protobuf::Arena>(arenaBlocks());
    proto::EnterpriseStruct &fullData = *google::protobuf::Arena::CreateMessage<proto::EnterpriseStruct>(arena.get());
    // The reply of an increment fetch.
    proto::EnterpriseChange change;
    // The reply of a field-configuration fetch.
    proto::StaffFieldConfig fieldConfig;
    // The stored address-book version when the work started; -1 for none.
    int64_t currentVersion = -1;
    int32_t dataType = NotSet;
    // The sign-in (SignInGeneration) the work was started under; its result is stored only
    // while that sign-in lasts.
    uint64_t signIn = 0;
};

} // namespace velmora

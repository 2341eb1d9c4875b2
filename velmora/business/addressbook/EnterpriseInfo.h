#pragma once
// The work record of one enterprise and one piece of address-book work: what the server
// sent and what is to be stored. Created when the work starts, it travels between threads
// as a pointer in queued signals, and the slot that receives it deletes it.

#include "business/proto/address_book.pb.h"

#include <cstdint>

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

    virtual ~EnterpriseInfo() = default;

    int64_t enterpriseId = -1;
    // The enterprise as the server lists it.
    proto::Enterprise enterprise;
    // The reply of a full-book fetch.
    proto::EnterpriseStruct fullData;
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

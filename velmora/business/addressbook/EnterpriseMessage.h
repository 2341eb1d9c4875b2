#pragma once
// The records of queued address-book work: one address-book push waiting in the update
// queue (EnterpriseMessage), the state of the queue's processing (EnterpriseStatus) and the
// outcome of one piece of work (EnterpriseRely). Plain values, copied between threads in
// queued signals.

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace velmora {

// Whether queued pushes are being worked off.
enum EnterpriseStatus : int {
    EnterpriseFinish = 0,
    EnterpriseUpdate = 1,
};

// The outcome of one enterprise's work.
enum EnterpriseRely : int {
    RelyNothing = -1, // nothing to do: a join whose enterprise the server does not list
    RelySuccess = 0,
    RelyFailure = 1,
};

// When the processing of a push started.
struct EnterMeasure {
    virtual ~EnterMeasure() = default;
    int64_t startTime = 0; // ms since the epoch; 0 until processing starts
};

// One address-book push.
struct EnterpriseMessage {
    int64_t enterpriseId = 0;
    QString action;
    int64_t version = 0; // the new version of an "address_book_update"; 0 otherwise
    EnterMeasure measure;
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::EnterpriseStatus)
Q_DECLARE_METATYPE(velmora::EnterpriseRely)
Q_DECLARE_METATYPE(velmora::EnterpriseMessage)

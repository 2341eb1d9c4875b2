#pragma once
// Account and support calls: the profile and state of one account (IM server), the
// signed-in user's personal profile (account server), and the notice that an uploaded
// log archive is ready (IM server). Callable from any thread; callbacks run in the thread
// "HTTP Control Thread", except the immediate refusals named below, which run on the
// calling thread before the function returns. A protobuf reply whose body does not parse
// is a failed call.

#include "business/proto/PBAccount.pb.h"
#include "network/HttpApiResult.h"
#include "secure/CipherSettings.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace velmora {

// The signed-in user's personal profile. Personal data: never written to the log.
struct SensitiveProfile {
    QString nickname;
    QString firstName;
    QString lastName;
    QString headimgurl;
    QString mobile;
    QString sex;
    QString userId;
};

using AccountStatusCallback = std::function<void(bool, const proto::PBAccount &)>;
using SensitiveProfileCallback = std::function<void(HttpApiResult, SensitiveProfile)>;
using UploadLogCallback = std::function<void(bool)>;

// GET of the account's status with the enciphered id in the path. Without a usable
// account-id key nothing is sent and the callback gets (false, default) at once.
void fetchAccountStatus(qint64 accountId, AccountStatusCallback callback,
                        const CipherSettings &settings = CipherSettings::installed());

// GET of the signed-in user's profile; the caller reads success from the result.
void fetchSensitiveProfile(SensitiveProfileCallback callback);

// POST {"fileId": "<decimal id>"}. A file id of 0 is refused at once with false.
void uploadLog(quint64 fileId, UploadLogCallback callback);

} // namespace velmora

Q_DECLARE_METATYPE(velmora::SensitiveProfile)

#pragma once
// The User-Agent text of every request: "VMPC/<version> <os> <build> <client> <os>".

#include <QString>

namespace velmora {

// clientId is the device fingerprint of the login code; empty gives "unknown".
QString buildUserAgent(const QString &clientId);

} // namespace velmora

#pragma once
// The account-id cipher: a numeric id travels in a few URL paths as
// Base64url(Base64url(3DES-ECB(decimal id))) under the installation's 24-byte key.

#include "secure/CipherSettings.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace velmora {

// The first 24 bytes of the configured key; empty (with the warning "Invalid key", which
// never shows the key) when fewer are configured.
QByteArray accountIdCipherKey(const CipherSettings &settings = CipherSettings::installed());

// Three-key triple DES in ECB mode with PKCS #7 padding; empty when the key is not
// 24 bytes or the cipher fails.
QByteArray tripleDesEncrypt(const QByteArray &key, const QByteArray &plain);

// The path text of an id; empty when no key is available, so callers fail the request.
QString encodeAccountId(qint64 id, const CipherSettings &settings = CipherSettings::installed());

} // namespace velmora

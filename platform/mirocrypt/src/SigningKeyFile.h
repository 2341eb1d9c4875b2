#pragma once
// The user's SM2 signing key, kept as PKCS#8 PEM in the working directory under a name
// derived from the application and user ids, readable by the owner only.

#include "Sm2Key.h"

#include <string>

namespace mirocrypt {

std::string signingKeyPath(const std::string &workDir, const std::string &appId, const std::string &userId);
// Loads the key at path, or makes and stores a new one when no file exists. MC_* code.
int loadOrCreateSigningKey(const std::string &path, Sm2Key &key);

} // namespace mirocrypt

// What closing or deleting a container or an application takes with it: the session keys made
// through a container handle, the container handles of an application handle, and the token
// objects of a container (its two key pairs, its certificates, its own object) or of an
// application (its containers, its files, its own object).
// Threads: callers hold the API lock. Failure: each stops at the first failing object with an
// SKF status; what was handled until then stays released or destroyed, the rest stays as it
// was. The record passed in is removed and freed by the caller.
#pragma once

#include "SkfRecords.h"

namespace keywell {

// Destroys both halves of the container's signing (sign) or encryption key pair on the
// session: SAR_OK or SAR_FAIL.
ULONG destroyKeyPair(const char *name, ULONG session, const SKFHandle_c &container, bool sign);
// Destroys a session key's object and then closes its session (a digest holds nothing):
// SAR_OK, the translated status of a failed destruction, or SAR_FAIL when the session does
// not close. The record stays registered either way; the caller frees it.
ULONG endSessionKey(const char *name, const SKFHandle_sym &key);
// Destroys the key objects of the session keys made through the handle, closes their sessions
// and frees their records.
ULONG releaseContainerResource(SKFHandle_oc *containerHandle);
// releaseContainerResource for every container handle opened through the application handle,
// then frees those handles.
ULONG releaseAppResource(SKFHandle_oa *applicationHandle);
// Frees the container's handles and destroys its key pairs, certificates and object.
ULONG deleteContainerResource(SKFHandle_c *container);
// deleteContainerResource for each container (freeing its record), then destroys the files'
// objects (freeing their records) and the application's own object.
ULONG deleteAppResource(SKFHandle_a *application);

} // namespace keywell

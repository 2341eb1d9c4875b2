// The PKCS#11 interface of sealkit is the standard one: this header brings in Debian's copy of
// the standard header (p11-kit), in its compatibility form (CK_* names, CK_ATTRIBUTE with pValue
// and ulValueLen). Vendor key types, mechanisms and records are in sealkit_vendor.h.
#pragma once

#include <p11-kit/pkcs11.h>

/*
 * Each mapping singles out one value: cipher version 6 gives 14 and any other gives 0, while a
 * content type such as 5 passes unchanged.
 */
#include "business/proto/WireCodes.h"

namespace velmora {

namespace {
constexpr quint32 kLocalOnlyContentType = 102;
constexpr quint32 kWireContentTypeFor102 = 13;
} // namespace

quint32 WireCodes::cipherCode(quint32 cipherTextVersion)
{
    return cipherTextVersion == kLibraryCipherVersion ? kLibraryCipherCode : 0;
}

quint32 WireCodes::contentTypeOnWire(quint32 normalContentType)
{
    return normalContentType == kLocalOnlyContentType ? kWireContentTypeFor102 : normalContentType;
}

} // namespace velmora

#pragma once
// Messages that may carry personal data or key material are logged only through this
// category ("velmora.sensitive"), which the log handler switches off at every level.
// Use it as qCDebug(velmora::sensitiveCategory) << ...

class QLoggingCategory;

namespace velmora {

const QLoggingCategory &sensitiveCategory();

} // namespace velmora

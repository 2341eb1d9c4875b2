#pragma once
// The UTF-8 of a QString written into a buffer whose memory is reused from one call to the
// next, so that binding a text costs no allocation. The bytes are those of
// QString::toUtf8(); text with a surrogate goes through Qt, which pairs them (and stands in
// for broken ones) its own way. A pure function of no thread; it cannot fail.

#include <QByteArray>
#include <QString>

namespace platform {

void encodeUtf8(const QString &text, QByteArray &out);

} // namespace platform

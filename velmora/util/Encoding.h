#pragma once
// Byte encodings shared across subsystems: the 32-bit big-endian length of packet headers
// and the URL-safe Base64 used to make file names from text.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace velmora {

// 4 bytes, most significant first.
QByteArray toBigEndian32(quint32 value);

// The text's UTF-8 bytes in URL-safe Base64 ("-" and "_"), padding kept.
QString toBase64Utf8(const QString &text);

} // namespace velmora

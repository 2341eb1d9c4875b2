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

// A file name for the text: toBase64Utf8(text) while that fits the file-name limit of
// kMaxFileNameLength characters, else "~" and the URL-safe Base64 of the text's SHA-256
// digest (45 characters; "~" is outside the Base64 alphabet, so the two forms never meet).
QString fileNameFromText(const QString &text);

constexpr int kMaxFileNameLength = 255;

} // namespace velmora

/*
 * Encodes UTF-16 text as UTF-8 into a buffer the caller can reuse, leaving text with surrogates to
 * Qt's converter.
 */
#include "sqlcipher/Utf8Encoding.h"

#include <QChar>

namespace platform {

void encodeUtf8(const QString &text, QByteArray &out)
{
    const int length = text.size();
    const ushort *in = text.utf16();
    // Room for the worst case, three bytes a unit, so the loop needs no bounds checks.
    out.resize(length * 3);
    auto *const begin = reinterpret_cast<uchar *>(out.data());
    uchar *dst = begin;
    for (int i = 0; i < length; ++i) {
        const ushort c = in[i];
        if (c < 0x80) {
            *dst++ = uchar(c);
        } else if (c < 0x800) {
            *dst++ = uchar(0xC0 | (c >> 6));
            *dst++ = uchar(0x80 | (c & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            // Starts over with the whole text, dropping the bytes written so far.
            out = text.toUtf8();
            return;
        } else {
            *dst++ = uchar(0xE0 | (c >> 12));
            *dst++ = uchar(0x80 | ((c >> 6) & 0x3F));
            *dst++ = uchar(0x80 | (c & 0x3F));
        }
    }
    out.resize(int(dst - begin));
}

} // namespace platform

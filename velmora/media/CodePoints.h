#pragma once
// Walking text by Unicode code point without losing anything: a surrogate pair is one
// code point, and an unpaired surrogate is passed on as the single unit it is, so text
// that is copied code point by code point comes out exactly as it went in.

#include <QString>

namespace velmora {

// The code point starting at UTF-16 position pos; *units gets its length (1 or 2).
inline char32_t codePointAt(const QString &text, int pos, int *units)
{
    const QChar first = text.at(pos);
    if (first.isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(first, text.at(pos + 1));
    }
    *units = 1;
    return first.unicode();
}

} // namespace velmora

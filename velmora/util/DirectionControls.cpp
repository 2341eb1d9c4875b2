/*
 * Tests single characters for direction controls and strips them from a text, copying only when a
 * first scan finds one.
 */
#include "DirectionControls.h"

#include <algorithm>

namespace velmora {

bool isDirectionControl(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
           || u == 0x061C;
}

QString withoutDirectionControls(const QString &text)
{
    // Most names hold none: those come back shared, uncopied.
    if (std::none_of(text.cbegin(), text.cend(), isDirectionControl))
        return text;
    QString kept;
    // The result is never longer than the text, so one reservation covers every append.
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!isDirectionControl(c))
            kept.append(c);
    }
    return kept;
}

} // namespace velmora

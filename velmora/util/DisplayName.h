#pragma once
// What a screen is given of a name it did not make (a group name, a nick, a remark, a
// member's name, as the server or another member sent it): one line, cut after a bound
// of whole characters with "…" added, so no length makes a Text lay out more than a line's
// worth. The stores keep names as received; only what is shown is cut, and every place
// that shows a name cuts it here.
//
// Pure functions, any thread; nothing fails.

#include <QString>

namespace velmora {

class DisplayName {
public:
    // A name is shown up to its 128th character as a person reads one (grapheme cluster)
    // and its 512th UTF-16 unit: four times the 32 characters this client lets anyone type
    // into a name, room for a server's longer names and for markup a name may hold as text,
    // and more than the widest place that shows a name (the conversation's title) holds
    // before it elides, while a notice naming two stays a few lines; the units bound a
    // character stacked with marks.
    static constexpr int kMaxCharacters = 128;
    static constexpr int kMaxUnits = 512;
    // The mark a cut text ends with.
    static const QChar kEllipsis;

    // The name on one line (line and paragraph breaks become spaces), cut to the bounds
    // above, with kEllipsis when it was cut.
    static QString cut(const QString &name);

    // The text cut after at most maxCharacters grapheme clusters and maxUnits UTF-16
    // units, never inside a cluster unless the first cluster alone passes maxUnits (then
    // inside it, never inside a surrogate pair), with kEllipsis when it was cut. Only the
    // first maxUnits + 1 units are read, so a cut costs the same for any length.
    static QString cutText(const QString &text, int maxCharacters, int maxUnits);
    // Where the text's first maxCharacters grapheme clusters end, or fewer when they would
    // pass maxUnits UTF-16 units: the whole text when it is shorter, 0 when its first
    // cluster alone passes maxUnits. Only the first maxUnits + 1 units are read.
    static int wholeCharactersEnd(const QString &text, int maxCharacters, int maxUnits);
};

} // namespace velmora

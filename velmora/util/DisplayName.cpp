#include "util/DisplayName.h"

#include "util/GraphemeBoundary.h"

#include <QTextBoundaryFinder>

namespace velmora {

const QChar DisplayName::kEllipsis(0x2026);

namespace {

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case '\n': case '\r': case '\v': case '\f': case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// The end of the cut when it would fall inside the first cluster: maxUnits, moved back off
// a high surrogate whose low half would be left behind.
int unitCut(const QString &text, int maxUnits)
{
    if (maxUnits > 0 && text.at(maxUnits - 1).isHighSurrogate())
        return maxUnits - 1;
    return maxUnits;
}

} // namespace

int DisplayName::wholeCharactersEnd(const QString &text, int maxCharacters, int maxUnits)
{
    // No more units than characters allowed: every cluster holds at least one unit.
    if (text.size() <= maxUnits && text.size() <= maxCharacters)
        return text.size();
    // The boundaries before the prefix's last unit are those of the whole text: a break
    // depends on the characters on both sides of it, and both lie inside.
    const QString head = text.left(maxUnits + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    int end = 0;
    int characters = 0;
    for (int at = 0; at < head.size() && characters < maxCharacters;) {
        at += head.at(at).isHighSurrogate() && at + 1 < head.size() && head.at(at + 1).isLowSurrogate() ? 2 : 1;
        if (at < head.size() && !graphemeBeginsAt(finder, head, at))
            continue;
        // A cluster ends at `at`; the head's own end is one only where the text ends.
        if (at > maxUnits)
            break;
        end = at;
        ++characters;
    }
    return end;
}

QString DisplayName::cutText(const QString &text, int maxCharacters, int maxUnits)
{
    int end = wholeCharactersEnd(text, maxCharacters, maxUnits);
    if (end == text.size())
        return text;
    if (end == 0)
        end = unitCut(text, maxUnits);
    return text.left(end) + kEllipsis;
}

QString DisplayName::cut(const QString &name)
{
    QString line = cutText(name, kMaxCharacters, kMaxUnits);
    for (QChar &c : line) {
        if (isLineBreak(c))
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace velmora

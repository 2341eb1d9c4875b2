/*
 * Finds cluster starts with Qt's finder, except between two adjacent regional indicators, where it
 * counts the run itself.
 */
#include "util/GraphemeBoundary.h"

#include <QTextBoundaryFinder>

namespace velmora {

namespace {

bool regionalIndicatorAt(const QString &text, int at)
{
    if (at < 0 || at + 1 >= text.size() || !text.at(at).isHighSurrogate() || !text.at(at + 1).isLowSurrogate())
        return false;
    const uint codePoint = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    return codePoint >= 0x1F1E6 && codePoint <= 0x1F1FF;
}

} // namespace

bool graphemeBeginsAt(QTextBoundaryFinder &finder, const QString &text, int at)
{
    if (regionalIndicatorAt(text, at) && regionalIndicatorAt(text, at - 2)) {
        int before = 0;
        // Each indicator takes two code units. At the third of a run, before is 2, so a new flag
        // begins; at the second it is 1.
        for (int p = at - 2; regionalIndicatorAt(text, p); p -= 2)
            ++before;
        return before % 2 == 0;
    }
    finder.setPosition(at);
    return finder.isAtBoundary();
}

} // namespace velmora

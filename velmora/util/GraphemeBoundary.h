#pragma once
// Where a character as a person sees it (a grapheme cluster) begins: Qt's boundary finder,
// with the rule for flags applied here (two regional indicators make one, counted from the
// start of their run), since Qt 5.15 pairs them wrongly after any other character outside
// the Basic Multilingual Plane. Every cut that must not split a character asks here.
//
// Pure functions, any thread; nothing fails.

#include <QString>

class QTextBoundaryFinder;

namespace velmora {

// Whether a cluster of text begins at the code unit at (0 < at < text.size()); finder is a
// grapheme finder over the same text, moved by the call.
bool graphemeBeginsAt(QTextBoundaryFinder &finder, const QString &text, int at);

} // namespace velmora

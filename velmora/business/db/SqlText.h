#pragma once
// Pieces of statement text that carry outside values safely: LIKE patterns whose
// wildcard characters match themselves, and lists of bound placeholders that stay within
// the number of values SQLite takes in one statement.

#include <QString>

namespace velmora {

// SQLite refuses a statement that binds more values than this.
constexpr int kMaxBoundValues = 999;

// The clause that goes right after "LIKE :pattern" whenever the pattern was made by
// likeEscaped.
constexpr char kLikeEscape[] = " ESCAPE '\\'";

// text as LIKE pattern text in which "%", "_" and the escape character "\" match only
// themselves; the caller adds its own wildcards around it and kLikeEscape after it.
QString likeEscaped(const QString &text);

// count bound placeholders, "?,?,?" for three; empty text for none.
QString placeholderList(int count);

} // namespace velmora

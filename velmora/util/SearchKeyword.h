#pragma once
// Cleaning of search keywords for the staff and group searches.

#include <QString>

namespace velmora {

// The keyword without double quotes, pairs of backslashes and ASCII or common full-width
// Chinese punctuation. Hyphen, underscore, space, a single backslash and letters of any
// script stay.
QString stripSpecialCharacters(const QString &keyword);

} // namespace velmora

#pragma once
// Cleaning, classifying and highlighting of search keywords for the staff and group
// searches. Pure functions, any thread.

#include <QString>

namespace velmora {

// The keyword without double quotes, pairs of backslashes and ASCII or common full-width
// Chinese punctuation. Hyphen, underscore, space, a single backslash and letters of any
// script stay.
QString stripSpecialCharacters(const QString &keyword);

// Whether the keyword is an optional "+" followed by one or more digits 0 to 9. Empty text
// and a lone "+" are not numbers.
bool isNumberKeyword(const QString &keyword);
// Whether some character is a CJK ideograph (U+4E00 to U+9FA5).
bool containsChinese(const QString &keyword);

// The text HTML-escaped, with every literal, case-sensitive occurrence of keyword wrapped
// in the highlight colour. Matches are found in the raw text and each piece is escaped
// apart, so the keyword never acts as a pattern and names never act as markup.
QString highlightKeyword(const QString &text, const QString &keyword);
// The "mobile_number" of a staff member's contact JSON, highlighted as above, when it
// contains keyword; empty text otherwise.
QString highlightedMobile(const QString &contactJson, const QString &keyword);

} // namespace velmora

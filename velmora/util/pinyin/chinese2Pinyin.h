#pragma once
// Pinyin forms of a text for search and sorting: its initials (one letter per character)
// and its full pinyin (one toneless syllable per character). A character with several
// readings yields every combination within the bounds below, separated by "|". Stateless,
// so callable from any thread at once.

#include <QObject>
#include <QString>
#include <QStringList>

namespace velmora {

class chinese2Pinyin : public QObject {
    Q_OBJECT
public:
    // Bound on the combinations one conversion writes: their number is the product of
    // the characters' reading counts, so a long name of polyphones would otherwise give
    // outputs of unbounded size. At the bound the outputs hold the first combinations in
    // enumeration order, the all-first-readings form always among them.
    static constexpr int maxCombinations = 256;
    // Bound on the UTF-16 units of text one conversion reads: the outputs are made from
    // this prefix alone (shortened by one rather than split a surrogate pair). Each
    // combination repeats the whole text, so without it a name of a megabyte would give
    // outputs of maxCombinations megabytes, past what one string can hold. Names of up
    // to this length, far beyond any a person is given, convert as before.
    static constexpr int maxCharacters = 512;

    static chinese2Pinyin *instance();

    // Writes the initials and the full pinyin of text's first maxCharacters units,
    // combinations in odometer order (first character changing fastest). Characters
    // without a reading are copied unchanged. Returns false, with both outputs empty, for
    // an empty text.
    bool convert(const QString &text, QString &initials, QString &pinyin) const;

    // Readings of one character in table order; a character without a reading yields
    // itself. Returns -1, leaving the lists untouched, when character is longer than one.
    int pinyinReadings(const QString &character, QStringList &initials, QStringList &syllables) const;

private:
    chinese2Pinyin() = default;
};

} // namespace velmora

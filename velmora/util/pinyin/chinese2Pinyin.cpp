#include "util/pinyin/chinese2Pinyin.h"

#include "util/pinyin/PinyinIndex.h"
#include "util/pinyin/PinyinTable.h"

#include <QVarLengthArray>

#include <algorithm>

namespace velmora {

namespace {

// One character of the text: its table rows, or itself when it has none.
struct Position {
    PinyinIndex::Rows rows;
    QChar self;

    int count() const { return rows.count > 0 ? rows.count : 1; }
};

using Positions = QVarLengthArray<Position, 32>;
using Odometer = QVarLengthArray<int, 32>;

void appendCombination(const Positions &positions, const Odometer &at, QString &initials, QString &pinyin)
{
    for (int i = 0; i < positions.size(); ++i) {
        const Position &p = positions[i];
        if (p.rows.count == 0) {
            initials += p.self;
            pinyin += p.self;
            continue;
        }
        const PinyinEntry &entry = pinyinTable[p.rows.first[at[i]]];
        initials += entry.initial;
        pinyin += entry.syllable;
    }
}

// Steps to the next combination, the first position fastest. False once every position
// stood at its last reading, i.e. all combinations were written.
bool advance(const Positions &positions, Odometer &at)
{
    for (int i = 0; i < positions.size(); ++i) {
        if (at[i] < positions[i].count() - 1) {
            ++at[i];
            return true;
        }
        at[i] = 0;
    }
    return false;
}

// How many units of text a conversion reads: all of it up to the bound, never half a
// surrogate pair.
int readLength(const QString &text)
{
    if (text.size() <= chinese2Pinyin::maxCharacters)
        return text.size();
    const int length = chinese2Pinyin::maxCharacters;
    return text.at(length - 1).isHighSurrogate() ? length - 1 : length;
}

} // namespace

chinese2Pinyin *chinese2Pinyin::instance()
{
    static chinese2Pinyin converter;
    return &converter;
}

bool chinese2Pinyin::convert(const QString &text, QString &initials, QString &pinyin) const
{
    initials.clear();
    pinyin.clear();
    if (text.isEmpty())
        return false;

    const PinyinIndex &index = PinyinIndex::instance();
    const int length = readLength(text);
    Positions positions;
    positions.reserve(length);
    for (int i = 0; i < length; ++i)
        positions.append({index.rowsOf(text.at(i)), text.at(i)});

    Odometer at(positions.size());
    std::fill(at.begin(), at.end(), 0);
    appendCombination(positions, at, initials, pinyin);
    for (int written = 1; written < maxCombinations && advance(positions, at); ++written) {
        initials += QLatin1Char('|');
        pinyin += QLatin1Char('|');
        appendCombination(positions, at, initials, pinyin);
    }
    return true;
}

int chinese2Pinyin::pinyinReadings(const QString &character, QStringList &initials, QStringList &syllables) const
{
    if (character.size() > 1)
        return -1;
    initials.clear();
    syllables.clear();

    if (!character.isEmpty()) {
        const PinyinIndex::Rows rows = PinyinIndex::instance().rowsOf(character.at(0));
        for (int i = 0; i < rows.count; ++i) {
            initials.append(pinyinTable[rows.first[i]].initial);
            syllables.append(pinyinTable[rows.first[i]].syllable);
        }
    }
    if (initials.isEmpty()) {
        initials.append(character);
        syllables.append(character);
    }
    return 0;
}

} // namespace velmora

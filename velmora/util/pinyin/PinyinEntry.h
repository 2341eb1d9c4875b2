#pragma once
// One row of the pinyin reading table: a toneless syllable and the characters read so.

#include <QString>

namespace velmora {

struct PinyinEntry {
    QString initial;    // first letter of the syllable
    QString syllable;   // toneless, lower-case ASCII, ü written v
    QString characters; // every character with this reading, each once, no separators
};

} // namespace velmora

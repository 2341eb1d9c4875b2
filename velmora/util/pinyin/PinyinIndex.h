#pragma once
// For each character of U+4E00..U+9FA5, the reading-table rows that list it, in table
// order: the same answer as searching all rows for the character, without the search.
// Built once from pinyinTable on first use, read-only afterwards.

#include <QChar>
#include <QtGlobal>

#include <vector>

namespace velmora {

class PinyinIndex {
public:
    static constexpr ushort firstCode = 0x4E00;
    static constexpr ushort lastCode = 0x9FA5;

    struct Rows {
        const quint16 *first; // indices into pinyinTable, ascending
        int count;            // 0: no row lists the character, or it lies outside the range
    };

    static const PinyinIndex &instance();

    Rows rowsOf(QChar c) const;

private:
    PinyinIndex();

    std::vector<quint32> m_offsets; // m_rows[m_offsets[i] .. m_offsets[i + 1]) for firstCode + i
    std::vector<quint16> m_rows;
};

} // namespace velmora

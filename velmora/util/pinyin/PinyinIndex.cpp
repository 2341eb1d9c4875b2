/*
 * Answers which rows of the pinyin table list a given character. The constructor inverts the table
 * once, and the result is packed into two flat arrays: m_rows holds the row numbers of all
 * characters in code order, m_offsets where each character's run begins. Lookups then only read,
 * so threads can share the instance.
 */
#include "util/pinyin/PinyinIndex.h"

#include "util/pinyin/PinyinTable.h"

namespace velmora {

namespace {

constexpr int rangeSize = PinyinIndex::lastCode - PinyinIndex::firstCode + 1;

bool inRange(ushort code)
{
    return code >= PinyinIndex::firstCode && code <= PinyinIndex::lastCode;
}

} // namespace

const PinyinIndex &PinyinIndex::instance()
{
    static const PinyinIndex index;
    return index;
}

PinyinIndex::PinyinIndex()
{
    // Walking the rows in table order keeps every character's rows in table order.
    std::vector<std::vector<quint16>> rowsByChar(rangeSize);
    for (int row = 0; row < pinyinTableSize; ++row) {
        for (const QChar c : pinyinTable[row].characters) {
            if (!inRange(c.unicode()))
                continue;
            std::vector<quint16> &rows = rowsByChar[c.unicode() - firstCode];
            // Row numbers only rise, so comparing with the last one is enough to keep a row from
            // being listed twice for a character.
            if (rows.empty() || rows.back() != row)
                rows.push_back(static_cast<quint16>(row));
        }
    }

    m_offsets.reserve(rangeSize + 1);
    // One more offset than characters, so each run ends where the next begins: runs of 2, 0 and 1
    // rows give offsets 0, 2, 2, 3.
    m_offsets.push_back(0);
    for (const std::vector<quint16> &rows : rowsByChar) {
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        m_offsets.push_back(static_cast<quint32>(m_rows.size()));
    }
}

PinyinIndex::Rows PinyinIndex::rowsOf(QChar c) const
{
    if (!inRange(c.unicode()))
        return {nullptr, 0};
    const int i = c.unicode() - firstCode;
    // Points into m_rows without copying, so the result is valid as long as the index. A character
    // without readings gets a count of 0.
    return {m_rows.data() + m_offsets[i], static_cast<int>(m_offsets[i + 1] - m_offsets[i])};
}

} // namespace velmora

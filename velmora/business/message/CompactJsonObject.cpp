#include "business/message/CompactJsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora {

void CompactJsonObject::put(const char *key, const QString &value)
{
    open(key);
    appendText(value);
    close();
}

void CompactJsonObject::put(const char *key, const QJsonObject &object)
{
    putRaw(key, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void CompactJsonObject::put(const char *key, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        put(key, value.toString());
        return;
    case QJsonValue::Object:
        put(key, value.toObject());
        return;
    default: {
        // QJsonDocument writes a lone value only inside an array: its text without the brackets.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        putRaw(key, array.mid(1, array.size() - 2));
    }
    }
}

void CompactJsonObject::putRaw(const char *key, const QByteArray &json)
{
    open(key);
    m_values += json;
    close();
}

namespace {

// The output order of an object's members, by the sequence of its key pointers: the
// records and rows of one kind put the same keys in the same order every time, so the
// order is found by sorting once per sequence and thread. Keys at equal pointers are equal
// texts, so a sequence met again has the same order.
class MemberOrders {
public:
    using Keys = QVarLengthArray<const char *, 48>;
    using Order = QVarLengthArray<int, 48>;

    const Order &of(const Keys &keys)
    {
        const size_t hash = hashOf(keys);
        for (const Known &known : m_known) {
            if (known.hash == hash && known.keys == keys)
                return known.order;
        }
        // Of the many kinds of object, only few are seen at a time.
        if (m_known.size() >= kKept)
            m_known.clear();
        m_known.push_back({hash, keys, sorted(keys)});
        return m_known.back().order;
    }

private:
    static constexpr size_t kKept = 64;
    struct Known {
        size_t hash;
        Keys keys;
        Order order;
    };

    static size_t hashOf(const Keys &keys)
    {
        size_t hash = 1469598103934665603ULL;
        for (const char *key : keys)
            hash = (hash ^ reinterpret_cast<uintptr_t>(key)) * 1099511628211ULL;
        return hash;
    }
    // The indexes of the members written, in key order; of the members put under one key,
    // the last.
    static Order sorted(const Keys &keys)
    {
        Order order;
        for (int i = 0; i < keys.size(); ++i)
            order.append(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return std::strcmp(keys[a], keys[b]) < 0; });
        Order kept;
        for (int i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && std::strcmp(keys[order[i]], keys[order[i + 1]]) == 0)
                continue;
            kept.append(order[i]);
        }
        return kept;
    }

    std::vector<Known> m_known;
};

} // namespace

QByteArray CompactJsonObject::text() const
{
    thread_local MemberOrders orders;
    MemberOrders::Keys keys;
    for (const Entry &entry : m_entries)
        keys.append(entry.key);
    const MemberOrders::Order &order = orders.of(keys);
    QByteArray out;
    out.reserve(m_values.size() + m_entries.size() * 24 + 2);
    out += '{';
    for (const int index : order) {
        const Entry &entry = m_entries[index];
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += entry.key;
        out += "\":";
        out.append(m_values.constData() + entry.begin, entry.end - entry.begin);
    }
    out += '}';
    return out;
}

void CompactJsonObject::appendEscape(char letter)
{
    m_values += '\\';
    m_values += letter;
}

void CompactJsonObject::appendCodeUnit(ushort unit)
{
    static const char kHex[] = "0123456789abcdef";
    m_values += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        m_values += kHex[(unit >> shift) & 0xf];
}

void CompactJsonObject::appendText(const QString &value)
{
    m_values += '"';
    const QChar *at = value.constData();
    const QChar *const end = at + value.size();
    while (at != end) {
        const ushort unit = (at++)->unicode();
        if (unit >= 0x80) {
            appendWide(unit, at, end);
            continue;
        }
        switch (unit) {
        case '"': appendEscape('"'); continue;
        case '\\': appendEscape('\\'); continue;
        case '\b': appendEscape('b'); continue;
        case '\f': appendEscape('f'); continue;
        case '\n': appendEscape('n'); continue;
        case '\r': appendEscape('r'); continue;
        case '\t': appendEscape('t'); continue;
        default:
            if (unit < 0x20)
                appendCodeUnit(unit);
            else
                m_values += char(unit);
        }
    }
    m_values += '"';
}

// A character beyond ASCII in UTF-8; a surrogate without its pair as an escape.
void CompactJsonObject::appendWide(ushort unit, const QChar *&at, const QChar *end)
{
    uint code = unit;
    if (QChar::isSurrogate(unit)) {
        if (!QChar::isHighSurrogate(unit) || at == end || !at->isLowSurrogate()) {
            appendCodeUnit(unit);
            return;
        }
        code = QChar::surrogateToUcs4(unit, (at++)->unicode());
    }
    if (code < 0x800) {
        m_values += char(0xc0 | (code >> 6));
    } else if (code < 0x10000) {
        m_values += char(0xe0 | (code >> 12));
        m_values += char(0x80 | ((code >> 6) & 0x3f));
    } else {
        m_values += char(0xf0 | (code >> 18));
        m_values += char(0x80 | ((code >> 12) & 0x3f));
        m_values += char(0x80 | ((code >> 6) & 0x3f));
    }
    m_values += char(0x80 | (code & 0x3f));
}

} // namespace velmora

#include "util/CompactJsonObject.h"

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

void CompactJsonObject::putDecimalText(const char *key, qint64 value)
{
    open(key);
    appendDecimal(value, true);
    close();
}

void CompactJsonObject::putInteger(const char *key, qint64 value)
{
    open(key);
    appendDecimal(value, false);
    close();
}

void CompactJsonObject::appendDecimal(qint64 value, bool quoted)
{
    // Digits from the end of a buffer: no text is allocated for them.
    char digits[24];
    char *const end = digits + sizeof(digits);
    char *at = end;
    if (quoted)
        *--at = '"';
    // The magnitude unsigned, which holds that of the most negative value too and divides
    // by ten faster than a signed value does.
    quint64 rest = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *--at = '-';
    if (quoted)
        *--at = '"';
    m_values.append(at, int(end - at));
}

void CompactJsonObject::putLatin1Text(const char *key, const QByteArray &text)
{
    // Printable ASCII without quote or backslash is written as it is; anything else is escaped.
    const bool plain = std::all_of(text.cbegin(), text.cend(),
                                   [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        put(key, QString::fromLatin1(text));
        return;
    }
    open(key);
    m_values += '"';
    m_values += text;
    m_values += '"';
    close();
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
    // A member written: its index among those put, and the length of its key.
    struct Member {
        int index;
        int keyLength;
    };
    using Order = QVarLengthArray<Member, 48>;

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
    // The members written, in key order; of the members put under one key, the last.
    static Order sorted(const Keys &keys)
    {
        QVarLengthArray<int, 48> order;
        for (int i = 0; i < keys.size(); ++i)
            order.append(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return std::strcmp(keys[a], keys[b]) < 0; });
        Order kept;
        for (int i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && std::strcmp(keys[order[i]], keys[order[i + 1]]) == 0)
                continue;
            kept.append({order[i], int(std::strlen(keys[order[i]]))});
        }
        return kept;
    }

    std::vector<Known> m_known;
};

} // namespace

namespace {

// One character written as a byte, or widened (the texts written as QString are ASCII).
void putUnit(char *&at, char c)
{
    *at++ = c;
}

void putUnit(QChar *&at, char c)
{
    *at++ = QLatin1Char(c);
}

void putUnits(char *&at, const char *from, int count)
{
    std::memcpy(at, from, size_t(count));
    at += count;
}

void putUnits(QChar *&at, const char *from, int count)
{
    for (int i = 0; i < count; ++i)
        *at++ = QLatin1Char(from[i]);
}

// Whether the bytes are all ASCII, eight at a time.
bool isAscii(const QByteArray &bytes)
{
    const char *at = bytes.constData();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    return std::all_of(at, end, [](char c) { return uchar(c) < 0x80; });
}

} // namespace

template <typename Text>
Text CompactJsonObject::written() const
{
    thread_local MemberOrders orders;
    MemberOrders::Keys keys;
    for (const Entry &entry : m_entries)
        keys.append(entry.key);
    const MemberOrders::Order &order = orders.of(keys);
    // Sized once, then written in place: {"key":value,...}
    int size = 2 + (order.isEmpty() ? 0 : order.size() - 1);
    for (const MemberOrders::Member &member : order) {
        const Entry &entry = m_entries[member.index];
        size += member.keyLength + 3 + entry.end - entry.begin;
    }
    Text out(size, Qt::Uninitialized);
    auto *at = out.data();
    putUnit(at, '{');
    for (const MemberOrders::Member &member : order) {
        const Entry &entry = m_entries[member.index];
        if (at - out.constData() > 1)
            putUnit(at, ',');
        putUnit(at, '"');
        putUnits(at, entry.key, member.keyLength);
        putUnit(at, '"');
        putUnit(at, ':');
        putUnits(at, m_values.constData() + entry.begin, entry.end - entry.begin);
    }
    putUnit(at, '}');
    return out;
}

QByteArray CompactJsonObject::text() const
{
    return written<QByteArray>();
}

QString CompactJsonObject::toString() const
{
    // Keys are ASCII: an object whose values are too is widened as it is written, with no
    // UTF-8 text in between.
    if (isAscii(m_values))
        return written<QString>();
    const QByteArray utf8 = text();
    return QString::fromUtf8(utf8.constData(), utf8.size());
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
        // Most characters are written as they are: a run of them at once.
        const QChar *const run = at;
        while (at != end && at->unicode() >= 0x20 && at->unicode() < 0x80 && at->unicode() != '"'
               && at->unicode() != '\\')
            ++at;
        appendPlain(run, at);
        if (at == end)
            break;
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

void CompactJsonObject::appendPlain(const QChar *from, const QChar *to)
{
    if (from == to)
        return;
    const int start = m_values.size();
    m_values.resize(start + int(to - from));
    char *out = m_values.data() + start;
    for (const QChar *c = from; c != to; ++c)
        *out++ = char(c->unicode());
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

#pragma once
// A JSON object written straight as the compact text QJsonDocument makes of it: members in
// key order, integers in decimal, texts in UTF-8 with the same escapes. A member put again
// under the same key replaces the earlier one, as assigning to a QJsonObject does. It spares
// the message records, the conversation rows and the address book's contact fields their
// trips through QJsonObject.
//
// Keys are ASCII string literals (the object keeps the pointers). text() sorts a sequence
// of keys once per thread and keeps its order and key lengths for the next object with the
// same keys. A plain value type of no thread; it reports no failure.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVarLengthArray>

#include <type_traits>

namespace velmora {

class CompactJsonObject {
public:
    // Booleans, enums and integers of up to 32 bits (QJsonDocument writes wider ones as
    // doubles: put those as a QJsonValue).
    template <typename Value, std::enable_if_t<std::is_integral_v<Value> || std::is_enum_v<Value>, int> = 0>
    void put(const char *key, Value value)
    {
        static_assert(sizeof(Value) <= 4, "a wider integer loses digits in QJsonDocument");
        if constexpr (std::is_same_v<Value, bool>)
            putRaw(key, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
        else
            putInteger(key, qlonglong(value));
    }
    void put(const char *key, const QString &value);
    void put(const char *key, const CompactJsonObject &object) { putRaw(key, object.text()); }
    // Objects and any other value as QJsonDocument writes them.
    void put(const char *key, const QJsonObject &object);
    void put(const char *key, const QJsonValue &value);
    // The same as put(key, QString::number(value)) and put(key, QString::fromLatin1(text)),
    // without the trip through a QString.
    void putDecimalText(const char *key, qint64 value);
    void putLatin1Text(const char *key, const QByteArray &text);

    QByteArray text() const;
    // The same text as a QString.
    QString toString() const;

private:
    static constexpr int kReserved = 48;
    // Room for the values of a whole record at the first member.
    static constexpr int kFirstBytes = 512;
    struct Entry {
        const char *key;
        int begin;
        int end;
    };

    // The text as bytes (QByteArray) or as characters (QString, for ASCII values only).
    template <typename Text>
    Text written() const;
    void putRaw(const char *key, const QByteArray &json);
    void putInteger(const char *key, qint64 value);
    // Appends the value in decimal, inside quotes when quoted.
    void appendDecimal(qint64 value, bool quoted);
    void open(const char *key)
    {
        if (m_entries.isEmpty())
            m_values.reserve(kFirstBytes);
        m_entries.append({key, int(m_values.size()), 0});
    }
    void close() { m_entries.last().end = int(m_values.size()); }
    void appendEscape(char letter);
    void appendCodeUnit(ushort unit);
    void appendText(const QString &value);
    // Appends the characters from..to, each one below 0x80 and written as it is.
    void appendPlain(const QChar *from, const QChar *to);
    void appendWide(ushort unit, const QChar *&at, const QChar *end);

    QVarLengthArray<Entry, kReserved> m_entries;
    QByteArray m_values;
};

} // namespace velmora

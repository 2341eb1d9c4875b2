#pragma once
// Readable GoogleTest failure messages for Qt values: a QString prints as its quoted UTF-8
// text (control characters as \uXXXX) instead of a list of two-byte objects. Include it
// in a test file before the assertions that compare such values.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"';
    for (const QChar ch : text) {
        if (ch.unicode() < 0x20) {
            static const char digits[] = "0123456789abcdef";
            *os << "\\u00" << digits[ch.unicode() >> 4] << digits[ch.unicode() & 0xf];
            continue;
        }
        *os << QString(ch).toStdString();
    }
    *os << '"';
}

#include <QSize>

inline void PrintTo(const QSize &size, std::ostream *os)
{
    *os << size.width() << 'x' << size.height();
}

#include <QPoint>
#include <QRect>

inline void PrintTo(const QPoint &point, std::ostream *os)
{
    *os << '(' << point.x() << ", " << point.y() << ')';
}

inline void PrintTo(const QRect &rect, std::ostream *os)
{
    *os << rect.width() << 'x' << rect.height() << " at (" << rect.x() << ", " << rect.y() << ')';
}

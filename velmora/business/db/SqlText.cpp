/*
 * Builds fragments of SQL text by plain string work, without touching a database.
 */
#include "business/db/SqlText.h"

namespace velmora {

QString likeEscaped(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 4);
    for (const QChar ch : text) {
        // The escape character is itself escaped, so "5%\" becomes "5\%\\".
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('%') || ch == QLatin1Char('_'))
            escaped.append(QLatin1Char('\\'));
        escaped.append(ch);
    }
    return escaped;
}

QString placeholderList(int count)
{
    if (count <= 0)
        return QString();
    QString list;
    // For 3 this is 5 characters; the early return keeps the size positive.
    list.reserve(count * 2 - 1);
    list.append(QLatin1Char('?'));
    for (int i = 1; i < count; ++i)
        list.append(QStringLiteral(",?"));
    return list;
}

} // namespace velmora

#include "SearchKeyword.h"

#include <QRegularExpression>

namespace velmora {

QString stripSpecialCharacters(const QString &keyword)
{
    if (keyword.isEmpty())
        return keyword;
    static const QRegularExpression punctuation(QStringLiteral(
        "[`~!@#$%^&*()+=|{}':;',\\[\\].<>/?~！@#￥%……&*（）——+|{}【】‘；：”“’。，、？]"));
    QString cleaned = keyword;
    cleaned.remove(QLatin1Char('"'));
    cleaned.remove(QLatin1String("\\\\"));
    cleaned.remove(punctuation);
    return cleaned;
}

} // namespace velmora

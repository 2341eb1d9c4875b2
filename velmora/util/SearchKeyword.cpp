/*
 * Prepares what a person types into a search and marks the matches in the results. The functions
 * share no state and can be called in any order. highlightedMobile takes the number out of the
 * JSON and leaves the marking to highlightKeyword.
 */
#include "SearchKeyword.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    // Quotes go first, so two backslashes with only a quote between them become a pair and are
    // removed here.
    cleaned.remove(QLatin1String("\\\\"));
    cleaned.remove(punctuation);
    return cleaned;
}

} // namespace velmora

namespace velmora {

bool isNumberKeyword(const QString &keyword)
{
    const QByteArray latin = keyword.toLatin1();
    // One leading plus is skipped: "+86" is checked from index 1, and a lone "+" has nothing left
    // to check.
    const int start = latin.startsWith('+') ? 1 : 0;
    if (latin.size() == start)
        return false;
    for (int i = start; i < latin.size(); ++i) {
        if (latin.at(i) < '0' || latin.at(i) > '9')
            return false;
    }
    return true;
}

bool containsChinese(const QString &keyword)
{
    for (const QChar c : keyword) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5)
            return true;
    }
    return false;
}

QString highlightKeyword(const QString &text, const QString &keyword)
{
    // An empty keyword would match at every position without moving from forward, and the loop
    // would never end.
    if (keyword.isEmpty())
        return text.toHtmlEscaped();
    static const QString open = QStringLiteral("<font color=\"#FF5722\">");
    static const QString close = QStringLiteral("</font>");
    QString result;
    int from = 0;
    for (int at = text.indexOf(keyword, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(keyword, from, Qt::CaseSensitive)) {
        result += text.mid(from, at - from).toHtmlEscaped() + open + keyword.toHtmlEscaped() + close;
        // The search resumes behind the match, so matches never overlap: "aa" in "aaa" is marked
        // once, at 0, and the last "a" is added as the plain tail.
        from = at + keyword.size();
    }
    return result + text.mid(from).toHtmlEscaped();
}

QString highlightedMobile(const QString &contactJson, const QString &keyword)
{
    // Malformed JSON, or a number that is missing or no string, gives empty text here and so an
    // empty result.
    const QString mobile =
        QJsonDocument::fromJson(contactJson.toLocal8Bit()).object().value(QLatin1String("mobile_number")).toString();
    if (!mobile.contains(keyword, Qt::CaseSensitive))
        return {};
    return highlightKeyword(mobile, keyword);
}

} // namespace velmora

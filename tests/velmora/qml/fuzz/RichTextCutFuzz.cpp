// The text bubble's cut on rich text made of pieces a peer's text and the conversation model
// can give (pictures, tags, entities, flags' regional letters, joiners, skin tones, keycaps,
// accents, lone surrogates, broken tags and entities), with limits of 0 to 15 emoji and
// characters taken from the input. The cut never reads outside the text, ends inside a tag,
// an entity or a surrogate pair, and gives a prefix that is shown whole when cut again.
#include "RichTextCut.h"

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

const char16_t *const kPieces[] = {
    u"<img style='vertical-align:bottom' src='image://velmora.emoji/0/1/0/\U0001F468' width='20' height='20' />",
    u"<img src='image://velmora.emoji/0/2/0/\U0001F44D' />",
    u"<img src=\"\" />",
    u"<img src='a/' />",
    u"<img ",
    u"<font color='#358ef4'>",
    u"</font>",
    u"<",
    u">",
    u"&amp;",
    u"&quot;",
    u"&#x1F1E8;",
    u"&#8205;",
    u"&#;",
    u"&#99999999999;",
    u"&",
    u"\U0001F1E8",
    u"\U0001F1F3",
    u"\u200D",
    u"\U0001F469",
    u"\U0001F3FD",
    u"\uFE0F",
    u"\u20E3",
    u"\u0301",
    u"a",
    u"1",
    u"\u2029",
    u"\r\n",
    u"https://a.cn/x",
};

bool endsInside(const QString &text, int at)
{
    if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() && text.at(at).isLowSurrogate())
        return true;
    const QStringRef before = text.leftRef(at);
    const int open = before.lastIndexOf(QLatin1Char('<'));
    if (open > before.lastIndexOf(QLatin1Char('>')) && text.indexOf(QLatin1Char('>'), at) >= 0)
        return true;
    // An entity: "&", "#"?, word characters, ";" with the cut before its ";".
    const int amp = before.lastIndexOf(QLatin1Char('&'));
    if (amp < 0)
        return false;
    int end = amp + 1;
    if (end < text.size() && text.at(end) == QLatin1Char('#'))
        ++end;
    const int word = end;
    while (end < text.size() && text.at(end).unicode() < 0x80
           && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')))
        ++end;
    return end > word && end < text.size() && text.at(end) == QLatin1Char(';') && at > amp && at <= end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int mostEmoji = data[0] & 0x0F;
    const int mostCharacters = data[0] >> 4;
    QString text;
    for (size_t i = 1; i < size; ++i) {
        const uint8_t byte = data[i];
        if (byte < 8) // a lone half of a surrogate pair
            text += QChar(byte & 1 ? 0xDC00 + byte : 0xD800 + byte);
        else
            text += QString::fromUtf16(kPieces[byte % std::size(kPieces)]);
    }
    const int shown = velmora::RichTextCut::shownLength(text, mostEmoji, mostCharacters);
    if (shown < 0 || shown > text.size() || endsInside(text, shown))
        std::abort();
    if (velmora::RichTextCut::shownLength(text.left(shown), mostEmoji, mostCharacters) != shown)
        std::abort();
    return 0;
}

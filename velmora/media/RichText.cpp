/*
 * Converts mentions in both directions. On the way to the screen, mentionsToRichText finds each
 * token, undoes its HTML escaping and lets mentionImageName pack it into an image source. On the
 * way back, documentToPlainText walks the document's fragments and asks inputImageText for each
 * image's text, which unpacks mentions through mentionTokenOf. The two ways meet in the image
 * name, so a change to its layout must be made on both sides.
 */
#include "RichText.h"

#include "app/EnvironmentService.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

namespace velmora {

namespace {

const QString kProviderPrefix = QStringLiteral("image://velmora.emoji/");
// Must stay below kProviderPrefix: objects in one file are initialised in order of definition, and
// this one reads the other.
const QString kMentionPrefix = kProviderPrefix + QStringLiteral("5/1/0/");

} // namespace

QString inputImageText(const QString &name)
{
    // Can be cut before the prefix is tested: midRef past the end gives an empty reference, and
    // left(-1), when there is no slash, gives the whole rest.
    const QStringRef rest = name.midRef(kProviderPrefix.size());
    const QStringRef page = rest.left(rest.indexOf(QLatin1Char('/')));
    if (name.startsWith(kProviderPrefix) && page == QLatin1String("7"))
        return {};
    if (name.startsWith(kProviderPrefix) && page == QLatin1String("5")) {
        const QString token = mentionTokenOf(rest.toString());
        if (!token.isEmpty())
            return token;
    }
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QString mentionImageName(const QString &token)
{
    return kMentionPrefix + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

QString mentionTokenOf(const QString &id)
{
    // indexOf gives -1 for a missing slash, which the + 1 turns into 0, the sign of too few parts.
    // For "5/1/0/%40Ann" start goes 2, 4, 6, and the text from 6 decodes to "@Ann".
    int start = 0;
    for (int part = 0; part < 3; ++part) {
        start = id.indexOf(QLatin1Char('/'), start) + 1;
        if (start == 0)
            return {};
    }
    return QUrl::fromPercentEncoding(id.midRef(start).toUtf8());
}

QString mentionChipText(const QString &id)
{
    static const QRegularExpression accountPart(QStringLiteral("\\x06\\(\\d+\\)\\x05"));
    QString text = mentionTokenOf(id);
    text.replace(accountPart, QStringLiteral(" "));
    return text;
}

int mentionChipHeight()
{
    return int(20 * EnvironmentService::instance()->dpiScaling());
}

QString htmlUnescaped(const QString &text)
{
    QString out = text;
    // "&amp;" comes last: done first, it would turn "&amp;lt;" into "&lt;" and then into "<",
    // where the written text was "&lt;".
    out.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

QString mentionsToRichText(const QString &text)
{
    static const QRegularExpression token(QStringLiteral("@[^@\\x05\\x06]+\\x06\\(\\d+\\)\\x05"));
    // Every occurrence of a token is also a match (a match cannot run across an "@"), so
    // one pass over the matches replaces each occurrence once, never inside a chip.
    QString out;
    int copied = 0;
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.midRef(copied, match.capturedStart() - copied);
        // One pass of arg(): the name holds "%" signs of its own.
        out += QStringLiteral("<img style='vertical-align:bottom' src='%1' height='%2' />")
                   .arg(mentionImageName(htmlUnescaped(match.captured())), QString::number(mentionChipHeight()));
        copied = match.capturedEnd();
    }
    out += text.midRef(copied);
    return out;
}

QString documentToPlainText(QTextDocument *document, int start, int end)
{
    if (!document)
        return {};
    if (end < 0)
        end = document->characterCount();
    QString out;
    bool started = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int position = fragment.position();
            const int length = fragment.length();
            if (!fragment.isValid() || position + length <= start)
                continue;
            started = true;
            if (position >= end)
                return out; // its line feed would be the one chopped at the end

            // Clips the fragment to the range, counted from its own start: with position 10,
            // length 5 and the range [12, 14), from is 2 and to is 4.
            const int from = position < start ? start - position : 0;
            const int to = position + length < end ? length : end - position;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == QTextFormat::NoObject) {
                out += fragment.text().midRef(from, to - from);
                continue;
            }
            if (format.objectType() != QTextFormat::ImageObject)
                continue;
            // Adjacent identical images share one fragment: one text per image in range.
            const QString text = inputImageText(format.toImageFormat().name());
            for (int i = from; i < to; ++i)
                out += text;
        }
        if (started)
            out += QLatin1Char('\n');
    }
    // The last block added a line feed too, so "ab" and "cd" stand here as "ab\ncd\n"; on empty
    // text chop does nothing.
    out.chop(1);
    return out;
}

} // namespace velmora

#include "RichTextCut.h"

#include "util/GraphemeBoundary.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

#include <vector>

namespace velmora {

namespace {

enum class PartKind { Tag, Picture, Entity, Astral, Character };

struct Part {
    PartKind kind = PartKind::Character;
    int length = 1;
};

bool isWordCharacter(QChar c)
{
    return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
}

// "&" "#"? word characters ";", as the bubble's link marking reads an entity; 0 when none
// starts at `at`.
int entityLength(const QString &text, int at)
{
    int end = at + 1;
    if (end < text.size() && text.at(end) == QLatin1Char('#'))
        ++end;
    const int wordStart = end;
    while (end < text.size() && isWordCharacter(text.at(end)))
        ++end;
    if (end == wordStart || end >= text.size() || text.at(end) != QLatin1Char(';'))
        return 0;
    return end + 1 - at;
}

Part partAt(const QString &text, int at)
{
    const QChar c = text.at(at);
    if (c == QLatin1Char('<')) {
        const int end = text.indexOf(QLatin1Char('>'), at + 1);
        if (end < 0)
            return {};
        const bool picture = text.midRef(at, 5) == QLatin1String("<img ");
        return {picture ? PartKind::Picture : PartKind::Tag, end + 1 - at};
    }
    if (c == QLatin1Char('&')) {
        const int length = entityLength(text, at);
        return length > 0 ? Part{PartKind::Entity, length} : Part{};
    }
    if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return {PartKind::Astral, 2};
    return {};
}

// The emoji a picture stands for: the last step of its source, as the conversation model
// writes it; the object replacement character for any other picture.
QString pictureText(const QStringRef &tag)
{
    const int src = tag.indexOf(QLatin1String("src="));
    if (src < 0 || src + 4 >= tag.size())
        return QString(QChar::ObjectReplacementCharacter);
    const QChar quote = tag.at(src + 4);
    const int valueStart = src + 5;
    const int valueEnd = tag.indexOf(quote, valueStart);
    if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || valueEnd < 0)
        return QString(QChar::ObjectReplacementCharacter);
    const QStringRef value = tag.mid(valueStart, valueEnd - valueStart);
    const QStringRef last = value.mid(value.lastIndexOf(QLatin1Char('/')) + 1);
    return last.isEmpty() ? QString(QChar::ObjectReplacementCharacter) : last.toString();
}

// The character an entity writes; the object replacement character for one it cannot read.
QString entityText(const QStringRef &entity)
{
    const QStringRef name = entity.mid(1, entity.size() - 2);
    static const struct {
        const char *name;
        char16_t character;
    } named[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00A0'}};
    for (const auto &entry : named) {
        if (name == QLatin1String(entry.name))
            return QString(QChar(entry.character));
    }
    if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
        const uint codePoint = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (ok && codePoint > 0 && codePoint <= 0x10FFFF && !QChar::isSurrogate(codePoint)) {
            const char32_t one[] = {char32_t(codePoint)};
            return QString::fromUcs4(one, 1);
        }
    }
    return QString(QChar::ObjectReplacementCharacter);
}

void registerType()
{
    qmlRegisterSingletonType<RichTextCut>("Velmora.Text", 1, 0, "RichTextCut",
                                          [](QQmlEngine *engine, QJSEngine *) -> QObject * {
                                              return new RichTextCut(engine);
                                          });
}

} // namespace

// Registered with the application object, so the program and every screen test get it.
Q_COREAPP_STARTUP_FUNCTION(registerType)

QString RichTextCut::cut(const QString &richText, int mostEmoji, int mostCharacters) const
{
    return richText.left(shownLength(richText, mostEmoji, mostCharacters));
}

int RichTextCut::shownLength(const QString &richText, int mostEmoji, int mostCharacters)
{
    // The text as shown up to the first character past the limits, and for each of its
    // code units where its part begins in the rich text.
    QString shown;
    std::vector<int> partStarts;
    int emoji = 0;
    int characters = 0;
    int firstHidden = -1;
    for (int at = 0; at < richText.size() && firstHidden < 0;) {
        const Part part = partAt(richText, at);
        const QStringRef written = richText.midRef(at, part.length);
        const int partStart = at;
        at += part.length;
        if (part.kind == PartKind::Tag)
            continue;
        const bool costly = part.kind == PartKind::Picture || part.kind == PartKind::Astral;
        if ((costly && ++emoji > mostEmoji) || ++characters > mostCharacters)
            firstHidden = shown.size();
        switch (part.kind) {
        case PartKind::Picture:
            shown += pictureText(written);
            break;
        case PartKind::Entity:
            shown += entityText(written);
            break;
        default:
            shown += written;
        }
        partStarts.resize(std::size_t(shown.size()), partStart);
    }
    if (firstHidden < 0)
        return richText.size();
    // The cut moves back, a code point at a time, to where the character as a person sees
    // it begins that holds the first code unit past the limits.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, shown);
    int cut = firstHidden;
    while (cut > 0 && !graphemeBeginsAt(clusters, shown, cut))
        cut -= cut >= 2 && shown.at(cut - 1).isLowSurrogate() && shown.at(cut - 2).isHighSurrogate() ? 2 : 1;
    return partStarts.at(std::size_t(cut));
}

} // namespace velmora

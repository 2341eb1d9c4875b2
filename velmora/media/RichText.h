#pragma once
// Message text to and from the rich text the screens show. A mention travels inside the
// text as "@" + name + U+0006 "(" + account id ")" U+0005; on screen it becomes a mention
// chip image, and emoji become sheet images (EmojiTable::toRichText). A chip's image name
// carries its token percent-encoded (mentionImageName), so that no character of a name
// ("/", "%", "#", "&", quotes) acts as part of the URL or of the markup, and every reader
// decodes it once. Reading an edited document back gives the text as typed: each emoji or
// mention image contributes the text it stands for, file cards contribute nothing.
// Plain functions without state; called on the GUI thread. No failures.

#include <QString>

class QTextDocument;

namespace velmora {

// The height of a mention chip in screen pixels: 20 at the desktop's scale. The chip image
// holds more device pixels on a screen that has more of them; its markup gives this height,
// so its width follows the picture's shape.
int mentionChipHeight();

// The text with each mention token replaced by a mention chip image of mentionChipHeight().
// The text must be HTML-escaped already and hold no emoji images yet (EmojiTable::toRichText
// comes after: an emoji image would end up inside a name); each token goes into its image
// name as written, unescaped and then percent-encoded.
QString mentionsToRichText(const QString &text);

// "image://velmora.emoji/5/1/0/" and the mention token percent-encoded (all but letters,
// digits and "-._~"). The composer makes the same name with encodeURIComponent.
QString mentionImageName(const QString &token);
// The token a mention chip's image id stands for: everything after its page, column and
// row ("5/1/0/"), percent-decoded once, so a name holding "/" or "%41" comes back as written.
// Empty for an id with fewer parts.
QString mentionTokenOf(const QString &id);
// What a mention chip of that image id shows: its token with the account id part as one
// space, i.e. "@", the name as written and a space.
QString mentionChipText(const QString &id);

// Undoes QString::toHtmlEscaped and the escaped apostrophe.
QString htmlUnescaped(const QString &text);

// The text an image of the input box stands for. A mention chip stands for its token
// (mentionTokenOf); an emoji for its last part; a file card (page 7) for nothing.
QString inputImageText(const QString &name);

// The plain text of the characters [start, end) of the document; end < 0 means the end.
QString documentToPlainText(QTextDocument *document, int start = 0, int end = -1);

} // namespace velmora

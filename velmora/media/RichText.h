#pragma once
// Message text to and from the rich text the screens show. A mention travels inside the
// text as "@" + name + U+0006 "(" + account id ")" U+0005; on screen it becomes a mention
// chip image, and emoji become sheet images (EmojiTable::toRichText). Reading an edited
// document back gives the text as typed: each emoji or mention image contributes the text
// it stands for (a mention token unescaped again), file cards contribute nothing.
// Plain functions without state; called on the GUI thread. No failures.

#include <QString>

class QTextDocument;

namespace velmora {

// The height of a mention chip in screen pixels: 20 at the desktop's scale. The chip image
// holds more device pixels on a screen that has more of them; its markup gives this height,
// so its width follows the picture's shape.
int mentionChipHeight();

// The text with each mention token replaced by a mention chip image of mentionChipHeight().
// The text must be HTML-escaped already (as for EmojiTable::toRichText); apostrophes of the token are
// escaped here too, since it goes into a single-quoted attribute.
QString mentionsToRichText(const QString &text);

// Undoes QString::toHtmlEscaped and the escaped apostrophe. Image names keep the escaped
// form of a mention token: the HTML reader leaves single-quoted attributes as written.
QString htmlUnescaped(const QString &text);

// The text an image of the input box stands for. A mention chip stands for its unescaped
// token, everything after its page, column and row, so a name holding "/" comes back
// whole; an emoji for its last part; a file card (page 7) for nothing.
QString inputImageText(const QString &name);

// The plain text of the characters [start, end) of the document; end < 0 means the end.
QString documentToPlainText(QTextDocument *document, int start = 0, int end = -1);

} // namespace velmora

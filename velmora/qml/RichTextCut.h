#pragma once
// The part of a message's rich text that a text bubble lays out: the text before its first
// emoji or character past those shown, moved back to the start of the character as a person
// sees it (a grapheme cluster: a flag's two regional letters, an emoji with its skin tone or
// keycap, a family joined by zero-width joiners, a letter with its accents), so no shown
// character is split. The rich text is the conversation model's: escaped, its emoji as
// "<img ... src='<url>/<emoji>' ... />" pictures. It is read in tags, entities, surrogate
// pairs and other characters; a picture counts as an emoji and a character, another
// character outside the Basic Multilingual Plane as an emoji and a character, an entity as a
// character, a tag as nothing. Clusters are found on the text shown: a picture stands for its
// emoji, an entity for the character it writes.
// Published to QML as the singleton RichTextCut of "Velmora.Text" 1.0, registered when the
// application object is made. Plain functions without state; called on the GUI thread. No
// failures: text it cannot read as a picture or entity counts as characters.

#include <QObject>
#include <QString>

namespace velmora {

class RichTextCut : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The rich text up to its mostEmoji-th emoji and its mostCharacters-th character, or all
    // of it; a cut falls before tags that stand right before the first character not shown.
    Q_INVOKABLE QString cut(const QString &richText, int mostEmoji, int mostCharacters) const;

    // The length of the prefix that cut() gives.
    static int shownLength(const QString &richText, int mostEmoji, int mostCharacters);
};

} // namespace velmora

#pragma once
// What the screens cannot do in QML by themselves (context property "desktopFunc", also the
// QML type DesktopFunc of "Velmora.Desktop" 1.0): the clipboard (a rich paste with emoji
// and mentions, the copy of a text range, a pasted image saved as a PNG file), the count of
// whole characters that the paste and the composer's length limit share, override
// cursors, opening folders, files and web links with the desktop's default handlers (only
// http and https links; see util/DesktopOpen.h), saving a received file where the user
// chose, text widths, the operating system and whether windows may be translucent (a
// compositing manager runs on the X11 display).
//
// Thread: GUI thread only. Failures are logged; the invokables that return something return
// empty values then. An opening that no desktop handler took, from here or from any other
// part of the program, is announced by openFailed, for the screens to tell the person.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QQuickTextDocument;
class QWindow;

namespace velmora {

class DesktopFunc : public QObject {
    Q_OBJECT
    Q_PROPERTY(OSType osType READ osType CONSTANT)
    Q_PROPERTY(bool supportTransparent READ supportTransparent WRITE setSupportTransparent NOTIFY themeChanged)
public:
    enum OSType { UNKNOWN_OS = 0, WINDOWS = 1, LINUX = 2, MAC_OS = 3 };
    Q_ENUM(OSType)
    enum Format { UNKNOWN = 0, IMAGE = 1, TEXT = 2, FILE = 3 };
    Q_ENUM(Format)

    // The paste keeps this many characters of the clipboard's text, counted as a person
    // counts them (an emoji, an accented letter: one each), before it is escaped. More than
    // the composer takes, so that the composer's own limit is the one a person meets.
    static constexpr int kPasteLimit = 2000;

    // The end, in UTF-16 units, of the first count characters of text as a person counts
    // them: grapheme clusters, so that an emoji with its skin tone or joined parts, a flag,
    // a letter with its accents and a surrogate pair are one each, kept or dropped whole.
    // text's length when it holds no more. The one count of the paste and the composer.
    static int wholeCharactersEnd(const QString &text, int count);

    explicit DesktopFunc(QObject *parent = nullptr);

    OSType osType() const;
    bool supportTransparent() const { return m_supportTransparent; }
    // Stores the flag and always announces themeChanged.
    void setSupportTransparent(bool support);

    Q_INVOKABLE void openDir(const QString &dirUrl);
    Q_INVOKABLE void openFileUrl(const QString &fileUrl);
    Q_INVOKABLE void openWebUrl(const QUrl &webUrl);

    Q_INVOKABLE void showNormalCursor();
    Q_INVOKABLE void showLinkCursor();
    Q_INVOKABLE void showSelectCursor();
    // 1: the horizontal splitter cursor; anything else the vertical one.
    Q_INVOKABLE void showSplitCursor(int orient);

    Q_INVOKABLE void copyText(QQuickTextDocument *doc, int start, int end);
    // The clipboard's text as HTML for a rich field's insert: escaped, emoji and mentions as
    // images, lines as paragraphs, blanks kept; read back from the field
    // (documentToPlainText) it is the text as copied.
    Q_INVOKABLE QString getClipboardText();
    // The position in a rich field's document where its first count characters end, counted
    // as wholeCharactersEnd counts the paste: an emoji image as the emoji it shows (so that
    // joined emoji stay one), any other image (a mention chip, a file card) as one character,
    // a line break as one. The document's length when it holds no more; 0 without one.
    Q_INVOKABLE int charactersEnd(QQuickTextDocument *doc, int count) const;
    Q_INVOKABLE QList<QUrl> getClipboardImage();
    Q_INVOKABLE velmora::DesktopFunc::Format clipboardFormat();
    Q_INVOKABLE QList<QUrl> getClipboardUrls();

    Q_INVOKABLE bool realFile(const QUrl &dir);
    Q_INVOKABLE void saveFileByUser(const QUrl &original, const QUrl &target);
    Q_INVOKABLE int calcFontWidth(const QString &text, int fontSize);

    // Whether a compositing manager owns the display's "_NET_WM_CM_S0" selection; false
    // without an X11 display.
    static bool compositingManagerRunning();

signals:
    void themeChanged();
    // Nothing on the desktop could be started to open url, handed over by any part of the
    // program (DesktopOpen::failed). window: the window with the keyboard focus then, the one
    // the person acts in; null when none of the program's has it.
    void openFailed(const QUrl &url, QWindow *window);

private:
    bool m_supportTransparent = false;
};

} // namespace velmora

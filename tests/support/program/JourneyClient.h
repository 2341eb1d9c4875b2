#pragma once
// One velmora program of a journey test, driven as a person drives it: the unchanged
// program started in a private tree of its own (HOME, XDG folders, TMPDIR) with a
// serverinfo.ini for the server, on the test's X server, with the screen probe loaded
// (ScreenProbe). The probe tells where things are, in their window's coordinates; every
// action is a real key or mouse event through xdotool at that place, in the screen's pixels
// of the window (screenPixel), so a program on a scaled screen (QT_SCALE_FACTOR) is driven
// as one on a plain screen.
//
// Owned and driven by the test's main thread; the waits spin its event loop. The program
// never outlives the object. Failures: false, an empty result or a null item, with the
// reason in error().

#include "ChildLink.h"
#include "Peer.h"
#include "SignalWait.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>

namespace velmora::test {

// A point of a window in Qt's own pixels, as the window's device pixel ratio lays it on the
// screen: where xdotool reaches it, and where a grab of the window holds it.
QPoint screenPixel(const QPointF &point, double devicePixelRatio);

// A top-level window as the probe reports it.
struct ScreenWindow {
    QString file;   // the QML file it was made from ("MainWindow.qml")
    QString name;   // its "name" property, when it has one
    QString widget; // the widget class of a widget window ("QFileDialog")
    quint64 winId = 0;
    QRect geometry; // on the screen, in Qt's own pixels
    double devicePixelRatio = 1;
    bool visible = false;
    int visibility = 0; // QWindow::Visibility
    bool isNull() const { return winId == 0; }
    // The geometry in the screen's pixels, as a grab of the screen holds the window.
    QRect screenGeometry() const;
};

// A visible item: its rectangle in its window's coordinates, the part of it that clipping
// and the window leave to be seen, and its window.
struct ScreenItem {
    QString className;
    QString objectName;
    QString text;
    QString file; // the window's QML file
    QString popupType; // for popups: the QML type of the popup
    quint64 winId = 0;
    QRectF rect;
    QRectF shown;
    QRectF window; // the window's own rectangle (0, 0, width, height)
    double devicePixelRatio = 1; // of the window
    double opacity = 1;
    bool activeFocus = false;
    bool enabled = true; // takes input
    bool exposed = false; // its window is on the screen
    double contentHeight = 0; // of a text: what its content takes
    // Of a Text: its format (Text.PlainText 0, RichText 1, AutoText 2, StyledText 4), -1 for
    // other items; what it draws once its markup was read, line breaks as line feeds; the
    // images it places.
    int textFormat = -1;
    QString drawnText;
    QStringList images;
    bool isNull() const { return winId == 0; }
    // Empty when the whole item lies inside its window and is drawn (not clipped away, not
    // transparent); else what is wrong, for a failure message.
    QString placementFault() const;
    static ScreenItem fromJson(const QJsonObject &object);
};

class JourneyClient {
public:
    static constexpr int kWaitMs = kWaitBoundMs;

    // program: velmora; probeFolder: the plugin folder holding "generic/" with the probe;
    // name: its private tree below the test's temporary folder; environment: variables set
    // for it beyond those. The program logs its sensitive category's debug lines too, unless
    // the environment names QT_LOGGING_RULES of its own.
    JourneyClient(const QString &program, const QString &probeFolder, const Peer::Server &server,
                  const QString &name, const QProcessEnvironment &environment = QProcessEnvironment());
    // The program in a tree the test made (tree: HOME, the XDG folders and TMPDIR), with the
    // serverinfo.ini that is there.
    JourneyClient(const QString &program, const QString &probeFolder, const QProcessEnvironment &tree,
                  const QString &name);
    ~JourneyClient();

    // Waits until the probe answers; false when the program did not come up.
    bool ready(int timeoutMs = kWaitMs);
    bool isRunning() const { return m_link && m_link->isRunning(); }
    qint64 pid() const { return m_link ? m_link->pid() : 0; }
    // Ends the program as its closing would (end of the probe's input), bounded.
    int finish();
    QString error() const { return m_error; }

    QList<ScreenWindow> windows();
    // The first visible window of the QML file (or widget class); null after timeoutMs.
    ScreenWindow waitWindow(const QString &file, int timeoutMs = kWaitMs);
    // Waits until no visible window of the file is left.
    bool waitWindowGone(const QString &file, int timeoutMs = kWaitMs);

    // Items that match the query (objectName, text, className, under, file).
    QList<ScreenItem> find(const QJsonObject &query);
    // The first match with something shown, in a window on the screen; null after
    // timeoutMs.
    ScreenItem waitItem(const QJsonObject &query, int timeoutMs = kWaitMs);
    // The same, once it also takes input: an area kept disabled until its content is ready
    // (a received picture still on its way) lets a click through to nothing.
    ScreenItem waitEnabledItem(const QJsonObject &query, int timeoutMs = kWaitMs);
    // The open Controls 2 popups and menus, and the open Controls 1 menus (in the
    // coordinates of the window they belong to).
    QList<ScreenItem> popups();
    // The item with the active focus in an active window, or null.
    ScreenItem focusItem();
    // The window's pixels, as its scene draws them: screen pixels, the image's device pixel
    // ratio the window's (screenPixel finds a point of the window in it).
    QImage grab(quint64 winId);
    // The open file dialog: folder, fileName, completing (its completion list is open),
    // nameFilters, saving, winId; empty without one.
    QJsonObject fileDialog();
    // Types the path into the open file dialog, which has the keyboard, and opens it with
    // Return. The dialog lists the path's folders as they are typed and opens its completion
    // list, which takes the keyboard, once it has listed them: a moment after the last key
    // when they were not listed yet. A Return that meets the list as it opens can go to the
    // list, and the dialog stays; one sent once the list is open reaches the name field,
    // which opens the file. So Return goes once the name field reads the whole path and the list
    // is open.
    bool chooseFileByName(const QString &path);
    // The longest the program's GUI thread did not answer (its event loop left a 10 ms beat
    // waiting) since the last answered call (or the probe's start), in ms, not counting the
    // time the thread was ready to run but waited for a processor, which a loaded machine
    // adds to any program. Asked again until kWaitMs, as the other waits are; -1 without an
    // answer by then.
    int longestStallMs();
    // The frames the first visible window of the QML file swapped since the first call that
    // named it (0 at that call, which starts the count); -1 without such a window.
    qint64 framesDrawn(const QString &file);

    // How long a frame asked of the window of that QML file took to be drawn and shown, as
    // the program's GUI thread heard of it, in ms; -1 without an answer after kWaitMs.
    int frameMs(const QString &file);

    // Focuses the item's window and clicks the middle of its shown part, or the point
    // (window coordinates) when given.
    bool click(const ScreenItem &item);
    bool doubleClick(const ScreenItem &item);
    bool clickAt(const ScreenWindow &window, const QPointF &point);
    bool clickItem(const QJsonObject &query, int timeoutMs = kWaitMs);
    bool rightClick(const ScreenItem &item);
    // Presses the left button at one point of the window and releases it at the other.
    bool drag(const ScreenWindow &window, const QPointF &from, const QPointF &to);
    bool type(const QString &text);
    bool key(const QString &name);

    // The program's private tree (HOME, the XDG folders, TMPDIR), which a further start of
    // its profile shares.
    QString root() const { return m_link ? m_link->root() : QString(); }
    // The program's data folder (XDG_DATA_HOME), where it keeps its files.
    QString dataHome() const { return m_dataHome; }

    // The program's log lines and the QML warnings among them.
    QStringList logLines() const;
    QStringList qmlWarnings() const;
    bool logHas(const QString &text) const;
    // The last lines of the log and the program's output, for failure messages.
    std::string tail(int count = 30) const;

    // The sign-in roads of the login window, up to the main window's showing.
    bool signInByPassword(const QString &number, const QString &password);
    bool signInBySms(const QString &number, const QString &code);
    // Signs out through the settings window, up to the login window's showing.
    bool signOut();

    // The configuration folder (XDG_CONFIG_HOME) of the program of that name, where a test
    // may put its settings before it starts.
    static QString configHome(const QString &name);

private:
    void launch(const QString &program, const QString &probeFolder, const QString &name,
                const QProcessEnvironment &tree);
    QJsonObject ask(const QJsonObject &command, const QString &expected);
    bool fail(const QString &error);
    bool waitMainWindow();
    ScreenItem waitShownItem(const QJsonObject &query, bool enabled, int timeoutMs);
    // Raises and focuses the window, then clicks the button the number of times at the
    // point (the window's coordinates).
    bool press(quint64 winId, double devicePixelRatio, const QPointF &point, int button = 1, int times = 1);
    bool pressItem(const ScreenItem &item, int button, int times);

    QString m_dataHome;
    std::unique_ptr<ChildLink> m_link;
    QString m_error;
    double m_lastBeat = 0; // the number of the last heartbeat answer taken
};

} // namespace velmora::test

/*
 * Drives a started program by two channels: questions go to the probe over m_link as JSON
 * commands, and input goes to the X server through XdoTool. The waits poll the probe until a
 * window or item fits, and the item found carries the window id, ratio and rectangle that a click
 * needs. Failures leave their reason in m_error, which later messages build on. The sign-in and
 * sign-out roads at the end are chains of these waits, clicks and typed texts, where the first
 * step that fails ends the chain.
 */
#include "JourneyClient.h"

#include "SignalWait.h"
#include "VelmoraProgram.h"
#include "XdoTool.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

namespace velmora::test {

namespace {

// Bounds one question to the probe. ready() and frameMs() go to the link directly because they
// need other bounds.
constexpr int kAskMs = 10000 * kSlowdown;

// Missing members read as 0, so an absent rectangle becomes an empty one, and an item without a
// shown part is passed over by the waits.
QRectF rectFrom(const QJsonValue &value)
{
    const QJsonObject rect = value.toObject();
    return QRectF(rect.value("x").toDouble(), rect.value("y").toDouble(), rect.value("w").toDouble(),
                  rect.value("h").toDouble());
}

QString describeRect(const QRectF &rect)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QList<ScreenItem> itemsOf(const QJsonObject &answer)
{
    QList<ScreenItem> items;
    for (const QJsonValue &value : answer.value("items").toArray())
        items << ScreenItem::fromJson(value.toObject());
    return items;
}

} // namespace

// Scales first and rounds last: (10.4, 20) at a ratio of 1.5 is (15.6, 30) and becomes the pixel
// (16, 30).
QPoint screenPixel(const QPointF &point, double devicePixelRatio)
{
    return (point * devicePixelRatio).toPoint();
}

QRect ScreenWindow::screenGeometry() const
{
    // Position and size are rounded separately: a width of 801 at a ratio of 1.25 is 1001.25 and
    // becomes 1001, wherever the window stands.
    const QPoint size = screenPixel(QPointF(geometry.width(), geometry.height()), devicePixelRatio);
    return QRect(screenPixel(geometry.topLeft(), devicePixelRatio), QSize(size.x(), size.y()));
}

QString ScreenItem::placementFault() const
{
    // The texts go in by one arg() call, so a percent sign with a digit in an object name is not
    // taken for a place to fill.
    const QString what = QStringLiteral("%1 \"%2\" of %3 at %4 in a window %5")
                             .arg(popupType.isEmpty() ? className : popupType, objectName, file, describeRect(rect),
                                  describeRect(window));
    // The checks run from the coarsest fault to the finest and the first one that fits is
    // reported, so a clipped item is known to lie inside its window.
    if (isNull())
        return QStringLiteral("not found");
    if (rect.isEmpty())
        return what + QStringLiteral(" has no size");
    if (!window.contains(rect))
        return what + QStringLiteral(" reaches outside its window");
    if (shown != rect)
        return what + QStringLiteral(" is clipped to ") + describeRect(shown);
    if (opacity < 0.99)
        return what + QStringLiteral(" is drawn at opacity %1").arg(opacity);
    return QString();
}

ScreenItem ScreenItem::fromJson(const QJsonObject &object)
{
    // Keys the probe leaves out fall to neutral values: enabled, opaque and a ratio of 1, but not
    // exposed and without focus. An empty object therefore gives a null item.
    ScreenItem item;
    item.className = object.value("className").toString();
    item.objectName = object.value("objectName").toString();
    item.text = object.value("text").toString();
    item.textFormat = object.value("textFormat").toInt(-1);
    item.drawnText = object.value("drawnText").toString();
    for (const QJsonValue &image : object.value("images").toArray())
        item.images << image.toString();
    item.file = object.value("file").toString();
    item.popupType = object.value("popupType").toString();
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53; the 32-bit window ids
    // of X11 fit without loss.
    item.winId = quint64(object.value("winId").toDouble());
    item.rect = rectFrom(object.value("rect"));
    item.shown = rectFrom(object.value("shown"));
    item.window = rectFrom(object.value("window"));
    item.devicePixelRatio = object.value("ratio").toDouble(1);
    item.opacity = object.value("opacity").toDouble(1);
    item.activeFocus = object.value("activeFocus").toBool();
    item.enabled = object.value("enabled").toBool(true);
    item.exposed = object.value("exposed").toBool();
    item.contentHeight = object.value("contentHeight").toDouble();
    return item;
}

// The tree of a private child, as ChildLink lays it out.
QString JourneyClient::configHome(const QString &name)
{
    return QDir::tempPath() + QStringLiteral("/child-") + name + QStringLiteral("/home/.config");
}

JourneyClient::JourneyClient(const QString &program, const QString &probeFolder, const Peer::Server &server,
                             const QString &name, const QProcessEnvironment &environment)
{
    const QString configHome = JourneyClient::configHome(name);
    m_dataHome = QDir::tempPath() + QStringLiteral("/child-") + name + QStringLiteral("/home/.local/share");
    // The settings must be on disk before launch(), since the program may read them as soon as it
    // starts. When the write fails there is no link, and ready(), ask() and finish() answer with
    // failure instead of using it.
    if (!VelmoraProgram::writeServerInfo(server, configHome)) {
        fail(QStringLiteral("cannot write serverinfo.ini"));
        return;
    }
    launch(program, probeFolder, name, environment);
}

JourneyClient::JourneyClient(const QString &program, const QString &probeFolder, const QProcessEnvironment &tree,
                             const QString &name)
{
    m_dataHome = tree.value(QStringLiteral("XDG_DATA_HOME"));
    launch(program, probeFolder, name, tree);
}

void JourneyClient::launch(const QString &program, const QString &probeFolder, const QString &name,
                           const QProcessEnvironment &tree)
{
    // The probe's two variables are inserted after the copy, so they replace values of the same
    // name in the caller's environment; without them the probe would not be loaded.
    QProcessEnvironment extra = tree;
    extra.insert(QStringLiteral("QT_PLUGIN_PATH"), probeFolder);
    extra.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("vm_screenprobe"));
    // The program's debug lines name the conversations and messages it takes in, and its
    // conversation rows are checked against fresh builds as they are read, unless the journey
    // sets rules of its own (the sensitive category off, as a person's program runs).
    if (!tree.contains(QStringLiteral("QT_LOGGING_RULES")))
        extra.insert(QStringLiteral("QT_LOGGING_RULES"),
                     QStringLiteral("velmora.sensitive.debug=true;velmora.keptrows.debug=true"));
    m_link = std::make_unique<ChildLink>(program, QStringList(), name, extra);
}

JourneyClient::~JourneyClient() = default;

// Returns false so that a caller can record the reason and fail in one expression. A later success
// does not clear the text, so error() tells the latest failure, not the state of the last call.
bool JourneyClient::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool JourneyClient::ready(int timeoutMs)
{
    if (!m_link)
        return false;
    // A short bound of 1000 ms for each try lets the question be repeated while the program is
    // still starting. Any answer with content counts, since it shows that the probe is there.
    const bool answered = waitUntil(
        [this] { return !m_link->call({{"cmd", "windows"}}, QStringLiteral("windows"), 1000).isEmpty(); }, timeoutMs);
    return answered || fail(QStringLiteral("the probe did not answer"));
}

int JourneyClient::finish()
{
    return m_link ? m_link->finish() : -1;
}

QJsonObject JourneyClient::ask(const QJsonObject &command, const QString &expected)
{
    if (!m_link)
        return {};
    const QJsonObject answer = m_link->call(command, expected, kAskMs);
    // An empty object means that nothing came in time; another event carries the probe's own error
    // text. Both give the caller an empty object, which the list readers turn into an empty list.
    if (answer.value("event").toString() != expected) {
        m_error = answer.isEmpty() ? QStringLiteral("no answer to ") + command.value("cmd").toString()
                                   : answer.value("error").toString();
        return {};
    }
    return answer;
}

QList<ScreenWindow> JourneyClient::windows()
{
    QList<ScreenWindow> list;
    for (const QJsonValue &value : ask({{"cmd", "windows"}}, QStringLiteral("windows")).value("windows").toArray()) {
        const QJsonObject object = value.toObject();
        ScreenWindow window;
        window.file = object.value("file").toString();
        window.name = object.value("name").toString();
        window.widget = object.value("widget").toString();
        window.winId = quint64(object.value("winId").toDouble());
        window.geometry = rectFrom(object.value("geometry")).toRect();
        window.devicePixelRatio = object.value("ratio").toDouble(1);
        window.visible = object.value("visible").toBool();
        window.visibility = object.value("visibility").toInt();
        list << window;
    }
    return list;
}

ScreenWindow JourneyClient::waitWindow(const QString &file, int timeoutMs)
{
    ScreenWindow found;
    const auto look = [&] {
        for (const ScreenWindow &window : windows()) {
            // A widget window is matched by its class and a QML window by its file, so one name
            // serves for both. The id must be set because isNull() goes by it.
            if (window.visible && window.winId && (window.file == file || window.widget == file)) {
                found = window;
                return true;
            }
        }
        return false;
    };
    if (!waitUntil(look, timeoutMs))
        fail(QStringLiteral("no window of ") + file);
    return found;
}

// A window that still exists but is hidden counts as gone.
bool JourneyClient::waitWindowGone(const QString &file, int timeoutMs)
{
    const auto gone = [&] {
        for (const ScreenWindow &window : windows()) {
            if (window.visible && (window.file == file || window.widget == file))
                return false;
        }
        return true;
    };
    return waitUntil(gone, timeoutMs) || fail(QStringLiteral("the window of %1 stays").arg(file));
}

QList<ScreenItem> JourneyClient::find(const QJsonObject &query)
{
    // The command name is set last on a copy, so a "cmd" in the query cannot change what is asked.
    QJsonObject command = query;
    command.insert("cmd", "find");
    return itemsOf(ask(command, QStringLiteral("found")));
}

ScreenItem JourneyClient::waitItem(const QJsonObject &query, int timeoutMs)
{
    return waitShownItem(query, false, timeoutMs);
}

ScreenItem JourneyClient::waitEnabledItem(const QJsonObject &query, int timeoutMs)
{
    return waitShownItem(query, true, timeoutMs);
}

ScreenItem JourneyClient::waitShownItem(const QJsonObject &query, bool enabled, int timeoutMs)
{
    ScreenItem found;
    const auto look = [&] {
        for (const ScreenItem &item : find(query)) {
            // With enabled false the last test passes for any item, so the two public waits differ
            // in this condition and in the failure text.
            if (!item.shown.isEmpty() && item.exposed && (item.enabled || !enabled)) {
                found = item;
                return true;
            }
        }
        return false;
    };
    if (!waitUntil(look, timeoutMs)) {
        fail(QString::fromLatin1(enabled ? "nothing shown and enabled matches " : "nothing shown matches ")
             + QString::fromUtf8(QJsonDocument(query).toJson(QJsonDocument::Compact)));
    }
    return found;
}

QList<ScreenItem> JourneyClient::popups()
{
    return itemsOf(ask({{"cmd", "popups"}}, QStringLiteral("popups")));
}

ScreenItem JourneyClient::focusItem()
{
    for (const ScreenItem &item : itemsOf(ask({{"cmd", "focus"}}, QStringLiteral("focus")))) {
        if (item.activeFocus)
            return item;
    }
    return {};
}

QImage JourneyClient::grab(quint64 winId)
{
    // The counter is shared by all clients of the process, so the pictures of two programs in one
    // test do not overwrite each other.
    static int count = 0;
    const QString path = QDir::tempPath() + QStringLiteral("/grab-%1.png").arg(++count);
    const QJsonObject answer = ask({{"cmd", "grab"}, {"winId", double(winId)}, {"path", path}}, QStringLiteral("grabbed"));
    if (answer.isEmpty())
        return {};
    // The file is read after the answer, by which time the probe reports the window as grabbed.
    // The ratio is set by hand so that the image's size in Qt's own pixels matches the window.
    QImage image(path);
    image.setDevicePixelRatio(answer.value("ratio").toDouble(1));
    return image;
}

QJsonObject JourneyClient::fileDialog()
{
    return ask({{"cmd", "fileDialog"}}, QStringLiteral("fileDialog"));
}

bool JourneyClient::chooseFileByName(const QString &path)
{
    if (!type(path))
        return false;
    // Kept outside the wait so that the failure message can tell what the dialog showed at the
    // last look.
    QJsonObject typed;
    const bool offered = waitUntil(
        [&] {
            typed = fileDialog();
            return typed.value("fileName").toString() == path && typed.value("completing").toBool();
        },
        kWaitMs);
    if (!offered)
        return fail(QStringLiteral("the name field reads \"%1\" in %2, its completion list %3")
                        .arg(typed.value("fileName").toString(), typed.value("folder").toString(),
                             typed.value("completing").toBool() ? QStringLiteral("open") : QStringLiteral("closed")));
    return key(QStringLiteral("Return"));
}

// An ask whose wait ran out leaves its answer behind, and the probe counts on from it only
// once a later ask names it as taken: a stall is measured from the last answer taken.
int JourneyClient::longestStallMs()
{
    QJsonObject answer;
    const auto answered = [&] {
        // The last beat taken goes along with the question. After an answer with beat 7 the next
        // asks send 7 until one is answered, so a lost answer does not drop the stall it reported.
        answer = ask({{"cmd", "heartbeat"}, {"since", m_lastBeat}}, QStringLiteral("heartbeat"));
        return !answer.isEmpty();
    };
    if (!waitUntil(answered, kWaitMs))
        return -1;
    m_lastBeat = answer.value("beat").toDouble();
    return answer.value("ownMs").toInt();
}

qint64 JourneyClient::framesDrawn(const QString &file)
{
    // The error differs by cause: ask() has already set it when the probe did not answer, while a
    // missing window is named below.
    const QJsonObject answer = ask({{"cmd", "frames"}}, QStringLiteral("frames"));
    if (answer.isEmpty())
        return -1;
    for (const QJsonValue &value : answer.value("windows").toArray()) {
        const QJsonObject window = value.toObject();
        if (window.value("file").toString() == file)
            return qint64(window.value("frames").toDouble());
    }
    fail(QStringLiteral("no window of ") + file);
    return -1;
}

int JourneyClient::frameMs(const QString &file)
{
    if (!m_link)
        return -1;
    // Waits as long as the other waits do instead of kAskMs, because the answer comes after a
    // frame was drawn and a slow frame is what is being measured.
    const QJsonObject answer = m_link->call({{"cmd", "frame"}, {"file", file}}, QStringLiteral("frame"), kWaitMs);
    if (answer.value("event").toString() != QLatin1String("frame")) {
        m_error = answer.isEmpty() ? QStringLiteral("no frame") : answer.value("error").toString();
        return -1;
    }
    return answer.value("ms").toInt();
}

bool JourneyClient::press(quint64 winId, double devicePixelRatio, const QPointF &point, int button, int times)
{
    // The order matters: a covered window would leave the click to the one above it, and keys
    // typed afterwards go to the window with the focus. The chain stops at the first step that
    // fails, so lastError() is that step's.
    if (!XdoTool::raise(winId) || !XdoTool::focus(winId)
        || !XdoTool::click(winId, screenPixel(point, devicePixelRatio), button, times))
        return fail(XdoTool::lastError());
    return true;
}

bool JourneyClient::pressItem(const ScreenItem &item, int button, int times)
{
    // A null item usually comes from a wait that ran out, so its reason is kept in the message, as
    // in: nothing to click: nothing shown matches {"objectName":"setFn"}.
    if (item.isNull() || item.shown.isEmpty())
        return fail(QStringLiteral("nothing to click: ") + m_error);
    // The middle of the shown part can be hit even when the middle of the item cannot: an item 200
    // wide clipped to its first 50 is clicked at 25, not at 100.
    return press(item.winId, item.devicePixelRatio, item.shown.center(), button, times);
}

bool JourneyClient::clickAt(const ScreenWindow &window, const QPointF &point)
{
    return press(window.winId, window.devicePixelRatio, point);
}

bool JourneyClient::click(const ScreenItem &item)
{
    return pressItem(item, 1, 1);
}

bool JourneyClient::doubleClick(const ScreenItem &item)
{
    return pressItem(item, 1, 2);
}

// Waits for the item to be shown, not to be enabled; for an area that starts disabled, pass the
// result of waitEnabledItem() to click().
bool JourneyClient::clickItem(const QJsonObject &query, int timeoutMs)
{
    return click(waitItem(query, timeoutMs));
}

bool JourneyClient::rightClick(const ScreenItem &item)
{
    // Button 3 is the right button in X's numbering, and 1 the left.
    return pressItem(item, 3, 1);
}

bool JourneyClient::drag(const ScreenWindow &window, const QPointF &from, const QPointF &to)
{
    const double ratio = window.devicePixelRatio;
    if (!XdoTool::raise(window.winId) || !XdoTool::focus(window.winId)
        || !XdoTool::drag(window.winId, screenPixel(from, ratio), screenPixel(to, ratio)))
        return fail(XdoTool::lastError());
    return true;
}

bool JourneyClient::type(const QString &text)
{
    // No window is named, so the text goes to whatever has the keyboard; click the field first.
    return XdoTool::type(text) || fail(XdoTool::lastError());
}

bool JourneyClient::key(const QString &name)
{
    return XdoTool::key(name) || fail(XdoTool::lastError());
}

QStringList JourneyClient::logLines() const
{
    // Read from the data folder at the time of the call, not from the link, so the log can still
    // be read after finish().
    return VelmoraProgram::logLines(m_dataHome);
}

QStringList JourneyClient::qmlWarnings() const
{
    return VelmoraProgram::qmlWarnings(m_dataHome);
}

bool JourneyClient::logHas(const QString &text) const
{
    for (const QString &line : logLines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

std::string JourneyClient::tail(int count) const
{
    const QStringList lines = logLines();
    // With 100 lines and a count of 30 the text starts at index 70; a log shorter than the count
    // is given whole, because the start does not go below 0.
    return (m_error + QLatin1Char('\n') + lines.mid(qMax(0, lines.size() - count)).join(QLatin1Char('\n'))).toStdString();
}

bool JourneyClient::waitMainWindow()
{
    // Both conditions are needed: the main window may show while the login window is still
    // closing, and a click by the next step could then meet the wrong window.
    return !waitWindow(QStringLiteral("MainWindow.qml")).isNull() && waitWindowGone(QStringLiteral("LoginWindow.qml"));
}

// The road's tab slides its page in; a field is typed into once the page stands still, so
// its sign-in button is shown whole.
bool JourneyClient::signInByPassword(const QString &number, const QString &password)
{
    const QString login = QStringLiteral("LoginWindow.qml");
    if (waitWindow(login).isNull() || !clickItem({{"objectName", "tab1"}, {"file", login}}))
        return false;
    const auto pageInPlace = [&] {
        // While the page is partly outside the visible area, the shown part is smaller than the
        // button's rectangle; the two are equal once nothing is cut off.
        const ScreenItem button = waitItem({{"objectName", "passwordLoginBtn"}}, kAskMs);
        return !button.isNull() && button.shown == button.rect;
    };
    if (!waitUntil(pageInPlace, kWaitMs))
        return fail(QStringLiteral("the password page did not come in"));
    // The query by class alone could match another text field, so "under" ties it to its area. The
    // click gives that field the keyboard before the typing.
    if (!clickItem({{"className", "TextField"}, {"under", "accountArea"}}) || !type(number))
        return false;
    if (!clickItem({{"className", "TextField"}, {"under", "passwordArea"}}) || !type(password))
        return false;
    return clickItem({{"objectName", "passwordLoginBtn"}}) && waitMainWindow();
}

bool JourneyClient::signInBySms(const QString &number, const QString &code)
{
    const QString login = QStringLiteral("LoginWindow.qml");
    if (waitWindow(login).isNull() || !clickItem({{"objectName", "tab2"}, {"file", login}}))
        return false;
    const auto pageInPlace = [&] {
        const ScreenItem button = waitItem({{"objectName", "verificationLoginBtn"}}, kAskMs);
        return !button.isNull() && button.shown == button.rect;
    };
    if (!waitUntil(pageInPlace, kWaitMs))
        return fail(QStringLiteral("the SMS page did not come in"));
    // The number is entered before the code is requested, and the code is typed after that
    // request. The caller supplies the code, so it must be known in advance.
    if (!clickItem({{"className", "TextField"}, {"under", "phoneNumberArea"}}) || !type(number))
        return false;
    if (!clickItem({{"objectName", "sendLink"}}))
        return false;
    if (!clickItem({{"className", "TextField"}, {"under", "verificationArea"}}) || !type(code))
        return false;
    return clickItem({{"objectName", "verificationLoginBtn"}}) && waitMainWindow();
}

bool JourneyClient::signOut()
{
    const QString settings = QStringLiteral("SettingWindow.qml");
    // There is no separate wait for the menu to open: the second click waits for its own row to be
    // shown, and so do the clicks that follow.
    if (!clickItem({{"objectName", "setFn"}}) || !clickItem({{"objectName", "menuRow0"}}))
        return false;
    if (!clickItem({{"objectName", "logoutButton"}, {"file", settings}}))
        return false;
    // The question's own button.
    if (!clickItem({{"textIs", QStringLiteral("确定")}, {"file", settings}}))
        return false;
    // Ends where the sign-in roads begin, so a test can sign in again with the same client.
    return !waitWindow(QStringLiteral("LoginWindow.qml")).isNull();
}

} // namespace velmora::test

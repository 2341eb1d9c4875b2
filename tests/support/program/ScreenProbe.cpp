/*
 * Answers one-line JSON commands with one-line JSON events about the program it runs in: its
 * windows, the visible Qt Quick items, popups, focus, screenshots and how promptly the threads
 * work. A line goes through handle() to answer(), which picks the query, and the result leaves
 * through write() with the command's tag on it. The "frame" command goes its own way, since its
 * answer has to wait for a drawn frame. Queries read the live item tree and keep nothing; only the
 * stall figures fed by the timer in beat() and the frame counts live on between commands. Windows
 * are named to the asker by the QML file they come from and by their native id.
 */
#include "ScreenProbe.h"

#include "StdinLines.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QImage>
#include <QJsonDocument>
#include <QLineEdit>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextLayout>
#include <QWidget>

#include <private/qquickstyledtext_p.h>
#include <private/qquicktext_p.h>
#include <private/qquicktext_p_p.h>
#include <private/qquicktextdocument_p.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace velmora::test {

namespace {

// The number of items a "find" returns when its query names no "limit". It counts over all windows
// together, not for each.
constexpr int kMaxItems = 60;

// "SettingMenu_QMLTYPE_42", "SettingMenu_QML_7" and "TextField_QMLTYPE_1_QML_9" (an
// object declared with properties of its own) name the QML types "SettingMenu" and
// "TextField".
QString typeName(const QObject *object)
{
    // The group repeats because a name can carry both suffixes: "TextField_QMLTYPE_1_QML_9" loses
    // "_QMLTYPE_1" and "_QML_9" in one match. The anchor at the end keeps a similar part in the
    // middle of a name. Static, so the pattern is built once.
    static const QRegularExpression suffix(QStringLiteral("(_QML(TYPE)?_\\d+)+$"));
    return QString::fromLatin1(object->metaObject()->className()).remove(suffix);
}

QJsonObject rectObject(const QRectF &rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"w", rect.width()}, {"h", rect.height()}};
}

// The visible top-level Quick windows. Controls 1 menus are among them, as they are windows of
// their own, so callers see their items too.
QList<QQuickWindow *> quickWindows()
{
    QList<QQuickWindow *> found;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            found << quick;
    }
    return found;
}

QQuickWindow *windowById(qint64 id)
{
    for (QQuickWindow *window : quickWindows()) {
        // The handle is tested first because winId() creates the native window when there is none
        // yet, and a probe must not change what it looks at.
        if (window->handle() && qint64(window->winId()) == id)
            return window;
    }
    return nullptr;
}

// The items below root, depth first; hidden subtrees are left out.
void collectVisible(QQuickItem *root, QList<QQuickItem *> *items)
{
    // An item's visibility in Qt Quick already takes its parents into account, so nothing visible
    // is lost by stopping here.
    if (!root->isVisible())
        return;
    items->append(root);
    for (QQuickItem *child : root->childItems())
        collectVisible(child, items);
}

// Opacity multiplies down the tree: an item at 0.5 in a parent at 0.5 is drawn at 0.25, and
// anything under a parent at 0 is still "visible" to Qt but reports 0 here.
double effectiveOpacity(const QQuickItem *item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The part of the item that its clipping ancestors and its window leave to be seen.
QRectF shownRect(QQuickItem *item)
{
    // All rectangles are brought into scene coordinates before they are cut. An item 100 wide at x
    // 50 in a clipping list 120 wide at x 0 keeps a width of 70; one scrolled wholly out of the
    // list ends as an empty rectangle. The item's own clip is not looked at, since it cuts only
    // its children.
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (ancestor->clip())
            shown &= ancestor->mapRectToScene(QRectF(0, 0, ancestor->width(), ancestor->height()));
    }
    if (QQuickWindow *window = item->window())
        shown &= QRectF(0, 0, window->width(), window->height());
    return shown;
}

// The search starts at the parent, so an item does not count as being under itself.
bool hasAncestorNamed(const QQuickItem *item, const QString &name)
{
    for (item = item->parentItem(); item; item = item->parentItem()) {
        if (item->objectName() == name)
            return true;
    }
    return false;
}

// What a Text draws, as its layout holds it: the characters (line breaks as line feeds) once
// its markup, if any, was read, and the images a styled text places. Null for other items.
QJsonObject drawnText(QQuickItem *item)
{
    auto *text = qobject_cast<QQuickText *>(item);
    if (!text)
        return {};
    QQuickTextPrivate *d = QQuickTextPrivate::get(text);
    // Rich text is laid out in a document, other formats in the plain layout. The extra data is
    // allocated only on need, so it must be tested before anything in it is read.
    const bool document = d->richText && d->extra.isAllocated() && d->extra->doc;
    QString drawn = document ? d->extra->doc->toPlainText() : d->layout.text();
    // Qt's layouts hold line and paragraph breaks as Unicode separators; as line feeds a query can
    // spell them "\n".
    drawn.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QJsonArray images;
    if (d->extra.isAllocated()) {
        for (const QQuickStyledTextImgTag *tag : d->extra->imgTags)
            images.append(tag->url.toString());
    }
    return {{"drawnText", drawn}, {"textFormat", int(text->textFormat())}, {"images", images}};
}

// Every key the query holds must fit, so an empty query matches any item. "text" and "drawnText"
// look for a part of the string, "textIs", "objectName" and "className" for the whole of it.
bool matches(QQuickItem *item, const QJsonObject &query)
{
    if (query.contains("under") && !hasAncestorNamed(item, query.value("under").toString()))
        return false;
    if (query.contains("objectName") && item->objectName() != query.value("objectName").toString())
        return false;
    if (query.contains("className") && typeName(item) != query.value("className").toString())
        return false;
    if (query.contains("textIs") && item->property("text").toString() != query.value("textIs").toString())
        return false;
    if (query.contains("text")) {
        // Each string contains the empty one, so without the validity test a query for "text" of
        // "" would also match items that have no text property.
        const QVariant text = item->property("text");
        if (!text.isValid() || !text.toString().contains(query.value("text").toString()))
            return false;
    }
    if (query.contains("drawnText")
        && !drawnText(item).value("drawnText").toString().contains(query.value("drawnText").toString()))
        return false;
    return true;
}

// A Controls 1 menu opens in a top-level window of its own, transient for the window it
// belongs to (or for the menu it branches from).
bool isMenuWindow(const QWindow *window)
{
    // The class is private to Qt's controls, so it is known by its name rather than by a cast.
    return QByteArray(window->metaObject()->className()).startsWith("QQuickMenuPopupWindow");
}

// The window a menu window belongs to: up its transient parents past other menus.
QWindow *ownerOf(QWindow *menu)
{
    // For a submenu of a menu of a window, the loop steps over the menu and gives the window. Null
    // when the chain ends without a window that is no menu.
    QWindow *owner = menu->transientParent();
    while (owner && isMenuWindow(owner))
        owner = owner->transientParent();
    return owner;
}

// The calling thread's time spent ready to run but waiting for a processor, in ns (the
// second field of its schedstat); 0 where the kernel does not keep it.
qint64 runQueueWaitNs()
{
    // The path stands for the thread that reads it, so values can be compared only when they were
    // read on the same thread. A file that cannot be opened fails the extraction and gives 0.
    std::ifstream stat("/proc/thread-self/schedstat");
    qint64 running = 0;
    qint64 waiting = 0;
    return stat >> running >> waiting ? waiting : 0;
}

} // namespace

// A Controls 1 menu as "find" reports an item: its rectangle in the coordinates of the
// window it belongs to, and that window.
QJsonObject ScreenProbe::describeMenuWindow(QQuickWindow *menu)
{
    QWindow *owner = ownerOf(menu);
    const QRectF window = owner ? QRectF(0, 0, owner->width(), owner->height()) : QRectF();
    // Both geometries are in screen coordinates, so taking off the owner's corner gives the
    // owner's: a menu at (130, 90) over a window at (100, 50) is reported at (30, 40). The menu
    // may reach past its owner; "shown" below keeps only the part inside. Without an owner the
    // rectangle stays in screen coordinates and "shown" is empty.
    const QRectF rect = QRectF(menu->geometry()).translated(owner ? -QPointF(owner->geometry().topLeft()) : QPointF());
    // The popup window's QObject parent is the control that opened it, which carries the names
    // that the QML gave.
    QObject *control = menu->parent();
    return {{"className", typeName(menu)},
            {"objectName", control ? control->objectName() : QString()},
            {"popupType", control ? typeName(control) : QStringLiteral("Menu")},
            {"popupName", control ? control->objectName() : QString()},
            {"popupFile", control ? fileOf(control) : QString()},
            {"rect", rectObject(rect)},
            {"shown", rectObject(rect & window)},
            {"opacity", menu->opacity()},
            {"file", owner ? fileOf(owner) : QString()},
            {"winId", owner && owner->handle() ? double(owner->winId()) : 0.0},
            {"window", rectObject(window)},
            {"ratio", owner ? owner->devicePixelRatio() : 1.0},
            {"exposed", menu->isExposed()}};
}

ScreenProbe::ScreenProbe(QObject *parent)
    : QObject(parent)
    , m_input(std::make_unique<StdinLines>([this](const QByteArray &line) { handle(line); },
                                           [] { QCoreApplication::quit(); }))
{
    // A coarse timer may shift its beats to share wakeups; the gaps between beats are the
    // measurement, so they need millisecond timing.
    m_beat.setTimerType(Qt::PreciseTimer);
    m_beat.setInterval(10);
    connect(&m_beat, &QTimer::timeout, this, &ScreenProbe::beat);
    m_beat.start();
    m_sinceBeat.start();
    // The baseline for the first beat. The kernel's figure runs from the thread's start, so
    // without it the first beat would take off all waiting done before the probe existed.
    m_waitedNs = runQueueWaitNs();
}

// Defined here, where StdinLines is a complete type, as the unique_ptr needs that to delete it.
ScreenProbe::~ScreenProbe() = default;

void ScreenProbe::handle(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return write({{"event", "error"}, {"error", "not a JSON object"}});
    const QJsonObject command = document.object();
    // A frame's answer comes later from a signal, so frame() writes it and puts the tag on it
    // itself; the other commands are answered before handle() returns.
    if (command.value("cmd") == QLatin1String("frame"))
        return frame(command);
    QJsonObject event = answer(command);
    // The tag lets the asker pair answers with commands. A command without one yields an undefined
    // value, which insert() treats as no key at all.
    event.insert("tag", command.value("tag"));
    write(event);
}

// Answered from the GUI thread once the render thread has drawn and shown a frame asked
// for now: a round trip through both threads.
void ScreenProbe::frame(const QJsonObject &command)
{
    QQuickWindow *shown = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        // Only an exposed window is rendered; one that is not would never swap a frame, and the
        // asker would wait for nothing. Of several exposed windows from the same file, the last
        // one listed is taken.
        if (quick && quick->isExposed() && fileOf(quick) == command.value("file").toString())
            shown = quick;
    }
    const QJsonValue tag = command.value("tag");
    if (!shown)
        return write({{"event", "error"}, {"tag", tag}, {"error", "no such window on the screen"}});
    auto asked = std::make_shared<QElapsedTimer>();
    asked->start();
    // The handler needs its own connection to end it, which exists only after connect() returns,
    // hence the shared holder. Left connected, it would go on answering under the same tag for
    // later frames. The queued connection brings it to this object's thread, after the holder has
    // been filled.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(
        shown, &QQuickWindow::frameSwapped, this,
        [asked, once, tag] {
            QObject::disconnect(*once);
            write({{"event", "frame"}, {"tag", tag}, {"ms", double(asked->elapsed())}});
        },
        Qt::QueuedConnection);
    // Asked for after connecting, so that the swap cannot be missed. A still scene draws nothing
    // by itself, so without this no answer would come.
    shown->update();
}

QJsonObject ScreenProbe::answer(const QJsonObject &command)
{
    const QString name = command.value("cmd").toString();
    if (name == QLatin1String("windows"))
        return windows();
    if (name == QLatin1String("find"))
        return find(command);
    if (name == QLatin1String("popups"))
        return popups();
    if (name == QLatin1String("focus"))
        return focus();
    if (name == QLatin1String("grab"))
        return grab(command);
    if (name == QLatin1String("fileDialog"))
        return fileDialog();
    if (name == QLatin1String("heartbeat"))
        return heartbeat(command);
    if (name == QLatin1String("frames"))
        return frames();
    return {{"event", "error"}, {"error", "unknown command " + name}};
}

void ScreenProbe::beat()
{
    const qint64 gapMs = m_sinceBeat.restart();
    const qint64 waitedNs = runQueueWaitNs();
    // A late beat is charged to the program only for the time it was not waiting for a processor.
    // A gap of 250 ms in which the wait grew by 180000000 ns leaves 70 ms of its own. Where the
    // kernel keeps no figure, both readings are 0 and the whole gap counts.
    const qint64 ownMs = gapMs - (waitedNs - m_waitedNs) / 1000000;
    m_waitedNs = waitedNs;
    // The two maxima are kept apart and may come from different beats.
    m_current.longestMs = std::max(m_current.longestMs, gapMs);
    m_current.ownMs = std::max(m_current.ownMs, ownMs);
}

// The asker names the last answer it took: the stretches up to it are done with; those of
// answers it never took (a wait that ran out on a starved program) still count.
QJsonObject ScreenProbe::heartbeat(const QJsonObject &command)
{
    // Closes the gap still open: after a stall this command may be handled before the timer's late
    // beat, and the stall would be missing from the answer.
    beat();
    m_answered.emplace_back(++m_answers, m_current);
    m_current = Stall();
    const qint64 since = qint64(command.value("since").toDouble());
    // With answers 1 and 2 given and only 1 received, the asker sends "since" 1: stretch 1 is
    // dropped, and 2 and the new 3 are joined below, so a stall told in the lost answer 2 is told
    // again.
    m_answered.erase(std::remove_if(m_answered.begin(), m_answered.end(),
                                    [since](const auto &answered) { return answered.first <= since; }),
                     m_answered.end());
    Stall longest;
    for (const auto &answered : m_answered) {
        longest.longestMs = std::max(longest.longestMs, answered.second.longestMs);
        longest.ownMs = std::max(longest.ownMs, answered.second.ownMs);
    }
    return {{"event", "heartbeat"},
            {"beat", double(m_answers)},
            {"longestMs", double(longest.longestMs)},
            {"ownMs", double(longest.ownMs)}};
}

// frameSwapped comes on the window's render thread (the GUI thread under the basic render
// loop): the count is atomic, and the window's destruction, on this thread, drops it.
QJsonObject ScreenProbe::frames()
{
    QJsonArray list;
    for (QQuickWindow *window : quickWindows()) {
        // Counting starts with the first "frames" command that sees the window, so a count means
        // something only against an earlier one of the same window.
        auto counted = m_frames.find(window);
        if (counted == m_frames.end()) {
            counted = m_frames.emplace(window, std::make_unique<std::atomic<qint64>>(0)).first;
            // The handler keeps this bare pointer, so the counter is allocated on its own and
            // stays put whatever the map does with its entries.
            std::atomic<qint64> *count = counted->second.get();
            // Direct, so that frames are counted as they are swapped even while the GUI thread is
            // stuck; queued counts would wait for that thread.
            connect(window, &QQuickWindow::frameSwapped, window, [count] { ++*count; }, Qt::DirectConnection);
            // The pointer serves only as a key here, as the window is already mostly destroyed.
            // Erasing it also keeps a later window at the same address from taking over the old
            // count.
            connect(window, &QObject::destroyed, this, [this, window] { m_frames.erase(window); });
        }
        list.append(QJsonObject{{"file", fileOf(window)},
                                {"winId", window->handle() ? double(window->winId()) : 0.0},
                                {"frames", double(counted->second->load())}});
    }
    return {{"event", "frames"}, {"windows", list}};
}

QJsonObject ScreenProbe::windows() const
{
    QJsonArray list;
    // Unlike the other queries this one lists hidden windows and those of widgets too, so the
    // asker can tell a hidden window from one that was not made.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        QJsonObject entry{{"file", fileOf(window)},
                          {"className", typeName(window)},
                          {"objectName", window->objectName()},
                          {"name", window->property("name").toString()},
                          {"title", window->title()},
                          {"visible", window->isVisible()},
                          {"visibility", int(window->visibility())},
                          {"active", window->isActive()},
                          {"winId", window->handle() ? double(window->winId()) : 0.0},
                          {"geometry", rectObject(window->geometry())},
                          {"ratio", window->devicePixelRatio()}};
        if (window->transientParent())
            entry.insert("transientParent", fileOf(window->transientParent()));
        // A widget's native window does not tell which widget it shows, so the widget is looked up
        // from the other side.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window)
                entry.insert("widget", QString::fromLatin1(widget->metaObject()->className()));
        }
        list.append(entry);
    }
    return {{"event", "windows"}, {"windows", list}};
}

QJsonObject ScreenProbe::find(const QJsonObject &query) const
{
    QJsonArray found;
    for (QQuickWindow *window : quickWindows()) {
        if (query.contains("file") && fileOf(window) != query.value("file").toString())
            continue;
        QList<QQuickItem *> items;
        collectVisible(window->contentItem(), &items);
        for (QQuickItem *item : items) {
            // The limit is tested first, so once it is reached the remaining items are no longer
            // matched. Parents come before their children, so a low limit favours the outer items.
            if (found.size() < query.value("limit").toInt(kMaxItems) && matches(item, query))
                found.append(describe(item));
        }
    }
    return {{"event", "found"}, {"items", found}};
}

QJsonObject ScreenProbe::popups() const
{
    // Two kinds of popup go into one list: those drawn as items inside a window, found in its
    // tree, and the menus that are windows of their own, added after them.
    QJsonArray found;
    for (QQuickWindow *window : quickWindows()) {
        QList<QQuickItem *> items;
        collectVisible(window->contentItem(), &items);
        for (QQuickItem *item : items) {
            // A Controls 2 popup draws in its item, a child of the window's overlay; the
            // item's QObject parent is the popup.
            if (qstrcmp(item->metaObject()->className(), "QQuickPopupItem") != 0 || !item->parent())
                continue;
            QJsonObject entry = describe(item);
            entry.insert("popupType", typeName(item->parent()));
            entry.insert("popupName", item->parent()->objectName());
            entry.insert("popupFile", fileOf(item->parent()));
            found.append(entry);
        }
    }
    for (QQuickWindow *window : quickWindows()) {
        if (isMenuWindow(window))
            found.append(describeMenuWindow(window));
    }
    return {{"event", "popups"}, {"items", found}};
}

QJsonObject ScreenProbe::focus() const
{
    QJsonArray found;
    for (QQuickWindow *window : quickWindows()) {
        // Each window keeps a focus item of its own, so there may be several entries;
        // "windowActive" tells which of them belongs to the active window.
        if (QQuickItem *item = window->activeFocusItem()) {
            QJsonObject entry = describe(item);
            entry.insert("windowActive", window->isActive());
            found.append(entry);
        }
    }
    return {{"event", "focus"}, {"items", found}};
}

QJsonObject ScreenProbe::grab(const QJsonObject &command) const
{
    QQuickWindow *window = windowById(qint64(command.value("winId").toDouble()));
    if (!window)
        return {{"event", "error"}, {"error", "no such window"}};
    // The image is in device pixels, so a window 400 wide at a ratio of 2 gives one 800 wide. The
    // ratio goes with the answer to turn item rectangles into pixels.
    const QImage image = window->grabWindow();
    const QString path = command.value("path").toString();
    if (image.isNull() || !image.save(path, "PNG"))
        return {{"event", "error"}, {"error", "cannot grab or save " + path}};
    return {{"event", "grabbed"},
            {"path", path},
            {"w", image.width()},
            {"h", image.height()},
            {"ratio", window->devicePixelRatio()}};
}

QJsonObject ScreenProbe::fileDialog() const
{
    // Finds only dialogs that Qt draws itself as widgets; the first visible one is reported.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        if (!dialog || !dialog->isVisible())
            continue;
        // The object name that Qt's own dialog gives its name field. Without such a field the name
        // is reported empty and "completing" false.
        const auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        const QCompleter *completer = nameField ? nameField->completer() : nullptr;
        return {{"event", "fileDialog"},
                {"folder", dialog->directory().absolutePath()},
                {"fileName", nameField ? nameField->text() : QString()},
                {"completing", completer && completer->popup() && completer->popup()->isVisible()},
                {"nameFilters", QJsonArray::fromStringList(dialog->nameFilters())},
                {"saving", dialog->acceptMode() == QFileDialog::AcceptSave},
                {"winId", dialog->windowHandle() ? double(dialog->windowHandle()->winId()) : 0.0}};
    }
    return {{"event", "error"}, {"error", "no file dialog"}};
}

// The common record of an item for "find", "popups" and "focus". "rect" is the item's full place
// in its window and "shown" what clipping leaves of it; "text" is the property as set, while
// "drawnText" is what came of it after markup.
QJsonObject ScreenProbe::describe(QQuickItem *item)
{
    QQuickWindow *window = item->window();
    QJsonObject entry{{"className", typeName(item)},
                      {"objectName", item->objectName()},
                      {"rect", rectObject(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))},
                      {"shown", rectObject(shownRect(item))},
                      {"opacity", effectiveOpacity(item)},
                      {"activeFocus", item->hasActiveFocus()},
                      {"enabled", item->isEnabled()}};
    const QVariant text = item->property("text");
    if (text.isValid())
        entry.insert("text", text.toString());
    const QJsonObject drawn = drawnText(item);
    for (auto field = drawn.begin(); field != drawn.end(); ++field)
        entry.insert(field.key(), field.value());
    // A text draws its content from its top, whatever the item's own height.
    const QVariant contentHeight = item->property("contentHeight");
    if (contentHeight.isValid())
        entry.insert("contentHeight", contentHeight.toDouble());
    if (window) {
        entry.insert("file", fileOf(window));
        entry.insert("winId", window->handle() ? double(window->winId()) : 0.0);
        entry.insert("window", rectObject(QRectF(0, 0, window->width(), window->height())));
        entry.insert("ratio", window->devicePixelRatio());
        entry.insert("exposed", window->isExposed());
    }
    return entry;
}

QString ScreenProbe::fileOf(const QObject *object)
{
    // Objects not made by QML, such as a widget's window, have no context and give an empty name.
    // Only the last part of the URL is kept, which is what a command's "file" is compared with.
    const QQmlContext *context = qmlContext(object);
    return context ? context->baseUrl().fileName() : QString();
}

void ScreenProbe::write(const QJsonObject &event)
{
    // One write a line: the program's own output shares the pipe.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    // A pipe may take only part of a long line: if 300 of 500 bytes went, the next round goes on
    // from byte 300. An error ends the attempt and the rest of the event is dropped.
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace velmora::test

#pragma once
// What a journey test sees of the velmora program it drives: loaded into the unchanged
// program as a Qt generic plugin (ScreenProbePlugin), it answers JSON-line questions on
// standard input with one JSON line each on standard output, tagged as asked. Positions
// and sizes are Qt's own (device-independent) pixels; each window and item comes with its
// window's device pixel ratio ("ratio"), the screen pixels one of them covers:
//   {"cmd":"windows"}   every top-level window: its QML file (or widget class), object
//                       name, title, native id, screen geometry, visibility and state
//   {"cmd":"find", "objectName"|"text"|"textIs"|"className"|"under": .., "file": ..}
//                       the visible items that match (text: contains, textIs: equals;
//                       drawnText: what a Text draws contains; under: an ancestor's
//                       object name), in their window's coordinates,
//                       with the height a text's content takes
//                       (mapped to the scene, not computed), with the window's size; a
//                       Text also with its textFormat, the characters it draws once its
//                       markup was read (drawnText) and the images its styled text places
//   {"cmd":"popups"}    every open Controls 2 popup and menu and every open Controls 1
//                       menu (a window of its own, reported in the coordinates of the
//                       window it belongs to), as "find" reports items
//   {"cmd":"focus"}     the item with the active focus of each window, with its text
//   {"cmd":"grab", "winId": .., "path": ..}  the window's pixels (screen pixels) saved as PNG
//   {"cmd":"fileDialog"}  the open file dialog's folder and typed file name, and whether
//                       the name field's completion list is open
//   {"cmd":"heartbeat", "since": n}
//                       the longest the GUI thread left a 10 ms beat waiting since the
//                       answer numbered n ("beat" of an earlier answer; 0 or none: the
//                       probe's start), in ms: "longestMs" as the clock saw it, "ownMs"
//                       without the time the thread was ready to run but waited for a
//                       processor (what a loaded machine adds); "beat" numbers this answer.
//                       An answer the asker never took (its wait ran out) loses nothing:
//                       asked again since the same answer, the probe still counts that time
//   {"cmd":"frames"}    each visible Qt Quick window's QML file with the frames its scene
//                       graph swapped since the probe was first asked about it (0 at the
//                       first ask, which starts the count)
//   {"cmd":"frame", "file": ..}  answered ("ms": the time it took) once the window of that
//                       QML file has drawn a frame asked for then: the render thread drew
//                       it, and the GUI thread took the news
// At the end of its input it quits the program, as a user's closing it would.
//
// Lives on the GUI thread, made by the plugin as the application object starts. Failures
// are answers: {"event":"error","tag":..,"error":..}.

#include <QJsonArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace velmora::test {

class StdinLines;

class ScreenProbe : public QObject {
public:
    explicit ScreenProbe(QObject *parent = nullptr);
    ~ScreenProbe() override;

private:
    void handle(const QByteArray &line);
    QJsonObject answer(const QJsonObject &command);
    QJsonObject windows() const;
    QJsonObject find(const QJsonObject &query) const;
    QJsonObject popups() const;
    QJsonObject focus() const;
    QJsonObject grab(const QJsonObject &command) const;
    QJsonObject fileDialog() const;
    QJsonObject heartbeat(const QJsonObject &command);
    QJsonObject frames();
    void frame(const QJsonObject &command);
    void beat();

    static QJsonObject describe(QQuickItem *item);
    static QJsonObject describeMenuWindow(QQuickWindow *menu);
    static QString fileOf(const QObject *object);
    static void write(const QJsonObject &event);

    std::unique_ptr<StdinLines> m_input;
    QTimer m_beat;
    // The longest gaps between beats over a stretch of time, as the clock saw them and
    // without the time waited for a processor.
    struct Stall {
        qint64 longestMs = 0;
        qint64 ownMs = 0;
    };
    QElapsedTimer m_sinceBeat;
    Stall m_current; // since the last heartbeat answer
    // The stretches that ended at the heartbeat answers the asker has not yet named as
    // taken: the answer's number with the stretch before it.
    std::vector<std::pair<qint64, Stall>> m_answered;
    qint64 m_answers = 0;
    qint64 m_waitedNs = 0; // the GUI thread's time ready to run, at the last beat
    // The frames each window swapped since it was first asked about: counted on its render
    // thread, read on this one; a window's entry goes with the window.
    std::map<const QQuickWindow *, std::unique_ptr<std::atomic<qint64>>> m_frames;
};

} // namespace velmora::test

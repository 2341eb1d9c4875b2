#pragma once
// Loads GStreamer ahead of the first play: initialises it, which on a fresh profile scans
// every plug-in (seconds), and loads the playback plug-in the player builds its pipeline
// from. Done in a thread of its own, so that neither start-up nor the window waits for it.
//
// Threads: made in the player service's thread and moved to its loader thread; load() runs
// there, once. loaded() is emitted from that thread.
//
// Failure: loaded(false) when GStreamer cannot be initialised; the reason is logged. The
// player made afterwards then reports the failure as it plays.

#include <QObject>

namespace velmora {

class MediaBackendLoader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void load();

signals:
    void loaded(bool ok);
};

} // namespace velmora

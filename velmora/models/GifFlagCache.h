#pragma once
// Whether a local file is a GIF, judged by its name and remembered by path: one
// process-wide cache of at most 1,000 paths that drops the least recently used one when a
// new path comes. Rows of the conversation are rebuilt on every read; the cache keeps the
// type lookup to once per path while it holds the path.
//
// Threads: GUI thread only. No failure: a name without a known type is not a GIF.

#include <QCache>
#include <QString>

namespace velmora {

class GifFlagCache {
public:
    static constexpr int kCapacity = 1000;

    // Created on first use, kept until exit.
    static GifFlagCache &instance();

    bool isGif(const QString &path);
    // Whether the path is held; does not count as a use.
    bool contains(const QString &path) const { return m_flags.contains(path); }

private:
    GifFlagCache() : m_flags(kCapacity) {}

    QCache<QString, bool> m_flags;
};

} // namespace velmora

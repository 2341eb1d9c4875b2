/*
 * Looks a path's type up once and remembers the answer, negative ones included.
 */
#include "models/GifFlagCache.h"

#include "util/FileTypeInfo.h"

namespace velmora {

GifFlagCache &GifFlagCache::instance()
{
    static GifFlagCache cache;
    return cache;
}

bool GifFlagCache::isGif(const QString &path)
{
    if (const bool *flag = m_flags.object(path))
        return *flag;
    const bool gif = mimeInfoForFileByName(path).isGif;
    // Cost 1 each makes the capacity a count of paths.
    m_flags.insert(path, new bool(gif), 1);
    return gif;
}

} // namespace velmora

#pragma once
// The one source of "now" for the times shown on screen (message and conversation times,
// and the conversation models that decide what "today" is). Production reads the local
// system time; tests set their own source to freeze or move time. Callable from any
// thread; a source set while another thread reads takes effect at that thread's next read.

#include <QDateTime>

#include <functional>

namespace velmora {

class WallClock {
public:
    using Source = std::function<QDateTime()>;

    // The current local date and time from the installed source.
    static QDateTime now();

    // Installs a source; an empty one restores the system time.
    static void setSource(Source source);
};

} // namespace velmora

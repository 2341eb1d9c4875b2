#pragma once
// The portrait service: the cached portrait files of accounts, downloaded on demand, and
// the announcement that an account's portrait file was renewed. Callable from any thread;
// personalPortraitUpdated reaches receivers in their own thread.
//
// No portrait is cached or downloaded yet: personalPortrait answers empty (the caller shows
// its default) and refreshPersonalPortrait does nothing.

#include <QObject>
#include <QString>

#include <cstdint>

namespace velmora {

class PortraitService : public QObject {
    Q_OBJECT
public:
    static PortraitService *instance();

    // "file:///" + the cached file when it exists and no download is pending; else empty.
    QString personalPortrait(qint64 accountId);
    void refreshPersonalPortrait(qint64 accountId);

signals:
    void personalPortraitUpdated(int64_t accountId);

private:
    PortraitService();
};

} // namespace velmora

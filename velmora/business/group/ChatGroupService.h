#pragma once
// The chat-group service: it loads the signed-in account's group list and announces when
// the list has loaded (groupListUpdated) or failed to load (groupListError). Receivers
// connect automatically and get the signals in their own thread.

#include <QObject>

namespace velmora {

class ChatGroupService : public QObject {
    Q_OBJECT
public:
    static ChatGroupService *instance();

signals:
    void groupListUpdated();
    void groupListError();

private:
    ChatGroupService() = default;
};

} // namespace velmora

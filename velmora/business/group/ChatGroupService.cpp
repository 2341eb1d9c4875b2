#include "ChatGroupService.h"

namespace velmora {

ChatGroupService *ChatGroupService::instance()
{
    // Never freed: connections made to it from any thread stay valid until exit.
    static ChatGroupService *service = new ChatGroupService;
    return service;
}

} // namespace velmora

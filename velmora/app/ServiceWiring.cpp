#include "app/ServiceWiring.h"

#include "app/Autostart.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/group/GroupControlMessages.h"
#include "business/message/AttachmentDownloader.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/ThumbMaker.h"
#include "login/VmLogin.h"
#include "media/ThumbBuilders.h"
#include "media/ThumbnailSize.h"
#include "network/HttpController.h"
#include "network/MqttThread.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"

#include <QThread>

namespace velmora {

namespace {

// The group operations' request bodies and the tips after the user's own operations come
// from the message engine, which sits above the chat-group library.
GroupControlMessages engineGroupMessages()
{
    MessageComposer &composer = MessageService::instance()->composer();
    GroupControlMessages messages;
    messages.buildControlMessage = [&composer](qint64 groupId, const proto::GroupContext &context) {
        return composer.buildGroupControlMessage(groupId, context);
    };
    messages.inviteTip = [&composer](const proto::GroupContext &context, bool waitsForConfirmation) {
        composer.saveInviteTip(context, waitsForConfirmation);
    };
    messages.createdTip = [&composer](const proto::GroupContext &context) { composer.groupCreatedTip(context); };
    messages.removedTip = [&composer](const proto::GroupContext &context) { composer.membersRemovedTip(context); };
    messages.configurationTip = [&composer](const proto::GroupContext &context, qint64 oldConfiguration) {
        composer.groupConfigurationTip(context, oldConfiguration);
    };
    messages.renamedTip = [&composer](const proto::GroupContext &context) { composer.groupRenamedTip(context); };
    messages.ownerChangedTip = [&composer](const proto::GroupContext &context) {
        composer.groupOwnerChangedTip(context);
    };
    return messages;
}

} // namespace

ServiceWiring::ServiceWiring(int tickIntervalMs)
{
    applyAutostartSetting();

    // The worker threads run before any service exists; services that follow may queue
    // work to them at once.
    EncDecThread::instance()->start(QThread::InheritPriority);
    MqttThread::instance()->start(QThread::InheritPriority);

    // DatabaseService first: it must take a sign-in before any other receiver of it.
    DatabaseService::instance();
    HttpController::instance();
    SecureService::instance();
    // The sender's thumbnails come from the media library, above the engine.
    ThumbMaker::install(&ThumbBuilders::buildImageThumb, &ThumbBuilders::buildVideoThumb);
    AttachmentDownloader::installThumbSize(&thumbnailSize);
    MessageService::instance();
    // Services that follow start their own threads.
    AddressBookService::instance();
    AccountService::instance()->setFriendTipSaver([](int64_t peer) { MessageService::instance()->saveFriendTip(peer); });
    ChatGroupService::instance()->installControlMessages(engineGroupMessages());
    // The conversation list lives in this thread and follows the group and account services.
    DialogService::instance();
    // The login lives in this thread; it follows the push client, the address book and the
    // group list, and takes the user's own nick name from the account service.
    VmLogin::instance()->followNickNameOf(AccountService::instance());

    m_tick = std::make_unique<AppTick>(AppTick::Clock(), tickIntervalMs);
}

ServiceWiring::~ServiceWiring() = default;

} // namespace velmora

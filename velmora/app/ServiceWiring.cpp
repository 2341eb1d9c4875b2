#include "app/ServiceWiring.h"

#include "app/Autostart.h"
#include "business/account/AccountService.h"
#include "business/addressbook/AddressBookService.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/message/AttachmentDownloader.h"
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
    // The conversation list lives in this thread and follows the group and account services.
    DialogService::instance();
    // The login lives in this thread; it follows the push client, the address book and the
    // group list, and takes the user's own nick name from the account service.
    VmLogin::instance()->followNickNameOf(AccountService::instance());

    m_tick = std::make_unique<AppTick>(AppTick::Clock(), tickIntervalMs);
}

ServiceWiring::~ServiceWiring() = default;

} // namespace velmora

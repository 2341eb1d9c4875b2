#include "app/ServiceWiring.h"

#include "app/AppSettings.h"
#include "app/AppSignals.h"
#include "app/Autostart.h"
#include "app/EnvironmentModel.h"
#include "app/EnvironmentService.h"
#include "app/SingleApplication.h"
#include "business/account/AccountService.h"
#include "business/account/ProfileModel.h"
#include "business/db/DatabaseService.h"
#include "business/dialog/DialogService.h"
#include "business/group/ChatGroupService.h"
#include "business/message/AttachmentDownloader.h"
#include "business/message/MessageComposer.h"
#include "business/message/MessageService.h"
#include "business/message/ThumbMaker.h"
#include "business/workbench/WorkBenchService.h"
#include "login/QrLoginModel.h"
#include "login/VmLogin.h"
#include "media/EmojiManageProvider.h"
#include "media/EmojiModel.h"
#include "media/EmojiTable.h"
#include "media/MediaPlayerService.h"
#include "media/ThumbBuilders.h"
#include "media/ThumbnailSize.h"
#include "models/AddGroupModel.h"
#include "models/AuthorizeManageModel.h"
#include "models/ContactModel.h"
#include "models/AddressBookDetailModel.h"
#include "models/ContactDetailModel.h"
#include "models/DesktopFunc.h"
#include "models/DialogFunc.h"
#include "models/DialogListModel.h"
#include "models/DialogModel.h"
#include "models/ForwardModel.h"
#include "models/GroupAtModel.h"
#include "models/GroupDetailModel.h"
#include "models/GroupModel.h"
#include "models/GroupSearchingModel.h"
#include "models/MediaModel.h"
#include "models/MessagePromptModel.h"
#include "models/NetworkModel.h"
#include "models/ProductFunc.h"
#include "models/ScreenShotModel.h"
#include "models/SelectModel.h"
#include "models/SendFilesModel.h"
#include "models/SettingModel.h"
#include "models/StaffSearchingModel.h"
#include "models/UpdateModel.h"
#include "models/UpgradeService.h"
#include "models/WorkBenchModel.h"
#include "network/HttpController.h"
#include "network/MqttThread.h"
#include "network/ServerInfo.h"
#include "util/ServerTrust.h"
#include "qml/ControlsStyle.h"
#include "secure/EncDecThread.h"
#include "secure/SecureService.h"
#include "util/base/SensitiveCategory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QMetaType>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

namespace velmora {

namespace {

// The screens hear of a second start through the application-wide bus.
void relayInstanceStarted()
{
    auto *app = qobject_cast<SingleApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QObject::connect(
        app, &SingleApplication::instanceStarted, app, [] { emit AppSignals::instance()->instanceStarted(); },
        Qt::DirectConnection);
}

// The stores this (the GUI) thread reads as soon as an account is announced: the
// conversation list, its last messages and titles, the user's own portrait and the address
// book's lookups. Keying a connection takes tens of milliseconds each.
const QStringList kGuiThreadStores = {QStringLiteral("dialog"), QStringLiteral("message"), QStringLiteral("group"),
                                      QStringLiteral("account"), QStringLiteral("addressbook")};

// Direct, right after the database service took the account and before any other receiver
// of this thread, so the GUI thread's connections are opened and keyed on pool threads
// while it goes on; only an announcement made on the GUI thread prepares them for it.
void prepareGuiThreadStores()
{
    QThread *gui = QCoreApplication::instance()->thread();
    QObject::connect(
        AppSignals::instance(), &AppSignals::accountLogin, DatabaseService::instance(),
        [gui](int64_t) {
            if (QThread::currentThread() == gui)
                DatabaseService::instance()->prepareConnections(kGuiThreadStores);
        },
        Qt::DirectConnection);
}

// The services reach one another only once all of them exist.
void connectServices()
{
    // The sender's thumbnails come from the media library, above the engine.
    ThumbMaker::install(&ThumbBuilders::buildImageThumb, &ThumbBuilders::buildVideoThumb);
    AttachmentDownloader::installThumbSize(&thumbnailSize);
    AccountService::instance()->setFriendTipSaver([](int64_t peer) { MessageService::instance()->saveFriendTip(peer); });
    // The group operations' request bodies and the tips after the user's own operations come
    // from the message engine, which sits above the chat-group library.
    ChatGroupService::instance()->installControlMessages(MessageService::instance()->composer().groupControlMessages());
    // The login follows the push client, the address book and the group list, and takes
    // the user's own nick name from the account service.
    VmLogin::instance()->followNickNameOf(AccountService::instance());
}

template <typename Tree>
Tree *initialised(Tree *tree)
{
    tree->init();
    return tree;
}

} // namespace

void registerMetaTypes()
{
    const int stringId = qRegisterMetaType<std::string>("std::string");
    qCDebug(sensitiveCategory) << "Meta type ID (std::string):" << stringId;
    const int vectorId = qRegisterMetaType<std::vector<std::string>>("std::vector<std::string>");
    qCDebug(sensitiveCategory) << "Meta type ID (std::vector<std::string>):" << vectorId;
    // int64_t itself: on this platform it is long, not qint64, and the services' signals
    // carry it under that name.
    const int int64Id = qRegisterMetaType<int64_t>("int64_t");
    qCDebug(sensitiveCategory) << "Meta type ID (int64_t):" << int64Id;
}

ServiceWiring::ServiceWiring()
    : ServiceWiring(Options())
{
}

ServiceWiring::ServiceWiring(Options options)
    : m_options(std::move(options))
{
    startServices();
    m_tick = std::make_unique<AppTick>(AppTick::Clock(), m_options.tickIntervalMs);
    if (m_options.screens)
        buildScreens();
}

ServiceWiring::~ServiceWiring()
{
    // The screens' bindings may still read the tick's signals while they go.
    m_engine.reset();
    m_tick.reset();
}

void ServiceWiring::startServices()
{
    relayInstanceStarted();
    if (m_options.screens)
        applyAutostartSetting();
    // A private server's CA, before any connection takes the default TLS configuration.
    ServerTrust::install(ServerInfo::instance().caFile());

    // The crypto worker runs before any service exists; it refuses work until a sign-in.
    EncDecThread::instance()->start(QThread::InheritPriority);
    registerMetaTypes();
    if (m_options.screens) {
        qmlRegisterType<DesktopFunc>("Velmora.Desktop", 1, 0, "DesktopFunc");
        qmlRegisterType<ProductFunc>("Velmora.Desktop", 1, 0, "ProductFunc");
    }
    // The MQTT thread builds its client in its own time; the message service and the login
    // take it when it is ready.
    MqttThread::instance()->start(QThread::InheritPriority);

    // DatabaseService first: it must take a sign-in before any other receiver of it.
    DatabaseService::instance();
    // Before the services of this thread hear of a sign-in.
    prepareGuiThreadStores();
    HttpController::instance();
    SecureService::instance();
    // Services that follow start their own threads.
    AccountService::instance();
    ChatGroupService::instance();
    MessageService::instance();
    // The conversation list lives in this thread and follows the group and account services.
    DialogService::instance();
    // The one media player lives in this thread; other threads only send it requests.
    MediaPlayerService::instance();
    connectServices();
}

void ServiceWiring::buildScreens()
{
    QCoreApplication *app = QCoreApplication::instance();
    auto *environmentModel = new EnvironmentModel(EnvironmentService::instance(), app);
    auto *updateModel = new UpdateModel(UpgradeService::instance(), app);
    QObject::connect(updateModel, &UpdateModel::exitProcess, app, &QCoreApplication::quit);

    ControlsStyle::apply();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_emojiProvider = new EmojiManageProvider;
    m_engine->addImageProvider(QStringLiteral("velmora.emoji"), m_emojiProvider);

    publish("environmentModel", environmentModel);
    // The first tree's init() creates the address-book service and its thread.
    publish("addressbookModel", initialised(new ContactModel(app)));
    publish("AddGroupModel", initialised(new AddGroupModel(app)));
    publish("selectModel", initialised(new SelectModel(app)));
    publish("forwardModel", initialised(new ForwardModel(app)));
    publish("appSignals", AppSignals::instance());
    publish("desktopFunc", new DesktopFunc(app));
    publish("dialogFunc", new DialogFunc(app));
    publish("dialogListModel", new DialogListModel(DialogService::instance(), app));
    auto *screenShotModel = new ScreenShotModel(app);
    auto *sendFilesModel = new SendFilesModel(screenShotModel, app);
    publish("screenShotModel", screenShotModel);
    publish("sendFilesModel", sendFilesModel);
    publish("dialogModel", new DialogModel(DialogService::instance(), MessageService::instance(), sendFilesModel, app));
    publish("mediaModel", new MediaModel(MessageService::instance(), app));
    publish("emojiModel", new EmojiModel(EmojiTable::instance(), app));
    publish("groupAtModel", new GroupAtModel(app));
    publish("groupDetailModel", new GroupDetailModel(app));
    publish("groupModel", new GroupModel(app));
    publish("messagePromptModel", new MessagePromptModel(app));
    publish("networkModel", new NetworkModel(app));
    publish("profileModel", new ProfileModel(app));
    publish("qrLoginModel", new QrLoginModel(VmLogin::instance(), app, AppSettings::instance()->loginMode()));
    publish("settingModel", new SettingModel(app));
    publish("updateModel", updateModel);
    publish("staffSearchingModel", new StaffSearchingModel(app));
    publish("groupSearchingModel", new GroupSearchingModel(ChatGroupService::instance(), app));
    publish("addressbookDetailModel", new AddressBookDetailModel(app));
    publish("contactDetailModel", new ContactDetailModel(app));
    publish("productFunc", new ProductFunc(app));
    publish("workBenchModel", new WorkBenchModel(WorkBenchService::instance(), app));
    publish("authorizeManageModel", new AuthorizeManageModel(WorkBenchService::instance(), app));

    if (m_options.trace)
        m_options.trace(m_options.firstScreen.toString());
    m_engine->load(m_options.firstScreen);
    if (m_engine->rootObjects().isEmpty())
        qWarning() << "Fail to load" << m_options.firstScreen.toString();
    loadOnSignIn();
}

// GStreamer and the emoji sheets are loaded once a person is signed in: the login window
// plays no sound and draws no emoji, so neither start-up nor the memory of a program left at
// its login window pays for them. The first sound and the first emoji panel find them
// loaded, or at least loading, off the GUI thread.
void ServiceWiring::loadOnSignIn()
{
    auto once = std::make_shared<QMetaObject::Connection>();
    // The engine owns the provider: the connection ends with it.
    *once = QObject::connect(AppSignals::instance(), &AppSignals::appLogin, m_engine.get(),
                             [once, provider = m_emojiProvider] {
                                 QObject::disconnect(*once);
                                 MediaPlayerService::instance()->loadBackend();
                                 provider->prepareSheets();
                             }, Qt::QueuedConnection);
}

void ServiceWiring::publish(const char *name, QObject *object)
{
    const QString property = QString::fromLatin1(name);
    m_engine->rootContext()->setContextProperty(property, object);
    if (m_options.trace)
        m_options.trace(property);
}

} // namespace velmora

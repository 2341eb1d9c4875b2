// The conversation page on the real conversation model: "MessageModule.qml" lists the
// model's rows, its message menu acts on the message it was opened on while rows come and
// go, a deleted message's newer neighbour shows the time heading it is due, a file's name
// reads in its logical order, and a mention chip shows and sends the name as written. The
// other screens' objects are the screen harness's fakes; a QML warning fails the test.

#include "DialogModelFixture.h"
#include "MediaTestClips.h"
#include "ScreenEngine.h"
#include "SignalWait.h"

#include "business/message/MessageSignals.h"
#include "media/EmojiManageProvider.h"
#include "media/MediaPlayerService.h"
#include "media/RichText.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointer>
#include <QTest>

#include <functional>

namespace velmora::test {
namespace {

class ConversationScreenTest : public DialogModelTest {
protected:
    void SetUp() override
    {
        DialogModelTest::SetUp();
        screens = std::make_unique<ScreenEngine>();
        screens->engine().rootContext()->setContextProperty(QStringLiteral("dialogModel"), model.get());
        ASSERT_TRUE(screens->loadMain());
    }
    void TearDown() override
    {
        closePage();
        EXPECT_EQ(screens->gate().check(), QStringList());
        screens.reset();
        DialogModelTest::TearDown();
    }

    // The main window showing the open conversation's page; false when it did not load.
    bool openPage()
    {
        window = qobject_cast<QQuickWindow *>(screens->evaluate(QStringLiteral(
            "(function() { var main = appUi.createMainWindow(); appUi.dynamicComponents.mainWindow = main;"
            " main.rightcontent.source = 'qrc:/ConversationPage.qml'; return main })()")).value<QObject *>());
        if (!window)
            return false;
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        module = ScreenEngine::findItem(window->contentItem(), QStringLiteral("messageModule"));
        return module != nullptr;
    }
    void closePage()
    {
        if (!window)
            return;
        screens->evaluate(QStringLiteral("appUi.closeDynamicWindows(); appUi.dynamicComponents.mainWindow.destroy()"));
        ScreenEngine::settle();
        window = nullptr;
        module = nullptr;
    }
    // The list's row of that message, once made; null when it is not.
    QQuickItem *rowItem(const QString &messageId)
    {
        QQuickItem *found = nullptr;
        waitUntil(
            [&] {
                const int row = locateRow(messageId);
                if (row < 0)
                    return false;
                screens->evaluate(QStringLiteral("allMessageList.positionViewAtIndex(%1, ListView.Contain)").arg(row),
                                  module);
                found = ScreenEngine::findItem(window->contentItem(), QStringLiteral("messageRow%1").arg(row));
                return found != nullptr;
            },
            kWaitBoundMs);
        return found;
    }
    int locateRow(const QString &messageId)
    {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (rowId(r) == messageId)
                return r;
        }
        return -1;
    }
    // Opens the message menu of the row with a right click on its bubble.
    bool openMenuOn(const QString &messageId)
    {
        QQuickItem *row = rowItem(messageId);
        QQuickItem *area = row ? ScreenEngine::findItem(row, QStringLiteral("bubbleMenuArea")) : nullptr;
        if (!area)
            return false;
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier,
                          area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint());
        return waitUntil([&] { return menuTitles().size() > 0; }, kWaitBoundMs);
    }
    QStringList menuTitles()
    {
        return screens
            ->evaluate(QStringLiteral("comtactMess.contentMenu && comtactMess.contentMenu.rightkeystatus === 1"
                                      " ? comtactMess.contentMenu.rightkeymodel.map(function(i) { return i.title }) : []"),
                       module)
            .toStringList();
    }
    // Triggers the menu's item of that title as a click on it does.
    bool choose(const QString &title)
    {
        return screens
            ->evaluate(QStringLiteral("(function() { var menu = comtactMess.contentMenu;"
                                      " for (var i = 0; i < menu.items.length; ++i) {"
                                      "  if (menu.items[i].text === '%1') { menu.items[i].trigger(); return true } }"
                                      " return false })()")
                           .arg(title),
                       module)
            .toBool();
    }
    // A left click on the item of that name in the message's row.
    bool click(const QString &messageId, const char *itemName)
    {
        QQuickItem *row = rowItem(messageId);
        QQuickItem *item = row ? ScreenEngine::findItem(row, QString::fromLatin1(itemName)) : nullptr;
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }

    std::unique_ptr<ScreenEngine> screens;
    QQuickWindow *window = nullptr;
    QQuickItem *module = nullptr;
};

// What the conversation page does to a message, from its menu (recall, delete, save as) or a
// click in its row (retry a failed one, play a voice note), acts on that message, whatever rows
// came (a batch of new ones, above it) or went (a newer one deleted) since the menu opened, or
// before the click.
TEST_F(ConversationScreenTest, TheMessageMenuActsOnTheMessageItWasOpenedOn)
{
    const int64_t now = kBase + 3600000;
    QSignalSpy acks(priv::MessageSignals::instance(), &priv::MessageSignals::sendReceipt);
    QSignalSpy retries(priv::MessageSignals::instance(), &priv::MessageSignals::retryMessage);
    QSignalSpy saves(model.get(), &DialogModel::showSaveDialog);
    qRegisterMetaType<QVector<QUrl>>();
    QSignalSpy plays(MediaPlayerService::instance(), &MediaPlayerService::playVoiceReq);
    QHash<QUrl, QString> fileOwners;
    QFile clip(clipPath("voice-1.ogg"));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray voiceBytes = clip.readAll();
    // Outgoing texts may be recalled and deleted, and retried when they failed; received
    // documents saved, received voice notes played.
    enum Kind { SentText, FailedText, ReceivedDocument, ReceivedVoice };
    const auto store = [&](const QString &id, Kind kind, int64_t time) {
        const bool received = kind == ReceivedDocument || kind == ReceivedVoice;
        const NormalContentType content =
            kind == ReceivedDocument ? ContentPdf : kind == ReceivedVoice ? ContentVoice : ContentText;
        const MessageState state = received ? MessageDecrypted : kind == FailedText ? MessageFailed : MessageSent;
        add(qPrintable(id), received ? 1 : 0, time, content, MessageTypeP2P, kPeer, state,
            received ? AttachmentDecrypted : AttachmentNone);
        edit(id, [&](Message &m) {
            m.localReplyTimestamp = now - 1000;
            m.body.attachment.filename = kind == ReceivedVoice ? "voice.ogg" : "plan.pdf";
        });
        if (received) {
            const QByteArray bytes = kind == ReceivedVoice ? voiceBytes : QByteArray("pdf");
            fileOwners.insert(QUrl::fromLocalFile(putAttachment(id, bytes)), id);
        }
    };
    const auto reachedBy = [&](const QSignalSpy &spy) {
        return spy.isEmpty() ? QString() : spy.last().at(0).toString();
    };
    QStringList rowsBefore;
    const struct {
        const char *title;
        Kind kind;
        // The menu's item, or else the item of the row clicked.
        const char *menuItem;
        const char *clicked;
        std::function<QString()> reached;
    } actions[] = {
        {"撤回", SentText, "撤回", nullptr, [&] { return reachedBy(acks); }},
        {"删除", SentText, "删除", nullptr,
         [&] {
             QStringList gone = rowsBefore;
             for (int r = 0; r < model->rowCount(); ++r)
                 gone.removeAll(rowId(r));
             return gone.size() == 1 ? gone.first() : QString();
         }},
        {"另存为", ReceivedDocument, "另存为", nullptr,
         [&] { return saves.isEmpty() ? QString() : fileOwners.value(saves.last().at(0).toUrl()); }},
        {"retry", FailedText, nullptr, "errorflag", [&] { return reachedBy(retries); }},
        // The run starts at the note clicked.
        {"play", ReceivedVoice, nullptr, "playArea",
         [&] {
             const QVector<QUrl> urls = plays.isEmpty() ? QVector<QUrl>() : plays.last().at(0).value<QVector<QUrl>>();
             return urls.isEmpty() ? QString() : fileOwners.value(urls.first());
         }},
    };
    int n = 0;
    for (const auto &action : actions) {
        for (const bool batchArrives : {true, false}) {
            SCOPED_TRACE(std::string(action.title) + (batchArrives ? " after a batch" : " after a newer one went"));
            const QString prefix = QStringLiteral("s%1-").arg(++n);
            const auto id = [&](const char *name) { return prefix + QLatin1String(name); };
            const int64_t time = now - 60000 + n * 100;
            store(id("old"), action.kind, time);
            store(id("chosen"), action.kind, time + 10);
            if (!batchArrives)
                store(id("newer"), action.kind, time + 20);
            open(DialogTypeP2P, kPeer);
            ASSERT_TRUE(openPage());
            if (action.menuItem) {
                ASSERT_TRUE(openMenuOn(id("chosen")));
                ASSERT_TRUE(menuTitles().contains(action.menuItem)) << menuTitles().join(' ').toStdString();
            }

            if (batchArrives) {
                QVector<QString> batch;
                for (const char *name : {"in1", "in2", "in3"}) {
                    store(id(name), action.kind, time + 50);
                    batch << id(name);
                }
                deliver(batch);
            } else {
                model->removeMessageById(id("newer"));
            }
            ASSERT_NE(locateRow(id("chosen")), batchArrives ? 0 : 1);
            rowsBefore.clear();
            for (int r = 0; r < model->rowCount(); ++r)
                rowsBefore << rowId(r);
            acks.clear();
            retries.clear();
            saves.clear();
            plays.clear();
            if (action.menuItem)
                ASSERT_TRUE(choose(action.menuItem));
            else
                ASSERT_TRUE(click(id("chosen"), action.clicked));
            EXPECT_EQ(action.reached(), id("chosen"));
            model->stopPlayer();
            closePage();
            emit service->dialogDeactivated();
        }
    }
}

// The message menu stays open while its message stands where it did, and closes as soon as
// the message moves or goes: texts arriving below it push it up, a newer one removed lets it
// down, or it is removed itself. An older message removed above it moves nothing.
TEST_F(ConversationScreenTest, TheMessageMenuClosesWhenItsMessageMovesOrGoes)
{
    const int64_t now = kBase + 3600000;
    const auto store = [&](const QString &id, int64_t time) { add(qPrintable(id), 0, time); };
    using Ids = std::function<QString(const char *)>;
    const struct {
        const char *change;
        std::function<void(const Ids &id, int64_t time)> make;
        bool closes;
    } changes[] = {
        {"texts arrive",
         [&](const Ids &id, int64_t time) {
             QVector<QString> batch;
             for (const char *name : {"in1", "in2", "in3", "in4", "in5"}) {
                 store(id(name), time + 50);
                 batch << id(name);
             }
             deliver(batch);
         },
         true},
        {"a newer message goes", [&](const Ids &id, int64_t) { model->removeMessageById(id("newer")); }, true},
        {"the message goes", [&](const Ids &id, int64_t) { model->removeMessageById(id("chosen")); }, true},
        {"an older message goes", [&](const Ids &id, int64_t) { model->removeMessageById(id("old")); }, false},
    };
    int n = 0;
    for (const auto &change : changes) {
        SCOPED_TRACE(change.change);
        const QString prefix = QStringLiteral("c%1-").arg(++n);
        const Ids id = [&](const char *name) { return prefix + QLatin1String(name); };
        const int64_t time = now - 60000 + n * 100;
        store(id("old"), time);
        store(id("chosen"), time + 10);
        store(id("newer"), time + 20);
        open(DialogTypeP2P, kPeer);
        ASSERT_TRUE(openPage());
        ASSERT_TRUE(openMenuOn(id("chosen")));
        QPointer<QQuickItem> row = rowItem(id("chosen"));
        ASSERT_TRUE(row);
        const QPointF placed = row->mapToScene(QPointF());
        const int rows = model->rowCount();

        change.make(id, time);
        // The list has laid the rows out again once its count is the model's.
        const auto list = [&] { return ScreenEngine::findItem(module, QStringLiteral("allMessageList")); };
        ASSERT_TRUE(waitUntil(
            [&] {
                ScreenEngine::settle();
                return model->rowCount() != rows && list()->property("count").toInt() == model->rowCount();
            },
            kWaitBoundMs));
        if (change.closes) {
            EXPECT_TRUE(!row || locateRow(id("chosen")) < 0 || row->mapToScene(QPointF()) != placed);
            EXPECT_TRUE(waitUntil([&] { return menuTitles().isEmpty(); }, kWaitBoundMs));
        } else {
            ScreenEngine::settle();
            ASSERT_TRUE(row);
            EXPECT_EQ(row->mapToScene(QPointF()), placed);
            EXPECT_FALSE(menuTitles().isEmpty());
        }
        closePage();
        emit service->dialogDeactivated();
    }
}

// Deleting a message gives its newer neighbour the time heading that the gap to the message
// now below it calls for, on the screen too.
TEST_F(ConversationScreenTest, DeletingAMessageShowsTheHeadingOfTheOneAboveIt)
{
    add("x", 1, kBase);
    add("y1", 1, kBase + 600000);
    add("y2", 1, kBase + 602000);
    open(DialogTypeP2P, kPeer);
    ASSERT_TRUE(openPage());
    const auto heading = [&](const char *messageId) {
        QQuickItem *row = rowItem(QString::fromLatin1(messageId));
        QQuickItem *line = row ? ScreenEngine::findItem(row, QStringLiteral("timeLine")) : nullptr;
        return line && line->isVisible() ? line->property("text").toString() : QString();
    };
    const QString y1Heading = heading("y1");
    ASSERT_FALSE(y1Heading.isEmpty());
    ASSERT_EQ(heading("y2"), QString());

    ASSERT_TRUE(openMenuOn(QStringLiteral("y1")));
    ASSERT_TRUE(choose(QStringLiteral("删除")));
    EXPECT_TRUE(waitUntil([&] { return !heading("y2").isEmpty(); }, kWaitBoundMs));
    // Ten minutes after x, two seconds after the message that went: the heading of y1's time
    // to the minute.
    EXPECT_EQ(heading("y2"), y1Heading);
}

// A received file's name reads in its bubble in its logical order: "invoice_<U+202E>txt.exe"
// shows as the .exe it is, not as "invoice_exe.txt"; other names show as sent.
TEST_F(ConversationScreenTest, AFileBubbleShowsTheNameInItsLogicalOrder)
{
    const struct {
        const char *id;
        QString sent;
        QString shown;
    } cases[] = {
        {"override", QString::fromUtf8("invoice_\u202Etxt.exe"), "invoice_txt.exe"},
        {"isolate and marks", QString::fromUtf8("\u2067a\u200Fb\u200E\u061C\u2069.pdf"), "ab.pdf"},
        {"right-to-left letters", QString::fromUtf8("\u05D3\u05D5\u05D7.pdf"), QString::fromUtf8("\u05D3\u05D5\u05D7.pdf")},
        {"plain", "plan <b>1</b>.pdf", "plan <b>1</b>.pdf"},
    };
    int64_t time = kBase;
    for (const auto &c : cases) {
        add(c.id, 1, time += 1000, ContentOtherFile, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
        edit(c.id, [&](Message &m) { m.body.attachment.filename = c.sent; });
        ASSERT_FALSE(putAttachment(c.id, "bytes").isEmpty());
    }
    open(DialogTypeP2P, kPeer);
    ASSERT_TRUE(openPage());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        QQuickItem *row = rowItem(QString::fromLatin1(c.id));
        QQuickItem *name = row ? ScreenEngine::findItem(row, QStringLiteral("fileName")) : nullptr;
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->property("text").toString(), c.shown);
        EXPECT_EQ(messages->cache().copy(c.id)->body.attachment.filename, c.sent);
    }
}

// The real provider, keeping the ids the engine asks it for (pixmaps are asked for on the
// GUI thread).
class RecordingEmojiProvider : public EmojiManageProvider {
public:
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override
    {
        ids << id;
        return EmojiManageProvider::requestPixmap(id, size, requestedSize);
    }
    QStringList ids;
};

// A member's name reaches the composer's chip and the sent text as written, whatever it
// holds: "/" (the chip once showed only what followed it), "%41" (once "A"), "&amp;" (once
// sent as "&"), markup, emoji and the 32 characters of the composer's limit.
TEST_F(ConversationScreenTest, AMentionChipShowsAndSendsTheNameAsWritten)
{
    auto *provider = new RecordingEmojiProvider;
    // In place of the harness's stand-in: the chip as the program draws it.
    screens->engine().removeImageProvider(QStringLiteral("velmora.emoji"));
    screens->engine().addImageProvider(QStringLiteral("velmora.emoji"), provider);
    QStringList sent;
    QObject context;
    QObject::connect(messages, &MessageService::sendMessage, &context,
                     [&](Message *m, const QString &, bool) {
                         sent << QString::fromUtf8(messages->cache().copy(m->messageId)->body.content);
                     },
                     Qt::DirectConnection);
    const QString names[] = {
        QString::fromUtf8("\u5b59\u79c0/\u9500\u552e\u90e8 R&D"),
        "%41 100%",
        "R&amp;D",
        "<b>bold</b> &lt;i&gt;",
        "O'Neil \"Jo\" #1?a=b",
        QString::fromUtf8("Ann \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"),
        QString::fromUtf8("\u5b59").repeated(32),
    };
    open(DialogTypeGroup, kGroup);
    ASSERT_TRUE(openPage());
    QQuickItem *field = ScreenEngine::findItem(window->contentItem(), QStringLiteral("messageField"));
    ASSERT_NE(field, nullptr);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString token = "@" + name + QChar(6) + "(" + QString::number(kPeer) + ")" + QChar(5);
        screens->fakes().setResult(QStringLiteral("groupAtModel"), QStringLiteral("atAgreement"), token);
        provider->ids.clear();
        sent.clear();
        screens->evaluate(QStringLiteral("personAtMenu.atClicked(%1, %2)").arg(kGroup).arg(kPeer), module);
        ASSERT_TRUE(waitUntil([&] { return !provider->ids.isEmpty(); }, kWaitBoundMs));
        const QString id = provider->ids.last();
        EXPECT_EQ(mentionChipText(id), "@" + name + " ") << id.toStdString();
        QSize size;
        EXPECT_FALSE(provider->requestPixmap(id, &size, QSize()).isNull());

        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !sent.isEmpty(); }, kWaitBoundMs));
        EXPECT_EQ(sent, QStringList({token}));
        EXPECT_EQ(field->property("length").toInt(), 0);
    }
}

} // namespace
} // namespace velmora::test

// What the conversation list shows and what the user does to it, on the signed-in
// account's real files: titles and the wait for an unnamed peer, the snippets of each kind
// of message, drafts moving between the input document and the store, clearing, removal,
// removing one message, and the events of groups and friends.

#include "DialogServiceFixture.h"

#include "business/account/AccountDb.h"
#include "business/proto/PBAccount.pb.h"
#include "media/EmojiTable.h"
#include "media/RichText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <functional>

namespace velmora::test {
namespace {

// Exercises the conversation list by calling the dialog service and by emitting the signals it
// listens to from the message, group and account services. Results are compared in three places:
// the dialogs the service holds, the rows a second database object reads from the store, and the
// signals a log collects in order. Messages are stored first and then announced with deliver(),
// which makes or updates their dialogs. Several tests open a dialog beforehand, because leaving,
// removing or losing the open one takes extra steps.
constexpr int64_t kNamedPeer = 48202;

// Every signal of the service that concerns one dialog, in order, as "name type:id".
class DialogSignalLog {
public:
    explicit DialogSignalLog(DialogService *service)
    {
        watch(service, &DialogService::dialogAdded, "added");
        watch(service, &DialogService::dialogUpdated, "updated");
        watch(service, &DialogService::dialogCleared, "cleared");
        watch(service, &DialogService::dialogRemoved, "removed");
        watch(service, &DialogService::dialogRemovedConfirm, "removedConfirm");
        watch(service, &DialogService::dialogRejoinConfirm, "rejoinConfirm");
        watch(service, &DialogService::dialogJumpActivated, "jump");
        // This signal carries no dialog, so it adds a line but nothing to dialogs; the two lists
        // can differ in length.
        QObject::connect(service, &DialogService::dialogDeactivated, &m_receiver, [this] { lines << "deactivated"; });
    }
    // Empties the lines only. The dialogs keep piling up, so at(0) remains the first one since the
    // log was made and last() is the newest.
    QStringList take() { return std::exchange(lines, QStringList()); }

    QStringList lines;
    QList<Dialog> dialogs; // as carried, in order

private:
    void watch(DialogService *service, void (DialogService::*signal)(Dialog), const char *name)
    {
        // The receiver is the connection's context, so Qt drops the connection when it is
        // destroyed and the captured pointer is not used afterwards.
        QObject::connect(service, signal, &m_receiver, [this, name](const Dialog &dialog) {
            lines << QStringLiteral("%1 %2:%3").arg(QLatin1String(name)).arg(dialog.type).arg(dialog.id);
            dialogs << dialog;
        });
    }
    // Declared last and therefore destroyed first, which ends the connections while the lists they
    // write to still exist.
    QObject m_receiver;
};

// Must give the same text as the log's watch(), since expected and received lines are compared as
// strings.
QString line(const char *name, qint32 type, qint64 id)
{
    return QStringLiteral("%1 %2:%3").arg(QLatin1String(name)).arg(type).arg(id);
}

class DialogServiceListTest : public DialogServiceTest {
protected:
    // A stored message of any kind, changed by edit before it is stored again.
    QString addMessage(const char *id, qint32 direction, MessageType type, int64_t dialog, NormalContentType content,
                       const std::function<void(Message &)> &edit = nullptr)
    {
        // Stored as already read and at the fixed time 1000, unlike the messages add() makes.
        Message *record = addRow(messages->cache(), {id, direction, type, dialog, content,
                                                     direction ? MessageDecrypted : MessageSent, AttachmentNone,
                                                     false, false, 1000});
        EXPECT_NE(record, nullptr);
        // Sender and receiver are filled in from the direction first: an incoming group message is
        // addressed to the group, an incoming one-to-one message to the user. The edit runs after
        // that so a case can override them, as the one from the user's other device does.
        messages->cache().change(QString::fromLatin1(id), [&](Message &m) {
            m.realSourceId = m.sourceId = direction ? kPeer : kMe;
            m.targetId = direction ? (type == MessageTypeGroup ? dialog : kMe) : dialog;
            if (edit)
                edit(m);
        });
        // Writes the changed record back to its row; change() comes first so that the row gets the
        // edited values.
        messages->cache().update(QString::fromLatin1(id));
        return QString::fromLatin1(id);
    }
    // kNamedPeer, nick name "Ann", as the account service stores it.
    static void storeNamedPeer()
    {
        AccountDb accounts;
        ASSERT_TRUE(accounts.createTables());
        proto::PBAccount named;
        named.set_id(kNamedPeer);
        named.set_nick_name("Ann");
        accounts.storeAccount(named);
    }
    // The draft column as stored.
    QString storedDraft(qint32 type, qint64 id)
    {
        // Opens the store separately, so the answer is what was written and not what the service
        // holds in memory. The marker text keeps a missing row apart from an empty draft.
        DialogDB db;
        for (const Dialog &row : db.dialogTable().loadAll()) {
            if (row == dialogOf(type, id))
                return row.draft;
        }
        return QStringLiteral("<no row>");
    }
    // Relies on no test using the marker text itself as a draft.
    bool hasRow(qint32 type, qint64 id) { return storedDraft(type, id) != QStringLiteral("<no row>"); }
};

int imageCount(QTextDocument &document)
{
    int images = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Qt stores an inline image as one character and may join neighbours of equal format into
        // one fragment, so the fragment's length is added rather than 1.
        for (auto it = block.begin(); !it.atEnd(); ++it)
            images += it.fragment().charFormat().isImageFormat() ? it.fragment().length() : 0;
    }
    return images;
}

TEST_F(DialogServiceListTest, TitlesAndTheWaitForAnUnnamedPeer)
{
    storeNamedPeer();
    deliver({add("p1", 1, MessageTypeP2P, kPeer, 1000), add("n1", 1, MessageTypeP2P, kNamedPeer, 1100)});

    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeSelf, kMe)), "File Transferer");
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeNotification, 5)), "Notification");
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeGroup, kGroup)), "team");
    {
        GroupDB groups;
        // Stored without telling the dialog service. The next request shows the new name, so a
        // title is looked up when asked for and not kept from before.
        ASSERT_TRUE(groups.storeGroup(groupRecord(kGroup, "renamed", {{kPeer, "peer"}, {kMe, "me"}}, 2)));
    }
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeGroup, kGroup)), "renamed");
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeBroadcast, 5)), "");
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeP2P, kNamedPeer)), "Ann");

    // Asked three times while unknown: one update once the account arrives, then none.
    QSignalSpy updated(service, &DialogService::dialogUpdated);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(service->dialogName(dialogOf(DialogTypeP2P, kPeer)), "");
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeP2P, 48999)), ""); // no such dialog
    // The two are kPeer, asked three times, and 48999, which waits although it has no dialog. The
    // named peer was answered at once and never waited.
    EXPECT_EQ(service->namePendingCount(), 2); // one entry per dialog, however often it is asked
    AccountService *accountService = AccountService::instance();
    emit accountService->accountRefreshed(kNamedPeer);
    emit accountService->accountRefreshed(kPeer);
    emit accountService->accountRefreshed(kPeer);
    emit accountService->accountRefreshed(48999);
    // Of the four signals only the first for kPeer leads to an update. Ann was not waiting, the
    // repeat finds the wait over, and 48999 has no dialog to update, though its entry is dropped
    // all the same.
    ASSERT_EQ(keysOf(updated), (QList<QPair<qint32, qint64>>{{DialogTypeP2P, kPeer}}));
    EXPECT_EQ(service->namePendingCount(), 0);

    // A sign-out forgets who waited.
    EXPECT_EQ(service->dialogName(dialogOf(DialogTypeP2P, kPeer)), "");
    signOut();
    signIn();
    emit accountService->accountRefreshed(kPeer);
    // Still the one update from before: the wait begun just ahead of the sign-out did not survive
    // it.
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(DialogServiceListTest, SnippetsNameEachKindOfMessage)
{
    storeNamedPeer();
    const QString hundred = QString("0123456789").repeated(10);
    // A snippet keeps 40 characters of the message text; a sender's name in front, as in "peer: ",
    // does not count towards them.
    const QString forty = hundred.left(40);
    // Captures the text by value because the edit is stored in the table and runs long after this
    // call has returned.
    const auto withText = [](const QString &text) { return [text](Message &m) { m.body.content = text.toUtf8(); }; };
    const auto recalled = [](Message &m) { m.isRecall = true; };
    const struct {
        const char *id;
        qint32 direction;
        MessageType type;
        int64_t dialog;
        NormalContentType content;
        std::function<void(Message &)> edit;
        // In the case of 39 letters and an emoji, the emoji takes two UTF-16 units, the 40th and
        // 41st. Cutting after 40 would leave half of it, so the snippet ends after the letters.
        QString snippet;
    } cases[] = {
        {"text", 0, MessageTypeP2P, kPeer, ContentText, withText(hundred), forty},
        {"peerText", 1, MessageTypeGroup, kGroup, ContentText, withText(hundred), "peer: " + forty},
        {"myOtherDevice", 1, MessageTypeGroup, kGroup, ContentText,
         [&](Message &m) { m.realSourceId = kMe; m.body.content = "from the phone"; }, "from the phone"},
        {"groupTip", 1, MessageTypeGroup, kGroup, ContentTip, withText("peer joined"), "peer joined"},
        {"keptTip", 1, MessageTypeGroup, kGroup, ContentKeptTip, withText("kept"), "kept"},
        {"emojiAtTheCut", 0, MessageTypeP2P, kPeer, ContentText,
         withText(QString(39, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "b"), QString(39, 'a')},
        {"image", 1, MessageTypeP2P, kPeer, ContentImage, nullptr, "[Image]"},
        {"image5", 1, MessageTypeP2P, kPeer, ContentImageAlt, nullptr, "[Image]"},
        {"voice", 1, MessageTypeP2P, kPeer, ContentVoice, nullptr, "[Voice]"},
        {"video", 1, MessageTypeP2P, kPeer, ContentVideo, nullptr, "[Video]"},
        {"file", 1, MessageTypeP2P, kPeer, ContentPdf, [](Message &m) { m.body.attachment.filename = "report.pdf"; },
         "[File]:report.pdf"},
        {"audioFile", 0, MessageTypeP2P, kPeer, ContentAudioFile,
         [](Message &m) { m.body.attachment.filename = "a.mp3"; }, "[File]:a.mp3"},
        {"groupFile", 1, MessageTypeGroup, kGroup, ContentOtherFile,
         [](Message &m) { m.body.attachment.filename = "x.bin"; }, "peer: [File]:x.bin"},
        {"fileNameFakingItsType", 1, MessageTypeP2P, kPeer, ContentOtherFile,
         [](Message &m) { m.body.attachment.filename = QString::fromUtf8("invoice_\u202Etxt.exe"); },
         "[File]:invoice_txt.exe"},
        {"link", 1, MessageTypeP2P, kPeer, ContentLink, [](Message &m) { m.body.title = "News"; }, "[Link]:News"},
        {"location", 1, MessageTypeP2P, kPeer, ContentLocation, nullptr, "[Location]"},
        {"bareShare", 1, MessageTypeP2P, kPeer, ContentAppShare, nullptr, "[Share]"},
        {"share", 1, MessageTypeP2P, kPeer, ContentAppShare,
         [](Message &m) {
             // The application's name comes from this JSON and replaces the word in the brackets;
             // a share without it shows "[Share]".
             m.body.extension = R"({"vmobject_appname":"Calendar"})";
             m.body.originName = "Bob";
         },
         "[Calendar]Share from Bob"},
        {"unknownKind", 1, MessageTypeP2P, kPeer, ContentNone, withText("odd"), "odd"},
        {"undecryptable", 1, MessageTypeGroup, kGroup, ContentText,
         [](Message &m) { m.state = MessageFailed; m.reason = ReasonCipher; }, "[Decryption Failed Message]"},
        {"sendRefused", 0, MessageTypeP2P, kPeer, ContentText,
         [](Message &m) { m.state = MessageFailed; m.reason = ReasonCipher; m.body.content = "mine"; }, "mine"},
        {"myRecall", 0, MessageTypeP2P, kPeer, ContentText, recalled, "You have recalled this message"},
        {"myPhonesRecall", 1, MessageTypeP2P, kPeer, ContentText, [](Message &m) { m.isRecall = true; m.realSourceId = kMe; },
         "You have recalled this message"},
        {"peerRecall", 1, MessageTypeP2P, kNamedPeer, ContentText, [](Message &m) { m.isRecall = true; m.sourceId = m.realSourceId = kNamedPeer; },
         "Ann has recalled this message"},
        {"groupRecall", 1, MessageTypeGroup, kGroup, ContentImage, recalled, "peer has recalled this message"},
        {"broadcastRecall", 1, MessageTypeBroadcast, 77, ContentText, recalled, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        addMessage(c.id, c.direction, c.type, c.dialog, c.content, c.edit);
        // Some cases differ in one detail only. A cipher failure hides the text of an incoming
        // message but not of one the user sent. A group message gets no sender prefix when it is a
        // tip or comes from the user's own other device. The file name loses U+202E, which would
        // make the rest display right to left and "txt.exe" look like "exe.txt".
        EXPECT_EQ(service->messageSnippet(QString::fromLatin1(c.id)), c.snippet);
    }
    // An unknown message id gives an empty snippet rather than an error.
    EXPECT_EQ(service->messageSnippet(QStringLiteral("nothing")), "");
}

TEST_F(DialogServiceListTest, TheListShowsTheDraftUntilAMentionWaits)
{
    deliver({add("g1", 1, MessageTypeGroup, kGroup, 1500, "plain")});
    // A copy, so the draft and message ids set on it below reach the service only as arguments;
    // its own list stays as it was.
    Dialog shown = *find(DialogTypeGroup, kGroup);
    EXPECT_EQ(service->lastMessageTimestamp(shown), 1500);
    shown.draft = QStringLiteral("half typed");
    // Typed text takes the place of the last message as long as no mention of the user is waiting.
    EXPECT_EQ(service->snippet(shown), "half typed");

    deliver({add("g2", 1, MessageTypeGroup, kGroup, 1600, "look " + mentionOf(kMe, "me"))});
    shown.last_message_id = QStringLiteral("g2");
    // The draft is still set on the record, but the waiting mention now puts the message first,
    // with its sender.
    EXPECT_EQ(service->snippet(shown), "peer: look " + mentionOf(kMe, "me"));
    shown.last_message_id = QStringLiteral("gone");
    // A last message that no longer exists counts as time 0.
    EXPECT_EQ(service->lastMessageTimestamp(shown), 0);
}

TEST_F(DialogServiceListTest, DraftsMoveBetweenTheInputAndTheStore)
{
    // The image count below depends on the emoji being recognised, so the table's index has to be
    // ready before any draft is turned into a document.
    EmojiTable::instance()->waitForIndex();
    const Dialog peer = dialogOf(DialogTypeP2P, kPeer);
    const Dialog group = dialogOf(DialogTypeGroup, kGroup);
    // As typed: blanks, characters that mean something in HTML, an emoji, a mention (of a
    // name with a slash, a percent escape, a character reference and an emoji), two lines.
    const QString typed = QStringLiteral("  a <b> & c ") + QString::fromUtf8("\xF0\x9F\x98\x80") + " "
                          + mentionOf(kPeer, QString::fromUtf8("p/%41&amp;r \xF0\x9F\x91\x8D")) + "\nsecond  line ";
    DialogSignalLog log(service);

    service->activateDialog(peer, false);
    QTextDocument input;
    // Registers the document as the open dialog's input; text put into it afterwards is picked up
    // when the dialog is left.
    service->setActiveInput(&input);
    input.setPlainText(typed);
    service->activateDialog(group, false); // leaving stores the draft
    // Compared in full: the blanks at both ends, the line break and the HTML characters must come
    // through unchanged.
    EXPECT_EQ(storedDraft(DialogTypeP2P, kPeer), typed);
    ASSERT_TRUE(find(DialogTypeP2P, kPeer));
    EXPECT_EQ(find(DialogTypeP2P, kPeer)->draft, typed);
    EXPECT_TRUE(log.lines.contains(line("updated", DialogTypeP2P, kPeer)));

    // Coming back fills the input with it, emoji and mention as images, and takes it out of the store.
    service->activateDialog(peer, false);
    // Discards what the switching of dialogs sent, so that the later take() holds only what
    // restoring the draft causes.
    log.take();
    QTextDocument shown;
    service->setActiveInput(&shown);
    // Turning the document back into text must undo the images, or a draft would change each time
    // the user leaves and returns.
    EXPECT_EQ(documentToPlainText(&shown), typed);
    // One image for the emoji and one for the whole mention; the emoji inside the mentioned name
    // is not counted separately.
    EXPECT_EQ(imageCount(shown), 2);
    // The draft now lives in the input alone, and the list stops showing it, which is what the
    // single update reports.
    EXPECT_EQ(storedDraft(DialogTypeP2P, kPeer), "");
    EXPECT_EQ(find(DialogTypeP2P, kPeer)->draft, "");
    EXPECT_EQ(log.take(), QStringList{line("updated", DialogTypeP2P, kPeer)});

    // Only blanks: no draft. A view without a document leaves a draft where it is.
    shown.setPlainText(QStringLiteral("  \n "));
    service->storeActiveInput(false);
    EXPECT_EQ(storedDraft(DialogTypeP2P, kPeer), "");
    service->setActiveInput(&shown);
    shown.setPlainText(QStringLiteral("kept"));
    service->activateDialog(group, false);
    service->activateDialog(peer, false);
    // With no document to receive it, the draft must stay in the store, or the text would be lost.
    service->setActiveInput(nullptr);
    EXPECT_EQ(storedDraft(DialogTypeP2P, kPeer), "kept");
}

TEST_F(DialogServiceListTest, ClearingEmptiesTheDialogButKeptTipsAndLeavesItInTheList)
{
    deliver({add("c1", 1, MessageTypeP2P, kPeer, 1000), add("c2", 1, MessageTypeP2P, kPeer, 1100)});
    // Stored as read, so it does not add to the two unread messages counted next.
    addMessage("tip", 1, MessageTypeP2P, kPeer, ContentKeptTip, [](Message &m) { m.body.content = "kept"; });
    ASSERT_EQ(unreads(DialogTypeP2P, kPeer), 2);
    DialogSignalLog log(service);

    service->clearDialog(dialogOf(DialogTypeP2P, kPeer));
    EXPECT_EQ(log.lines, QStringList{line("cleared", DialogTypeP2P, kPeer)});
    // The kept tip is the newest message left and becomes the last one, though it is older than
    // the removed "c2".
    EXPECT_EQ(log.dialogs.at(0).last_message_id, "tip");
    EXPECT_EQ(log.dialogs.at(0).unreads, 0);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeP2P, kPeer)), 0);
    EXPECT_EQ(firstUnread(DialogTypeP2P, kPeer), "");
    EXPECT_EQ(messages->messagePage(MessageTypeP2P, kPeer, 10, QString()), std::vector<QString>{"tip"});

    service->clearDialog(dialogOf(DialogTypeP2P, 48999));
    // Clearing a dialog that is not in the list sends nothing; the one line is from the first
    // call.
    EXPECT_EQ(log.lines.size(), 1);
}

TEST_F(DialogServiceListTest, RemovalEndsTheDialogWithItsMessagesMentionsAndWhatWasTyped)
{
    deliver({add("m1", 1, MessageTypeGroup, kGroup, 1000, "hi " + mentionOf(kMe, "me")),
             add("p1", 1, MessageTypeP2P, kPeer, 1100)});
    ASSERT_TRUE(service->hasUnreadAt(dialogOf(DialogTypeGroup, kGroup)));
    service->activateDialog(dialogOf(DialogTypeGroup, kGroup), false);
    QTextDocument input;
    service->setActiveInput(&input);
    input.setPlainText(QStringLiteral("never sent"));
    DialogSignalLog log(service);

    // The time 77 marks the record handed in, so that the signal can be shown to carry it and not
    // the listed one.
    service->removeDialog(dialogOf(DialogTypeGroup, kGroup, 77), false);
    // The removed dialog was the open one, so it is closed before its removal is announced. The
    // text in its input must not be saved on the way, or a draft would return with the dialog.
    EXPECT_EQ(log.take(), (QStringList{"deactivated", line("removed", DialogTypeGroup, kGroup)}));
    EXPECT_EQ(log.dialogs.last().touch_timestamp, 77); // the key passed in
    EXPECT_FALSE(find(DialogTypeGroup, kGroup));
    EXPECT_FALSE(hasRow(DialogTypeGroup, kGroup));
    EXPECT_EQ(messages->lastMessageId(MessageTypeGroup, kGroup), "");
    // A groupType of -1 is the answer for a group without a record.
    EXPECT_NE(ChatGroupService::instance()->groupInfo(kGroup).groupType, -1); // the group stays

    // It comes back new: no count carried over, no mention of what was cleared, no draft.
    deliver({add("m2", 1, MessageTypeGroup, kGroup, 2000)});
    // A message for a dialog that is not listed makes the dialog first and then updates it, in
    // that order.
    EXPECT_EQ(log.take(), (QStringList{line("added", DialogTypeGroup, kGroup), line("updated", DialogTypeGroup, kGroup)}));
    // A count carried over from before the removal would make this 2.
    EXPECT_EQ(unreads(DialogTypeGroup, kGroup), 1);
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeGroup, kGroup)));
    EXPECT_EQ(storedDraft(DialogTypeGroup, kGroup), "");

    // From the open conversation, for a group that is gone, the group's records go too.
    service->removeDialog(dialogOf(DialogTypeGroup, kGroup), true);
    EXPECT_EQ(ChatGroupService::instance()->groupInfo(kGroup).groupType, -1);
    log.take();
    // The dialog is already gone, so a second removal sends no signal.
    service->removeDialog(dialogOf(DialogTypeGroup, kGroup), false);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(DialogServiceListTest, RemovingAMessageShowsTheNewestLeft)
{
    deliver({add("r1", 1, MessageTypeP2P, kPeer, 1000), add("r2", 1, MessageTypeP2P, kPeer, 1100)});
    DialogSignalLog log(service);
    service->removeMessage(dialogOf(DialogTypeP2P, kPeer), QStringLiteral("r2"));
    ASSERT_EQ(log.lines, QStringList{line("updated", DialogTypeP2P, kPeer)});
    EXPECT_EQ(log.dialogs.at(0).last_message_id, "r1");
    // Only the last message steps back. The count still includes the removed message, and the time
    // stays at 1100 instead of falling to that of "r1".
    EXPECT_EQ(log.dialogs.at(0).unreads, 2);
    EXPECT_EQ(log.dialogs.at(0).touch_timestamp, 1100);
}

TEST_F(DialogServiceListTest, GroupAndFriendEventsFollowTheUsersMemberships)
{
    deliver({add("g1", 1, MessageTypeGroup, kGroup, 1000, mentionOf(kMe, "me")),
             add("g2", 1, MessageTypeGroup, kGroup, 1100), add("x1", 1, MessageTypeGroup, kGoneGroup, 1200),
             add("p1", 1, MessageTypeP2P, kPeer, 1300)});
    ChatGroupService *groups = ChatGroupService::instance();
    AccountService *accounts = AccountService::instance();
    // Opens the stored group, because several of the events below are confirmed for the open
    // dialog and not for others.
    service->activateDialog(dialogOf(DialogTypeGroup, kGroup), false);
    DialogSignalLog log(service);

    // A group dialog is visible only while its group is known: kGoneGroup has a message but no
    // stored group. A one-to-one dialog needs neither a record nor a message.
    EXPECT_TRUE(service->isDialogVisible(dialogOf(DialogTypeGroup, kGroup)));
    EXPECT_FALSE(service->isDialogVisible(dialogOf(DialogTypeGroup, kGoneGroup)));
    EXPECT_TRUE(service->isDialogVisible(dialogOf(DialogTypeP2P, 48999)));

    emit groups->joinGroup(kGroup);
    emit groups->joinGroup(kGoneGroup);
    emit groups->joinGroup(48777);
    service->confirmRemoveDialog(dialogOf(DialogTypeGroup, kGroup));
    service->confirmRemoveDialog(dialogOf(DialogTypeGroup, kGoneGroup));
    service->confirmRemoveDialog(dialogOf(DialogTypeGroup, 48777));
    // Only the open, stored group is asked about, once for joining and once for removal.
    // kGoneGroup has a dialog but is neither open nor stored, and 48777 has no dialog at all.
    EXPECT_EQ(log.take(), (QStringList{line("rejoinConfirm", DialogTypeGroup, kGroup),
                                       line("removedConfirm", DialogTypeGroup, kGroup)}));

    // Losing the open group: confirmed first; it is read and keeps only its newest message.
    emit groups->leftGroup(kGroup);
    EXPECT_EQ(log.take(), (QStringList{line("removedConfirm", DialogTypeGroup, kGroup),
                                       line("updated", DialogTypeGroup, kGroup)}));
    EXPECT_EQ(log.dialogs.last().unreads, 0);
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGroup)), 0);
    EXPECT_FALSE(service->hasUnreadAt(dialogOf(DialogTypeGroup, kGroup)));
    // Of the two messages the one at 1100 stays. The older one carried the mention, whose row is
    // gone as well.
    EXPECT_EQ(messages->messagePage(MessageTypeGroup, kGroup, 10, QString()), std::vector<QString>{"g2"});
    // Another group: no confirmation; its count goes from the store too, which makes the total.
    ASSERT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGoneGroup)), 1);
    emit groups->leftGroup(kGoneGroup);
    emit groups->leftGroup(48777);
    // The unknown group 48777 adds no line, as there is no dialog to update.
    EXPECT_EQ(log.take(), QStringList{line("updated", DialogTypeGroup, kGoneGroup)});
    // Read from the store, since the service's list leaves out dialogs of groups that are not
    // active and could not show this one.
    EXPECT_EQ(service->storedUnreads(dialogOf(DialogTypeGroup, kGoneGroup)), 0);

    emit groups->quitGroup(kGoneGroup);
    emit accounts->deleteFriend(kPeer);
    emit accounts->deleteFriend(48999);
    // Quitting a group removes its dialog, whereas having left it above only marked the dialog
    // read and trimmed it. Deleting a friend removes the dialog too, and does nothing when there
    // is none, as for 48999.
    EXPECT_EQ(log.take(), (QStringList{line("removed", DialogTypeGroup, kGoneGroup),
                                       line("removed", DialogTypeP2P, kPeer)}));
    EXPECT_FALSE(hasRow(DialogTypeP2P, kPeer));

    // A group just created opens, with a dialog made for it first.
    emit groups->createGroupJumped(48778);
    emit groups->createGroupJumped(kGroup);
    // Added comes before jump, so a listener already knows the dialog it is told to open. kGroup
    // still has its dialog and only gets the jump.
    EXPECT_EQ(log.take(), (QStringList{line("added", DialogTypeGroup, 48778), line("jump", DialogTypeGroup, 48778),
                                       line("jump", DialogTypeGroup, kGroup)}));
    EXPECT_TRUE(hasRow(DialogTypeGroup, 48778));
}

} // namespace
} // namespace velmora::test

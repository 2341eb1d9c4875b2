// The conversation pane's actions on the model: files offered and sent, the input box sent
// as texts and file cards, forwards, recalls, removal, the pin and do-not-disturb keys, the
// clipboard, the save dialog and links. What the model hands the engine is read from the
// records the composer makes (MessageService's sendMessage and forwardMessage), what it
// tells the user from AppSignals' prompts.

#include "DialogModelFixture.h"

#include "MediaTestClips.h"
#include "SignalWait.h"
#include "business/message/MessageSignals.h"
#include "media/FileCardRegistry.h"
#include "media/MediaPlayerService.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <functional>

namespace velmora::test {
namespace {

// What follows this prefix is the text the input box sends for the image: the prefix followed by a
// smiley goes out as the bare smiley.
const QString kEmoji = QStringLiteral("image://velmora.emoji/0/1/2/");
// A voice run may take long to start and stop on a loaded machine.
constexpr int kMediaWaitMs = 15000;

// What the composer made: "text:<text>" or "file:<path>" or "forward:<content type>", each
// with its conversation as " -> <type>/<id>".
struct Composed {
    // The three lists grow together, one entry for each composed message, so the same index in
    // each of them speaks of the same message. Assigning an empty Composed resets all three at
    // once.
    QStringList items;
    QList<bool> removeOrigin;
    QList<int> permissions;
};

// Listens where the model hands over to the engine and to the prompts, and turns what it hears
// into plain strings, so that a test can compare a whole run of actions with one expected list.
class DialogActionsTest : public DialogModelTest {
protected:
    void SetUp() override
    {
        // The base set-up runs before the connections are made, so nothing composed during it
        // would end up in the records of a test.
        DialogModelTest::SetUp();
        // Reads the message back from the cache by its id instead of from the pointer, so an entry
        // shows what was stored. The optional is used unchecked: a message has to be in the cache
        // before its signal goes out.
        const auto record = [this](Message *m, const QString &item, bool removeOrigin) {
            const std::optional<Message> made = messages->cache().copy(m->messageId);
            composed.items << QStringLiteral("%1 -> %2/%3").arg(item).arg(made->type).arg(made->dialogId);
            composed.removeOrigin << removeOrigin;
            composed.permissions << made->body.permission;
        };
        // The direct connection runs the lambda inside the emit: the pointer is still good there,
        // and the records are complete as soon as the model's call returns.
        QObject::connect(messages, &MessageService::sendMessage, &context,
                         [this, record](Message *m, const QString &path, bool removeOrigin) {
                             const std::optional<Message> made = messages->cache().copy(m->messageId);
                             // Both halves count. A message with an attachment but no path is a
                             // forward by reference and is recorded by its content type, and a
                             // text is recorded by its content.
                             const bool file = made->hasFile() && !path.isEmpty();
                             record(m,
                                    file ? QStringLiteral("file:") + path
                                    : made->normalContentType == ContentText
                                        ? QStringLiteral("text:") + QString::fromUtf8(made->body.content)
                                        : QStringLiteral("forward:%1").arg(made->normalContentType),
                                    removeOrigin);
                         },
                         Qt::DirectConnection);
        // This signal carries no flag about the origin, so false is recorded in its place, which
        // keeps the three lists equally long.
        QObject::connect(messages, &MessageService::forwardMessage, &context,
                         [this, record](Message *m) {
                             record(m, QStringLiteral("forward:%1").arg(messages->cache().copy(m->messageId)->normalContentType),
                                    false);
                         },
                         Qt::DirectConnection);
        // The title and the modal flag are checked here for every test of the class, so the tests
        // themselves compare only the texts, in the order they came.
        QObject::connect(AppSignals::instance(), &AppSignals::prompt, &context,
                         [this](const QString &title, const QString &text, bool modal) {
                             EXPECT_EQ(title, "Notice");
                             EXPECT_FALSE(modal);
                             prompts << text;
                         });
    }

    // A file of size bytes in the test's folder (sparse: no bytes are written).
    static QString fileOf(const QString &name, qint64 size)
    {
        // A file of the same name is truncated first, so the size is the one asked for. The checks
        // below are EXPECTs because gtest's ASSERTs return without a value and cannot stand in a
        // function that returns one.
        const QString path = QDir::temp().filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    static QString to(const QString &item, MessageType type = MessageTypeP2P, int64_t id = kPeer)
    {
        // Has to give the same format as the record lambda in SetUp, since the tests compare the
        // strings whole. With the defaults it names the one-to-one conversation with kPeer, the
        // one these tests open most.
        return QStringLiteral("%1 -> %2/%3").arg(item).arg(type).arg(id);
    }

    // Receiver of the three connections. They end when it is destroyed with the test object, so a
    // signal of the process-wide AppSignals cannot reach a test that is over.
    QObject context;
    Composed composed;
    QStringList prompts;
};

// The files of one call pass or fail as a group: a single bad one refuses them all with one
// prompt, and then no card is offered or registered, not even for the good ones.
TEST_F(DialogActionsTest, OfferedFilesAreCheckedTogetherAndRegisteredAsCards)
{
    // 20 * 1024 * 1024 = 20971520 bytes is the largest size accepted; the next file is one byte
    // over it and is refused.
    const QString exact = fileOf("exact.bin", 20971520);
    const QString big = fileOf("big.bin", 20971521);
    const QString empty = fileOf("empty.bin", 0);
    const QString small = fileOf("small.txt", 10);
    // The good small file stands before the directory in one case and after the empty file in
    // another, so a check that registered files as it went would be caught. The last name holds
    // U+202E, which makes a display reverse the text after it; the prompt drops the character, so
    // the real ending .exe can be read.
    const struct {
        const char *name;
        QList<QUrl> urls;
        QString prompt;  // none: every path is offered
    } cases[] = {
        {"limit", {QUrl::fromLocalFile(small), QUrl::fromLocalFile(exact)}, ""},
        {"directory", {QUrl::fromLocalFile(small), QUrl::fromLocalFile(QDir::tempPath())},
         "Sending directory is not supported"},
        {"too big", {QUrl::fromLocalFile(big)}, "'big.bin' is too big to send, max allowed file size is 20MB"},
        {"empty", {QUrl::fromLocalFile(empty), QUrl::fromLocalFile(small)},
         "'empty.bin' is an empty file, unable to send, please reselect"},
        {"named in its logical order", {QUrl::fromLocalFile(fileOf(QString::fromUtf8("a_\u202Etxt.exe"), 0))},
         "'a_txt.exe' is an empty file, unable to send, please reselect"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The registry belongs to the process. Without this, small.txt registered by the first
        // case would still be there when the later cases check that it is not.
        FileCardRegistry::instance()->clear();
        prompts.clear();
        QSignalSpy offered(model.get(), &DialogModel::activeFileTag);
        model->chooseFiles(c.urls);
        if (c.prompt.isEmpty()) {
            EXPECT_TRUE(prompts.isEmpty());
            // An ASSERT, because the loop below indexes the spy by the position of each URL and
            // would read past its end if fewer had been offered.
            ASSERT_EQ(offered.count(), c.urls.size());
            for (int i = 0; i < c.urls.size(); ++i) {
                EXPECT_EQ(offered.at(i).at(0).toString(), c.urls.at(i).toLocalFile());
                EXPECT_TRUE(FileCardRegistry::instance()->contains(c.urls.at(i).toLocalFile()));
            }
        } else {
            // Comparing with a list of one also shows that a refused group prompts once and not
            // once per file.
            EXPECT_EQ(prompts, QStringList{c.prompt});
            EXPECT_EQ(offered.count(), 0);
            EXPECT_FALSE(FileCardRegistry::instance()->contains(small));
        }
    }
}

// The document goes out as a series of messages: a file card ends the text gathered so far, is
// sent as a file, and a new text starts after it.
TEST_F(DialogActionsTest, TheInputBoxSendsItsTextsAndItsOfferedFileCardsInOrder)
{
    const QString card = fileOf("card.txt", 10);
    // This file exists and could be read, but it never goes through chooseFiles, so the registry
    // does not know it. That alone tells it apart from the card.
    const QString stranger = fileOf("secret.txt", 10);
    open(DialogTypeP2P, kPeer);
    model->chooseFiles({QUrl::fromLocalFile(card)});
    const QString mention = mentionOf(kOther, "Bob");
    using Fill = std::function<void(InputDocument &, QTextCursor &)>;
    // The end of a block and U+2028 both become a newline inside a text, but a block end right
    // before a card leaves no trailing newline. A text of blanks alone sends nothing, while the
    // blanks around real text are kept: " x", U+2028, "y " goes out as " x", a newline, "y ".
    const struct {
        const char *name;
        Fill fill;
        QStringList sent;
    } cases[] = {
        {"text, card, text",
         [&](InputDocument &box, QTextCursor &c) {
             c.insertText("hello");
             box.image(c, DialogModel::kFileCardPrefix + card);
             c.insertText("bye");
         },
         {to("text:hello"), to("file:" + card), to("text:bye")}},
        {"a line ending before a card",
         [&](InputDocument &box, QTextCursor &c) {
             c.insertText("a");
             c.insertBlock();
             box.image(c, DialogModel::kFileCardPrefix + card);
         },
         {to("text:a"), to("file:" + card)}},
        {"two blocks", [](InputDocument &, QTextCursor &c) { c.insertText("a"); c.insertBlock(); c.insertText("b"); },
         {to("text:a\nb")}},
        {"blanks only",
         [](InputDocument &, QTextCursor &c) { c.insertText("  "); c.insertBlock(); c.insertText(QStringLiteral(" \u2028 ")); },
         {}},
        {"texts are not trimmed", [](InputDocument &, QTextCursor &c) { c.insertText(QStringLiteral(" x\u2028y ")); },
         {to("text: x\ny ")}},
        {"emoji and mention images",
         [&](InputDocument &box, QTextCursor &c) {
             // Emoji and mention images do not split the text as a card does: the words, both
             // smileys and the mention come out as one message.
             c.insertText("hi ");
             box.image(c, kEmoji + QStringLiteral("😀"));
             box.image(c, kEmoji + QStringLiteral("😀"));  // the same image twice shares a fragment
             // The mention is percent-encoded to fit in an image name and has to come out decoded,
             // equal to the string that mentionOf gave.
             box.image(c, QStringLiteral("image://velmora.emoji/5/1/0/") + QUrl::toPercentEncoding(mention));
         },
         {to(QStringLiteral("text:hi 😀😀") + mention)}},
        {"a card of a file nobody offered",
         [&](InputDocument &box, QTextCursor &c) {
             // Neither image gives a message or leaks its path into the text, whichever prefix it
             // has. With both dropped, the words around them join into the single text "lookhere".
             c.insertText("look");
             box.image(c, DialogModel::kFileCardPrefix + stranger);
             box.image(c, QStringLiteral("image://velmora.emoji/7/1/1/") + stranger);
             c.insertText("here");
         },
         {to("text:lookhere")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new box for each case, so that no text or image resource of the previous case is left
        // in the document.
        InputDocument box;
        ASSERT_TRUE(box.quick());
        QTextCursor cursor(box.document());
        c.fill(box, cursor);
        composed = {};
        model->sendDocument(box.quick(), 0);
        EXPECT_EQ(composed.items, c.sent);
    }
}

TEST_F(DialogActionsTest, FilesAreSentOnlyWhenTheyHoldSomething)
{
    const QString file = fileOf("report.txt", 100);
    const QString empty = fileOf("blank.txt", 0);
    model->sendFile(QUrl::fromLocalFile(file), 0);  // no conversation open
    EXPECT_TRUE(composed.items.isEmpty());

    open(DialogTypeGroup, kGroup);
    // The 2 is the permission and shows up in the recorded message. A file sent this way is
    // recorded with removeOrigin false.
    model->sendFile(QUrl::fromLocalFile(file), 2);
    // A missing file and an empty one are each refused with a prompt of their own and compose
    // nothing, and they do not stop the later calls.
    model->sendFile(QUrl::fromLocalFile(QDir::temp().filePath("gone.txt")), 0);
    model->sendFile(QUrl::fromLocalFile(empty), 0);
    // The same path twice makes two messages, as duplicates are not merged. The 0 and the true
    // apply to each file of the list.
    model->onSendFiles({file, file}, 0, true);
    EXPECT_EQ(composed.items, QStringList({to("file:" + file, MessageTypeGroup, kGroup), to("file:" + file, MessageTypeGroup, kGroup),
                                           to("file:" + file, MessageTypeGroup, kGroup)}));
    // The first entry comes from sendFile, the other two from the single onSendFiles call.
    EXPECT_EQ(composed.removeOrigin, QList<bool>({false, true, true}));
    EXPECT_EQ(composed.permissions, QList<int>({2, 0, 0}));
    // Only the missing and the empty file prompt. The first call, made with no conversation open,
    // is dropped without a word to the user.
    EXPECT_EQ(prompts, QStringList({"File gone.txt doesn't exist", "Cannot send blank file blank.txt"}));
}

// A text is composed anew for each target, while the other kinds that can be forwarded go by
// reference and are recorded with the number of their content type.
TEST_F(DialogActionsTest, ForwardsFollowTheSourcesKind)
{
    add("text", 1, kBase);
    edit("text", [](Message &m) { m.body.permission = 2; m.body.originId = "77"; m.body.originName = "Ann"; });
    // The attachments are added as decrypted because a file that is not whole is refused, which
    // would hide what this test is about.
    add("image", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    add("pdf", 1, kBase, ContentPdf, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    add("place", 1, kBase, ContentLocation);
    add("link", 1, kBase, ContentLink);
    add("share", 1, kBase, ContentAppShare);
    add("voice", 1, kBase, ContentVoice, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    // One id is a string and the other a number: both forms have to be read. The types below pair
    // with the ids by position.
    const QVariantList ids{QString::number(kOther), qint64(kGroup)};
    const QVariantList types{1, 2};
    const struct {
        const char *id;
        QString item;
    } cases[] = {
        {"text", "text:hello"},      {"image", "forward:2"},  {"pdf", "forward:7"},
        {"place", "forward:17"},     {"link", "forward:12"},  {"share", "forward:21"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        composed = {};
        model->forwardMessage(c.id, ids, types);
        // Each source gives one message per target, in the order of the ids.
        EXPECT_EQ(composed.items, QStringList({to(c.item, MessageTypeP2P, kOther), to(c.item, MessageTypeGroup, kGroup)}));
    }
    // The text goes out as a new text with the source's permission and origin.
    composed = {};
    model->forwardMessage("text", {qint64(kGroup)}, {2});
    EXPECT_EQ(composed.permissions, QList<int>{2});

    // From here on the records are not emptied again, so the check at the end of the test covers
    // every refused call below at once.
    composed = {};
    log.clear();
    model->forwardMessage("voice", ids, types);
    // The refusal is logged once for each of the two targets, hence two lines for one call.
    EXPECT_EQ(log.lines().filter("is not supported by forwarding!").size(), 2);
    // Three ids with two types refuse the whole call, including the two pairs that would match.
    model->forwardMessage("text", {qint64(kOther), qint64(kGroup), qint64(kPeer)}, types);
    EXPECT_TRUE(log.contains("Invalid forward data, id size 3 type size 2"));
    model->forwardMessage("unknown", ids, types);
    // A conversation kind that has no message type of its own makes no message.
    model->forwardMessage("text", {qint64(kMe)}, {0});
    EXPECT_TRUE(log.contains("Unsupported dialog type: 0"));
    EXPECT_TRUE(composed.items.isEmpty());
}

// A file still on its way may be partial at its path: neither re-sent from there (older
// cipher) nor forwarded by reference; an outgoing one not yet uploaded neither. Whole, both go.
TEST_F(DialogActionsTest, OnlyWholeFilesAreForwarded)
{
    // Whole means decrypted for an incoming file and uploaded for an outgoing one; merely
    // downloaded is still cipher text. Of the whole ones, the file with CipherV1Attachment is sent
    // again from its path and the others go by reference as content type 7.
    const struct {
        const char *id;
        qint32 direction;
        AttachmentState state;
        CipherTextVersion cipher;
        const char *item;  // what the composer makes; none: refused
    } cases[] = {
        {"downloading-v4", 1, AttachmentDownloading, CipherV1Attachment, ""},
        {"downloaded-v4", 1, AttachmentDownloaded, CipherV1Attachment, ""},
        {"decrypting-v4", 1, AttachmentDecrypting, CipherV1Attachment, ""},
        {"downloading-v6", 1, AttachmentDownloading, CipherLibrary, ""},
        {"decrypting-v0", 1, AttachmentDecrypting, CipherNone, ""},
        {"uploading", 0, AttachmentUploading, CipherNone, ""},
        {"failed-upload", 0, AttachmentFailed, CipherNone, ""},
        {"decrypted-v4", 1, AttachmentDecrypted, CipherV1Attachment, "file"},
        {"decrypted-v6", 1, AttachmentDecrypted, CipherLibrary, "forward:7"},
        {"uploaded", 0, AttachmentUploaded, CipherNone, "forward:7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // The message state is the same in every case, so the outcome can depend only on the
        // direction, the attachment's state and the cipher version.
        add(c.id, c.direction, kBase, ContentPdf, MessageTypeP2P, kPeer, MessageStateInvalid, c.state);
        // Each case gets the same attachment id and key, so a refusal cannot come from one of them
        // being absent.
        edit(c.id, [&](Message &m) {
            m.body.attachment.filename = "report.pdf";
            m.body.attachment.id = 4711;
            m.body.attachment.key = "key";
            m.body.attachment.cipherTextVersion = c.cipher;
        });
        // Bytes at the path in every state.
        const QString path = putAttachment(c.id, "%PDF-1.4 partial");
        ASSERT_FALSE(path.isEmpty());

        composed = {};
        log.clear();
        model->forwardMessage(c.id, {qint64(kOther)}, {1});
        // "file" in the table stands for the path, which is known only once the bytes have been
        // put there.
        const QString item = QString::fromLatin1(c.item) == "file" ? "file:" + path : QString::fromLatin1(c.item);
        EXPECT_EQ(composed.items, item.isEmpty() ? QStringList() : QStringList({to(item, MessageTypeP2P, kOther)}));
        // Checked both ways: the line has to be there for a refused file and must be absent for a
        // forwarded one.
        EXPECT_EQ(log.contains(QStringLiteral("File of message \"%1\" is not whole yet to forward").arg(c.id)),
                  item.isEmpty());
    }
}

TEST_F(DialogActionsTest, MessagesCanBeRecalledForTwoMinutesAfterTheServerTookThem)
{
    // One hour after kBase. The ages in the table are counted back from this moment, so it has to
    // be the time the model takes as the present.
    const int64_t now = kBase + 3600000;
    // The limit lies at 120000 ms: 119000 is inside and 121000 outside. A reply stamped five
    // seconds ahead has a negative age and counts as inside. The peer's message is only a second
    // old and is still refused, since it is not the user's own.
    const struct {
        const char *id;
        qint32 direction;
        int64_t replyAgo;  // outgoing: since the server's reply (0: none yet); else since its time
        bool fromPhone;
        bool recallable;
    } cases[] = {
        {"119s", 0, 119000, false, true},   {"121s", 0, 121000, false, false},
        {"sending", 0, 0, false, false},    {"future", 0, -5000, false, true},
        {"phone119s", 1, 119000, true, true}, {"phone121s", 1, 121000, true, false},
        {"peer", 1, 1000, false, false},
    };
    for (const auto &c : cases) {
        add(c.id, c.direction, now - c.replyAgo);
        edit(c.id, [&](Message &m) {
            // The case "sending" has the present as its time but no reply stamp, so what refuses
            // it is the missing reply and not its age.
            m.localReplyTimestamp = c.replyAgo == 0 ? 0 : now - c.replyAgo;
            if (c.fromPhone)
                m.realSourceId = kMe;
        });
    }
    open(DialogTypeP2P, kPeer);
    QSignalSpy recalls(priv::MessageSignals::instance(), &priv::MessageSignals::sendReceipt);
    // The count is taken once, so the walk below relies on a recall leaving its row in place.
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QString id = rowId(row);
        SCOPED_TRACE(id.toStdString());
        // Rows are sorted by time and not in the table's order, so the case is looked up by id.
        // The result is used unchecked: the conversation must hold only messages of this table.
        const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const auto &k) { return id == k.id; });
        EXPECT_EQ(model->canRecall(row), c->recallable);
        prompts.clear();
        recalls.clear();
        // Called for the refused rows too: recallMessage has to check for itself and not count on
        // the caller having asked canRecall.
        model->recallMessage(row);
        EXPECT_EQ(recalls.count(), c->recallable ? 1 : 0);
        EXPECT_EQ(prompts, c->recallable ? QStringList() : QStringList{"Can't recall because of timeout"});
        if (c->recallable) {
            EXPECT_EQ(recalls.at(0).at(0).toString(), id);
            EXPECT_EQ(recalls.at(0).at(1).value<AckContentType>(), AckRecall);
        }
    }
    // The row count is one past the last row. It is treated like a message that is too old, with
    // the same prompt and no receipt.
    EXPECT_FALSE(model->canRecall(rows));
    prompts.clear();
    model->recallMessage(rows);
    EXPECT_EQ(prompts, QStringList{"Can't recall because of timeout"});
}

TEST_F(DialogActionsTest, RemovingARowDropsItAndItsMention)
{
    addHistory(3);
    // Ten minutes after kBase, which places the mention above the three history messages.
    add("at", 1, kBase + 600000);
    edit("at", [&](Message &m) { m.body.content = mentionOf(kMe, "Me").toUtf8(); });
    emit MessageSigSlots::instance()->messageReady({"at"});
    // Lets work queued by the signal run before the conversation opens, so that the mention is
    // counted as unread.
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->unreadAtCount(), 1);
    // The newest message has row 0, so the rows are at, m2, m1, m0.
    EXPECT_EQ(rowId(3), "m0");

    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    model->removeMessage(1);  // m2
    model->removeMessage(0);  // the mention
    // There is no row 7. The call has to leave the model alone, which is why two removals are
    // expected after three calls.
    model->removeMessage(7);
    ASSERT_EQ(removed.count(), 2);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(1).at(1).toInt(), 0);
    EXPECT_EQ(model->unreadAtCount(), 0);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(rowId(0), "m1");
    EXPECT_EQ(rowId(1), "m0");
    // Gone from the store too, and the list shows the newest message left.
    EXPECT_EQ(messages->messagePage(MessageTypeP2P, kPeer, 10, QString()), (std::vector<QString>{"m1", "m0"}));
    EXPECT_EQ(listedDialog(service, DialogTypeP2P, kPeer)->last_message_id, "m1");

    log.clear();
    // The conversation with oneself cannot be removed; the request ends in a log line.
    model->removeDialog(dialogOf(DialogTypeSelf, kMe));
    EXPECT_TRUE(log.contains("Can't remove self dialog"));
}

TEST_F(DialogActionsTest, WhatIsTypedStaysAsTheDraftUntilThePaneShowsAgain)
{
    open(DialogTypeP2P, kPeer);
    InputDocument typing;
    // Hands the pane's text document to the model, which reads the draft from it when the pane is
    // left.
    model->uiActivated(DialogTypeP2P, kPeer, typing.quick());
    typing.document()->setPlainText(QStringLiteral("half typed"));
    model->uiDeactivated(DialogTypeP2P, kPeer);
    ASSERT_TRUE(listedDialog(service, DialogTypeP2P, kPeer));
    EXPECT_EQ(listedDialog(service, DialogTypeP2P, kPeer)->draft, "half typed");

    // A second, empty document, so the text that appears in it can only have come from the stored
    // draft.
    InputDocument shown;
    model->uiActivated(DialogTypeP2P, kPeer, shown.quick());
    EXPECT_EQ(shown.document()->toPlainText(), "half typed");
    // The draft moves to the input box instead of being copied: once shown, the list no longer
    // holds it.
    EXPECT_EQ(listedDialog(service, DialogTypeP2P, kPeer)->draft, "");
}

// Leaving the pane reads what was new: a pane shown on the same conversation again (no new
// opening) points to nothing new, whatever it opened with; a new opening after new arrivals
// counts those alone.
TEST_F(DialogActionsTest, WhatWasNewWhenThePaneOpenedIsReadOnceThePaneIsLeft)
{
    addHistory(3);
    emit MessageSigSlots::instance()->messageReady({"m0", "m1", "m2"});
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(model->activeUnreads(), 3);
    // Row 2 is m0, the oldest of the three new messages, and the marker of the first unread
    // belongs there.
    ASSERT_TRUE(row(2).value("isFirstUnreadMessage").toBool());
    InputDocument field;
    model->uiActivated(DialogTypeP2P, kPeer, field.quick());

    // The pane of another conversation, going after this one opened, changes nothing here.
    QSignalSpy changed(model.get(), &DialogModel::activeDialogChanged);
    model->uiDeactivated(DialogTypeP2P, kOther);
    EXPECT_EQ(model->activeUnreads(), 3);
    EXPECT_EQ(changed.count(), 0);

    model->uiDeactivated(DialogTypeP2P, kPeer);
    EXPECT_EQ(model->activeUnreads(), 0);
    // One change is announced, so that a view bound to the count and the marker reads them again.
    EXPECT_EQ(changed.count(), 1);
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(row(r).value("isFirstUnreadMessage").toBool()) << "row " << r;
    // -1 says that there is no unread message to go to.
    EXPECT_EQ(model->locateFirstUnreadMessage(), -1);

    // Two arrive while another conversation is open; this one opens again with those two.
    open(DialogTypeP2P, kOther);
    add("n0", 1, kBase + 600000);
    add("n1", 1, kBase + 660000);
    emit MessageSigSlots::instance()->messageReady({"n0", "n1"});
    QCoreApplication::processEvents();
    open(DialogTypeP2P, kPeer);
    EXPECT_EQ(model->activeUnreads(), 2);
    // Row 0 is n1 and row 1 is n0, the older of the two. The three earlier messages were read when
    // the pane was left and do not count again.
    EXPECT_EQ(model->locateFirstUnreadMessage(), 1);
}

TEST_F(DialogActionsTest, ClearingAndRemovalEmptyTheStoreAndTheList)
{
    addHistory(3);
    // A second conversation with messages of its own shows that clearing the first one does not
    // reach over.
    add("o1", 1, kBase, ContentText, MessageTypeP2P, kOther);
    add("o2", 1, kBase + 1000, ContentText, MessageTypeP2P, kOther);
    emit MessageSigSlots::instance()->messageReady({"o1", "o2"});
    QCoreApplication::processEvents();
    ASSERT_TRUE(listedDialog(service, DialogTypeP2P, kOther));
    open(DialogTypeP2P, kPeer);
    QSignalSpy cleared(service, &DialogService::dialogCleared);
    // Takes no argument and acts on the conversation that is open.
    model->clearDialog();
    ASSERT_EQ(cleared.count(), 1);
    EXPECT_EQ(cleared.at(0).at(0).value<Dialog>().id, kPeer);
    EXPECT_TRUE(messages->messagePage(MessageTypeP2P, kPeer, 10, QString()).empty());
    EXPECT_EQ(messages->messagePage(MessageTypeP2P, kOther, 10, QString()).size(), 2u); // another conversation's
    // Clearing drops the messages but keeps the entry in the list, whereas the removal below drops
    // both.
    EXPECT_TRUE(listedDialog(service, DialogTypeP2P, kPeer));

    // Removes the conversation it is given and not the open one, which stays listed.
    model->removeDialog(dialogOf(DialogTypeP2P, kOther));
    EXPECT_FALSE(listedDialog(service, DialogTypeP2P, kOther));
    EXPECT_TRUE(messages->messagePage(MessageTypeP2P, kOther, 10, QString()).empty());
    EXPECT_TRUE(listedDialog(service, DialogTypeP2P, kPeer));
}

TEST_F(DialogActionsTest, CopyingPutsEachKindOnTheClipboard)
{
    add("text", 1, kBase);
    // The mention is copied as "@Bob " and U+FFFC, the character that stands for an embedded
    // object, is dropped, which gives "hi @Bob x!".
    edit("text", [&](Message &m) {
        m.body.content = (QStringLiteral("hi ") + mentionOf(kOther, "Bob") + QStringLiteral("x\uFFFC!")).toUtf8();
    });
    add("image", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    add("pdf", 1, kBase, ContentPdf, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    QClipboard *clipboard = QGuiApplication::clipboard();

    model->copyMessage("text");
    EXPECT_EQ(clipboard->text(), "hi @Bob x!");
    model->copyMessage("image");
    const QString image = messages->cache().copy("image")->body.attachment.localFilePath(kMe);
    ASSERT_TRUE(clipboard->mimeData());
    EXPECT_EQ(clipboard->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(image)});
    // The image is copied as a reference to its file, and the text form of the clipboard holds the
    // same URL.
    EXPECT_EQ(clipboard->text(), QUrl::fromLocalFile(image).toString());
    model->copyMessage("pdf");
    EXPECT_EQ(clipboard->text(), "Unsupported message is received");
    // The URL of the image copied before must be gone: each copy replaces the whole clipboard.
    EXPECT_FALSE(clipboard->mimeData()->hasUrls());
    model->copyMessage("unknown");
    EXPECT_TRUE(log.contains("Fail to fetch message \"unknown\" to copy"));
    // An unknown id leaves the clipboard as the previous copy set it.
    EXPECT_EQ(clipboard->text(), "Unsupported message is received");
}

TEST_F(DialogActionsTest, SavingAsksTheScreensWithTheFileAndTheDownloadFolder)
{
    add("pdf", 1, kBase, ContentPdf, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
    edit("pdf", [](Message &m) { m.body.attachment.filename = "plan.pdf"; });
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(0), "pdf");
    QSignalSpy asked(model.get(), &DialogModel::showSaveDialog);
    model->saveAsMessage(0);
    // There is only one message, so row 1 does not exist and must not open a second dialog.
    model->saveAsMessage(1);
    ASSERT_EQ(asked.count(), 1);
    const QString source = messages->cache().copy("pdf")->body.attachment.localFilePath(kMe);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The signal carries, in this order, the source file, the folder to start in, the proposed
    // target and the name filters.
    EXPECT_EQ(asked.at(0).at(0).toUrl(), QUrl::fromLocalFile(source));
    EXPECT_EQ(asked.at(0).at(1).toUrl(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(asked.at(0).at(2).toUrl(), QUrl::fromLocalFile(folder + "/plan.pdf"));
    // The filter of the file's own type comes first, with the one for all files after it.
    EXPECT_EQ(asked.at(0).at(3).toStringList(),
              QStringList({QMimeDatabase().mimeTypeForName("application/pdf").filterString(), "All Files (*)"}));
}

// The name Save As proposes is the sender's as the disk takes it: inside the download
// folder, and reading as the type it is.
TEST_F(DialogActionsTest, SavingProposesTheNameAsTheDiskTakesIt)
{
    // Of a name with directory parts only the last part is kept, so "../../.bashrc" cannot lead
    // out of the folder. The direction character U+202E is dropped, and the name then shows its
    // real ending .exe.
    const struct {
        const char *id;
        QString sent;
        QString proposed;
    } cases[] = {
        {"plain", "plan 1.pdf", "plan 1.pdf"},
        {"up", "../../.bashrc", ".bashrc"},
        {"faked", QString::fromUtf8("invoice_\u202Etxt.exe"), "invoice_txt.exe"},
    };
    int64_t time = kBase;
    for (const auto &c : cases) {
        // The times are a second apart, so the last case, "faked", is the newest and lands on row
        // 0.
        add(c.id, 1, time += 1000, ContentOtherFile, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDecrypted);
        edit(c.id, [&](Message &m) { m.body.attachment.filename = c.sent; });
    }
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(0), "faked");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QSignalSpy asked(model.get(), &DialogModel::showSaveDialog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        asked.clear();
        model->saveAsMessageById(c.id);
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked.at(0).at(2).toUrl(), QUrl::fromLocalFile(folder + "/" + c.proposed));
    }
}

TEST_F(DialogActionsTest, AFileStillOnItsWayIsNeitherCopiedNorSaved)
{
    // Bytes at the attachment's path while its download runs are partial cipher text.
    add("image", 1, kBase, ContentImage, MessageTypeP2P, kPeer, MessageDecrypted, AttachmentDownloading);
    const QString path = putAttachment("image", "partial");
    ASSERT_FALSE(path.isEmpty());
    open(DialogTypeP2P, kPeer);
    ASSERT_EQ(rowId(0), "image");

    QClipboard *clipboard = QGuiApplication::clipboard();
    model->copyMessage("image");
    // The clipboard may have no data object at all, so the pointer is tested before it is asked
    // for URLs.
    EXPECT_FALSE(clipboard->mimeData() && clipboard->mimeData()->hasUrls());
    // A refused copy leaves the clipboard untouched, so this holds only as long as it was empty
    // when the test began.
    EXPECT_EQ(clipboard->text(), QString());
    EXPECT_TRUE(log.contains("is not whole yet to copy"));

    QSignalSpy asked(model.get(), &DialogModel::showSaveDialog);
    model->saveAsMessage(0);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(log.contains("is not whole yet to save as"));
    // What the view shows for the message must not give away the path of the partial file either.
    EXPECT_EQ(model->data(model->index(0), DialogModel::MessageRole).toString().contains(path), false);
}

// The pane's actions name the message the person chose by its id: they reach it wherever
// its row went by then (new messages above it, a newer one removed), and leave a message
// that went alone. The actions that take a row take the row it holds at the call.
TEST_F(DialogActionsTest, RowActionsReachTheChosenMessageWhereverItsRowWent)
{
    const int64_t now = kBase + 3600000;
    // Real audio is needed: the play action starts the player, and the test waits for the run to
    // begin and to stop.
    QByteArray clip;
    {
        QFile file(clipPath("voice-1.ogg"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        clip = file.readAll();
    }
    QSignalSpy acks(priv::MessageSignals::instance(), &priv::MessageSignals::sendReceipt);
    // These spies live through all the rounds and are emptied right before each action.
    QSignalSpy retries(priv::MessageSignals::instance(), &priv::MessageSignals::retryMessage);
    QSignalSpy saves(model.get(), &DialogModel::showSaveDialog);
    QSignalSpy plays(MediaPlayerService::instance(), &MediaPlayerService::playVoiceReq);
    QSignalSpy indexes(MediaPlayerService::instance(), &MediaPlayerService::voiceIndexChanged);
    QSignalSpy states(MediaPlayerService::instance(), &MediaPlayerService::voiceStateChanged);
    // Every message of a case is of the case's kind, so that an action on the wrong row
    // acts on that row rather than failing.
    QHash<QUrl, QString> fileOwners;
    // Texts are outgoing and sent, so they can be recalled; the other kinds are incoming with
    // decrypted attachments, so they are whole enough to save or play. The reply stamp, one second
    // old, keeps recall inside its two minutes.
    const auto store = [&](const QString &id, NormalContentType kind, int64_t time) {
        const bool outgoing = kind == ContentText;
        add(qPrintable(id), outgoing ? 0 : 1, time, kind, MessageTypeP2P, kPeer, outgoing ? MessageSent : MessageDecrypted,
            outgoing ? AttachmentNone : AttachmentDecrypted);
        edit(id, [&](Message &m) {
            m.localReplyTimestamp = now - 1000;
            m.body.attachment.filename = kind == ContentVoice ? "voice.ogg" : "plan.pdf";
        });
        if (kind != ContentText)
            fileOwners.insert(QUrl::fromLocalFile(putAttachment(id, kind == ContentVoice ? clip : "pdf")), id);
    };
    // The id each action reached last, empty for none.
    const auto lastFile = [&](QSignalSpy &spy, auto urlOf) {
        return spy.isEmpty() ? QString() : fileOwners.value(urlOf(spy.last()));
    };
    // The ids on show right before the action. The delete action is judged by comparing them with
    // those left after it.
    QSet<QString> shown;
    // Each action comes in two forms, by id and by row, with a function that tells which message
    // it reached.
    const struct {
        const char *name;
        NormalContentType kind;
        std::function<void(const QString &)> byId;
        std::function<void(int)> byIndex;
        std::function<QString()> reached;
    } actions[] = {
        {"recall", ContentText, [&](const QString &id) { model->recallMessageById(id); },
         [&](int row) { model->recallMessage(row); },
         [&] { return acks.isEmpty() ? QString() : acks.last().at(0).toString(); }},
        {"delete", ContentText, [&](const QString &id) { model->removeMessageById(id); },
         [&](int row) { model->removeMessage(row); },
         [&] {
             QSet<QString> left;
             for (int r = 0; r < model->rowCount(); ++r)
                 left << rowId(r);
             const QSet<QString> gone = shown - left;
             // An answer is given only if exactly one row went. None or several count as no single
             // message reached.
             return gone.size() == 1 ? *gone.begin() : QString();
         }},
        {"save as", ContentPdf, [&](const QString &id) { model->saveAsMessageById(id); },
         [&](int row) { model->saveAsMessage(row); },
         [&] { return lastFile(saves, [](const QList<QVariant> &a) { return a.at(0).toUrl(); }); }},
        {"retry", ContentText, [&](const QString &id) { model->retryMessageById(id); },
         [&](int row) { model->retryMessage(row); },
         [&] { return retries.isEmpty() ? QString() : retries.last().at(0).toString(); }},
        {"play", ContentVoice, [&](const QString &id) { model->playMessageById(id); },
         [&](int row) { model->playMessage(row); },
         [&] { return lastFile(plays, [](const QList<QVariant> &a) { return a.at(0).value<QVector<QUrl>>().value(0); }); }},
    };
    // What happens between choosing the message and acting on it. The failure trace shows these by
    // number, 0 to 3 in this order.
    enum Between { BatchArrived, NewerRemoved, ByIndexAfterBatch, ChosenRemoved };
    int n = 0;
    for (const auto &action : actions) {
        for (Between between : {BatchArrived, NewerRemoved, ByIndexAfterBatch, ChosenRemoved}) {
            SCOPED_TRACE(std::string(action.name) + " " + std::to_string(between));
            // The messages of earlier rounds stay in the same conversation, so each round needs
            // ids of its own.
            const QString prefix = QStringLiteral("c%1-").arg(++n);
            const auto id = [&](const char *name) { return prefix + QLatin1String(name); };
            // Rounds start 100 ms apart and a round's messages span at most 50 ms, so each round
            // lies wholly above the ones before it. With five actions in four situations n ends at
            // 20, and the times stay about a minute before the present.
            const int64_t time = now - 60000 + n * 100;
            store(id("old"), action.kind, time);
            store(id("chosen"), action.kind, time + 10);
            if (between == NewerRemoved)
                store(id("newer"), action.kind, time + 20);
            open(DialogTypeP2P, kPeer);
            // The menu opens on the chosen message: its row now.
            const int chosenRow = between == NewerRemoved ? 1 : 0;
            ASSERT_EQ(rowId(chosenRow), id("chosen"));

            if (between == NewerRemoved) {
                // Takes the row above away, so the chosen message moves from row 1 to row 0.
                model->removeMessageById(id("newer"));
            } else {
                QVector<QString> batch;
                for (const char *name : {"in1", "in2", "in3"}) {
                    // The three share one time and are shown in the reverse of their order in the
                    // batch: in3, in2, in1, with the chosen message under them on row 3.
                    store(id(name), action.kind, time + 50);
                    batch << id(name);
                }
                deliver(batch);
                if (between == ChosenRemoved)
                    model->removeMessageById(id("chosen"));
            }
            ASSERT_EQ(rowId(0), between == NewerRemoved ? id("chosen") : id("in3"));
            // Taken after the arrivals and removals, so that only what the action itself removes
            // counts as gone.
            shown.clear();
            for (int r = 0; r < model->rowCount(); ++r)
                shown << rowId(r);
            acks.clear();
            retries.clear();
            saves.clear();
            plays.clear();
            indexes.clear();
            prompts.clear();

            // The three arrivals moved the chosen message from row 0 to row 3, and the form that
            // takes a row gets that new row.
            if (between == ByIndexAfterBatch)
                action.byIndex(3);
            else
                action.byId(id("chosen"));
            // If the chosen message is gone, nothing may be reached: the action must not fall on
            // the message that took its place.
            EXPECT_EQ(action.reached(), between == ChosenRemoved ? QString() : id("chosen"));
            // This holds for a removed message too: a recall by its id stays silent, unlike a
            // recall by a row that does not exist.
            EXPECT_EQ(prompts, QStringList());
            // The player is the process's: a run it started ends before the next test.
            const bool played = action.kind == ContentVoice && !plays.isEmpty();
            if (played) {
                // Waits until the run has really begun, since a stop sent before that might have
                // nothing to end.
                EXPECT_TRUE(waitUntil([&] { return !indexes.isEmpty(); }, kMediaWaitMs));
            }
            // Emptied after the start, so that only a stop following the deactivation below can
            // satisfy the wait.
            states.clear();
            emit service->dialogDeactivated();
            if (played) {
                EXPECT_TRUE(waitUntil(
                    [&] {
                        // Other state changes may come before or after the stop, so it is looked
                        // for among all of them and not just at the end.
                        return std::any_of(states.begin(), states.end(), [](const QList<QVariant> &a) {
                            return a.at(0).value<QMediaPlayer::State>() == QMediaPlayer::StoppedState;
                        });
                    },
                    kMediaWaitMs));
            }
        }
    }
}

} // namespace
} // namespace velmora::test

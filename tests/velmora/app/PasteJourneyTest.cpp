// Text pasted into the composer as a person pastes it: velmora itself against the fake IM
// service on a private X server, driven by real key and mouse events, the clipboard filled
// by this process or by the program's own "复制" on a bubble, then Ctrl+V and Return. The
// other account, an engine that reports what it receives, must get every text exactly as
// it was copied (up to the composer's limit of 1500 characters), and the conversation's row
// in the list must show it so. The journey fails
// on any QML warning the program prints, and leaves screenshots in the screenshot folder.

#include "JourneyClient.h"
#include "JourneyFixture.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "ScreenshotSetup.h"
#include "SignalWait.h"
#include "StaffFakeService.h"
#include "XvfbServer.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora::test;

namespace {

constexpr int kWaitMs = JourneyClient::kWaitMs;

// The text a person reads in a rich text the program shows: each image stands for the
// emoji its name ends with.
QString readAs(const QString &rich)
{
    QTextDocument document;
    document.setHtml(rich);
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                text += fragment.charFormat().toImageFormat().name().section(QLatin1Char('/'), -1);
            else
                text += fragment.text();
        }
    }
    return text;
}

// The first count characters, as a person counts them, of a text that mixes markup, an
// ampersand, Chinese, an emoji and line feeds.
QString mixedCharacters(int count)
{
    const std::u32string cycle = U"x<y&z 中\U0001F600\n";
    std::u32string text;
    for (int i = 0; i < count; ++i)
        text += cycle[i % cycle.size()];
    return QString::fromStdU32String(text);
}

class PasteJourney : public JourneyFixture {
protected:
    PasteJourney()
        : JourneyFixture(2)
    {
    }
    static void SetUpTestSuite() { startDisplay(1280, 1024, "test_velmora_paste_journey"); }
    static void TearDownTestSuite() { stopDisplay(); }
};

// Each text is pasted into the empty composer and sent: the composer shows it and the other
// side receives it character for character, and the row of the conversation shows it on one
// line, emoji as emoji. A text beyond the composer's limit is cut between whole characters,
// and what arrives is what the composer showed.
TEST_F(PasteJourney, PastedTextReachesTheOtherSideAsCopied)
{
    JourneyClient &alice = signedIn(1);
    ASSERT_FALSE(HasFailure());
    const FakeAccount &bob = service.account(2);
    const std::unique_ptr<ChildLink> receiver = startSignedInClient(service.server(), bob, QStringLiteral("engine-2"));
    ASSERT_TRUE(receiver) << "the second account's engine did not sign in";

    // The other side writes first: a text with an emoji, copied from its bubble later.
    const QString bubbleText = QString::fromUtf8("看这个 \U0001F600 好吗");
    receiver->command({{"cmd", "sendText"}, {"to", double(service.account(1).id)}, {"text", bubbleText}});
    ASSERT_TRUE(alice.clickItem({{"objectName", "name"}, {"text", QString::fromStdString(bob.nickName)}}))
        << alice.tail();
    ASSERT_FALSE(alice.waitItem({{"objectName", "bubbleMenuArea"}, {"under", "allMessageList"}}).isNull())
        << alice.tail();

    const QString a1499(1499, QLatin1Char('a'));
    struct Case {
        const char *what;
        QString copied;
        bool fromBubble;
        QString arrives; // what the other side gets when the composer cuts it, else empty
    };
    const Case cases[] = {
        {"copied with 复制 from a bubble with an emoji", bubbleText, true, {}},
        {"an emoji", QString::fromUtf8("X\U0001F600Y"), false, {}},
        {"markup", QStringLiteral("<b>x</b>"), false, {}},
        {"an ampersand", QStringLiteral("a & b"), false, {}},
        {"quotes", QStringLiteral("\"q\""), false, {}},
        {"a link with an ampersand", QStringLiteral("https://a.b/?c=1&d=2"), false, {}},
        {"a line feed", QStringLiteral("first line\nsecond line"), false, {}},
        {"all of them with blanks", QStringLiteral("  x<y & z \"q\"  https://a.b/?c=1&d=2 "), false, {}},
        // Below the composer's limit of 1500 characters nothing is lost, however long the
        // text grows once escaped; beyond it the composer keeps its first 1500.
        {"1,200 characters of markup", QStringLiteral("x<y&z ").repeated(200), false, {}},
        {"1,000 ampersands", QString(1000, QLatin1Char('&')), false, {}},
        {"2,200 mixed characters", mixedCharacters(2200), false, mixedCharacters(1500)},
        // The cut falls between whole characters: the 1,500th stays whole, the rest goes.
        {"a flag across the limit", a1499 + QString::fromUtf8("\U0001F1E8\U0001F1F3b"), false,
         a1499 + QString::fromUtf8("\U0001F1E8\U0001F1F3")},
        {"an emoji with a skin tone as the last", a1499 + QString::fromUtf8("\U0001F44D\U0001F3FD"), false, {}},
        {"joined emoji across the limit", a1499 + QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467b"),
         false, a1499 + QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {"an accent across the limit", a1499 + QString::fromUtf8("e\u0301b"), false, a1499 + QString::fromUtf8("e\u0301")},
    };
    const QJsonObject field{{"objectName", "messageField"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fromBubble) {
            const ScreenItem bubble = alice.waitItem({{"objectName", "bubbleMenuArea"}, {"under", "allMessageList"}});
            ASSERT_TRUE(alice.rightClick(bubble)) << alice.tail();
            ASSERT_TRUE(alice.clickItem({{"textIs", QStringLiteral("复制")}})) << alice.tail();
            ASSERT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == c.copied; }, kWaitMs))
                << "the clipboard holds \"" << QGuiApplication::clipboard()->text().toStdString() << '"';
        } else {
            QGuiApplication::clipboard()->setText(c.copied);
        }
        ASSERT_TRUE(alice.clickItem(field)) << alice.tail();
        const QString empty = alice.waitItem(field).text;
        ASSERT_TRUE(alice.key(QStringLiteral("ctrl+v")));
        // The program asks this process for the clipboard: the wait answers it.
        ASSERT_TRUE(waitUntil(
            [&] {
                const QList<ScreenItem> found = alice.find(field);
                return !found.isEmpty() && found.first().text != empty;
            },
            kWaitMs))
            << "nothing pasted " << alice.tail();
        const QString arrives = c.arrives.isEmpty() ? c.copied : c.arrives;
        const QString composed = readAs(alice.find(field).first().text);
        EXPECT_TRUE(composed == arrives) << "the composer shows " << composed.size() << " characters \""
                                         << composed.left(80).toStdString() << "\" ending \""
                                         << composed.right(8).toStdString() << "\"";
        if (c.copied.startsWith(QLatin1Char('X')))
            shot(QStringLiteral("emoji-pasted"));
        if (!c.arrives.isEmpty())
            shot(QStringLiteral("cut-by-the-composer"));
        const int from = receiver->mark();
        ASSERT_TRUE(alice.key(QStringLiteral("Return")));

        const QJsonObject received =
            receiver->waitFor(QStringLiteral("message"), {{"direction", "in"}, {"state", "DECRYPTED"}}, kWaitMs, from);
        ASSERT_FALSE(received.isEmpty()) << alice.tail();
        const QString text = received.value("text").toString();
        EXPECT_TRUE(text == arrives) << "the other side got " << text.size() << " characters \""
                                     << text.left(80).toStdString() << "\" ending \"" << text.right(8).toStdString()
                                     << "\"";

        // One line of styled text: its blanks and lines fold into single spaces. The row holds
        // a message's first 40 characters (no row here cuts an emoji in two there).
        const QString row = arrives.left(40).simplified();
        QStringList snippets;
        const bool shown = waitUntil(
            [&] {
                snippets.clear();
                for (const ScreenItem &snippet : alice.find({{"objectName", "snippet"}}))
                    snippets << readAs(snippet.text).simplified();
                return snippets.contains(row);
            },
            kWaitMs);
        EXPECT_TRUE(shown) << "the list's snippets read \"" << snippets.join(QStringLiteral("\", \"")).toStdString()
                           << '"';
    }
    shot(QStringLiteral("sent"));
}

} // namespace

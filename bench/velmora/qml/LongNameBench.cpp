// Showing what a group member named at length leaves in the open conversation: the notice
// of a group renamed to a name of 300 kB or 1 MB (as the notice texts write it), and three
// texts of a member whose remark is that long (the author line above each, as the
// conversation model names it), against a name of 20 bytes. The rows go into the real
// conversation page of the main window on a private Xvfb display with Mesa's OpenGL, the
// screens' other objects the harness's fakes. Timed from handing the list its rows to the
// swap of the first frame that holds them: the GUI thread's layout and the render thread's
// drawing. Each case runs 3 times; shown are wall time and the GUI thread's CPU time, and
// for the notice the time its text took to write (on the receiver's thread, not timed).
// Before the runs it prints what the notice's and the author's Texts hold.
//
// Goal: under 100 ms each. Before names were cut for display the notice of a 1 MB name held
// a window some 100 s, and three rows of a member with a 1 MB remark 13 to 32 s.
// Recorded on 15 cores, RelWithDebInfo, 2026-12-25, load 9: the notice 10-13 ms for a
// name of 20 bytes, 300 kB and 1 MB alike (GUI thread 1.9-2.0 ms); three rows 15-18 ms
// (GUI thread 8-10 ms); writing the notice 0.1, 0.9 and 5.7 ms; the Texts hold 139 and
// 129 characters (a name cut after 128, with "…").

#include "BenchClock.h"
#include "FrameWait.h"
#include "ScreenBench.h"
#include "ScreenEngine.h"
#include "ScreenFakes.h"
#include "business/message/NoticeTexts.h"
#include "media/EmojiTable.h"
#include "util/DisplayName.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

using namespace velmora;
using namespace velmora::test;

constexpr int kWaitMs = 600000;
constexpr int64_t kSelf = 4242;
constexpr int64_t kMember = 7001;

ScreenEngine *g_screens = nullptr;
QQuickWindow *g_window = nullptr;

// A name of about that many bytes of UTF-8, in words of Latin letters and ideographs.
QString nameOf(int bytes)
{
    const QString words = QStringLiteral("Velmora 名字 team "); // 20 bytes
    return words.repeated(std::max(1, bytes / 20));
}

// The notice a member's rename leaves, as the receiver writes it and the conversation
// model hands it on (escaped, emoji as rich text).
QString renameNotice(const QString &name)
{
    NoticeSources sources;
    sources.contactName = [](const proto::GroupContext &, const proto::Contact &c) {
        return QString::fromStdString(c.nick_name());
    };
    const NoticeTexts texts(sources);
    proto::GroupContext ctx;
    ctx.set_name(name.toStdString());
    ctx.mutable_operator_contact()->set_account_id(kMember);
    ctx.mutable_operator_contact()->set_nick_name("Bob");
    return EmojiTable::instance()->toRichText(texts.renameNoticeText(ctx, kSelf).toHtmlEscaped());
}

QVariantMap row(const QJsonObject &message)
{
    return {{QStringLiteral("message"), QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact))}};
}

QJsonObject received(const QString &id, int contentType, const QString &text, const QString &author)
{
    return {{"messageId", id}, {"direction", 1}, {"directionByAccount", 1}, {"normalContentType", contentType},
            {"state", 8}, {"reason", 0}, {"hasAttachment", false}, {"text", text}, {"rawText", text},
            {"author", author}, {"realSourceId", double(kMember)}, {"avatar", ""}, {"permission", 1}};
}

QVariantList noticeRows(int bytes)
{
    return {row(received(QStringLiteral("n"), 100, renameNotice(nameOf(bytes)), QStringLiteral("Bob")))};
}

QVariantList authorRows(int bytes)
{
    // The author as the conversation model names a member.
    const QString author = DisplayName::cut(nameOf(bytes));
    QVariantList rows;
    for (int i = 0; i < 3; ++i)
        rows << row(received(QStringLiteral("t%1").arg(i), 1, QStringLiteral("Text %1").arg(i), author));
    return rows;
}

void setRows(const QVariantList &rows)
{
    g_screens->fakes().setRows(QStringLiteral("dialogModel"), rows);
}

void showRows(benchmark::State &state, const QVariantList &rows)
{
    double cpu = 0;
    for (auto _ : state) {
        if (!frameAfter(g_window, [] { setRows({}); }, kWaitMs)) {
            state.SkipWithError("the empty list was not drawn");
            return;
        }
        const FrameTime shown = timedFrame(g_window, [&] { setRows(rows); }, kWaitMs);
        if (!shown.drawn) {
            state.SkipWithError("the rows were not drawn");
            return;
        }
        state.SetIterationTime(shown.seconds);
        cpu += shown.cpuSeconds;
    }
    state.counters["gui_cpu_ms"] = 1000 * cpu / double(state.iterations());
}

void BM_RenameNotice(benchmark::State &state)
{
    // Writing the notice happens on the receiver's thread, once: shown apart, untimed.
    QElapsedTimer writing;
    writing.start();
    const QVariantList rows = noticeRows(int(state.range(0)));
    const double writtenMs = writing.nsecsElapsed() / 1e6;
    showRows(state, rows);
    state.counters["notice_text_ms"] = writtenMs;
}
BENCHMARK(BM_RenameNotice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Arg(20)->Arg(300 * 1024)->Arg(1024 * 1024);

void BM_ThreeRowsOfALongRemark(benchmark::State &state)
{
    showRows(state, authorRows(int(state.range(0))));
}
BENCHMARK(BM_ThreeRowsOfALongRemark)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
    ->Arg(20)->Arg(300 * 1024)->Arg(1024 * 1024);

} // namespace

int main(int argc, char **argv)
{
    const auto prepare = [](ScreenEngine &screens) {
        g_screens = &screens;
        if (!screens.loadMain()) {
            std::fprintf(stderr, "main.qml did not load\n");
            return false;
        }
        // A group conversation open in the main window, as the conversation tests open it.
        screens.fakes().set(QStringLiteral("dialogModel"), QStringLiteral("activeType"), 2);
        screens.fakes().set(QStringLiteral("dialogModel"), QStringLiteral("activeId"), 7);
        screens.evaluate(QStringLiteral("var main = appUi.createMainWindow(); appUi.dynamicComponents.mainWindow = main;"
                                        " main.rightcontent.source = 'qrc:/ConversationPage.qml'; main.show()"));
        g_window = qobject_cast<QQuickWindow *>(screens.dynamicComponent(QStringLiteral("mainWindow")));
        if (!g_window || !frameAfter(g_window, [] {}, kWaitMs)) {
            std::fprintf(stderr, "the main window did not open\n");
            return false;
        }
        // What the timed runs show: the notice and the author lines, and what their Texts hold.
        for (const QVariantList &rows : {noticeRows(1024 * 1024), authorRows(1024 * 1024)}) {
            if (!frameAfter(g_window, [&] { setRows(rows); }, kWaitMs)) {
                std::fprintf(stderr, "the rows were not drawn\n");
                return false;
            }
            for (const char *name : {"tipText", "authorName"}) {
                const QQuickItem *item = ScreenEngine::findItem(g_window->contentItem(), QLatin1String(name));
                if (item && item->isVisible())
                    std::printf("%s holds %d characters, %.0f wide\n", name,
                                int(item->property("text").toString().size()), item->width());
            }
        }
        return true;
    };
    return runScreenBenchmarks(argc, argv, prepare,
                               "Time: from handing the list its rows to the swap of the first frame that shows them.",
                               [] {
                                   g_window = nullptr;
                                   g_screens = nullptr;
                               });
}

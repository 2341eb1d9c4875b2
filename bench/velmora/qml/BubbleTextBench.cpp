// Showing one received text in a text bubble: 1,000, 10,000 or 20,000 emoji of the emoji
// table (pictures), 1,000 or 10,000 emoji the table lacks (characters), or 20,000 or 80,000
// ordinary characters in lines of 80. The text
// goes through the conversation's conversion (escaped, emoji to rich text) into the real
// text bubble of the conversation page, hosted in a window on a private Xvfb display with
// Mesa's OpenGL, as the screenshots draw it. Timed from handing the row its text to the
// swap of the first frame that holds it (the GUI thread's import and layout and the render
// thread's drawing), then a second frame of the same window (what a repaint of the row
// costs while it is on screen). A one-word text is the baseline. The emoji cells are
// decoded once before the timed runs. Each case runs 3 times; shown are wall time and the
// GUI thread's CPU time of the first frame.
//
// Recorded on 15 cores, RelWithDebInfo, 2026-12-25. When every emoji of a text became a
// picture (load average 8 to 10): 178 ms, 11.9 s and 54.7 s for 1,000, 10,000 and 20,000
// emoji, of which the GUI thread's CPU 83 ms, 6.9 s and 29.6 s (146-161 ms for 1,000 at a
// load of 14 with the cells decoded beforehand). With the bubble showing a text up to its
// 300th picture (load 13 to 14): 29, 29 and 30 ms, the GUI thread's CPU 16-18 ms, the next
// frame 21 ms; one word 12 ms. Setting the 700 emoji past the pictures of the 1,000 as
// characters instead took 1.3 s in the colour emoji font and 0.96 s in the fallback fonts.
// Emoji the table lacks, when only pictures were counted (load 11 to 16): 2.7 s and 22.2 s
// for 1,000 and 10,000, nearly all of it the GUI thread's; 20,000 and 80,000 ordinary
// characters 113 and 440 ms (GUI thread 83 and 329 ms). Counting those emoji with the
// pictures, and showing up to 10,000 characters (load 16 to 18): 825 and 684 ms for the
// emoji (the 300 shown cost some 2.3 ms each in layout), 61 and 65 ms for the characters;
// pictures 40-48 ms, one word 24 ms. With the cut moved back to whole characters as a person
// sees them (load 6): pictures 21-22 ms, emoji the table lacks 512 and 553 ms, characters 40
// and 38 ms, one word 10 ms.

#include "BenchClock.h"
#include "FrameWait.h"
#include "ScreenBench.h"
#include "ScreenEngine.h"
#include "media/EmojiManageProvider.h"
#include "media/EmojiTable.h"

#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>

namespace {

using namespace velmora;
using namespace velmora::test;

const QString kBubbleShot = QStringLiteral("file://" VM_SCREEN_TEST_QML_DIR "/ScreenTest/BubbleShot.qml");
constexpr int kWaitMs = 600000;

QQuickWindow *g_window = nullptr;

// count emoji of the table's first category, in turn, as the conversation model writes a
// received text: escaped, then its emoji as rich text.
QString emojiText(int count)
{
    EmojiTable *table = EmojiTable::instance();
    QString text;
    for (int i = 0; i < count; ++i)
        text += table->emojiText(i % table->categorySize(1), 1);
    return table->toRichText(text.toHtmlEscaped());
}

// count emoji the table holds no picture for (U+1FA70 to U+1FA7C, U+1FA80 to U+1FA86), which
// stay characters drawn from the colour emoji font, converted as a received text is.
QString unlistedEmojiText(int count)
{
    static const char32_t kUnlisted[] = {0x1FA70, 0x1FA71, 0x1FA72, 0x1FA73, 0x1FA74, 0x1FA75, 0x1FA76,
                                         0x1FA77, 0x1FA78, 0x1FA79, 0x1FA7A, 0x1FA7B, 0x1FA7C, 0x1FA80,
                                         0x1FA81, 0x1FA82, 0x1FA83, 0x1FA84, 0x1FA85, 0x1FA86};
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::fromUcs4(&kUnlisted[i % std::size(kUnlisted)], 1);
    return EmojiTable::instance()->toRichText(text.toHtmlEscaped());
}

// count ordinary characters, Latin and CJK in turn, in lines of 80 as a pasted document (its
// line breaks made paragraph separators, as the conversation model writes them).
QString lettersText(int count)
{
    const QString line = QStringLiteral("Velmora 消息 ").repeated(8).left(79) + QChar(QChar::ParagraphSeparator);
    return EmojiTable::instance()->toRichText(line.repeated(count / 80).toHtmlEscaped());
}

void setCells(const QString &text)
{
    QVariantList cells;
    if (!text.isNull()) {
        cells.append(QVariantMap{{QStringLiteral("kind"), QStringLiteral("TextMessage")},
                                 {QStringLiteral("bubble"), QVariantMap{{QStringLiteral("text"), text},
                                                                        {QStringLiteral("sentfrom"), false}}}});
    }
    g_window->setProperty("cells", cells);
}

void showText(benchmark::State &state, const QString &text)
{
    double cpu = 0;
    double nextFrame = 0;
    for (auto _ : state) {
        if (!frameAfter(g_window, [] { setCells(QString()); }, kWaitMs)) {
            state.SkipWithError("the empty window was not drawn");
            return;
        }
        const FrameTime shown = timedFrame(g_window, [&] { setCells(text); }, kWaitMs);
        if (!shown.drawn) {
            state.SkipWithError("the bubble was not drawn");
            return;
        }
        state.SetIterationTime(shown.seconds);
        cpu += shown.cpuSeconds;
        const FrameTime next = timedFrame(g_window, [] {}, kWaitMs);
        if (!next.drawn) {
            state.SkipWithError("the next frame was not drawn");
            return;
        }
        nextFrame += next.seconds;
    }
    const double runs = double(state.iterations());
    state.counters["gui_cpu_ms"] = 1000 * cpu / runs;
    state.counters["next_frame_ms"] = 1000 * nextFrame / runs;
}

void BM_OneWord(benchmark::State &state)
{
    showText(state, EmojiTable::instance()->toRichText(QStringLiteral("hello")));
}
BENCHMARK(BM_OneWord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Emoji(benchmark::State &state)
{
    showText(state, emojiText(int(state.range(0))));
}
BENCHMARK(BM_Emoji)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1000)->Arg(10000)->Arg(20000);

void BM_UnlistedEmoji(benchmark::State &state)
{
    showText(state, unlistedEmojiText(int(state.range(0))));
}
BENCHMARK(BM_UnlistedEmoji)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(1000)->Arg(10000);

void BM_Letters(benchmark::State &state)
{
    showText(state, lettersText(int(state.range(0))));
}
BENCHMARK(BM_Letters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(20000)->Arg(80000);

} // namespace

int main(int argc, char **argv)
{
    const auto prepare = [](ScreenEngine &screens) {
        screens.engine().removeImageProvider(QStringLiteral("velmora.emoji"));
        screens.engine().addImageProvider(QStringLiteral("velmora.emoji"), new EmojiManageProvider);
        EmojiTable::instance()->waitForIndex();
        if (!screens.loadMain()) {
            std::fprintf(stderr, "main.qml did not load\n");
            return false;
        }
        screens.evaluate(QStringLiteral("appUi.createWindow('shotWindow', '%1', null, { cells: [] })").arg(kBubbleShot));
        g_window = qobject_cast<QQuickWindow *>(screens.dynamicWindow(QStringLiteral("shotWindow")));
        if (!g_window) {
            std::fprintf(stderr, "the bubble window did not open\n");
            return false;
        }
        // The emoji cells are decoded on their first use in the process: once, untimed.
        if (!frameAfter(g_window, [] { setCells(emojiText(1000)); }, kWaitMs)) {
            std::fprintf(stderr, "the first emoji were not drawn\n");
            return false;
        }
        return true;
    };
    return runScreenBenchmarks(argc, argv, prepare,
                               "Time: from handing the row its text to the swap of the first frame that shows it.",
                               [] { g_window = nullptr; });
}

/*
 * Checks which file choices are accepted for sending and which are refused. Files of exact sizes
 * are made under the test root, their URLs go to chooseFiles, and signal spies record the outcome.
 * An accepted choice emits fileListReady and fills fileNameList, and sendSelectedFiles then emits
 * its paths; a refused one shows a single prompt through the shared AppSignals instance and leaves
 * the list as it was. The spies add up over a test, so counts are totals unless a spy is cleared.
 */
#include "QtPrinters.h"
#include "TestEnvironment.h"
#include "app/AppSignals.h"
#include "models/ScreenShotModel.h"
#include "models/SendFilesModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTranslator>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

const char *const kTooMany = "More than 10 files is not supported, please select again";
// The limit is counted in MiB: 20971520 bytes pass, 20971521 are refused.
const char *const kTooLarge = "File size larger than 20MB is not supported, please select again";
const char *const kEmpty = "Empty file is not supported , please select again";
const char *const kDirectory = "Directory is not supported , please select again";

bool hasChinese(const QString &text)
{
    // The range is the main block of Chinese characters. It lies below the surrogates, so testing
    // single UTF-16 units is enough.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

class SendFilesModelTest : public ::testing::Test {
protected:
    // A file of that many bytes (sparse: nothing is written).
    static QUrl file(const QString &name, qint64 size = 100)
    {
        const QString path = root() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Setting the length alone gives the size under test, so a 30 MiB case costs no 30 MiB
        // write. Opening for writing truncates, so a name can be reused within a test.
        f.resize(size);
        return QUrl::fromLocalFile(path);
    }

    static QUrl directory(const QString &name)
    {
        QDir(root()).mkpath(name);
        return QUrl::fromLocalFile(root() + "/" + name);
    }

    static QString root() { return QString::fromStdString(test::TestEnvironment::current()->root()); }

    // The prompt texts shown so far.
    QStringList promptTexts() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : prompts)
            texts << args.at(1).toString();
        return texts;
    }

    ScreenShotModel screenShots;
    // Declared after screenShots, whose address it takes, and before the spies that connect to it;
    // members are built in this order and destroyed in reverse.
    SendFilesModel model{&screenShots};
    QSignalSpy prompts{AppSignals::instance(), &AppSignals::prompt};
    QSignalSpy ready{&model, &SendFilesModel::fileListReady};
    QSignalSpy sent{&model, &SendFilesModel::sendFiles};
};

} // namespace

TEST_F(SendFilesModelTest, RefusedChoicesPromptTheFirstCaseInOrder)
{
    QList<QUrl> eleven;
    for (int i = 0; i < 11; ++i)
        eleven << file(QString("f%1.txt").arg(i));
    struct Case {
        const char *what;
        QList<QUrl> urls;
        QStringList prompt;
    };
    // The files of all the cases are made here, before the first case runs, so a name used twice
    // must have the same size in both. The mixed cases fix the precedence: too large, then empty,
    // then directory, whatever the order of the URLs. A folder listed before an empty file still
    // gives kEmpty.
    const Case cases[] = {
        {"nothing chosen", {}, {}},
        {"11 files", eleven, {kTooMany}},
        {"one byte over 20 MiB", {file("big.bin", 20 * kMiB + 1)}, {kTooLarge}},
        {"an empty file", {file("empty.txt", 0)}, {kEmpty}},
        {"a missing file", {QUrl::fromLocalFile(root() + "/missing.txt")}, {kEmpty}},
        {"a directory", {directory("folder")}, {kDirectory}},
        {"empty file and directory", {directory("folder"), file("empty.txt", 0)}, {kEmpty}},
        {"30 MiB and an empty file", {file("empty.txt", 0), file("huge.bin", 30 * kMiB)}, {kTooLarge}},
        {"too large and a directory", {directory("folder"), file("huge.bin", 30 * kMiB)}, {kTooLarge}},
    };
    for (const Case &c : cases) {
        // Without this, each case would also see the prompts of the cases before it.
        prompts.clear();
        model.chooseFiles(c.urls);
        EXPECT_EQ(promptTexts(), c.prompt) << c.what;
        for (const QList<QVariant> &args : prompts) {
            EXPECT_EQ(args.at(0).toString(), "Notice") << c.what;
            EXPECT_FALSE(args.at(2).toBool()) << c.what;
        }
    }
    // Covers the empty choice too: it shows no prompt, but it doesn't count as an accepted list
    // either.
    EXPECT_EQ(ready.count(), 0);
    EXPECT_TRUE(model.fileNameList().isEmpty());
}

TEST_F(SendFilesModelTest, AcceptedChoiceListsEachFileWithItsKind)
{
    // A name with a direction override is listed in its logical order, as the type it is.
    const QList<QUrl> urls = {file("movie.mp4"), file("notes.txt"), file("photo.JPG"), file("edge.bin", 20 * kMiB),
                              file("tiny.png", 1), file(QString::fromUtf8("a_\u202Etxt.exe"))};
    model.chooseFiles(urls);
    EXPECT_TRUE(prompts.isEmpty());
    ASSERT_EQ(ready.count(), 1);
    // The kind ignores the case of the suffix, as photo.JPG shows, and edge.bin sits exactly on
    // the size limit.
    EXPECT_EQ(model.fileNameList(), QVariantList({"[video] movie.mp4", "[file] notes.txt", "[image] photo.JPG",
                                                  "[file] edge.bin", "[image] tiny.png", "[file] a_txt.exe"}));
    model.sendSelectedFiles(7);
    ASSERT_EQ(sent.count(), 1);
    QList<QString> paths;
    for (const QUrl &url : urls)
        paths << url.toLocalFile();
    // The paths keep the chosen order and the real file names, so the direction override missing
    // from the listed name is still in the path.
    EXPECT_EQ(sent.at(0).at(0).value<QList<QString>>(), paths);
    EXPECT_EQ(sent.at(0).at(1).toInt(), 7);
    EXPECT_FALSE(sent.at(0).at(2).toBool());
    // Sending keeps the lists.
    EXPECT_EQ(model.fileNameList().size(), 6);
}

TEST_F(SendFilesModelTest, TenFilesAreAcceptedAndARefusalKeepsThem)
{
    QList<QUrl> ten;
    for (int i = 0; i < 10; ++i)
        ten << file(QString("f%1.txt").arg(i));
    model.chooseFiles(ten);
    ASSERT_EQ(ready.count(), 1);
    ASSERT_EQ(model.fileNameList().size(), 10);
    model.chooseFiles({file("empty.txt", 0)});
    EXPECT_EQ(promptTexts(), QStringList({kEmpty}));
    // Still 1 from the first choice: the refusal announces no new list.
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(model.fileNameList().size(), 10);
    model.sendSelectedFiles(0);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).value<QList<QString>>().size(), 10);
}

TEST_F(SendFilesModelTest, ChinesePromptsCarryTheirNumbers)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(":/langs/zh-CN.qm"));
    QCoreApplication::installTranslator(&translator);
    QList<QUrl> eleven;
    for (int i = 0; i < 11; ++i)
        eleven << file(QString("f%1.txt").arg(i));
    model.chooseFiles(eleven);
    model.chooseFiles({file("big.bin", 20 * kMiB + 1)});
    // The texts are copied while the translator is installed and checked after its removal, so a
    // failed check can't leave later tests translated.
    const QStringList texts = promptTexts();
    QCoreApplication::removeTranslator(&translator);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].contains("10")) << qPrintable(texts[0]);
    EXPECT_TRUE(texts[1].contains("20MB")) << qPrintable(texts[1]);
    for (const QString &text : texts) {
        // A percent sign left over would be a placeholder whose number was not filled in.
        EXPECT_FALSE(text.contains('%')) << qPrintable(text);
        EXPECT_TRUE(hasChinese(text)) << "not translated: " << qPrintable(text);
    }
}

// What a killed run of the message-crypto library leaves in the attachment store, and what
// the next sign-in removes of it: its own temporary names only, regular files only, in the
// store and the attachment folders directly below it.

#include "FileBytes.h"

#include "business/message/AttachmentLeftovers.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

TEST(AttachmentLeftovers, OnlyTheLibrarysTemporaryFilesGo)
{
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    QDir root(store.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("0f3a/deeper")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("dir.mctmp-Ab3dE9")));
    const struct {
        const char *path;
        bool removed;
    } files[] = {
        {"0f3a/report.pdf.encrypted.mctmp-Ab3dE9", true},
        {"0f3a/report.pdf.decrypted.mctmp-zzZZ09", true},
        {"7c21.mctmp-QWERTY", true},
        {"0f3a/report.pdf", false},
        {"0f3a/report.pdf.encrypted", false},
        {"0f3a/photo.mctmp-Ab3dE9.png", false},
        {"0f3a/short.mctmp-Ab3dE", false},
        {"0f3a/odd.mctmp-Ab3dE!", false},
        {"0f3a/deeper/x.mctmp-Ab3dE9", false},
    };
    for (const auto &f : files)
        ASSERT_TRUE(writeAll(root.filePath(QLatin1String(f.path)), "bytes")) << f.path;
    const QString outside = root.filePath(QStringLiteral("0f3a/report.pdf"));
    ASSERT_TRUE(QFile::link(outside, root.filePath(QStringLiteral("0f3a/link.mctmp-Ab3dE9"))));

    EXPECT_EQ(AttachmentLeftovers::remove(store.path()), 3);
    for (const auto &f : files)
        EXPECT_EQ(QFile::exists(root.filePath(QLatin1String(f.path))), !f.removed) << f.path;
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("0f3a/link.mctmp-Ab3dE9"))).isSymLink());
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("dir.mctmp-Ab3dE9"))).isDir());
    EXPECT_EQ(AttachmentLeftovers::remove(QString()), 0);
}

} // namespace
} // namespace velmora::test

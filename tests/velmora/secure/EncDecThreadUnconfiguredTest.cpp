// The crypto worker of an installation without V1 cipher settings: V1 jobs fail instead of
// reporting empty cipher text as success.

#include "CryptoOutcomes.h"
#include "app/AppSignals.h"
#include "secure/EncDecThread.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(EncDecThreadUnconfiguredTest, V1JobsFailWithoutCipherSettings)
{
    EncDecThread *worker = EncDecThread::instance();
    worker->start();
    // Without an announced account the worker would refuse both jobs with -1 as well, and the case
    // would pass for the wrong reason. The blocking call below waits until the login has been
    // handled.
    emit AppSignals::instance()->accountLogin(1);
    QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);

    QTemporaryDir dir;
    const QString source = dir.filePath("a.txt");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("attachment");
    // The attachment has to be complete on disk before the worker opens it by its path.
    f.close();
    const QString target = source + ".encrypted";

    test::CryptoOutcomes outcomes;
    auto *message = new EncDecOperation;
    message->opcode = PersonalTextEnc;
    message->version = CipherV1Message;
    message->id = "1002";
    message->data = "text";
    message->encryptCallback = outcomes.encrypt("message");
    auto *attachment = new EncDecOperation;
    attachment->opcode = GroupAttachmentEnc;
    attachment->version = CipherV1Message;
    attachment->id = "1002";
    attachment->sourcePath = source;
    attachment->targetPath = target;
    attachment->encryptCallback = outcomes.encrypt("attachment");
    worker->enqueue(message);
    worker->enqueue(attachment);
    ASSERT_TRUE(outcomes.waitFor(2));

    for (const test::CryptoOutcome &o : outcomes.all()) {
        SCOPED_TRACE(o.tag.toStdString());
        EXPECT_EQ(o.code, -1);
        EXPECT_EQ(o.version, int(CipherV1Message));
        EXPECT_TRUE(o.key.isEmpty());
    }
    EXPECT_TRUE(outcomes.at(0).result.isEmpty());
    // This tells the cipher failure from a signed-out refusal, whose result would be empty: the
    // attachment job got far enough to report its target.
    EXPECT_EQ(outcomes.at(1).result, target.toUtf8());
    // A failed encryption must not leave an empty or partial file that could be taken for an
    // encrypted one.
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
} // namespace velmora

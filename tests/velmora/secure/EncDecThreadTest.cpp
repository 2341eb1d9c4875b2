// The crypto worker thread on its own: the signed-in span, queue order, and every job kind
// over the V1 cipher (installation settings beside the test program) and the real
// message-crypto library, with the key service's kit handing out keys.

#include "CryptoOutcomes.h"
#include "LogCapture.h"
#include "SignalWait.h"
#include "app/AppSignals.h"
#include "mirocrypt/ServerKit.h"
#include "secure/CryptoV1.h"
#include "secure/EncDecThread.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmora {
namespace {

using test::CryptoOutcome;
using test::CryptoOutcomes;
using test::LogCapture;

QByteArray bytes(const std::string &s) { return QByteArray::fromStdString(s); }

// Drives the one worker of the process. A case builds an operation with message() or file(), hands
// it to enqueue and reads what its callback stored in outcomes. After enqueue the cases neither
// touch nor delete an operation. Two separate sign-ins exist: login() makes the worker accept
// jobs, signInLibrary() prepares the message-crypto library, and library round trips need both.
class EncDecThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        worker = EncDecThread::instance();
        if (!worker->isRunning())
            worker->start();
        // The worker lives as long as the process: each case starts signed out, whatever
        // the case before it left.
        logout();
        // logout() just emits a signal; without this wait the case could begin before the worker
        // has dealt with it.
        sync();
    }

    void login() { emit AppSignals::instance()->accountLogin(1001); }
    void logout() { emit AppSignals::instance()->appLogout(); }
    // Returns once the worker has handled everything posted to it so far.
    void sync() { QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection); }

    // Sets the one callback that fits the direction. Forwarding counts as encryption, as it also
    // yields a key and a version. Decryption callbacks deliver neither, so their outcomes show
    // version -1.
    EncDecOperation *job(EncDecOpcode opcode, CipherTextVersion version, const QString &tag)
    {
        auto *op = new EncDecOperation;
        op->opcode = opcode;
        op->version = version;
        if (EncDecOperation::isDecryption(opcode))
            op->decryptCallback = outcomes.decrypt(tag);
        else
            op->encryptCallback = outcomes.encrypt(tag);
        return op;
    }
    EncDecOperation *message(EncDecOpcode opcode, CipherTextVersion version, const QString &id, const QByteArray &data,
                             const QString &tag)
    {
        EncDecOperation *op = job(opcode, version, tag);
        op->id = id;
        op->data = data;
        return op;
    }
    // Encryption passes an id and no key, decryption a key and no id, and forwarding both but no
    // paths.
    EncDecOperation *file(EncDecOpcode opcode, CipherTextVersion version, const QString &idOrEmpty,
                          const QByteArray &key, const QString &source, const QString &target, const QString &tag)
    {
        EncDecOperation *op = job(opcode, version, tag);
        op->id = idOrEmpty;
        op->key = key;
        op->sourcePath = source;
        op->targetPath = target;
        return op;
    }
    // Runs one job and returns its outcome.
    CryptoOutcome run(EncDecOperation *op)
    {
        // Taken before enqueue, because the worker may finish before the next statement runs. The
        // old count is also the index of the new outcome, provided no other counted job is still
        // pending.
        const int before = outcomes.count();
        worker->enqueue(op);
        EXPECT_TRUE(outcomes.waitFor(before + 1));
        return outcomes.at(before);
    }

    // Initialisation must come first, as the kit needs the worker's signing public key to build
    // the base key. These calls go to the worker object directly and not through its job queue.
    void signInLibrary(const QString &user)
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("crypto")) && QDir().mkpath(dir.filePath("cryptolog")));
        ASSERT_TRUE(worker->initLibrary("velmora_pc", user, dir.filePath("crypto"), dir.filePath("cryptolog")));
        ASSERT_TRUE(kit.makeBaseKey(worker->signingPublicKey().toStdString(), baseKey));
        ASSERT_TRUE(worker->importBaseKey(bytes(baseKey.cPuk), bytes(baseKey.ecPrk), bytes(baseKey.eKdk),
                                          bytes(baseKey.espk)));
    }
    // Needs signInLibrary before it, since the blob is made for the member public key in baseKey.
    // Groups pushed in one case share the same groupKey.
    void pushGroupKey(const std::string &group)
    {
        worker->importPushGroupKey(bytes(kit.makeGroupKeyBlob(group, 1, groupKey, baseKey.memberPublicKey)));
    }

    // The file is closed when f goes out of scope, so the content is on disk before a job opens
    // the path. Truncate drops whatever an earlier write left there.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        // The marker keeps a file that cannot be opened apart from one that is merely empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    EncDecThread *worker = nullptr;
    QTemporaryDir dir;
    CryptoOutcomes outcomes;
    mirocrypt::ServerKit kit;
    mirocrypt::ServerKit::BaseKey baseKey;
    const std::string groupKey = mirocrypt::ServerKit::makeGroupKey();
};

// Jobs handled before the account is announced, or after logout, are refused with the
// refusal values of their shape, whatever they ask for; the switch keeps its place in the
// order of events, so a job queued just before the login is still refused.
TEST_F(EncDecThreadTest, AcceptsJobsOnlyBetweenAccountLoginAndLogout)
{
    LogCapture log;
    // The ten opcodes run from 0 to 9, so an opcode is also the index of its outcome below.
    // Attachment opcodes get a message-shaped operation without paths, which suffices because the
    // refusal comes before the fields matter.
    for (int op = GroupTextEnc; op <= GroupAttachmentForward; ++op)
        worker->enqueue(message(EncDecOpcode(op), CipherV1Message, "7", "x", QString::number(op)));
    login();
    sync();
    worker->enqueue(message(PersonalTextEnc, CipherV1Message, "7", "x", "accepted"));
    // Ten refused jobs plus the accepted one.
    ASSERT_TRUE(outcomes.waitFor(11));
    logout();
    sync();
    worker->enqueue(message(PersonalTextEnc, CipherV1Message, "7", "x", "after logout"));
    ASSERT_TRUE(outcomes.waitFor(12));

    const QList<CryptoOutcome> all = outcomes.all();
    for (int op = GroupTextEnc; op <= GroupAttachmentForward; ++op) {
        SCOPED_TRACE(EncDecOperation::opcodeName(op));
        const CryptoOutcome &o = all[op];
        EXPECT_EQ(o.code, -1);
        EXPECT_TRUE(o.result.isEmpty());
        // For example, a refused GroupTextEnc repeats the version it was given, while a decryption
        // has no version to report.
        EXPECT_EQ(o.version, EncDecOperation::isDecryption(op) ? -1 : int(CipherV1Message));
        EXPECT_TRUE(o.key.isEmpty());
        // Refusals, too, are reported from the worker's thread and not from the caller of enqueue.
        EXPECT_EQ(o.thread, worker->thread());
    }
    EXPECT_EQ(all[10].tag, "accepted");
    EXPECT_EQ(all[10].code, 0);
    EXPECT_EQ(all[11].tag, "after logout");
    EXPECT_EQ(all[11].code, -1);
    // 1 is the number of QtWarningMsg, so the prefix picks out warnings.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.startsWith("1|")) << line.toStdString(); // refusals write no warning
}

TEST_F(EncDecThreadTest, V1MessagesRoundTripAndIdsThatAreNoNumberFail)
{
    login();
    const QByteArray plain = "\xe4\xbd\xa0\xe5\xa5\xbd, 1002";
    const CryptoOutcome sealed = run(message(PersonalTextEnc, CipherV1Message, "1002", plain, "enc"));
    // The table below decrypts sealed.result, so nothing after this makes sense if encryption
    // failed.
    ASSERT_EQ(sealed.code, 0);
    EXPECT_EQ(sealed.version, int(CipherV1Message));
    EXPECT_TRUE(sealed.key.isEmpty());
    EXPECT_EQ(sealed.thread, worker->thread());

    struct Case {
        EncDecOperation *op;
        int code;
        QByteArray result;
    };
    // The first two rows show that personal and group jobs open the same cipher text: the id
    // decides, not the opcode. With 1003 in place of 1002 it stays closed.
    for (const Case &c : {
             Case{message(PersonalTextDec, CipherV1Message, "1002", sealed.result, "peer"), 0, plain},
             Case{message(GroupTextDec, CipherV1Message, "1002", sealed.result, "group"), 0, plain},
             Case{message(PersonalTextDec, CipherV1Message, "1003", sealed.result, "other id"), -1, {}},
             Case{message(PersonalTextDec, CipherV1Message, "abc", sealed.result, "text id"), -1, {}},
             Case{message(PersonalTextDec, CipherV1Message, "", sealed.result, "empty id"), -1, {}},
             Case{message(GroupTextEnc, CipherV1Message, "12x", plain, "text id enc"), -1, {}},
         }) {
        const CryptoOutcome o = run(c.op);
        SCOPED_TRACE(o.tag.toStdString());
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.result, c.result);
    }
    // An id that is no number is never taken for account 0.
    const CryptoOutcome zero = run(message(PersonalTextEnc, CipherV1Message, "0", plain, "zero"));
    // Qt's number conversions return 0 for text that is no number. If the worker ignored the
    // failed conversion, "zero" would become account 0 and open this cipher text.
    EXPECT_EQ(run(message(PersonalTextDec, CipherV1Message, "zero", zero.result, "as text")).code, -1);
}

// A V1 attachment replaces what its target held, reports version 4 with a fresh key, and
// opens again only with that key; a failed decryption leaves no target.
TEST_F(EncDecThreadTest, V1AttachmentsOverwriteTheirTargetAndFailedDecryptionRemovesIt)
{
    login();
    // One full fragment and a partial one of 1000 bytes, so the data crosses a fragment border and
    // ends in a short piece.
    QByteArray content(CryptoV1::kFragmentSize + 1000, '\0');
    // The pattern repeats after 256 bytes, so most shifted or swapped pieces show up: index 37
    // gives 259, stored as 3.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    const QString source = write("photo.jpg", content);
    // Filler of a known letter: an 's' among the first bytes after encryption would mean the old
    // content was kept.
    const QString target = write("photo.jpg.encrypted", QByteArray(9000, 's'));

    const CryptoOutcome sealed =
        run(file(PersonalAttachmentEnc, CipherV1Message, "1002", {}, source, target, "enc"));
    ASSERT_EQ(sealed.code, 0);
    EXPECT_EQ(sealed.result, target.toUtf8());
    EXPECT_EQ(sealed.version, int(CipherV1Attachment));
    EXPECT_EQ(sealed.key.size(), 16);
    EXPECT_TRUE(read(target).startsWith(QByteArray(4, '\0'))); // no stale bytes in front

    const QString plainPath = dir.filePath("photo.jpg.decrypted");
    const CryptoOutcome opened =
        run(file(GroupAttachmentDec, CipherV1Attachment, {}, sealed.key, target, plainPath, "dec"));
    EXPECT_EQ(opened.code, 0);
    EXPECT_EQ(opened.result, plainPath.toUtf8());
    EXPECT_EQ(read(plainPath), content);

    QByteArray wrongKey = sealed.key;
    // Flips the lowest bit of the first byte, the smallest change a key can have; 0x41 would
    // become 0x40.
    wrongKey[0] = char(wrongKey[0] ^ 1);
    const CryptoOutcome refused =
        run(file(PersonalAttachmentDec, CipherV1Attachment, {}, wrongKey, target, plainPath, "wrong key"));
    EXPECT_EQ(refused.code, -1);
    // The target path is reported even on failure, so the receiver can tell which file was meant.
    EXPECT_EQ(refused.result, plainPath.toUtf8());
    EXPECT_FALSE(QFile::exists(plainPath));
}

TEST_F(EncDecThreadTest, LibraryJobsRoundTripAndReportTheirVersions)
{
    login();
    signInLibrary("alice");
    // g1 is for encrypting and g2 for receiving the forwarded key. g9, used further down,
    // deliberately gets none.
    pushGroupKey("g1");
    pushGroupKey("g2");

    const CryptoOutcome sealed = run(message(GroupTextEnc, CipherLibrary, "g1", "hello group", "enc"));
    ASSERT_EQ(sealed.code, 0);
    EXPECT_EQ(sealed.version, int(CipherLibrary));
    // The id names no group here and the text still opens, so library decryption does not depend
    // on it.
    EXPECT_EQ(run(message(GroupTextDec, CipherLibrary, "ignored", sealed.result, "dec")).result, "hello group");

    const QByteArray content(300000, 'z');
    const QString source = write("doc.pdf", content);
    const QString target = write("doc.pdf.encrypted", "stale");
    const CryptoOutcome fileSealed = run(file(GroupAttachmentEnc, CipherLibrary, "g1", {}, source, target, "file"));
    ASSERT_EQ(fileSealed.code, 0);
    EXPECT_EQ(fileSealed.result, target.toUtf8());
    // Unlike V1 attachments, which report a version of their own, library attachments report the
    // same version as messages.
    EXPECT_EQ(fileSealed.version, int(CipherLibrary));
    EXPECT_FALSE(fileSealed.key.isEmpty());
    const QString plainPath = dir.filePath("doc.pdf.decrypted");
    EXPECT_EQ(run(file(GroupAttachmentDec, CipherLibrary, {}, fileSealed.key, target, plainPath, "open")).code, 0);
    EXPECT_EQ(read(plainPath), content);

    // Forwarding makes a new key for g2 and touches no file, hence the empty paths and the empty
    // result.
    const CryptoOutcome forwarded = run(file(GroupAttachmentForward, CipherLibrary, "g2", fileSealed.key, {}, {}, "fw"));
    EXPECT_EQ(forwarded.code, 0);
    EXPECT_TRUE(forwarded.result.isEmpty());
    EXPECT_EQ(forwarded.version, int(CipherForwardedKey));
    EXPECT_FALSE(forwarded.key.isEmpty());
    const CryptoOutcome notForwarded =
        run(file(PersonalAttachmentForward, CipherLibrary, "g9", fileSealed.key, {}, {}, "no key"));
    EXPECT_EQ(notForwarded.code, -1);
    // The version is CipherForwardedKey on failure as well, so code and key are what tell success
    // from failure.
    EXPECT_EQ(notForwarded.version, int(CipherForwardedKey));
    EXPECT_TRUE(notForwarded.key.isEmpty());

    const CryptoOutcome noKey = run(message(PersonalTextEnc, CipherLibrary, "g9", "x", "enc no key"));
    EXPECT_EQ(noKey.code, -1);
    EXPECT_EQ(noKey.version, int(CipherLibrary));
    // The key for g1 is present, so the failure comes from the data and not from a missing key.
    EXPECT_EQ(run(message(PersonalTextDec, CipherLibrary, "g1", "garbage", "dec garbage")).code, -1);
}

// A file the library refuses to open leaves no plain file behind, not even one that was
// there before.
TEST_F(EncDecThreadTest, FailedLibraryDecryptionLeavesNoTarget)
{
    login();
    signInLibrary("alice");
    pushGroupKey("g1");
    const QString source = write("a.bin", QByteArray(5000, 'a'));
    const QString target = dir.filePath("a.bin.encrypted");
    const CryptoOutcome sealed = run(file(GroupAttachmentEnc, CipherLibrary, "g1", {}, source, target, "enc"));
    ASSERT_EQ(sealed.code, 0);
    QByteArray tampered = read(target);
    // XOR with a non-zero value is certain to change the byte, while the file keeps its length.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x55);
    write("a.bin.encrypted", tampered);

    const QString plainPath = write("a.bin.decrypted", "older plain file");
    const CryptoOutcome o = run(file(GroupAttachmentDec, CipherLibrary, {}, sealed.key, target, plainPath, "dec"));
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(o.result, plainPath.toUtf8());
    EXPECT_FALSE(QFile::exists(plainPath));
}

TEST_F(EncDecThreadTest, FilesThatCannotBeOpenedFailWithTheTargetPath)
{
    login();
    const QString missing = dir.filePath("missing.bin");
    const QString source = write("here.bin", "data");
    // The parent directories do not exist, so the file cannot be created. Each row below has
    // exactly one path that fails to open: either the source or this target.
    const QString noDir = dir.filePath("no/such/dir/out.bin");
    // version is what the outcome must report. A failed open in an encryption job gives
    // CipherV1Message even where CipherLibrary was asked for, as the second row shows; decryption
    // gives -1.
    struct Case {
        EncDecOperation *op;
        QString warning;
        QString target;
        int version;
    };
    LogCapture log;
    for (const Case &c : {
             Case{file(PersonalAttachmentEnc, CipherV1Message, "5", {}, missing, dir.filePath("o1"), "enc src"),
                  "file: [file withheld] open failed!", dir.filePath("o1"), CipherV1Message},
             Case{file(GroupAttachmentEnc, CipherLibrary, "g1", {}, source, noDir, "enc dst"),
                  "[QV] file: [file withheld] open failed!", noDir, CipherV1Message},
             Case{file(GroupAttachmentDec, CipherV1Attachment, {}, "k", missing, dir.filePath("o2"), "dec src"),
                  "[QV] file: [file withheld] open failed!", dir.filePath("o2"), -1},
             Case{file(PersonalAttachmentDec, CipherLibrary, {}, "k", source, noDir, "dec dst"),
                  "[QV] file: [file withheld] open failed!", noDir, -1},
         }) {
        const CryptoOutcome o = run(c.op);
        SCOPED_TRACE(o.tag.toStdString());
        EXPECT_EQ(o.code, -1);
        EXPECT_EQ(o.result, c.target.toUtf8());
        EXPECT_EQ(o.version, c.version);
        // The whole line has to match, including whether it starts with [QV], and it contains a
        // placeholder where the file name would be.
        EXPECT_TRUE(log.has(QtWarningMsg, c.warning));
    }
    // The files are named in the sensitive category alone.
    EXPECT_FALSE(log.contains(QStringLiteral("missing.bin"), QStringLiteral("default")));
    EXPECT_FALSE(log.contains(QStringLiteral("out.bin"), QStringLiteral("default")));
}

TEST_F(EncDecThreadTest, UnknownOpcodeIsLoggedWithoutCallback)
{
    login();
    LogCapture log;
    EncDecOperation *unknown = message(PersonalTextEnc, CipherV1Message, "5", "x", "unknown");
    // Replaced after message() has chosen the encryption callback, so the job does carry a
    // callback that could be called by mistake. 12 lies outside the valid range of 0 to 9.
    unknown->opcode = EncDecOpcode(12);
    worker->enqueue(unknown);
    // The second job is a barrier: jobs run in order, so once it has finished the unknown one has
    // been handled. Had that one called back, the first outcome would be tagged "unknown".
    EXPECT_EQ(run(message(PersonalTextEnc, CipherV1Message, "5", "x", "next")).tag, "next");
    EXPECT_EQ(outcomes.count(), 1);
    EXPECT_TRUE(log.has(QtWarningMsg, "[QV] unsupported opcode: 12"));
}

// Jobs from several threads run one at a time, in the order in which they entered the queue.
TEST_F(EncDecThreadTest, JobsFromSeveralThreadsRunInQueueOrder)
{
    login();
    // Held across both the note in entered and the enqueue. Without it a thread could note its
    // tag, be overtaken by another and enqueue later, and the two orders would differ.
    QMutex entry;
    QStringList entered;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it; the other captures are locals that
        // live until the threads have been joined.
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 20; ++i) {
                const QString tag = QStringLiteral("%1-%2").arg(t).arg(i);
                // Odd numbers encrypt and even ones decrypt text that is no cipher text, so both
                // callback shapes are mixed in the queue.
                EncDecOperation *op = i % 2 ? message(PersonalTextEnc, CipherV1Message, "9", "x", tag)
                                            : message(PersonalTextDec, CipherV1Message, "9", "bad", tag);
                QMutexLocker lock(&entry);
                entered << tag;
                worker->enqueue(op);
            }
        }));
        threads.back()->start();
    }
    // A QThread must not be destroyed while it runs, and entered may be read without the lock only
    // after its writers have ended.
    for (auto &t : threads)
        t->wait();
    // Three threads with 20 jobs each.
    ASSERT_TRUE(outcomes.waitFor(60));
    EXPECT_EQ(outcomes.tags(), entered);
}

} // namespace
} // namespace velmora

// Received files whose download is cut: a headless velmora (vm_client) as account 1
// receives a picture, a voice note, a video and a file that vm_peer sends as account 2.
// The fake service stalls the first download in its middle, and the client's run ends
// there (kill -9, SIGTERM, the end of its input) or it signs out and in again. After the
// next sign-in every file lies in the client's attachment store with the SHA-256 of the
// file sent, and nothing else lies there: no partial bytes, no half-decrypted file.

#include "ChildLink.h"
#include "ChildProcess.h"
#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "FakeService.h"
#include "PeerLaunch.h"
#include "QtPrinters.h"
#include "SignalWait.h"
#include "TestBedChecks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace velmora::test {
namespace {

constexpr int kWaitMs = 60000 * kSlowdown;
const char kDocumentRoute[] = "/document/*";

enum class RunEnd { Kill, Terminate, InputEnd, SignOut };

const char *nameOf(RunEnd end)
{
    switch (end) {
    case RunEnd::Kill:
        return "KilledWithSigkill";
    case RunEnd::Terminate:
        return "EndedBySigterm";
    case RunEnd::InputEnd:
        return "EndedByTheEndOfItsInput";
    case RunEnd::SignOut:
        return "SignedOutAndInAgain";
    }
    return "";
}

void PrintTo(RunEnd end, std::ostream *out)
{
    *out << nameOf(end);
}

struct Sent {
    QString id;
    QString sha256;
    double attachment = 0;
};

class InterruptedDownloadTest : public ::testing::TestWithParam<RunEnd> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service.error();
        // The first download after arm() stalls after a third of its bytes until released.
        service.http().on("GET", kDocumentRoute, [this](const FakeRequest &request) {
            const uint64_t id = std::stoull(request.path.substr(std::string("/document/").size()));
            FakeResponse answer = FakeResponse::ok(service.imRoutes().attachment(id));
            if (armed.exchange(false)) {
                answer.stallAfterBytes = long(answer.body.size() / 3);
                std::lock_guard<std::mutex> lock(stalledLock);
                stalled = id;
            }
            return answer;
        });
        sender = signedInPeer(service, 2, QStringLiteral("sender"));
        ASSERT_TRUE(sender);
        client = startClient();
        ASSERT_TRUE(client);
    }
    void TearDown() override { service.http().releaseHeld(); }

    std::unique_ptr<ChildLink> startClient()
    {
        return startSignedInClient(serverOf(service), service.account(1), QStringLiteral("client"), kWaitMs);
    }

    Sent send(const QString &path, int contentType)
    {
        const QJsonObject sent = sender->call({{"cmd", "sendFile"},
                                               {"to", double(service.account(1).id)},
                                               {"path", path},
                                               {"contentType", contentType}},
                                              QStringLiteral("sent"), kWaitMs);
        EXPECT_EQ(sent.value("event"), "sent") << path.toStdString();
        return {sent.value("id").toString(), sent.value("sha256").toString(), sent.value("attachment").toDouble()};
    }
    static QString writeNoisePng(const QString &name)
    {
        QImage image(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, QRandomGenerator::global()->generate());
        }
        const QString path = QDir::temp().filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // The files of the client's attachment stores, thumbnails aside.
    QStringList storedFiles() const
    {
        QStringList files;
        QDirIterator it(client->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/attachments/")) && !path.contains(QLatin1String("/attachments/thumb/")))
                files << path;
        }
        return files;
    }
    static QString shaOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? sha256Hex(file.readAll()) : QString();
    }
    uint64_t stalledAttachment()
    {
        std::lock_guard<std::mutex> lock(stalledLock);
        return stalled;
    }

    // Ends the client's run as the case says, mid-download, and signs it in again.
    void interruptAndSignInAgain(RunEnd end)
    {
        if (end == RunEnd::SignOut) {
            ASSERT_EQ(client->call({{"cmd", "signOut"}}, QStringLiteral("signedOut"), kWaitMs).value("event"),
                      "signedOut");
            const QJsonObject signedIn = client->call({{"cmd", "signIn"},
                                                       {"mobile", QString::fromStdString(service.account(1).mobile)},
                                                       {"password", QString::fromStdString(service.account(1).password)}},
                                                      QStringLiteral("signedIn"), kWaitMs);
            ASSERT_EQ(signedIn.value("event"), "signedIn");
            // The first sign-in's download goes on to its end.
            service.http().releaseHeld();
            return;
        }
        const qint64 pid = client->pid();
        if (end == RunEnd::Kill)
            ::kill(pid_t(pid), SIGKILL);
        else if (end == RunEnd::Terminate)
            ::kill(pid_t(pid), SIGTERM);
        client->finish(kWaitMs);
        ASSERT_TRUE(processGone(pid));
        service.http().releaseHeld();
        client = startClient();
        ASSERT_TRUE(client);
    }

    FakeImService service{FakeImService::withAccounts(2)};
    std::unique_ptr<ChildLink> sender;
    std::unique_ptr<ChildLink> client;
    std::atomic<bool> armed{true};
    std::mutex stalledLock;
    uint64_t stalled = 0;
};

TEST_P(InterruptedDownloadTest, EveryFileArrivesWholeAndNothingPartialStays)
{
    QString unused;
    const struct {
        QString path;
        int contentType;
    } kinds[] = {
        {writeNoisePng(QStringLiteral("picture.png")), 2},
        {writeRandomFile(QStringLiteral("voice.amr"), 500000, &unused), 3},
        {writeRandomFile(QStringLiteral("clip.mp4"), 600000, &unused), 4},
        {writeRandomFile(QStringLiteral("report.bin"), 700000, &unused), 13},
    };
    // Each case has another kind go first, so that each kind is cut in one case.
    const int first = int(GetParam());
    std::vector<Sent> sent;
    for (int i = 0; i < 4; ++i) {
        const auto &kind = kinds[(first + i) % 4];
        sent.push_back(send(kind.path, kind.contentType));
    }

    // The stalled download has written part of its file.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (service.http().heldCount() != 1)
                return false;
            for (const QString &file : storedFiles()) {
                if (QFileInfo(file).size() > 0)
                    return true;
            }
            return false;
        },
        kWaitMs));
    const uint64_t cut = stalledAttachment();
    EXPECT_EQ(cut, uint64_t(sent.front().attachment));

    interruptAndSignInAgain(GetParam());
    if (HasFatalFailure())
        return;

    QSet<QString> expected;
    for (const Sent &file : sent) {
        SCOPED_TRACE(file.id.toStdString());
        expected.insert(file.sha256);
        const QJsonObject arrived =
            client->waitFor(QStringLiteral("message"), {{"id", file.id}, {"fileState", "DECRYPTED"}}, kWaitMs);
        ASSERT_FALSE(arrived.isEmpty()) << "the file never arrived";
        EXPECT_EQ(arrived.value("sha256").toString(), file.sha256);
    }
    QSet<QString> found;
    const QStringList files = storedFiles();
    for (const QString &file : files)
        found.insert(shaOf(file));
    EXPECT_EQ(files.size(), 4) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(service.http().requestCount("GET", "/document/" + std::to_string(cut)), 2u);
}

INSTANTIATE_TEST_SUITE_P(RunEnds, InterruptedDownloadTest,
                         ::testing::Values(RunEnd::Kill, RunEnd::Terminate, RunEnd::InputEnd, RunEnd::SignOut),
                         [](const ::testing::TestParamInfo<RunEnd> &info) { return nameOf(info.param); });

} // namespace
} // namespace velmora::test

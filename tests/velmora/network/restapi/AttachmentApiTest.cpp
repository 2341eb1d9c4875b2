// Attachment calls: create, upload, locate and download against the fake IM routes, a
// 10 MiB round trip with progress, the location rules, and the outcomes that must leave
// no file behind.

#include "RestApiTestSupport.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"
#include "network/restapi/AttachmentApi.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <algorithm>

using namespace velmora;
using namespace velmora::test;

namespace {

using CreateDelivery = Delivery<bool, NewAttachmentResponse>;
using UploadDelivery = Delivery<bool, UploadAttachmentResponse>;
using LocationDelivery = Delivery<bool, QString>;
using DownloadDelivery = Delivery<bool>;

// Progress reports, in arrival order.
class Progress {
public:
    // The returned function holds a plain pointer to this object, so the Progress must outlive the
    // transfer that reports to it. The lock is needed because reports may come from an HTTP thread
    // while the test reads.
    HttpProgressCallback callback()
    {
        return [this](qint64 done, qint64 total) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(done, total);
        };
    }
    // Hands out a copy made under the lock, so the caller can walk it while further reports
    // arrive.
    std::vector<std::pair<qint64, qint64>> reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<qint64, qint64>> m_reports;
};

// The seed is fixed, so each run gets the same bytes and a failure can be repeated. The fill works
// in whole 32-bit words: 10 MiB makes 2621440 of them. With a size that is not a multiple of 4,
// the last one to three bytes stay zero.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(20261214);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

void expectSteadyProgressTo(const std::vector<std::pair<qint64, qint64>> &reports, qint64 size)
{
    // Ends this helper before back() is called on an empty vector, which would be undefined. It
    // does not end the calling test.
    ASSERT_FALSE(reports.empty());
    // Starting below zero lets the first report be 0. Equal neighbours are accepted too: 0, 0,
    // 4096 passes, while 4096, 1024 fails. The final report must reach the full size.
    qint64 last = -1;
    for (const auto &[done, total] : reports) {
        EXPECT_GE(done, last);
        EXPECT_EQ(total, size);
        last = done;
    }
    EXPECT_EQ(reports.back().first, size);
}

} // namespace

class AttachmentApi : public RestApiTest {};

// Each step feeds the next: create yields the id and the upload location, the upload stores the
// bytes under that id, the lookup gives the download location, and the download is compared with
// the original. The ASSERTs stop the test where a later step would have nothing to work with.
TEST_F(AttachmentApi, TenMebibytesGoUpAndComeBackIntactWithProgress)
{
    const QByteArray content = randomBytes(10 * 1024 * 1024);
    const QString source = tempPath("attachment.encrypted");
    const QString target = tempPath("received.encrypted");
    ASSERT_TRUE(writeAll(source, content));

    auto created = CreateDelivery::make();
    createAttachment(4, created->callback());
    ASSERT_TRUE(created->wait());
    ASSERT_TRUE(created->get<0>());
    const NewAttachmentResponse attachment = created->get<1>();
    EXPECT_EQ(attachment.location, base() + "/document/" + QString::number(attachment.id) + "?expires=600");
    // The 4 passed to createAttachment must travel as the type in the query.
    EXPECT_EQ(received("GET", "/v1/attachments/").at(0).target, "/v1/attachments/?type=4");

    Progress upProgress;
    auto uploaded = UploadDelivery::make();
    uploadAttachment(source, attachment.location, uploaded->callback(), upProgress.callback());
    ASSERT_TRUE(uploaded->wait(1, 60000));
    EXPECT_TRUE(uploaded->get<0>());
    // The fake's reply gives the stored size in data; the bytes themselves are compared on the
    // server side below.
    EXPECT_EQ(uploaded->get<1>().data, content.size());
    EXPECT_EQ(uploaded->threadName(), "HTTP Control Thread");
    EXPECT_EQ(routes().attachment(attachment.id), content.toStdString());
    const FakeRequest put = received("PUT", "/document/" + std::to_string(attachment.id)).at(0);
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    // The length is announced up front, as the exact size of the file.
    EXPECT_EQ(put.header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(put.header("Authorization"), std::string("Bearer ") + kAccessToken);
    expectSteadyProgressTo(upProgress.reports(), content.size());
    // The adapter closed the file: it can go at once.
    EXPECT_TRUE(QFile::remove(source));

    auto located = LocationDelivery::make();
    fetchAttachmentLocation(static_cast<qint64>(attachment.id), located->callback());
    ASSERT_TRUE(located->wait());
    ASSERT_TRUE(located->get<0>());
    const QString location = located->get<1>();
    // Unlike the location from create, this one comes without the expires parameter.
    EXPECT_EQ(location, base() + "/document/" + QString::number(attachment.id));

    // Ten pieces with pauses longer than the client's progress choke, so that progress
    // shows between them.
    routes().setDownloadPacing(1024 * 1024, 40);
    Progress downProgress;
    auto downloaded = DownloadDelivery::make();
    downloadAttachment(target, location, downloaded->callback(), downProgress.callback());
    ASSERT_TRUE(downloaded->wait(1, 60000));
    EXPECT_TRUE(downloaded->get<0>());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 10 MiB of bytes twice.
    EXPECT_TRUE(readAll(target) == content);
    const auto gets = received("GET", "/document/" + std::to_string(attachment.id));
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].header("Authorization"), std::string("Bearer ") + kAccessToken);
    EXPECT_TRUE(gets[0].body.empty());
    expectSteadyProgressTo(downProgress.reports(), content.size());
    const auto reports = downProgress.reports();
    // At least one report must lie strictly between the ends. For 10485760 bytes, 3145728 would
    // do, while 0 and 10485760 would not: those two alone would mean that progress shows only at
    // the start and the finish.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::pair<qint64, qint64> &r) {
        return r.first > 0 && r.first < content.size();
    }));
}

// The id is the text between "/document/" and the query, and all of it must be an unsigned 64-bit
// number: 18446744073709551615 is taken, one more is refused, and so is "12a". On failure both the
// id and the location come back empty, so a caller never holds a location without its id.
TEST_F(AttachmentApi, CreateTakesOnlyANumericDocumentId)
{
    struct Case {
        const char *location;
        bool ok;
        quint64 id;
    };
    const Case cases[] = {
        {"https://files.example/document/123?sig=abc&exp=1", true, 123},
        {"https://files.example/document/18446744073709551615", true, 18446744073709551615ULL},
        {"https://files.example/doc/123", false, 0},
        {"", false, 0},
        {"https://files.example/document/abc", false, 0},    // not a number
        {"https://files.example/document/?sig=abc", false, 0}, // empty id
        {"https://files.example/document/12a?x", false, 0},
        {"https://files.example/document/18446744073709551616", false, 0}, // beyond 64 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location);
        LogCapture log;
        // Each round sets a new answer for the same route. The location is pasted into the JSON
        // without escaping, so a new case must not contain quotes or backslashes.
        fake().on("GET", "/v1/attachments/",
                  FakeResponse::json(200, std::string(R"({"location":")") + c.location + "\"}"));
        auto delivery = CreateDelivery::make();
        createAttachment(4, delivery->callback());
        ASSERT_TRUE(delivery->wait());
        EXPECT_EQ(delivery->get<0>(), c.ok);
        EXPECT_EQ(delivery->get<1>().id, c.id);
        EXPECT_EQ(delivery->get<1>().location, c.ok ? QString::fromLatin1(c.location) : QString());
        // Signed query parameters stay out of the plain log.
        EXPECT_FALSE(log.contains("sig=abc", QStringLiteral("default")));
    }
}

// The code decides, not the error flag: code 0 with error true is a success, code 3 is a failure.
// The redirect shows the limit of that rule. Its result keeps the default code 0, yet the upload
// failed, so callers must go by ok and not by the code alone.
TEST_F(AttachmentApi, UploadOkFollowsTheReplyCode)
{
    const QString source = tempPath("small.bin");
    ASSERT_TRUE(writeAll(source, "payload"));
    const std::string url = "/document/7";
    struct Case {
        FakeResponse answer;
        bool ok;
        qint32 code;
        bool error;
    };
    const Case cases[] = {
        {FakeResponse::json(200, R"({"code":0,"message":"stored","data":7,"error":true})"), true, 0, true},
        {FakeResponse::json(200, R"({"code":3,"message":"quota","data":1,"error":true})"), false, 3, true},
        // Not followed: the file was not stored.
        {FakeResponse::redirect("https://127.0.0.1:1/elsewhere"), false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.status);
        fake().on("PUT", url, c.answer);
        auto delivery = UploadDelivery::make();
        uploadAttachment(source, base() + QString::fromStdString(url), delivery->callback(), nullptr);
        ASSERT_TRUE(delivery->wait());
        EXPECT_EQ(delivery->get<0>(), c.ok);
        EXPECT_EQ(delivery->get<1>().code, c.code);
        EXPECT_EQ(delivery->get<1>().error, c.error);
    }
    // The last of the three uploads, the one answered with the redirect, had still sent the whole
    // file.
    EXPECT_EQ(received("PUT", url).back().body, "payload");
}

TEST_F(AttachmentApi, ImmediateRefusalsSendNothing)
{
    LogCapture log;
    auto upload = UploadDelivery::make();
    uploadAttachment(tempPath("does-not-exist"), base() + "/document/1", upload->callback(), nullptr);
    // No wait: the refusal calls back before uploadAttachment returns, so the one outcome must
    // already be there.
    ASSERT_EQ(upload->count(), 1u);
    EXPECT_FALSE(upload->get<0>());
    // The plain log keeps the failure and leaves the file's name out.
    EXPECT_TRUE(log.contains("Fail to open file: [file withheld]", QStringLiteral("default")));
    EXPECT_FALSE(log.contains("does-not-exist", QStringLiteral("default")));
    EXPECT_TRUE(log.contains("does-not-exist", QStringLiteral("velmora.sensitive")));

    auto location = LocationDelivery::make();
    // Id 0 counts as no id and is refused in the same immediate way, with empty text as the
    // location.
    fetchAttachmentLocation(0, location->callback());
    ASSERT_EQ(location->count(), 1u);
    EXPECT_FALSE(location->get<0>());
    EXPECT_EQ(location->get<1>(), QString());
    EXPECT_TRUE(log.contains("Empty attachment ID"));

    // A request wrongly queued by either call would reach the fake during this drain and be
    // counted.
    drainHttpThreads();
    EXPECT_EQ(fake().requestCount(), 0u);
}

// A reply without a location is still ok, so callers must check the text for emptiness before
// using it. Creating an attachment is stricter: there, a location without an id fails the call.
TEST_F(AttachmentApi, LocationWithoutKeyIsOkWithEmptyText)
{
    fake().on("GET", "/v1/attachments/*", FakeResponse::json(200, R"({"other":1})"));
    auto delivery = LocationDelivery::make();
    fetchAttachmentLocation(77, delivery->callback());
    ASSERT_TRUE(delivery->wait());
    EXPECT_TRUE(delivery->get<0>());
    EXPECT_EQ(delivery->get<1>(), QString());
    EXPECT_EQ(received("GET", "/v1/attachments/77").size(), 1u);
}

TEST_F(AttachmentApi, DownloadsThatBringNoContentLeaveNoFile)
{
    LogCapture log;
    struct Case {
        const char *name;
        FakeResponse answer;
    };
    const Case cases[] = {
        {"redirect", FakeResponse::redirect("https://127.0.0.1:1/document/9")},
        {"redirect with a body", [] {
             FakeResponse r = FakeResponse::redirect("https://127.0.0.1:1/document/9");
             // A redirect may have a body of its own. It is not the attachment and must not end up
             // in the target file.
             r.body = "moved";
             return r;
         }()},
        {"coded error", FakeResponse::codedError(404, 404, "gone")},
        {"empty", FakeResponse::empty(200)},
        {"cut short", [] {
             // Of 4096 bytes the fake sends 1024 and then stalls, so the download is cut off after
             // content has begun to arrive. That part must not stay behind as if it were the file.
             FakeResponse r = FakeResponse::ok(std::string(4096, 'x'));
             r.stallAfterBytes = 1024;
             return r;
         }()},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Path and target share one number per case. The increment sits in the second line, so
        // swapping the two would pair the wrong ones. The fourth case, "empty", gets 3, and the
        // check for download-3 after the loop depends on that position.
        const std::string path = "/document/d" + std::to_string(n);
        const QString target = tempPath(QStringLiteral("download-%1").arg(n++));
        fake().on("GET", path, c.answer);
        auto delivery = DownloadDelivery::make();
        downloadAttachment(target, base() + QString::fromStdString(path), delivery->callback(), nullptr);
        // A value of 0 or more marks the stalling case, the only one that has to be ended by the
        // time-out. The ticks begin once the fake holds the response, so that they strike a
        // download under way.
        if (c.answer.stallAfterBytes >= 0) {
            ASSERT_TRUE(waitUntil([] { return fake().heldCount() == 1; }));
            // The time-out ends the download part-way; progress may re-arm it meanwhile.
            ASSERT_TRUE(waitUntil([&] {
                tick(1);
                drainHttpThreads();
                return delivery->count() > 0;
            }));
        }
        ASSERT_TRUE(delivery->wait());
        EXPECT_FALSE(delivery->get<0>());
        EXPECT_FALSE(QFile::exists(target));
        // Lets go of a response the fake still holds, so that it does not carry over into the next
        // case.
        fake().releaseHeld();
    }
    // The empty answer's warning names the file only in the sensitive category.
    EXPECT_TRUE(log.contains("Downloaded attachment [file withheld] is empty", QStringLiteral("default")));
    EXPECT_FALSE(log.contains("download-", QStringLiteral("default")));
    EXPECT_TRUE(log.contains("download-3", QStringLiteral("velmora.sensitive")));
}

// The fake also listens for plain HTTP; nothing of the token-bound calls may reach it,
// while a call that needs no token does, so the listener would show a leak.
TEST_F(AttachmentApi, PlainHttpLocationsNeverGetTheToken)
{
    ASSERT_TRUE(fake().startPlain());
    LogCapture log;
    const QString source = tempPath("plain.bin");
    const QString target = tempPath("plain-download.bin");
    ASSERT_TRUE(writeAll(source, "payload"));
    const QString plainBase = QString::fromStdString(fake().plainBaseUrl());
    const QString plain = plainBase + QStringLiteral("/document/5?sig=abc");

    auto upload = UploadDelivery::make();
    auto download = DownloadDelivery::make();
    uploadAttachment(source, plain, upload->callback(), nullptr);
    downloadAttachment(target, plain, download->callback(), nullptr);
    // Both calls are waited for, since unlike the refusals of a missing file or an id of 0,
    // nothing here relies on the callback having run already.
    ASSERT_TRUE(upload->wait());
    ASSERT_TRUE(download->wait());
    EXPECT_FALSE(upload->get<0>());
    EXPECT_FALSE(download->get<0>());
    EXPECT_FALSE(QFile::exists(target));
    // The refused upload must not keep its source open; on Windows an open file could not normally
    // be removed.
    EXPECT_TRUE(QFile::remove(source));
    drainHttpThreads();
    // Counted before the control request below, which goes to the same plain listener and would
    // add to it.
    EXPECT_EQ(fake().requestCount(), 0u);
    EXPECT_TRUE(log.contains("Fail to upload attachment to"));
    EXPECT_TRUE(log.contains("Fail to download attachment from"));
    EXPECT_FALSE(log.contains("sig=abc", QStringLiteral("default")));
    EXPECT_TRUE(log.contains("sig=abc", QStringLiteral("velmora.sensitive")));

    auto open = Delivery<HttpApiResult>::make();
    HttpRequest control{QUrl(plainBase + QStringLiteral("/open"))};
    // Must be set before the request starts. It is what sets this call apart from the two refused
    // above.
    control.worker->needsToken = false;
    // Both callbacks feed one delivery, so the wait ends whichever of them runs.
    control.get(open->callback(), open->callback());
    ASSERT_TRUE(open->wait());
    const std::vector<FakeRequest> arrived = fake().requests();
    ASSERT_EQ(arrived.size(), 1u);
    // Shows that the request came in through the plain listener. The zero count above therefore
    // means that nothing was sent, not that the listener was deaf.
    EXPECT_FALSE(arrived[0].tls);
    EXPECT_EQ(arrived[0].path, "/open");
    EXPECT_FALSE(arrived[0].hasHeader("Authorization"));
}

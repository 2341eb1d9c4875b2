// Every REST call against the server's faults: a coded error, a garbled or lying body and
// an answer that never comes. Each call is reduced to (ok, result is the default, status)
// so that one table covers them all.

#include "RestApiTestSupport.h"
#include "network/restapi/AccountApi.h"
#include "network/restapi/AttachmentApi.h"
#include "network/restapi/GroupApi.h"
#include "network/restapi/MessageApi.h"

#include <QDir>
#include <QFile>

#include <optional>

using namespace velmora;
using namespace velmora::test;

namespace {

// The common form to which each call's own callback arguments are reduced. A status of -1 means
// the call does not hand one over, which differs from 0, reported when no HTTP answer came.
struct Outcome {
    bool ok = false;
    bool isDefault = false;
    int status = -1; // only for calls that hand over the HTTP result
};

using Report = std::function<void(Outcome)>;

// One row per REST call. The call starts the request and passes its reduced outcome to the given
// Report; the two flags say what to expect when the body is unreadable. A false defaultOnGarbled
// means the result is not checked in that case, not that it must differ from the default.
struct CallCase {
    const char *name;
    std::function<void(const Report &)> call;
    bool okOnGarbled;     // a protobuf body that does not parse fails the call
    bool defaultOnGarbled;
};

template <typename Message>
bool isDefaultMessage(const Message &message)
{
    // A message with no field set serializes to no bytes. A field explicitly set to 0 would still
    // be written where presence is tracked, so it counts as not default. The partial variant does
    // not insist on required fields, which an empty message may lack.
    return message.SerializePartialAsString().empty();
}

bool isDefault(const MessageSendResponse &r)
{
    return r.result == 0 && r.message.isEmpty() && r.time == 0 && r.workId.isEmpty();
}

bool isDefault(const UploadAttachmentResponse &r)
{
    return r.code == 0 && r.message.isEmpty() && r.data == 0 && !r.error;
}

bool isDefault(const SensitiveProfile &p)
{
    return p.nickname.isEmpty() && p.firstName.isEmpty() && p.lastName.isEmpty() && p.headimgurl.isEmpty()
        && p.mobile.isEmpty() && p.sex.isEmpty() && p.userId.isEmpty();
}

QString fileFor(const char *name)
{
    // The same name gives the same path on each call. SetUp and the table rely on this to agree on
    // the file to upload.
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(name);
}

// The lambdas run after this function has returned, so they capture base and body by value. A
// row's position is its identity in the tests: outcomes are matched to calls by index.
std::vector<CallCase> allCalls(const QString &base)
{
    // The length is passed because the last byte is zero; without it the constructor would stop
    // there and keep 3 bytes of the 4.
    const QByteArray body("\x08\x01\x10\x00", 4);
    return {
        {"pullMessages",
         [](const Report &r) {
             pullMessages(0, 20, [r](bool ok, proto::MessageSignalList l) { r({ok, isDefaultMessage(l)}); });
         },
         false, true},
        {"sendMessageToPeer",
         [body](const Report &r) {
             sendMessageToPeer(1, body, [r](bool ok, MessageSendResponse s) { r({ok, isDefault(s)}); });
         },
         true, true},
        {"sendMessageToGroup",
         [body](const Report &r) {
             sendMessageToGroup(2, body, [r](bool ok, MessageSendResponse s) { r({ok, isDefault(s)}); });
         },
         true, true},
        {"ackMessages", [body](const Report &r) { ackMessages(body, [r](bool ok) { r({ok, true}); }); }, true, true},
        {"fetchP2pGroup",
         [](const Report &r) { fetchP2pGroup(3, [r](bool ok, proto::GKRes g) { r({ok, isDefaultMessage(g)}); }); },
         false, true},
        {"operateGroup",
         [body](const Report &r) {
             operateGroup(body, [r](const HttpApiResult &res, const proto::GroupContext &g) {
                 // This call gives an HttpApiResult in place of a bool, so ok is derived from its
                 // error, and its status can be checked as well.
                 r({res.error == QNetworkReply::NoError, isDefaultMessage(g), res.status});
             });
         },
         false, true},
        {"operateGroup2",
         [body](const Report &r) {
             operateGroup2(body, [r](bool ok, const proto::GroupContext &g) { r({ok, isDefaultMessage(g)}); });
         },
         false, true},
        {"createAttachment",
         [](const Report &r) {
             createAttachment(4, [r](bool ok, NewAttachmentResponse a) {
                 // The id is taken from the location in the reply. A body without a usable
                 // location therefore fails this call, though it reads no protobuf.
                 r({ok, a.id == 0 && a.location.isEmpty()});
             });
         },
         false, true},
        {"uploadAttachment",
         [base](const Report &r) {
             // The file must exist before this runs: a missing one is refused at once in the
             // caller's thread, and no request would reach the server.
             uploadAttachment(fileFor("fault-upload.bin"), base + "/document/1",
                              [r](bool ok, UploadAttachmentResponse u) { r({ok, isDefault(u)}); }, nullptr);
         },
         true, true},
        {"fetchAttachmentLocation",
         [](const Report &r) { fetchAttachmentLocation(9, [r](bool ok, QString l) { r({ok, l.isEmpty()}); }); }, true,
         true},
        {"downloadAttachment",
         [base](const Report &r) {
             // Here "default" means that no file was left at the path. An unreadable body is still
             // content to a download, so it succeeds and keeps the file, which is why the row ends
             // with true, false.
             const QString path = fileFor("fault-download.bin");
             downloadAttachment(path, base + "/document/2",
                                [r, path](bool ok) { r({ok, !QFile::exists(path)}); }, nullptr);
         },
         true, false},
        {"fetchAccountStatus",
         [](const Report &r) {
             fetchAccountStatus(
                 4, [r](bool ok, const proto::PBAccount &a) { r({ok, isDefaultMessage(a)}); }, testCipherSettings());
         },
         false, true},
        {"fetchSensitiveProfile",
         [](const Report &r) {
             fetchSensitiveProfile([r](HttpApiResult res, SensitiveProfile p) {
                 r({res.error == QNetworkReply::NoError, isDefault(p), res.status});
             });
         },
         true, true},
        {"uploadLog", [](const Report &r) { uploadLog(5, [r](bool ok) { r({ok, true}); }); }, true, true},
    };
}

} // namespace

class ApiFaults : public RestApiTest {
protected:
    // The upload file is written before any test starts its calls. A failed ASSERT here makes
    // GoogleTest skip the test body.
    void SetUp() override
    {
        RestApiTest::SetUp();
        ASSERT_TRUE(writeAll(fileFor("fault-upload.bin"), "attachment bytes"));
        m_calls = allCalls(base());
        m_outcomes = Delivery<size_t, Outcome>::make();
    }

    void answerEverythingWith(const FakeResponse &answer)
    {
        // These methods cover what the calls in the table use. A row with another method needs it
        // added here, or its request would not get the chosen answer.
        for (const char *method : {"GET", "POST", "PUT"})
            fake().on(method, "*", answer);
    }

    void startAll()
    {
        for (size_t i = 0; i < m_calls.size(); ++i) {
            auto deliver = m_outcomes->callback();
            // Each outcome is tagged with the index of its call, because all calls run at the same
            // time and finish in any order. The index and the callback are captured by value,
            // since the loop has moved on by then.
            m_calls[i].call([deliver, i](Outcome o) { deliver(i, o); });
        }
    }

    // Outcomes by call, each delivered once, in the control thread.
    std::vector<Outcome> collect()
    {
        // Waiting ends once enough outcomes are in. Draining afterwards gives a surplus callback
        // the chance to land, so that the count can expose it. The checks are EXPECT because a
        // fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(m_outcomes->wait(m_calls.size()));
        drainHttpThreads();
        EXPECT_EQ(m_outcomes->count(), m_calls.size());
        // An empty optional marks a call that has not reported, which a plain Outcome could not
        // tell apart from a reported failure.
        std::vector<std::optional<Outcome>> byCall(m_calls.size());
        for (size_t n = 0; n < m_outcomes->count(); ++n) {
            const auto [index, outcome] = m_outcomes->at(n);
            EXPECT_FALSE(byCall[index].has_value()) << m_calls[index].name << " called back twice";
            EXPECT_EQ(m_outcomes->threadName(n), "HTTP Control Thread") << m_calls[index].name;
            byCall[index] = outcome;
        }
        std::vector<Outcome> outcomes;
        for (size_t i = 0; i < byCall.size(); ++i) {
            EXPECT_TRUE(byCall[i].has_value()) << m_calls[i].name << " never called back";
            // A missing outcome still takes its place, so index i keeps meaning the same call here
            // as in m_calls.
            outcomes.push_back(byCall[i].value_or(Outcome{}));
        }
        return outcomes;
    }

    std::vector<CallCase> m_calls;
    std::shared_ptr<Delivery<size_t, Outcome>> m_outcomes;
};

TEST_F(ApiFaults, CodedErrorGivesFalseAndTheDefaultResult)
{
    answerEverythingWith(FakeResponse::codedError(500, 1001, "internal"));
    startAll();
    const auto outcomes = collect();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(m_calls[i].name);
        EXPECT_FALSE(outcomes[i].ok);
        EXPECT_TRUE(outcomes[i].isDefault);
        if (outcomes[i].status != -1) {
            EXPECT_EQ(outcomes[i].status, 500);
        }
    }
    // One request per call: none is refused locally, and none is repeated after the error.
    EXPECT_EQ(fake().requestCount(), m_calls.size());
}

// A body that does not parse fails every call that reads protobuf, whether garbled or a
// field claiming 4 GiB: nothing part-read passes for an answer.
TEST_F(ApiFaults, AGarbledOrLyingBodyFailsEveryProtobufCall)
{
    for (const auto &[name, answer] : {std::pair{"garbled", FakeResponse::garbled(200)},
                                      std::pair{"oversized field", FakeResponse::oversizedField()}}) {
        SCOPED_TRACE(name);
        LogCapture log;
        // A fresh delivery for each body. With the old one, the second round would start with the
        // first round's outcomes and collect would find twice the expected count.
        m_outcomes = Delivery<size_t, Outcome>::make();
        answerEverythingWith(answer);
        startAll();
        const auto outcomes = collect();
        for (size_t i = 0; i < outcomes.size(); ++i) {
            SCOPED_TRACE(m_calls[i].name);
            // Calls with JSON replies, such as sendMessageToPeer, stay ok with an empty result,
            // while the protobuf calls and createAttachment fail.
            EXPECT_EQ(outcomes[i].ok, m_calls[i].okOnGarbled);
            if (m_calls[i].defaultOnGarbled) {
                EXPECT_TRUE(outcomes[i].isDefault);
            }
        }
        EXPECT_TRUE(log.contains("Fail to parse data to protobuf object"));
        EXPECT_TRUE(log.contains("Fail to extract attachment ID from location:"));
    }
}

TEST_F(ApiFaults, AnswerThatNeverComesTimesOut)
{
    answerEverythingWith(FakeResponse::never());
    startAll();
    // The client keeps a few connections per host; the other requests wait their turn.
    ASSERT_TRUE(waitUntil([] { return fake().heldCount() >= 4; }));
    // Requests are held at the server by now, so the silence shows that the calls are truly
    // pending and have not failed early.
    EXPECT_EQ(m_outcomes->count(), 0u);
    // Application ticks run the time-out; nothing but them ends these calls.
    ASSERT_TRUE(waitUntil([this] {
        // Each tick is followed by a drain, so that the HTTP threads act on it before the count is
        // read. The loop goes on until the last call has reported.
        tick(1);
        drainHttpThreads();
        return m_outcomes->count() == m_calls.size();
    }));
    const auto outcomes = collect();
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(m_calls[i].name);
        EXPECT_FALSE(outcomes[i].ok);
        EXPECT_TRUE(outcomes[i].isDefault);
        if (outcomes[i].status != -1) {
            // No answer came, so there is no HTTP status to report, and the field is 0.
            EXPECT_EQ(outcomes[i].status, 0);
        }
    }
}

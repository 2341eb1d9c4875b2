// The program's start-up wiring, run against the fake service: it creates the application
// tick, so a request that gets no answer ends in the time-out.

#include "app/ServiceWiring.h"

#include "HttpTestSupport.h"
#include "network/ApiPaths.h"
#include "network/HttpRequest.h"
#include "network/HttpWorker.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Six ticks of this make the time-out: a little over a second.
constexpr int kShortTickMs = 200;

TEST(ServiceWiring, RequestWithoutAnswerEndsInTheTimeOut)
{
    NetworkTestBed bed;
    ASSERT_TRUE(bed.ok());
    bed.fake().on("GET", "*", FakeResponse::never());
    ServiceWiring wiring(kShortTickMs);

    auto outcomes = Outcomes::make();
    HttpRequest request(bed.baseUrl(), ApiGroupsAll);
    request.worker->needsToken = false;
    request.get(outcomes->success(), outcomes->failure());
    ASSERT_TRUE(outcomes->waitFor(1, 20000));
    ASSERT_EQ(outcomes->failures().size(), 1u);
    EXPECT_EQ(outcomes->failures()[0].error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(bed.fake().requestCount(), 1u); // it was sent, and the server held it
    bed.fake().releaseHeld();
}

} // namespace

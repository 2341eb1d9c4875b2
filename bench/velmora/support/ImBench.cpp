/*
 * Starts a two-account fake service, has account 2's texts to account 1 encrypted, and runs the
 * registered benchmarks between that setup and the service's teardown. The envelopes are handed to
 * the caller's prepare, which decides whether to file them, for instance with fileForAccountOne.
 * Setup stops at the first step that fails.
 */
#include "ImBench.h"

#include "FakeImRoutes.h"
#include "FakeImService.h"
#include "SealedTexts.h"
#include "ServiceSignIn.h"
#include "TempHomeBench.h"

#include <QLoggingCategory>

#include <cstdio>

namespace velmora::bench {

std::unique_ptr<test::FakeImService> startBenchService()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    test::FakeImService::Options options = test::FakeImService::withAccounts(2);
    auto im = std::make_unique<test::FakeImService>(options);
    // The process is prepared only once the service has started; either failure ends here with the
    // service's error text.
    if (!im->start() || !test::prepareServiceProcess(*im)) {
        std::fprintf(stderr, "cannot start the fake IM service: %s\n", im->error().c_str());
        return nullptr;
    }
    return im;
}

bool fileForAccountOne(test::FakeImService &im, const std::vector<std::string> &envelopes)
{
    for (const std::string &envelope : envelopes) {
        if (!im.imRoutes().fileFrom(im.account(2).id, false, im.account(1).id, envelope)) {
            std::fprintf(stderr, "the fake refuses the envelope\n");
            return false;
        }
    }
    return true;
}

int runReceiveBenchmarks(int argc, char **argv, const char *note, int messages,
                         const std::function<bool(test::FakeImService &, std::vector<std::string> envelopes)> &prepare)
{
    // Declared outside the callbacks, so the service outlives the start step and stays up until
    // the last callback resets it.
    std::unique_ptr<test::FakeImService> im;
    const auto start = [&] {
        im = startBenchService();
        if (!im)
            return false;
        std::vector<std::string> envelopes = sealedTexts(*im, im->account(2), im->account(1), messages);
        // An empty list is how sealedTexts reports failure, so asking for 0 messages fails here
        // too.
        return !envelopes.empty() && prepare(*im, std::move(envelopes));
    };
    return runBenchmarksInTemporaryHome(argc, argv, note, start, [&] { im.reset(); });
}

} // namespace velmora::bench

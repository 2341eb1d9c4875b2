// Storing a generated full address book of 100,000 staff in 5,000 sectors (one transaction:
// enterprise, sectors, staff, memberships, version and the visibility rule) through
// AddressBookDB into an encrypted "addressbook" database of a temporary home, and the staff
// search over it, one search per keystroke of a typed name in pinyin, as the search box
// runs it (on the pool, answered through its callback); also the first search after a
// write, which reads the stored staff again. The goals are under 5 s per store and under
// 10 ms per keystroke.

#include "AddressBookGenerator.h"

#include "app/AppSignals.h"
#include "business/addressbook/AddressBookDB.h"
#include "business/addressbook/AddressBookQueries.h"
#include "business/db/DatabaseService.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kAccount = 880001;

const velmora::test::GeneratedBook &book()
{
    static const velmora::test::GeneratedBook generated = [] {
        velmora::test::AddressBookGenerator generator(2024);
        velmora::test::BookShape shape;
        shape.sectors = 5000;
        shape.topSectors = 8;
        shape.maxDepth = 7;
        shape.staff = 100000;
        shape.maxMemberships = 2;
        shape.accounts = {kAccount};
        shape.rule.set_type(2);
        return generator.book(shape);
    }();
    return generated;
}

void BM_StoreFullBook(benchmark::State &state)
{
    velmora::AddressBookDB db;
    if (!db.createTables(kAccount)) {
        state.SkipWithError("cannot prepare the database");
        return;
    }
    velmora::EnterpriseInfo info;
    info.enterpriseId = book().enterprise.enterprise_id();
    info.enterprise = book().enterprise;
    info.fullData = book().book;
    info.dataType = velmora::EnterpriseInfo::FullBook;
    for (auto _ : state) {
        state.PauseTiming();
        db.clearAll();
        state.ResumeTiming();
        if (!db.storeFullEnterpriseData(info))
            state.SkipWithError("store failed");
    }
    state.counters["staff"] = book().book.staffs_size();
    state.counters["sectors"] = book().book.sectors_size();
}
BENCHMARK(BM_StoreFullBook)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The stored book and the queries over it, shared by the searches.
struct SearchedBook {
    velmora::AddressBookDB db;
    velmora::AddressBookQueries queries{db};
    bool stored = false;

    SearchedBook()
    {
        velmora::EnterpriseInfo info;
        info.enterpriseId = book().enterprise.enterprise_id();
        info.enterprise = book().enterprise;
        info.fullData = book().book;
        stored = db.createTables(kAccount) && (db.enterpriseVersion(info.enterpriseId) == book().book.version()
                                               || db.storeFullEnterpriseData(info));
    }
};

SearchedBook &searchedBook()
{
    static SearchedBook searched;
    return searched;
}

// The word typed: a member's full pinyin.
QString typedWord()
{
    return QString::fromStdString(book().book.staffs(book().book.staffs_size() / 2).full_name());
}

// One search as the search box runs it: on the pool, answered through its callback.
int searchFor(const QString &key)
{
    auto text = std::make_shared<velmora::SearchText>();
    text->set(key);
    std::mutex lock;
    std::condition_variable answered;
    int hits = -1;
    searchedBook().queries.searchStaff(text, false, false, [&](QString, QList<velmora::StaffInfo> found) {
        std::lock_guard<std::mutex> guard(lock);
        hits = found.size();
        answered.notify_one();
    });
    std::unique_lock<std::mutex> wait(lock);
    answered.wait(wait, [&] { return hits >= 0; });
    return hits;
}

// The search typed so far: one per keystroke of the word, each its own benchmark.
void BM_SearchPerKeystroke(benchmark::State &state, int typed)
{
    if (!searchedBook().stored) {
        state.SkipWithError("cannot store the book");
        return;
    }
    const QString key = typedWord().left(typed);
    int hits = searchFor(key); // the first search after the store reads the book
    for (auto _ : state)
        hits = searchFor(key);
    state.counters["hits"] = hits;
}

// The first search after a write: it reads the stored staff again.
void BM_SearchAfterWrite(benchmark::State &state)
{
    if (!searchedBook().stored) {
        state.SkipWithError("cannot store the book");
        return;
    }
    velmora::proto::StaffFieldConfig config;
    config.set_enterprise_id(book().enterprise.enterprise_id());
    for (auto _ : state) {
        state.PauseTiming();
        searchedBook().db.storeEnterpriseConfig(config);
        state.ResumeTiming();
        searchFor(typedWord());
    }
}
BENCHMARK(BM_SearchAfterWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // A private home, so the benchmark never writes into the user's data.
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        setenv(name, home.path().toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    // As in the program: no debug lines, no personal data in the log.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
    velmora::DatabaseService::instance();
    emit velmora::AppSignals::instance()->accountLogin(kAccount);
    book();

    const QString word = typedWord();
    for (int typed = 1; typed <= word.size(); ++typed) {
        const std::string name = "BM_SearchPerKeystroke/" + word.left(typed).toStdString();
        // CPU: of every thread, the pool's included.
        benchmark::RegisterBenchmark(name.c_str(), BM_SearchPerKeystroke, typed)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Goal: a full store of %d staff in %d sectors under 5000 ms (real time); each search per "
                "keystroke under 10 ms.\n",
                book().book.staffs_size(), book().book.sectors_size());
    return 0;
}

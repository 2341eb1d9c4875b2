// Storing a group whose name, and one member's name and remark, are 300 kB and 1 MB (UTF-8)
// of polyphonic characters, in the encrypted "group" database of a temporary home, and
// renaming a group to such a name: the writes the group service runs on its thread when a
// group record or a rename arrives. The search keys are made from a bounded prefix of a
// name, so the time grows with the bytes written alone. The load average is printed before
// and after.

#include "GroupRecords.h"
#include "TempHomeBench.h"

#include "app/AppSignals.h"
#include "business/db/DatabaseService.h"
#include "business/group/GroupDB.h"

#include <QLoggingCategory>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace velmora;

constexpr int64_t kAccount = 9200;

void printLoad(const char *when)
{
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average (1, 5, 15 min) %s: %s\n", when, load.c_str());
}

// bytes of UTF-8 (rounded down to whole characters) cycling through characters of two
// and three readings.
std::string polyphonicName(int bytes)
{
    const QString unit = QString::fromUtf8(u8"长行重和单乐");
    return unit.repeated(bytes / unit.toUtf8().size()).toStdString();
}

GroupDB &preparedDb()
{
    static GroupDB db;
    static const bool ready = [] {
        DatabaseService::instance();
        emit AppSignals::instance()->accountLogin(kAccount);
        return db.createTables();
    }();
    (void)ready;
    return db;
}

void BM_StoreGroupWithHugeNames(benchmark::State &state)
{
    const std::string name = polyphonicName(int(state.range(0)));
    const proto::GroupContext group = test::groupRecord(1, name, {{5, name, name}, {6, "a"}});
    GroupDB &db = preparedDb();
    for (auto _ : state) {
        if (!db.storeGroup(group)) {
            state.SkipWithError("the group was not stored");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(name.size()) * 3);
}
BENCHMARK(BM_StoreGroupWithHugeNames)->Arg(300 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_RenameGroupToAHugeName(benchmark::State &state)
{
    const QString name = QString::fromStdString(polyphonicName(int(state.range(0))));
    GroupDB &db = preparedDb();
    if (!db.storeGroup(test::groupRecord(2, "g", {{6, "a"}}))) {
        state.SkipWithError("cannot store the group");
        return;
    }
    for (auto _ : state) {
        if (!db.renameGroup(2, name)) {
            state.SkipWithError("the group was not renamed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(name.toUtf8().size()));
}
BENCHMARK(BM_RenameGroupToAHugeName)->Arg(300 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarksInTemporaryHome(
        argc, argv, "bytes_per_second counts the name, the member's name and its remark (or the new name)",
        [] {
            // As in the program: no debug lines, no personal data in the log.
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nvelmora.sensitive=false"));
            printLoad("at the start");
            return true;
        },
        [] { printLoad("at the end"); });
}

// Inserting and reading 100,000 rows through the "SQLCIPHER" driver (QSqlQuery) against
// the same work on the SQLCipher C API, in one run, on encrypted files of a temporary
// folder. Raw and driver runs alternate: each round runs every side three times, in turns
// (the side that goes first alternates too), and takes each side's fastest run, since
// other work on the machine only ever adds time. Each round so gives a driver/raw CPU-time
// ratio; the median over the rounds is printed at the end. The goal is at most 1.3 for
// insert and read.
// Reading is compared with the raw side copying each text and blob out as the driver must
// (like for like); the ratio against a raw side that only touches them in place is printed
// too, as the floor no owning reader reaches.

#include "sqlcipher/SqlCipherDriver.h"

#include <sqlcipher/sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kRows = 100000;
const char kKey[] = "bench key 0123456789abcdef";
const char kCreate[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, value INTEGER, payload BLOB)";
const char kInsert[] = "INSERT INTO t (name, value, payload) VALUES (?, ?, ?)";
const char kSelect[] = "SELECT id, name, value, payload FROM t";

struct Rows {
    std::vector<std::string> rawNames;
    std::vector<QString> names;
    QByteArray payload = QByteArray(32, '\x5a');

    Rows()
    {
        for (int i = 0; i < kRows; ++i) {
            rawNames.push_back("staff member " + std::to_string(i) + " 张三");
            names.push_back(QString::fromStdString(rawNames.back()));
        }
    }
};

const Rows &rows()
{
    static const Rows r;
    return r;
}

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString freshPath(const char *name)
{
    const QString path = folder().filePath(QString::fromLatin1(name));
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    return path;
}

sqlite3 *openRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_key(db, kKey, int(sizeof(kKey) - 1));
    return db;
}

QSqlDatabase openDriver(const QString &path, const QString &name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(platform::SqlCipherDriver::kName), name);
    db.setDatabaseName(path);
    db.setPassword(QString::fromLatin1(kKey));
    db.open();
    return db;
}

void rawInsertAll(sqlite3 *db)
{
    const Rows &r = rows();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_text(stmt, 1, r.rawNames[i].data(), int(r.rawNames[i].size()), SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 2, i);
        sqlite3_bind_blob(stmt, 3, r.payload.constData(), r.payload.size(), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void BM_InsertRaw(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3 *db = openRaw(freshPath("raw-insert.db"));
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        rawInsertAll(db);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertDriver(benchmark::State &state)
{
    const Rows &r = rows();
    for (auto _ : state) {
        state.PauseTiming();
        {
            QSqlDatabase db = openDriver(freshPath("driver-insert.db"), QStringLiteral("insert"));
            QSqlQuery(db).exec(QString::fromLatin1(kCreate));
            state.ResumeTiming();
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QString::fromLatin1(kInsert));
            for (int i = 0; i < kRows; ++i) {
                insert.bindValue(0, r.names[i]);
                insert.bindValue(1, i);
                insert.bindValue(2, r.payload);
                if (!insert.exec())
                    state.SkipWithError("insert failed");
            }
            db.commit();
            state.PauseTiming();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("insert"));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// One filled file that both read benchmarks scan.
const QString &readPath()
{
    static const QString path = [] {
        const QString p = freshPath("read.db");
        sqlite3 *db = openRaw(p);
        sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
        rawInsertAll(db);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

// Reads every row; copyOut makes the text and the blob owned values, as the driver does.
void readRaw(benchmark::State &state, bool copyOut)
{
    sqlite3 *db = openRaw(readPath());
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    for (auto _ : state) {
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 2);
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
            const int textSize = sqlite3_column_bytes(stmt, 1);
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(stmt, 3));
            const int blobSize = sqlite3_column_bytes(stmt, 3);
            if (copyOut) {
                const std::string name(text, size_t(textSize));
                const std::string payload(blob, size_t(blobSize));
                benchmark::DoNotOptimize(name.data());
                benchmark::DoNotOptimize(payload.data());
                sum += qint64(name.size() + payload.size());
            } else {
                benchmark::DoNotOptimize(text);
                benchmark::DoNotOptimize(blob);
                sum += textSize + blobSize;
            }
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ReadRaw(benchmark::State &state)
{
    readRaw(state, true);
}

void BM_ReadRawInPlace(benchmark::State &state)
{
    readRaw(state, false);
}

void BM_ReadDriver(benchmark::State &state)
{
    {
        QSqlDatabase db = openDriver(readPath(), QStringLiteral("read"));
        QSqlQuery select(db);
        select.setForwardOnly(true);
        select.prepare(QString::fromLatin1(kSelect));
        for (auto _ : state) {
            qint64 sum = 0;
            select.exec();
            while (select.next()) {
                sum += select.value(0).toLongLong() + select.value(2).toLongLong();
                sum += select.value(1).toString().size();
                sum += select.value(3).toByteArray().size();
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("read"));
    state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr int kRounds = 11;
constexpr int kTurns = 3;

using Body = void (*)(benchmark::State &);

// Registers the runs of one comparison, named "<what>/<side>/<round>/<turn>".
void registerRounds(const std::string &what, int iterations, std::vector<std::pair<std::string, Body>> sides)
{
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < kTurns; ++turn) {
            for (const auto &[side, body] : sides) {
                const std::string name = what + "/" + side + "/" + std::to_string(round) + "/" + std::to_string(turn);
                benchmark::RegisterBenchmark(name.c_str(), body)->Iterations(iterations)->Unit(benchmark::kMillisecond);
            }
            std::reverse(sides.begin(), sides.end());
        }
    }
}

// The console report, plus the fastest CPU time of each side in each round of each
// comparison, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            std::stringstream parts(run.run_name.function_name);
            std::string what, side, round;
            if (!std::getline(parts, what, '/') || !std::getline(parts, side, '/') || !std::getline(parts, round, '/'))
                continue;
            auto [kept, added] = times[what][std::stoi(round)].emplace(side, run.GetAdjustedCPUTime());
            if (!added)
                kept->second = std::min(kept->second, run.GetAdjustedCPUTime());
        }
    }

    // The median over the rounds of driver/raw for one comparison, with every round's ratio.
    void printRatio(const char *title, const std::string &what, const std::string &driver, const std::string &raw,
                    const char *goal) const
    {
        const auto rounds = times.find(what);
        if (rounds == times.end())
            return;
        std::vector<double> ratios;
        for (const auto &[round, sides] : rounds->second) {
            const auto d = sides.find(driver);
            const auto r = sides.find(raw);
            if (d != sides.end() && r != sides.end() && r->second > 0)
                ratios.push_back(d->second / r->second);
        }
        if (ratios.empty())
            return;
        std::string each;
        for (const double ratio : ratios)
            each += (each.empty() ? "" : " ") + std::to_string(ratio).substr(0, 4);
        std::sort(ratios.begin(), ratios.end());
        std::printf("%s: driver/raw median = %.2f %s (rounds: %s)\n", title, ratios[ratios.size() / 2], goal,
                    each.c_str());
    }

    std::map<std::string, std::map<int, std::map<std::string, double>>> times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::SqlCipherDriver::registerDriver();
    rows(); // made before the first round, not inside whichever side runs first
    registerRounds("insert", 2, {{"raw", BM_InsertRaw}, {"driver", BM_InsertDriver}});
    registerRounds("read", 4, {{"raw", BM_ReadRaw}, {"driver", BM_ReadDriver}, {"raw-in-place", BM_ReadRawInPlace}});
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("insert 100000 rows", "insert", "driver", "raw", "(goal <= 1.30)");
    reporter.printRatio("read 100000 rows", "read", "driver", "raw", "(goal <= 1.30)");
    reporter.printRatio("read 100000 rows, raw side reading in place", "read", "driver", "raw-in-place",
                        "(the floor, no goal)");
    benchmark::Shutdown();
    return 0;
}

// The summary of a run of 1,000,000 records (its figures read from the
// store's indexes and made into the report's model), against a bare
// "SELECT count(*)" of the same rows in the same run. It should take at most
// a second.

#include "bench/ratio_reporter.h"

#include "report/runreport.h"
#include "store/harveststore.h"
#include "store/sqlite.h"
#include "store/summary.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1'000'000;

struct Fixture {
    fs::path folder;
    std::string path;
    std::int64_t run = 0;
};

// A store holding one run of a million records: 2,000 keywords over five
// engines, ten links a page, a page every three seconds, links to 50,000
// hosts. Written straight into the table, as the writer would have.
const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f;
        f.folder = fs::temp_directory_path() / ("gleaner-report-bench-" + std::to_string(::getpid()));
        fs::remove_all(f.folder);
        {
            HarvestStore store(f.folder.string());
            store.writer().recordAppend(LinkRecord("http://first.example/"));
            store.writer().flush();
            f.path = store.path();
            f.run = store.writer().runId();
        }
        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open(f.path, false, error);
        // A bulk load without a journal: in WAL mode a transaction this large
        // writes its pages to the log again each time the cache spills.
        db->exec("PRAGMA journal_mode = OFF", error);
        db->exec("PRAGMA synchronous = OFF", error);
        db->exec("PRAGMA cache_size = -262144", error); // 256 MiB: the indexes are filled out of order
        db->exec("BEGIN", error);
        std::optional<sqlite::Statement> add =
            db->prepare("INSERT INTO entries(run_id, seq, cleared, keyword, engine, page, rank, title, page_link, "
                        "address, harvested_at) VALUES (?, ?, 0, ?, ?, ?, ?, 'title', ?, ?, ?)",
                        error);
        const char* engines[] = {"Baidu", "Bing", "Soso", "Sougou", "google"};
        for (int i = 0; i < kRecords; ++i) {
            const int page = i / 10;
            const int keyword = page / 50 % 2000;
            const int secondsIn = page * 3;
            char at[40];
            std::snprintf(at, sizeof at, "2026-12-%02dT%02d:%02d:%02d+08:00", 1 + secondsIn / 86400,
                          secondsIn / 3600 % 24, secondsIn / 60 % 60, secondsIn % 60);
            const std::string host = "www.host" + std::to_string((static_cast<std::int64_t>(i) * 7919) % 50'000) + ".example.com";
            add->reset();
            add->bind(1, f.run);
            add->bind(2, i + 2);
            add->bindText(3, "keyword " + std::to_string(keyword));
            add->bindText(4, engines[page / 10 % 5]);
            add->bind(5, page % 10 + 1);
            add->bind(6, i % 10 + 1);
            add->bindText(7, "http://www.baidu.com/link?url=" + std::to_string(i));
            add->bindText(8, "http://" + host + "/path/" + std::to_string(i));
            add->bindText(9, at);
            add->step();
        }
        db->exec("COMMIT", error);
        db->exec("ANALYZE", error);
        db->exec("PRAGMA journal_mode = WAL", error);
        return f;
    }();
    return made;
}

void RunSummary1M(benchmark::State& state)
{
    const Fixture& f = fixture();
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(f.path, true, error);
    std::int64_t links = 0;
    for (auto _ : state) {
        const std::optional<StoreSummary> summary = readSummary(*db, {SummaryScope::Kind::Run, f.run}, error);
        const RunReport report = buildReport(*summary);
        links = report.links;
        benchmark::DoNotOptimize(report);
    }
    state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(RunSummary1M)->Unit(benchmark::kMillisecond);

void CountStar1M(benchmark::State& state)
{
    const Fixture& f = fixture();
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(f.path, true, error);
    std::int64_t links = 0;
    for (auto _ : state) {
        std::optional<sqlite::Statement> count =
            db->prepare("SELECT count(*) FROM entries WHERE run_id = ? AND cleared = 0", error);
        count->bind(1, f.run);
        count->step();
        links = count->integer(0);
        benchmark::DoNotOptimize(links);
    }
    state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(CountStar1M)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int status = bench::runWithRatios(
        argc, argv, {{"summary of a 1,000,000-record run / SELECT count(*)", "RunSummary1M", "CountStar1M", 8.0}});
    fs::remove_all(fixture().folder);
    return status;
}

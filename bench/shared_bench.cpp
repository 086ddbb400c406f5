// A batch of 1,000,000 records (1,000 keywords, 100 pages of 10 links each)
// exported to CSV from the shared store in PostgreSQL, a private server on
// loopback that the benchmark starts itself, against the same batch exported
// from the local SQLite store (its records read back, put in the batch's
// order, and written as a batch's output is). The limit: at most twice the
// local export's time. Beside it, what the window reads to show the batch
// (the list of batches and the batch's progress), at most half the export.

#include "bench/ratio_reporter.h"

#include "batch/batch.h"
#include "common/pg_cluster.h"
#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "search/engines.h"
#include "shared/sharedcommand.h"
#include "shared/sharedstore.h"
#include "store/harveststore.h"
#include "support/literals.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

constexpr int kKeywords = 1000;
constexpr int kPages = 100;
constexpr int kRanks = 10;

BatchSettings batchSettings()
{
    BatchSettings settings;
    for (int k = 0; k < kKeywords; ++k)
        settings.keywords.push_back(literals::cp936("关键字") + std::to_string(k));
    settings.engines = {engines::kBaidu};
    settings.pages = kPages;
    settings.options = HarvestOptions{};
    return settings;
}

LinkRecord recordOf(int keyword, int page, int rank)
{
    const int i = (keyword * kPages + page - 1) * kRanks + rank - 1;
    LinkRecord r("http://www.host" + std::to_string(i) + ".example.com/path/" + std::to_string(i));
    r.keyword = literals::cp936("关键字") + std::to_string(keyword);
    r.engine = "Baidu";
    r.page = page;
    r.rank = rank;
    r.title = literals::cp936("结果标题, 其中有 \"引号\" 和中文");
    r.pageLink = "http://www.baidu.com/link?url=" + std::to_string(i);
    r.harvestedAt = "2026-12-12T16:40:05+08:00";
    return r;
}

std::string exportPath() { return (fs::temp_directory_path() / "gleaner-bench-shared-export.csv").string(); }

struct Shared {
    std::unique_ptr<gleaner::testing::PgCluster> cluster;
    std::string uri;
    std::string failure;
};

Shared& shared()
{
    static Shared s = [] {
        Shared out;
        out.cluster = std::make_unique<gleaner::testing::PgCluster>();
        if (!out.cluster->error().empty()) {
            out.failure = out.cluster->error();
            return out;
        }
        out.uri = out.cluster->uri();
        SharedStoreError error;
        std::optional<SharedStore> store = SharedStore::open(out.uri, error);
        std::optional<std::int64_t> batch;
        std::optional<std::int64_t> worker;
        if (store)
            batch = store->defineBatch("bench", batchSettings(), nullptr, error);
        if (batch)
            worker = store->registerWorker("bench", error);
        if (!batch || !worker) {
            out.failure = error.message;
            return out;
        }
        // The records written by SQL at once: a million pages' writes through
        // the workers' path is not what is measured here. The texts are those
        // of recordOf.
        const std::string title = "结果标题, 其中有 \"引号\" 和中文";
        pq::Error e;
        if (!store->connection().query(
                "INSERT INTO gleaner_records(batch_id, pair, page, rank, keyword, engine, title, page_link, address, "
                "url, harvested_at, worker) "
                "SELECT $1, k, p, r, '关键字' || k, 'Baidu', $2, 'http://www.baidu.com/link?url=' || i, "
                "'http://www.host' || i || '.example.com/path/' || i, '', '2026-12-12T16:40:05+08:00', $3 "
                "FROM generate_series(0, 999) k, generate_series(1, 100) p, generate_series(1, 10) r, "
                "LATERAL (SELECT ((k * 100 + p - 1) * 10 + r - 1) AS i) n",
                {pq::Param::integer(*batch), pq::Param::text(title), pq::Param::integer(*worker)}, e) ||
            !store->connection().exec("VACUUM ANALYZE gleaner_records", e))
            out.failure = e.message;
        return out;
    }();
    return s;
}

void SharedStoreExport(benchmark::State& state)
{
    Shared& s = shared();
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    for (auto _ : state) {
        std::ostringstream messages;
        SharedCommand command;
        command.store = s.uri;
        command.batch = "bench";
        command.exportOnly = true;
        command.output = exportPath();
        command.quiet = true;
        if (runSharedCommand(command, messages) != RunEnd::Done) {
            state.SkipWithError(messages.str().c_str());
            return;
        }
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(exportPath())) / (1 << 20);
    fs::remove(exportPath());
}
BENCHMARK(SharedStoreExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// What the window reads of the same store: the list of batches (each with
// its records counted) and the batch's progress per engine and per worker
// (each worker's pages counted over its records).
void SharedStoreProgress(benchmark::State& state)
{
    Shared& s = shared();
    if (!s.failure.empty()) {
        state.SkipWithError(s.failure.c_str());
        return;
    }
    SharedStoreError error;
    std::optional<SharedStore> store = SharedStore::open(s.uri, error);
    if (!store) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    for (auto _ : state) {
        const std::optional<std::vector<SharedBatchInfo>> batches = store->batches(error);
        const std::optional<SharedBatchProgress> progress =
            batches && !batches->empty() ? store->progress(batches->front().id, error) : std::nullopt;
        if (!progress || progress->workers.size() != 1 || progress->workers[0].pages != kKeywords * kPages) {
            state.SkipWithError(error.failed() ? error.message.c_str() : "the progress read is not the batch's");
            return;
        }
    }
}
BENCHMARK(SharedStoreProgress)->Unit(benchmark::kMillisecond)->Iterations(3);

bool localMade = false;

struct Local {
    fs::path folder;
    std::unique_ptr<HarvestStore> store;
    std::int64_t batch = 0;
    std::vector<BatchPair> pairs;
};

Local& local()
{
    static Local l = [] {
        Local out;
        out.folder = fs::temp_directory_path() / "gleaner-bench-shared-local";
        fs::remove_all(out.folder);
        const BatchSettings settings = batchSettings();
        out.pairs = pairsOf(settings);
        std::vector<StoredPair> stored;
        for (const BatchPair& p : out.pairs)
            stored.push_back({p.keyword, std::string(engines::nameOf(p.engine))});
        out.store = std::make_unique<HarvestStore>(out.folder.string());
        const std::int64_t handle = out.store->writer().beginBatch(RunOrigin::Command, settingsToJson(settings), stored);
        for (int k = 0; k < kKeywords; ++k)
            for (int page = 1; page <= kPages; ++page)
                for (int rank = 1; rank <= kRanks; ++rank)
                    out.store->writer().recordAppend(recordOf(k, page, rank), handle, k);
        out.store->writer().flush();
        out.batch = out.store->writer().batchId(handle);
        localMade = true;
        return out;
    }();
    return l;
}

void LocalStoreExport(benchmark::State& state)
{
    Local& l = local();
    for (auto _ : state) {
        const LinkRecords records = inPairOrder(l.store->reads().batchList(l.batch), l.pairs);
        replaceFile(exportPath(),
                    [&](const ChunkWriter& put) { return writeExport(ExportFormat::Csv, records, put); });
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(exportPath())) / (1 << 20);
    fs::remove(exportPath());
}
BENCHMARK(LocalStoreExport)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runWithRatios(argc, argv,
                                        {{"CSV export of 1,000,000 records: shared store / local store",
                                          "SharedStoreExport", "LocalStoreExport", 2.0},
                                         {"window's view of the batch / its CSV export", "SharedStoreProgress",
                                          "SharedStoreExport", 0.5}});
    if (localMade) {
        local().store.reset();
        fs::remove_all(local().folder);
    }
    return rc;
}

// The harvest store and the record exports:
//   - CSV export of 200,000 records (the bytes made from the records and the
//     file replaced as the export does) against one buffered write of the
//     same bytes made beforehand;
//   - reading a run of 200,000 records back from the store, the part of a
//     restore that is the store's;
//   - a page of 100 links committed at the page's end, with the checkpoint
//     that follows it, against the same commit without one (a flush), each
//     over 1,000 pages into a store of its own.

#include "bench/ratio_reporter.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "support/literals.h"
#include "store/harveststore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 200'000;

const LinkRecords& records()
{
    static const LinkRecords all = [] {
        LinkRecords out;
        const Text title = literals::cp936("结果标题, 其中有 \"引号\" 和中文");
        for (int i = 0; i < kRecords; ++i) {
            LinkRecord r("http://www.host" + std::to_string(i) + ".example.com/path/" + std::to_string(i));
            r.keyword = literals::cp936("关键字");
            r.engine = "Baidu";
            r.page = i / 10 + 1;
            r.rank = i % 10 + 1;
            r.title = title;
            r.pageLink = "http://www.baidu.com/link?url=" + std::to_string(i);
            r.harvestedAt = "2026-12-12T16:40:05+08:00";
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

// A file in the temporary folder, on the disk as an export is; and one in a
// memory file system, where writing is no more than a copy, so that the
// ratio there is the cost of making the bytes.
std::string exportPath() { return (fs::temp_directory_path() / "gleaner-bench-export.csv").string(); }
std::string memoryPath()
{
    return fs::is_directory("/dev/shm") ? "/dev/shm/gleaner-bench-export.csv" : exportPath();
}

void exportCsv(benchmark::State& state, const std::string& path)
{
    for (auto _ : state)
        replaceFile(path, [](const ChunkWriter& put) { return writeExport(ExportFormat::Csv, records(), put); });
    fs::remove(path);
}

// The same bytes, made once, written with one buffered write.
void writeOnce(benchmark::State& state, const std::string& path)
{
    const std::string bytes = csvBytes(records());
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    fs::remove(path);
}

void CsvExport(benchmark::State& state) { exportCsv(state, exportPath()); }
BENCHMARK(CsvExport)->Unit(benchmark::kMillisecond);
void OneBufferedWrite(benchmark::State& state) { writeOnce(state, exportPath()); }
BENCHMARK(OneBufferedWrite)->Unit(benchmark::kMillisecond);
void CsvExportInMemory(benchmark::State& state) { exportCsv(state, memoryPath()); }
BENCHMARK(CsvExportInMemory)->Unit(benchmark::kMillisecond);
void OneBufferedWriteInMemory(benchmark::State& state) { writeOnce(state, memoryPath()); }
BENCHMARK(OneBufferedWriteInMemory)->Unit(benchmark::kMillisecond);

void JsonLinesExport(benchmark::State& state)
{
    for (auto _ : state)
        replaceFile(exportPath(), jsonLinesBytes(records()));
    fs::remove(exportPath());
}
BENCHMARK(JsonLinesExport)->Unit(benchmark::kMillisecond);

// A run of 200,000 records read back from the store.
void StoreRunList(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / "gleaner-bench-store";
    fs::remove_all(folder);
    {
        HarvestStore store(folder.string());
        for (const LinkRecord& r : records())
            store.writer().recordAppend(r);
    }
    HarvestStore store(folder.string());
    const std::int64_t run = store.reads().lastEndedRun()->id;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.reads().runList(run));
    fs::remove_all(folder);
}
BENCHMARK(StoreRunList)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kPageLinks = 100;
constexpr int kPages = 1000;

// Each iteration is a page: its links queued, then committed as a page's end
// commits them (with the checkpoint) or as a flush does (without it). Only
// the page's end is given to the writer: the interval never commits here.
void pageCommits(benchmark::State& state, bool pageEnd)
{
    const LinkRecords& all = records();
    const fs::path folder = fs::temp_directory_path() / "gleaner-bench-commits";
    fs::remove_all(folder);
    HarvestStore::Settings settings;
    settings.commitInterval = std::chrono::hours(1);
    {
        HarvestStore store(folder.string(), settings);
        std::size_t next = 0;
        for (auto _ : state) {
            for (int i = 0; i < kPageLinks; ++i)
                store.writer().recordAppend(all[next++ % all.size()]);
            if (pageEnd)
                store.writer().commitSoon();
            if (!store.writer().flush())
                state.SkipWithError("the store did not take the page");
        }
    }
    fs::remove_all(folder);
}
void PageCommitWithCheckpoint(benchmark::State& state) { pageCommits(state, true); }
BENCHMARK(PageCommitWithCheckpoint)->Unit(benchmark::kMicrosecond)->Iterations(kPages);
void PageCommitPlain(benchmark::State& state) { pageCommits(state, false); }
BENCHMARK(PageCommitPlain)->Unit(benchmark::kMicrosecond)->Iterations(kPages);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithRatios(argc, argv,
                                {{"CSV export of 200,000 records / one buffered write", "CsvExport",
                                  "OneBufferedWrite", 2.0},
                                 {"the same in memory (making the bytes / a copy)", "CsvExportInMemory",
                                  "OneBufferedWriteInMemory", 2.0},
                                 {"a page's commit with its checkpoint / without", "PageCommitWithCheckpoint",
                                  "PageCommitPlain", 3.0}});
}

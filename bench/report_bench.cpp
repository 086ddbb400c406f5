// The summary of a run of 1,000,000 records (its figures read from the
// store's indexes and made into the report's model), against a bare
// "SELECT count(*)" of the same rows in the same run. It should take at most
// a second.
//
// The watched domains' positions: 1,000 keywords x 3 engines x 10 domains
// over 30 runs (900,000 results, each run's positions against the run
// before and every run's place in each domain's history), against reading
// those results from the store once. And a workbook of 200,000 records
// against their CSV export. Beside each, the memory it took: the growth of
// the resident set of a new process of this program that does it once.

#include "bench/ratio_reporter.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "positions/positions.h"
#include "report/runreport.h"
#include "spreadsheet/recordbook.h"
#include "store/harveststore.h"
#include "store/sqlite.h"
#include "store/summary.h"
#include "support/codepage.h"
#include "support/literals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sys/wait.h>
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

// ------------------------------------------------------------ positions

constexpr int kKeywords = 1000;
constexpr int kRuns = 30;
constexpr int kResults = 10; // one page of ten for each search
const char* const kEngines[] = {"Baidu", "Bing", "Sougou"};

struct PositionFixture {
    fs::path folder;
    std::string path;
    std::int64_t lastRun = 0;
    DomainList watched;
};

// 30 runs of the same 3,000 searches, each a page of ten results, as the
// writer keeps them: the entries and each page's row. Hosts come from a
// pool of 20,000; each watched domain shows up for about a third of the
// searches of a run, at a place that moves from run to run.
const PositionFixture& positionFixture()
{
    static const PositionFixture made = [] {
        PositionFixture f;
        f.folder = fs::temp_directory_path() / ("gleaner-positions-bench-" + std::to_string(::getpid()));
        fs::remove_all(f.folder);
        {
            HarvestStore store(f.folder.string());
            store.writer().recordAppend(LinkRecord("http://first.example/"));
            store.writer().flush();
            f.path = store.path();
        }
        std::string watch;
        for (int d = 0; d < 10; ++d)
            watch += "watch" + std::to_string(d) + ".example\n";
        f.watched = DomainList::fromFile(watch);
        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open(f.path, false, error);
        db->exec("PRAGMA journal_mode = OFF", error);
        db->exec("PRAGMA synchronous = OFF", error);
        db->exec("PRAGMA cache_size = -262144", error);
        db->exec("BEGIN", error);
        std::optional<sqlite::Statement> run = db->prepare(
            "INSERT INTO runs(started_ms, ended_ms, last_write_ms, program_version, pid, process_tag, origin) "
            "VALUES (?1, ?1, ?1, '1.0.0', 1, 'bench', 'command')",
            error);
        std::optional<sqlite::Statement> entry =
            db->prepare("INSERT INTO entries(run_id, seq, cleared, keyword, engine, page, rank, title, page_link, "
                        "address, harvested_at) VALUES (?, ?, 0, ?, ?, 1, ?, 'title', 'link', ?, ?)",
                        error);
        std::optional<sqlite::Statement> page = db->prepare(
            "INSERT INTO result_pages(run_id, keyword, engine, page, results, at_ms) VALUES (?, ?, ?, 1, ?, ?)", error);
        const std::int64_t day0 = 1'797'000'000'000;
        for (int r = 0; r < kRuns; ++r) {
            const std::int64_t at = day0 + std::int64_t{r} * 86'400'000;
            run->reset();
            run->bind(1, at);
            run->step();
            const std::int64_t id = db->lastInsertId();
            std::int64_t seq = 1;
            for (int k = 0; k < kKeywords; ++k) {
                const std::string keyword = "keyword " + std::to_string(k);
                for (int e = 0; e < 3; ++e) {
                    const int search = k * 3 + e;
                    std::string hosts[kResults];
                    for (int i = 0; i < kResults; ++i)
                        hosts[i] = "www.host" + std::to_string((search * 7919 + i * 104729 + r * 13) % 20'000) +
                                   ".example.com";
                    for (int d = 0; d < 10; ++d)
                        if ((search + d + r) % 3 == 0)
                            hosts[(search * 7 + d * 3 + r) % kResults] = "sub.watch" + std::to_string(d) + ".example";
                    for (int i = 0; i < kResults; ++i) {
                        entry->reset();
                        entry->bind(1, id);
                        entry->bind(2, seq++);
                        entry->bindText(3, keyword);
                        entry->bindText(4, kEngines[e]);
                        entry->bind(5, i + 1);
                        entry->bindText(6, "http://" + hosts[i] + "/path/" + std::to_string(i));
                        entry->bindText(7, "2026-12-12T16:40:05+08:00");
                        entry->step();
                    }
                    page->reset();
                    page->bind(1, id);
                    page->bindText(2, keyword);
                    page->bindText(3, kEngines[e]);
                    page->bind(4, kResults);
                    page->bind(5, at + search);
                    page->step();
                }
            }
            f.lastRun = id;
        }
        db->exec("COMMIT", error);
        db->exec("ANALYZE", error);
        db->exec("PRAGMA journal_mode = WAL", error);
        return f;
    }();
    return made;
}

// The last run's positions against the run before it, as --positions and
// the counts need them; with `history`, every run's place in each domain's
// history as well, as the report draws them.
PositionReport positionsOfTheLastRun(const std::string& path, std::int64_t run, const DomainList& watched,
                                     bool history)
{
    std::string error;
    PositionScope scope{PositionScope::Kind::Run, run, {}};
    scope.history = history;
    return readPositions(path, watched, scope, error).value();
}

void positions(benchmark::State& state, bool history)
{
    const PositionFixture& f = positionFixture();
    std::size_t rows = 0, points = 0;
    for (auto _ : state) {
        const PositionReport report = positionsOfTheLastRun(f.path, f.lastRun, f.watched, history);
        rows = report.rows.size();
        points = 0;
        for (const PositionHistory& h : report.history)
            points += h.points.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["points"] = static_cast<double>(points);
}

void Positions30Runs(benchmark::State& state) { positions(state, false); }
BENCHMARK(Positions30Runs)->Unit(benchmark::kMillisecond);
void PositionsWithHistory30Runs(benchmark::State& state) { positions(state, true); }
BENCHMARK(PositionsWithHistory30Runs)->Unit(benchmark::kMillisecond);

// The same results read once, each column's bytes touched: what any
// reading of them costs.
std::int64_t readResultsOnce(const std::string& path)
{
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(path, true, error);
    std::optional<sqlite::Statement> all =
        db->prepare("SELECT coalesce(batch_id, -run_id), keyword, engine, page, rank, address FROM entries WHERE "
                    "+cleared = 0 AND page IS NOT NULL",
                    error);
    std::int64_t bytes = 0;
    while (all->step() == sqlite::Statement::Step::Row)
        bytes += all->integer(0) + all->integer(3) + all->integer(4) +
                 static_cast<std::int64_t>(all->bytes(1).size() + all->bytes(2).size() + all->bytes(5).size());
    return bytes;
}

void ReadResultsOnce(benchmark::State& state)
{
    const PositionFixture& f = positionFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(readResultsOnce(f.path));
}
BENCHMARK(ReadResultsOnce)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ workbook

constexpr int kWorkbookRecords = 200'000;

const LinkRecords& workbookRecords()
{
    static const LinkRecords all = [] {
        LinkRecords out;
        for (int i = 0; i < kWorkbookRecords; ++i) {
            LinkRecord r("http://www.site" + std::to_string(i % 5000) + ".example.com/a/" + std::to_string(i));
            r.keyword = literals::cp936("关键字 ") + std::to_string(i / 100);
            r.engine = kEngines[i / 10 % 3];
            r.page = i / 10 % 10 + 1;
            r.rank = i % 10 + 1;
            r.title = literals::cp936("一个结果的标题 ") + std::to_string(i);
            r.pageLink = "http://www.baidu.com/link?url=" + std::to_string(i * 31);
            r.harvestedAt = "2026-12-12T16:40:05+08:00";
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

std::string workbookPath(const char* extension)
{
    return (fs::temp_directory_path() / ("gleaner-bench-records" + std::string(extension))).string();
}

void writeWorkbook() { writeRecordWorkbook(workbookPath(".xlsx"), workbookRecords(), nullptr); }
void writeCsv()
{
    replaceFile(workbookPath(".csv"),
                [](const ChunkWriter& put) { return writeExport(ExportFormat::Csv, workbookRecords(), put); });
}

void WorkbookExport200k(benchmark::State& state)
{
    workbookRecords();
    for (auto _ : state)
        writeWorkbook();
    fs::remove(workbookPath(".xlsx"));
}
BENCHMARK(WorkbookExport200k)->Unit(benchmark::kMillisecond)->Iterations(1);

void CsvExport200k(benchmark::State& state)
{
    workbookRecords();
    for (auto _ : state)
        writeCsv();
    fs::remove(workbookPath(".csv"));
}
BENCHMARK(CsvExport200k)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ memory

// The resident set's high-water mark of this process, from /proc.
long highWaterKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// How far the resident set grows while `work` runs once, in a new process
// of this program (`--memory-of WHAT ...`), so that no heap that earlier
// work left behind hides what it takes. What the work starts from (the
// records, the code page tables) is made there first, outside the figure.
long residentGrowthKb(const std::vector<std::string>& what)
{
    int out[2];
    if (::pipe(out) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<std::string> args = {"/proc/self/exe", "--memory-of"};
        args.insert(args.end(), what.begin(), what.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[64] = {};
    const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return n > 0 ? std::atol(buffer) : -1;
}

// The child's side: prepares, then measures one run of the work.
int measureMemory(int argc, char** argv)
{
    const std::string what = argc > 2 ? argv[2] : "";
    std::function<void()> work;
    if (what == "positions" || what == "history") {
        const std::string path = argv[3];
        const std::int64_t run = std::atoll(argv[4]);
        std::string watch;
        for (int d = 0; d < 10; ++d)
            watch += "watch" + std::to_string(d) + ".example\n";
        const DomainList watched = DomainList::fromFile(watch);
        // The code page tables are built once a process, whatever the work.
        (void)utf8ToCp936("\xE4\xB8\xAD", Unmappable::Keep);
        work = [=] { benchmark::DoNotOptimize(positionsOfTheLastRun(path, run, watched, what == "history")); };
    } else if (what == "read") {
        const std::string path = argv[3];
        work = [=] { benchmark::DoNotOptimize(readResultsOnce(path)); };
    } else if (what == "workbook" || what == "csv") {
        workbookRecords();
        work = what == "workbook" ? std::function<void()>(writeWorkbook) : std::function<void()>(writeCsv);
    } else {
        return 2;
    }
    // The high-water mark starts again from here (Linux's clear_refs).
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    const long before = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    work();
    std::printf("%ld\n", highWaterKb() - before);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--memory-of")
        return measureMemory(argc, argv);
    const int status = bench::runWithRatios(
        argc, argv,
        {{"summary of a 1,000,000-record run / SELECT count(*)", "RunSummary1M", "CountStar1M", 8.0},
         {"positions, 3,000 searches x 10 domains x 30 runs / read once", "Positions30Runs", "ReadResultsOnce", 2.0},
         {"the same with every run's place in the history / read once", "PositionsWithHistory30Runs",
          "ReadResultsOnce", 2.0},
         {"workbook of 200,000 records / their CSV export", "WorkbookExport200k", "CsvExport200k", 3.0}});
    // What each took of memory, for those that ran.
    std::string filter;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_filter=", 0) == 0)
            filter = std::string(argv[i]).substr(19);
    const auto ran = [&](const char* name) { return filter.empty() || std::regex_search(name, std::regex(filter)); };
    std::printf("\nmemory (growth of the resident set, one run each in a new process):\n");
    const auto say = [](const char* what, long kb) { std::printf("  %-58s %8ld KiB\n", what, kb); };
    if (ran("Positions30Runs") || ran("PositionsWithHistory30Runs") || ran("ReadResultsOnce")) {
        const PositionFixture& f = positionFixture();
        const std::string run = std::to_string(f.lastRun);
        say("positions, 3,000 searches x 10 domains x 30 runs", residentGrowthKb({"positions", f.path, run}));
        say("the same with the history", residentGrowthKb({"history", f.path, run}));
        say("reading those results once", residentGrowthKb({"read", f.path}));
        fs::remove_all(f.folder);
    }
    if (ran("WorkbookExport200k") || ran("CsvExport200k")) {
        say("workbook of 200,000 records", residentGrowthKb({"workbook"}));
        say("their CSV export", residentGrowthKb({"csv"}));
        fs::remove(workbookPath(".xlsx"));
        fs::remove(workbookPath(".csv"));
    }
    if (ran("RunSummary1M") || ran("CountStar1M"))
        fs::remove_all(fixture().folder);
    return status;
}

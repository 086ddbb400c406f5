// "Was this address harvested by an earlier run": 100,000 links asked a page
// (50 links) at a time against 1,000,000 remembered addresses, half of them
// there, against a hash-set look-up of the same addresses held in memory.
// It should cost at most 2 us a link.

#include "bench/ratio_reporter.h"

#include "store/harveststore.h"
#include "store/seen.h"
#include "store/sqlite.h"

#include <filesystem>
#include <unordered_set>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

constexpr int kRemembered = 1'000'000;
constexpr int kAsked = 100'000;
constexpr std::size_t kPage = 50;

std::string address(int i) { return "http://www.host" + std::to_string(i % 60'000) + ".example.com/path/" + std::to_string(i); }

struct Fixture {
    fs::path folder;
    std::string path;
    std::int64_t run = 0;
    std::vector<std::vector<Text>> pages; // the links asked, a page at a time
};

const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f;
        f.folder = fs::temp_directory_path() / ("gleaner-seen-bench-" + std::to_string(::getpid()));
        fs::remove_all(f.folder);
        {
            HarvestStore store(f.folder.string());
            store.writer().recordAppend(LinkRecord("http://first.example/"));
            store.writer().flush();
            f.path = store.path();
            f.run = store.writer().runId() + 1000;
        }
        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open(f.path, false, error);
        db->exec("PRAGMA journal_mode = OFF", error);
        db->exec("PRAGMA synchronous = OFF", error);
        db->exec("PRAGMA cache_size = -262144", error);
        db->exec("BEGIN", error);
        for (int i = 0; i < kRemembered; ++i)
            recordSeen(*db, 1 + i % 100, address(i * 2), error); // even numbers only
        db->exec("COMMIT", error);
        db->exec("PRAGMA journal_mode = WAL", error);
        std::vector<Text> page;
        for (int i = 0; i < kAsked; ++i) {
            page.push_back(address((i * 7919) % (2 * kRemembered))); // half even: remembered
            if (page.size() == kPage) {
                f.pages.push_back(std::move(page));
                page.clear();
            }
        }
        return f;
    }();
    return made;
}

void report(benchmark::State& state, std::int64_t found)
{
    state.counters["found"] = static_cast<double>(found);
    state.counters["ns_per_link"] = benchmark::Counter(
        static_cast<double>(kAsked), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void StoreAddressSeen(benchmark::State& state)
{
    const Fixture& f = fixture();
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(f.path, true, error);
    SeenLookup lookup(*db);
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::vector<Text>& page : f.pages) {
            const std::optional<std::vector<bool>> answers = lookup.addressesSeen(page, f.run, error);
            for (const bool seen : *answers)
                found += seen;
        }
    }
    report(state, found);
}
BENCHMARK(StoreAddressSeen)->Unit(benchmark::kMillisecond);

void StoreHostSeen(benchmark::State& state)
{
    const Fixture& f = fixture();
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(f.path, true, error);
    SeenLookup lookup(*db);
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::vector<Text>& page : f.pages) {
            const std::optional<std::vector<bool>> answers = lookup.hostsSeen(page, f.run, error);
            for (const bool seen : *answers)
                found += seen;
        }
    }
    report(state, found);
}
BENCHMARK(StoreHostSeen)->Unit(benchmark::kMillisecond);

void HashSetSeen(benchmark::State& state)
{
    const Fixture& f = fixture();
    std::unordered_set<std::string> remembered;
    remembered.reserve(kRemembered);
    for (int i = 0; i < kRemembered; ++i)
        remembered.insert(address(i * 2));
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::vector<Text>& page : f.pages)
            for (const Text& link : page)
                found += remembered.count(link);
    }
    report(state, found);
}
BENCHMARK(HashSetSeen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int status = bench::runWithRatios(
        argc, argv,
        {{"address seen before, store / hash set (1,000,000 kept)", "StoreAddressSeen", "HashSetSeen", 12.0},
         {"host seen before, store / hash set of addresses", "StoreHostSeen", "HashSetSeen", 12.0}});
    fs::remove_all(fixture().folder);
    return status;
}

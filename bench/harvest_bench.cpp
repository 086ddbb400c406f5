// Collect over a large result page, and export of a long list, each against a
// plain baseline on the same data in the same run.

#include "result_page.h"
#include "ratio_reporter.h"

#include "common/fake_window.h"

#include "harvest/collect.h"
#include "harvest/listcommands.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "store/harvestfilter.h"
#include "support/codepage.h"
#include "support/regexobject.h"

#include <libxml/HTMLparser.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace gleaner;

namespace {

const std::string& page()
{
    static const std::string p = bench::resultPage();
    return p;
}

// The whole Collect pass (Bing's rule: links pass unchanged, no network),
// with the documented rules alone or with the rules for today's pages too
// (which parse the whole page once more).
void collectPages(benchmark::State& state, bool todaysPages)
{
    HarvestState harvest;
    initHarvestState(harvest);
    harvest.searchEngine = 1;
    for (auto _ : state) {
        gleaner::testing::FakeWindow window;
        window.todaysPages = todaysPages;
        window.html = page();
        window.domainOnlyBox = false; // every link of the page stays distinct
        window.deduplicateBox = true;
        harvest.seenLinks = std::make_unique<LinkSet>();
        gleaner::testing::collectToEnd(harvest, window);
        if (window.list.size() != 500)
            state.SkipWithError("wrong link count");
    }
}
void CollectPage(benchmark::State& state) { collectPages(state, false); }
BENCHMARK(CollectPage)->Unit(benchmark::kMicrosecond);
void CollectPageBothPasses(benchmark::State& state) { collectPages(state, true); }
BENCHMARK(CollectPageBothPasses)->Unit(benchmark::kMicrosecond);

// The rules for today's pages alone (Bing's) over the same page: the
// conversion to UTF-8, libxml2's parse and the XPath expressions.
void TodaysRulesAlone(benchmark::State& state)
{
    gleaner::testing::FakeWindow window;
    window.todaysPages = true;
    const EngineRules* rules = todaysRules(window, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(readPage(*rules, page(), "http://cn.bing.com/search?q=kw"));
}
BENCHMARK(TodaysRulesAlone)->Unit(benchmark::kMicrosecond);

// libxml2's HTML parser alone over a page's UTF-8 form, made once outside
// the timing: what any reading of the page as a tree costs at the least.
void bareParse(benchmark::State& state, const std::string& cp936Page)
{
    const std::string utf8 = cp936ToUtf8(cp936Page);
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET | HTML_PARSE_COMPACT);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}
void BareHtmlParse(benchmark::State& state) { bareParse(state, page()); }
BENCHMARK(BareHtmlParse)->Unit(benchmark::kMicrosecond);

// A page written as Bing writes it today: 500 results whose links wrap
// their h2, no h3 at all, so that the rules for today's pages find every
// result and the next link.
const std::string& todaysPage()
{
    static const std::string p = bench::todaysResultPage();
    return p;
}

// Collect with both passes over that page, by hand or as one step of a
// one-click run: then also the decision on the next page (from the same
// reading of the page) and the turn.
void collectToday(benchmark::State& state, bool inARun)
{
    HarvestState harvest;
    initHarvestState(harvest);
    harvest.searchEngine = 1;
    for (auto _ : state) {
        gleaner::testing::FakeWindow window;
        window.todaysPages = true;
        window.engine = 1;
        window.count = "10";
        window.html = todaysPage();
        window.deduplicateBox = true;
        harvest.seenLinks = std::make_unique<LinkSet>();
        harvest.autoHarvest = inARun ? 1 : 0;
        gleaner::testing::collectToEnd(harvest, window);
        if (window.list.size() != 500 || window.navigations.size() != (inARun ? 1u : 0u))
            state.SkipWithError("wrong link count or turn");
    }
}
void CollectTodaysPage(benchmark::State& state) { collectToday(state, false); }
BENCHMARK(CollectTodaysPage)->Unit(benchmark::kMicrosecond);
void OneClickStepOnTodaysPage(benchmark::State& state) { collectToday(state, true); }
BENCHMARK(OneClickStepOnTodaysPage)->Unit(benchmark::kMicrosecond);
void BareParseOfTodaysPage(benchmark::State& state) { bareParse(state, todaysPage()); }
BENCHMARK(BareParseOfTodaysPage)->Unit(benchmark::kMicrosecond);

// A page of an engine defined as data (360 Search, as the shipped rules
// define it): Collect reads it by the engine's rules alone.
const std::string& so360Page()
{
    static const std::string p = bench::so360ResultPage();
    return p;
}
void CollectDataEnginePage(benchmark::State& state)
{
    const EngineIndex engine = engines::fromName("360").value_or(-1);
    HarvestState harvest;
    initHarvestState(harvest);
    harvest.searchEngine = engine;
    for (auto _ : state) {
        gleaner::testing::FakeWindow window;
        window.engine = engine;
        window.html = so360Page();
        window.deduplicateBox = true;
        harvest.seenLinks = std::make_unique<LinkSet>();
        gleaner::testing::collectToEnd(harvest, window);
        if (window.list.size() != 500)
            state.SkipWithError("wrong link count");
    }
}
BENCHMARK(CollectDataEnginePage)->Unit(benchmark::kMicrosecond);
void BareParseOfDataEnginePage(benchmark::State& state) { bareParse(state, so360Page()); }
BENCHMARK(BareParseOfDataEnginePage)->Unit(benchmark::kMicrosecond);

// 200,000 results on one page (about 14 MB), each link around its h3 as
// google writes them: the de-duplication between the two passes and in the
// list must stay linear.
constexpr int kManyResults = 200'000;
const std::string& manyResultsPage()
{
    static const std::string p = [] {
        std::string html = "<html><body><div id=\"search\">";
        for (int r = 0; r < kManyResults; ++r)
            html += "<div class=\"g\"><a href=\"https://g" + std::to_string(r) + ".example/\"><h3>t</h3></a></div>";
        html += "<a id=\"pnnext\" href=\"/search?start=10\">n</a></div></body></html>";
        return html;
    }();
    return p;
}
void collectManyResults(benchmark::State& state, LinkFilter* filter)
{
    HarvestState harvest;
    initHarvestState(harvest);
    harvest.searchEngine = 4;
    harvest.linkFilter = filter;
    for (auto _ : state) {
        // Making the window and freeing the list of 200,000 links are not
        // Collect's work: at this size they would weigh in the figure.
        state.PauseTiming();
        auto window = std::make_unique<gleaner::testing::FakeWindow>();
        window->todaysPages = true;
        window->html = manyResultsPage();
        window->deduplicateBox = true;
        harvest.seenLinks = std::make_unique<LinkSet>();
        state.ResumeTiming();
        gleaner::testing::collectToEnd(harvest, *window);
        state.PauseTiming();
        if (window->list.size() != kManyResults)
            state.SkipWithError("wrong link count");
        window.reset();
        harvest.seenLinks.reset();
        state.ResumeTiming();
    }
}
void CollectManyResults(benchmark::State& state) { collectManyResults(state, nullptr); }
BENCHMARK(CollectManyResults)->Unit(benchmark::kMillisecond)->Iterations(1);
// The same with an exclude list of 10,000 domains, none of which the links
// are under: every link is looked up and kept.
void CollectManyResultsWithDomainFilter(benchmark::State& state)
{
    HarvestOptions options;
    for (int i = 0; i < 10'000; ++i)
        options.excludeDomains += "site" + std::to_string(i) + (i % 3 == 0 ? ".com.cn\n" : ".com\n");
    HarvestFilter filter(nullptr, [&options] { return options; });
    collectManyResults(state, &filter);
}
BENCHMARK(CollectManyResultsWithDomainFilter)->Unit(benchmark::kMillisecond)->Iterations(1);
void BareParseOfManyResults(benchmark::State& state) { bareParse(state, manyResultsPage()); }
BENCHMARK(BareParseOfManyResults)->Unit(benchmark::kMillisecond)->Iterations(1);

// Just the extraction: the heading expression and the href cut.
void BareExtraction(benchmark::State& state)
{
    for (auto _ : state) {
        RegexObject re;
        re.create("<h3(.*?)</h3>");
        const std::int32_t n = re.execute(page());
        std::size_t bytes = 0;
        for (std::int32_t i = 1; i <= n; ++i)
            bytes += textBetween(re.subMatchText(i, 1), "href=\"", "\"").size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BareExtraction)->Unit(benchmark::kMicrosecond);

constexpr int kLinks = 200'000;

gleaner::testing::FakeWindow& longList()
{
    static gleaner::testing::FakeWindow window = [] {
        gleaner::testing::FakeWindow w;
        for (int i = 0; i < kLinks; ++i)
            w.appendLink(gleaner::LinkRecord("http://www.host" + std::to_string(i) + ".example.com"));
        return w;
    }();
    return window;
}

std::string exportPath() { return (std::filesystem::temp_directory_path() / "gleaner-bench-export.txt").string(); }

void ExportLinks(benchmark::State& state)
{
    auto& window = longList();
    window.savePath = exportPath();
    for (auto _ : state)
        exportLinks(window);
    std::filesystem::remove(exportPath());
}
BENCHMARK(ExportLinks)->Unit(benchmark::kMillisecond);

// The same bytes, collected from the list, in one buffered write.
void OneBufferedWrite(benchmark::State& state)
{
    auto& window = longList();
    for (auto _ : state) {
        std::string bytes;
        for (const Text& link : window.list) {
            bytes += link;
            bytes += "\r\n";
        }
        std::FILE* f = std::fopen(exportPath().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::filesystem::remove(exportPath());
}
BENCHMARK(OneBufferedWrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The engines defined as data: the shipped ones alone, unless the rules
    // folder is named.
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-gleaner-bench", 0);
    loadDataEngines();
    return bench::runWithRatios(
        argc, argv,
        {{"Collect 1 MB page / bare extraction", "CollectPage", "BareExtraction", 3.0},
         {"Collect with today's rules / documented pass alone", "CollectPageBothPasses", "CollectPage", 2.0},
         {"Collect with today's rules / bare libxml2 parse of the same page", "CollectPageBothPasses",
          "BareHtmlParse", 1.3},
         {"today's rules alone / bare libxml2 parse", "TodaysRulesAlone", "BareHtmlParse", 1.5},
         {"Collect, page written as today / bare libxml2 parse of it", "CollectTodaysPage",
          "BareParseOfTodaysPage", 1.3},
         {"Collect, engine defined as data / bare libxml2 parse of its page", "CollectDataEnginePage",
          "BareParseOfDataEnginePage", 1.3},
         {"one-click step (Collect, next link, turn) / the same parse", "OneClickStepOnTodaysPage",
          "BareParseOfTodaysPage", 1.3},
         {"Collect of 200,000 results / bare libxml2 parse of them", "CollectManyResults", "BareParseOfManyResults",
          3.0},
         {"Collect of 200,000 results with a 10,000-domain filter / without", "CollectManyResultsWithDomainFilter",
          "CollectManyResults", 1.5},
         {"export 200,000 links / one buffered write", "ExportLinks", "OneBufferedWrite", 2.0}});
}

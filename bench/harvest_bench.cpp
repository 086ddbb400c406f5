// Collect over a large result page, and export of a long list, each against a
// plain baseline on the same data in the same run.

#include "result_page.h"
#include "ratio_reporter.h"

#include "common/fake_window.h"

#include "harvest/collect.h"
#include "harvest/listcommands.h"
#include "search/enginerules.h"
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
        collectPage(harvest, window);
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

// libxml2's HTML parser alone over the page's UTF-8 form, made once outside
// the timing: what any reading of the page as a tree costs at the least.
void BareHtmlParse(benchmark::State& state)
{
    const std::string utf8 = cp936ToUtf8(page());
    for (auto _ : state) {
        htmlDocPtr doc = htmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                            HTML_PARSE_NONET | HTML_PARSE_COMPACT);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BareHtmlParse)->Unit(benchmark::kMicrosecond);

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
    return bench::runWithRatios(argc, argv,
                                {{"Collect 1 MB page / bare extraction", "CollectPage", "BareExtraction", 3.0},
                                 {"Collect with today's rules / documented pass alone", "CollectPageBothPasses",
                                  "CollectPage", 2.0},
                                 {"today's rules alone / bare libxml2 parse", "TodaysRulesAlone", "BareHtmlParse",
                                  1.5},
                                 {"export 200,000 links / one buffered write", "ExportLinks", "OneBufferedWrite", 2.0}});
}

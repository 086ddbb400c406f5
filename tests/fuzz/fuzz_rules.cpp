// A rules file of arbitrary text: read without a crash; when it reads, its
// rules, those of the engines it defines too, run over a small page of every
// kind without a crash either.

#include "search/enginerules.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace gleaner;

namespace {

const char* const kPage =
    "<html><head><meta charset=\"utf-8\"></head><body><div id=\"content_left\">"
    "<div class=\"result c-container\" mu=\"https://a.example/\"><h3><a href=\"/link?url=x\">a</a></h3></div>"
    "<li class=\"b_algo\"><h2><a href=\"https://www.bing.com/ck/a?!&amp;u=a1aHR0cHM6Ly9iLmV4YW1wbGUv\">b</a></h2></li>"
    "<div class=\"g\"><a href=\"/url?q=https://g.example/&amp;sa=U\"><h3>g</h3></a></div>"
    "<a id=\"pnnext\" href=\"/next\">next</a></div></body></html>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RulesReading reading = readEngineRules(text);
    if (!reading.rules) {
        if (reading.line < 0 || reading.reason.empty())
            std::abort();
        return 0;
    }
    std::vector<const EngineRules*> all;
    for (const EngineRules& rules : *reading.rules)
        all.push_back(&rules);
    // An engine of its own is taken whole, with its address, and one left
    // out is named at a line the text has.
    for (const engines::Entry& engine : reading.engines) {
        if (engine.name.empty() || engine.address.empty() || engine.rules.results.empty())
            std::abort();
        all.push_back(&engine.rules);
    }
    const auto lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const LeftOutEngine& left : reading.leftOut) {
        if (left.line < 1 || left.line > lines || left.reason.empty())
            std::abort();
    }
    for (const EngineRules* rules : all) {
        const PageReading page = readPage(*rules, kPage, "http://x/");
        for (const PageResult& result : page.results) {
            if (result.address.empty())
                std::abort();
        }
    }
    return 0;
}

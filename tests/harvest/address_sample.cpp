// Harvests links whose targets hold spaces, Chinese and an emoji along each
// road a link takes (a redirector, a google wrapper, Bing's links as written,
// the rules' redirector and click redirect, the domain cut), keeps the list
// in a store, brings it back as the next start would, and writes its text
// file, CSV and JSON Lines into the given folder, for check_addresses.py to
// read back with Python's own readers.

#include "common/fake_window.h"
#include "common/fixture_server.h"
#include "common/today_pages.h"

#include "harvest/collect.h"
#include "harvest/exportformats.h"
#include "harvest/redirects.h"
#include "search/enginerules.h"
#include "support/literals.h"
#include "store/harveststore.h"

#include <cstdio>
#include <fstream>
#include <map>

using namespace gleaner;
namespace today = gleaner::testing::today;

namespace {

std::string heading(const std::string& href) { return "<h3 class=\"t\"><a href=\"" + href + "\">t</a></h3>"; }

const std::string kPhone = "/手机 推荐/doc1.html";
const std::string kPhoneEscaped = "/%E6%89%8B%E6%9C%BA%20%E6%8E%A8%E8%8D%90/doc1.html";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: address_sample FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];

    gleaner::testing::FixtureServer redirector;
    redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
        static const std::map<std::string, std::string> kLocations = {
            {"raw", "http://raw.example" + kPhone},
            {"escaped", "http://escaped.example" + kPhoneEscaped},
            {"emoji", "http://emoji.example/%F0%9F%98%80/x%20y"},
            {"host", "http://中文.example/a b"},
        };
        const auto it = kLocations.find(req.get_param_value("url"));
        if (it == kLocations.end())
            return;
        res.status = 302;
        res.set_header("Location", it->second);
    });
    const int port = redirector.start();
    redirectSettings().connectTo = {"www.sogou.com:80:127.0.0.1:" + std::to_string(port)};
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/link?url=";

    HarvestState state;
    initHarvestState(state);
    gleaner::testing::FakeWindow window;
    const auto collect = [&](EngineIndex engine, bool todaysPages, bool domainOnly, const std::string& utf8Html) {
        state.searchEngine = engine;
        window.todaysPages = todaysPages;
        window.domainOnlyBox = domainOnly;
        window.html = literals::cp936(utf8Html);
        gleaner::testing::collectToEnd(state, window);
    };
    collect(0, false, false, heading(base + "raw") + heading(base + "escaped") + heading(base + "emoji"));
    collect(0, false, true, heading(base + "host"));
    collect(4, false, false,
            heading("/url?q=http://g.example" + kPhoneEscaped + "&amp;sa=U") +
                heading("/url?q=http://g2.example/%25F0%259F%2598%2580?a%3D1%26b%3D%25202&amp;sa=U") +
                heading("/url?q=http://lf.example/a%250Ab&amp;sa=U"));
    collect(1, false, false, heading("http://b.example" + kPhone) + heading("http://b2.example" + kPhoneEscaped));
    collect(3, true, false, today::page(today::kSougou, 0, 2, [](int r) {
        return today::Result{r ? "/link?url=emoji" : "/link?url=raw", ""};
    }, ""));
    collect(1, true, false, today::page(today::kBing, 0, 1, [](int) {
        return today::Result{today::bingClick("https://c.example/😀 x"), ""};
    }, ""));

    // Through the store, as the next start brings the list back.
    {
        HarvestStore store(folder + "/store");
        for (const LinkRecord& r : window.records)
            store.writer().recordAppend(r);
        if (!store.writer().flush()) {
            std::fprintf(stderr, "the store could not be written\n");
            return 1;
        }
    }
    HarvestStore next(folder + "/store");
    const std::optional<RunSummary> run = next.reads().lastEndedRun();
    if (!run) {
        std::fprintf(stderr, "no run in the store\n");
        return 1;
    }
    const LinkRecords records = next.reads().runList(run->id);
    std::ofstream(folder + "/list.txt", std::ios::binary) << textBytes(records);
    std::ofstream(folder + "/sample.csv", std::ios::binary) << csvBytes(records);
    std::ofstream(folder + "/sample.jsonl", std::ios::binary) << jsonLinesBytes(records);
    return 0;
}

// Collect on the pages of an engine defined as data, 360 Search as the
// shipped rules define it: its results alone, the target taken from the
// anchor where it carries one and asked of the redirector where it does
// not, its records, its next page and its captcha page.

#include "common/fake_window.h"
#include "common/fixture_server.h"
#include "common/scoped_env.h"
#include "common/so360_pages.h"

#include "harvest/collect.h"
#include "harvest/harvestrun.h"
#include "harvest/redirects.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "support/literals.h"

#include <gtest/gtest.h>

using namespace gleaner;
using gleaner::testing::FakeWindow;
namespace so360 = gleaner::testing::so360;

namespace {

class Collect360 : public ::testing::Test {
protected:
    void SetUp() override
    {
        forgetDataEngines();
        loadDataEngines();
        engine = engines::fromName("360").value_or(-1);
        ASSERT_TRUE(engines::isEngine(engine));
        // The redirector answers as 360's does: a redirect, a refresh or a
        // script, by the result.
        redirector.handle("/link", [](const httplib::Request& req, httplib::Response& res) {
            const std::string token = req.has_param("m") ? req.get_param_value("m") : req.get_param_value("url");
            const int r = std::atoi(token.substr(1).c_str());
            const std::string to = so360::target(r);
            if (r % 3 == 0) {
                res.status = 302;
                res.set_header("Location", to);
            } else if (r % 3 == 1) {
                res.set_content("<meta http-equiv=\"refresh\" content=\"0;URL='" + to + "'\">", "text/html");
            } else {
                res.set_content("<script>window.location.replace(\"" + to + "\")</script>", "text/html");
            }
        });
        saved = redirectSettings();
        redirectSettings().connectTo = {std::string(so360::kHost) + ":80:127.0.0.1:" + std::to_string(redirector.start())};
        initHarvestState(state);
        state.searchEngine = engine;
        state.pageOrigin = PageOrigin{"kw", engine, 1};
        // An engine defined as data reads its pages whatever this option says.
        window.todaysPages = false;
        window.engine = engine;
        window.navigate("http://www.so.com/s?q=kw&pn=1");
        window.navigations.clear();
    }
    void TearDown() override
    {
        redirectSettings() = saved;
        forgetDataEngines();
    }

    gleaner::testing::ScopedEnv config{"XDG_CONFIG_HOME", "/nonexistent-gleaner-config"};
    gleaner::testing::FixtureServer redirector;
    RedirectSettings saved;
    EngineIndex engine = -1;
    HarvestState state;
    FakeWindow window;
};

TEST_F(Collect360, TakesItsResultsWithTheirRecords)
{
    window.html = literals::cp936(so360::page(0, 10, "/s?q=kw&amp;pn=2"));
    gleaner::testing::collectToEnd(state, window);
    ASSERT_EQ(window.records.size(), 10u);
    for (int r = 0; r < 10; ++r) {
        const LinkRecord& record = window.records[static_cast<std::size_t>(r)];
        EXPECT_EQ(record.address, so360::target(r)) << r;
        EXPECT_EQ(record.engine, "360");
        EXPECT_EQ(record.keyword, "kw");
        EXPECT_EQ(record.rank, r + 1);
        EXPECT_EQ(record.title, literals::cp936("结果 " + std::to_string(r)));
        EXPECT_EQ(record.pageLink, so360::carriesTarget(r) ? so360::target(r) : so360::redirectorLink(r));
    }
    // Only the links without their target in the anchor were asked.
    const std::vector<std::string> asked = redirector.requests();
    EXPECT_EQ(asked.size(), 5u);
    for (const std::string& request : asked)
        EXPECT_EQ(request.find("100"), std::string::npos) << request;
}

TEST_F(Collect360, OneClickTurnsToItsNextPageAndEndsOnTheLast)
{
    window.html = literals::cp936(so360::page(0, 10, "/s?q=kw&amp;pn=2"));
    window.server = [](const Text& address) -> std::optional<Text> {
        if (address.find("pn=2") != Text::npos)
            return literals::cp936(so360::page(10, 15, ""));
        return std::nullopt;
    };
    state.pageNumber = 1;
    window.autoCaption = literals::autoHarvestIdle();
    {
        HarvestRun run(state, window);
        window.onDocumentComplete = [&run] { run.pageLoaded(); };
        run.toggleAutoHarvest();
        window.runEvents();
        window.onDocumentComplete = nullptr;
    }
    EXPECT_EQ(window.navigations, (std::vector<Text>{"http://www.so.com/s?q=kw&pn=2"}));
    EXPECT_EQ(window.records.size(), 15u);
    EXPECT_EQ(window.records.back().page, 2);
    EXPECT_EQ(window.autoCaption, literals::autoHarvestIdle()); // the last page has no a#snext
}

TEST_F(Collect360, ItsCaptchaPageIsWaitedOn)
{
    CollectPage page;
    EXPECT_EQ(examinePage(state, window, literals::cp936(so360::captcha("/verify", "x")), page), PageBlock::Verification);
    EXPECT_EQ(examinePage(state, window, literals::cp936(so360::page(0, 3, "")), page), PageBlock::None);
}

} // namespace

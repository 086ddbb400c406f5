// A batch over a pool of proxies, each address a lane of its own for each
// engine, all on one fake event loop and clock: pages spread over the
// addresses, an address that meets a verification page (or status 403)
// rests for that engine alone while its page goes on elsewhere, the engine
// parks only when every address rests, an address that keeps failing is
// retired, and the records come out as with one address.

#include "common/fake_window.h"

#include "batch/batchrunner.h"
#include "harvest/harvestrun.h"
#include "search/autoharvest.h"
#include "store/harveststore.h"
#include "store/summary.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <regex>
#include <unistd.h>

using namespace gleaner;
using gleaner::testing::FakeWindow;
namespace fs = std::filesystem;

namespace {

constexpr EngineIndex kBing = 1;
constexpr EngineIndex kSougou = 3;

// How an address answers.
enum class Way {
    Good,
    SougouVerifies, // Sougou shows its captcha notice, every page
    BingForbidden,  // Bing answers 403
    Refuses,        // every page fails to load
};

class PoolTest : public ::testing::Test {
protected:
    // A lane of the pool: its session's state, window and run.
    struct Lane {
        std::optional<EngineIndex> engine;
        std::size_t address = 0;
        std::size_t number = 0;
        HarvestState state;
        FakeWindow window;
        HarvestRun run{state, window};
        Lane() { initHarvestState(state); }
        ~Lane() { releaseHarvestState(state); }
    };

    struct Host final : BatchHost {
        PoolTest& test;
        explicit Host(PoolTest& test) : test(test) {}
        std::vector<std::string> names;
        std::vector<std::pair<std::size_t, EngineIndex>> rested;
        std::function<void(std::size_t address, EngineIndex engine)> onRest;
        // Each rest's end: the address, the engine, answered, and when.
        std::vector<std::tuple<std::size_t, EngineIndex, bool, std::int64_t>> restEnded;
        std::vector<std::pair<std::size_t, std::string>> retired;
        std::vector<std::size_t> verifications;
        std::vector<std::pair<EngineIndex, std::size_t>> gaveUp;
        std::function<void()> onChange;
        PoolPlan pool() override { return PoolPlan{names, false}; }
        std::optional<LaneSession> poolSession(std::optional<EngineIndex> engine, std::size_t address,
                                               std::size_t lane) override
        {
            return test.makeLane(engine, address, lane);
        }
        void addressRested(std::size_t address, EngineIndex engine, std::int64_t, int) override
        {
            rested.emplace_back(address, engine);
            if (onRest)
                onRest(address, engine);
        }
        void addressRestEnded(std::size_t address, EngineIndex engine, bool answered) override
        {
            restEnded.emplace_back(address, engine, answered, test.window.now);
        }
        void addressRetired(std::size_t address, const Text& reason) override { retired.emplace_back(address, reason); }
        void verificationNeeded(std::size_t index, const BatchPair&) override { verifications.push_back(index); }
        void engineGaveUp(EngineIndex engine, std::size_t blocked) override { gaveUp.emplace_back(engine, blocked); }
        void batchChanged() override
        {
            if (onChange)
                onChange();
        }
        void pageDone(std::size_t, std::int32_t, std::int32_t) override {}
        void batchEnded() override { endedAt = test.window.now; }
        std::int64_t endedAt = -1;
    };

    void SetUp() override
    {
        initHarvestState(state);
        folder = fs::temp_directory_path() / ("gleaner-pool-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        settings.keywords = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta"};
        settings.engines = {kBing, kSougou};
        settings.pauseMinSeconds = settings.pauseMaxSeconds = 4;
    }
    void TearDown() override
    {
        runner.reset();
        lanes.clear();
        releaseHarvestState(state);
        fs::remove_all(folder);
    }

    std::optional<LaneSession> makeLane(std::optional<EngineIndex> engine, std::size_t address, std::size_t number)
    {
        auto lane = std::make_unique<Lane>();
        Lane& l = *lane;
        l.engine = engine;
        l.address = address;
        l.number = number;
        l.window.joinLoopOf(window);
        l.window.server = [this, &l](const Text& link) { return serve(l, link); };
        l.window.onDocumentComplete = [this, &l] {
            if (runner)
                runner->pageLoaded(l.number);
            l.run.pageLoaded();
        };
        lanes.push_back(std::move(lane));
        // As a session leaves its run: the step under way, and the run.
        return LaneSession{&l.state, &l.window, [](std::int64_t, std::int32_t) {},
                           [&l] {
                               l.run.abandon();
                               stopAutoHarvest(l.state, l.window);
                           }};
    }

    // Two pages for every keyword and engine, three results each; what each
    // address does with them is its way.
    std::optional<Text> serve(Lane& lane, const Text& link)
    {
        static const std::regex bing("^http://cn\\.bing\\.com/search\\?q=([^&]*)&first=(\\d+)");
        static const std::regex sogou("^http://www\\.sogou\\.com/web\\?query=([^&]*)&page=(\\d+)");
        std::smatch m;
        std::string engine;
        int page = 0;
        if (std::regex_search(link, m, bing)) {
            engine = "bing";
            page = (std::stoi(m[2]) - 1) / 10 + 1;
        } else if (std::regex_search(link, m, sogou)) {
            engine = "sogou";
            page = std::stoi(m[2]);
        } else {
            return std::nullopt;
        }
        const std::string keyword = m[1];
        const Way way = ways.count(lane.address) ? ways[lane.address] : Way::Good;
        const bool lifted = liftsAt >= 0 && window.now >= liftsAt;
        asked.push_back(Asked{lane.address, engine, keyword, page, window.now});
        const auto fail = [&](const Text& reason, int status) {
            lane.window.after(0, [this, &lane, reason, status] {
                if (runner)
                    runner->pageLoadFailed(reason, lane.number, status);
                lane.run.pageLoadFailed();
            });
            return std::nullopt;
        };
        if (way == Way::Refuses)
            return fail("net::ERR_PROXY_CONNECTION_FAILED", 0);
        if (way == Way::BingForbidden && engine == "bing")
            return fail("forbidden", 403);
        if (way == Way::SougouVerifies && engine == "sogou" && !lifted)
            return literals::cp936("<html><body>请输入以下验证码<form></form></body></html>");
        Text html = "<html><body>";
        for (int r = 1; r <= 3; ++r)
            html += "<h3><a href=\"http://" + keyword + "." + engine + ".example/p" + std::to_string(page) + "r" +
                    std::to_string(r) + "\">t</a></h3>\n";
        if (page < 2)
            html += engine == "bing" ? "<a href=\"/search?q=x&amp;first=11&amp;FORM=PORE\">下一页</a>"
                                     : "<a id=\"sogou_next\" href=\"/web?page=2\">下一页&gt;</a>";
        return literals::cp936(html + "</body></html>");
    }

    std::unique_ptr<BatchRunner> make(HarvestStore* store = nullptr)
    {
        auto r = std::make_unique<BatchRunner>(state, window, host, store);
        r->setClock([this] { return window.now; });
        r->setRandom([] { return 0.5; });
        return r;
    }

    void runWith(std::size_t addresses, HarvestStore* store = nullptr)
    {
        for (std::size_t a = 0; a < addresses; ++a)
            host.names.push_back("10.0.0." + std::to_string(a + 1) + ":3128");
        runner = make(store);
        runner->setVerificationPolicy(policy);
        ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
        window.runEvents();
        ASSERT_FALSE(runner->active());
    }

    // What a whole batch gives, in its order.
    std::vector<Text> expected() const
    {
        std::vector<Text> out;
        for (const Text& keyword : settings.keywords)
            for (const std::string engine : {"bing", "sogou"})
                for (int page = 1; page <= 2; ++page)
                    for (int r = 1; r <= 3; ++r)
                        out.push_back("http://" + keyword + "." + engine + ".example/p" + std::to_string(page) + "r" +
                                      std::to_string(r));
        return out;
    }
    // Every record of every lane, in the batch's order.
    std::vector<Text> merged() const
    {
        LinkRecords all;
        for (const auto& lane : lanes)
            all.insert(all.end(), lane->window.records.begin(), lane->window.records.end());
        std::vector<Text> out;
        for (const LinkRecord& r : inPairOrder(all, runner->pairs()))
            out.push_back(r.address);
        return out;
    }
    // The pages each address collected of `engine`'s.
    std::map<std::size_t, int> collectedBy(const std::string& engine) const
    {
        std::map<std::size_t, int> out;
        for (const auto& lane : lanes)
            for (const LinkRecord& r : lane->window.records)
                if (r.address.find("." + engine + ".") != Text::npos && r.address.back() == '1')
                    ++out[lane->address];
        return out;
    }

    struct Asked {
        std::size_t address;
        std::string engine;
        std::string keyword;
        int page;
        std::int64_t at;
    };

    HarvestState state;
    FakeWindow window; // the runner's own: the event loop and clock
    Host host{*this};
    BatchSettings settings;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::unique_ptr<BatchRunner> runner;
    std::map<std::size_t, Way> ways;
    std::int64_t liftsAt = -1; // Sougou's verification lifts then, on the window's clock
    VerificationPolicy policy{5'000, 30 * 60'000, 3'600'000};
    std::vector<Asked> asked;
    fs::path folder;
};

TEST(PoolStateTables, TheMovesOfAPoolLane)
{
    using L = LaneStep;
    const struct {
        L from, to;
        bool allowed;
    } moves[] = {
        {L::Running, L::Resting, true}, {L::Parked, L::Resting, true},  {L::Resting, L::Idle, true},
        {L::Asking, L::Standby, true},  {L::Standby, L::Idle, true},    {L::Resting, L::Done, true},
        {L::Idle, L::Resting, false},   {L::Pausing, L::Resting, false}, {L::Resting, L::Running, false},
        {L::Standby, L::Asking, false}, {L::Running, L::Standby, false}, {L::Resting, L::Parked, false},
    };
    for (const auto& m : moves)
        EXPECT_EQ(laneMoveAllowed(m.from, m.to), m.allowed)
            << static_cast<int>(m.from) << " -> " << static_cast<int>(m.to);
}

// Three good addresses: each engine's pairs spread over them, each address
// keeps its own pause for each engine, and the records are exactly those of
// one address, in the batch's order.
TEST_F(PoolTest, PagesSpreadOverTheAddressesAndComeOutInTheBatchsOrder)
{
    runWith(3);
    ASSERT_EQ(lanes.size(), 6u);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    EXPECT_EQ(merged(), expected());
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_GT(collectedBy("bing")[a], 0) << a;
        EXPECT_GT(collectedBy("sogou")[a], 0) << a;
    }
    // On each address, each engine's pages come the pause apart (the first
    // page of each lane needs none).
    std::map<std::pair<std::size_t, std::string>, std::vector<std::int64_t>> times;
    for (const Asked& a : asked)
        times[{a.address, a.engine}].push_back(a.at);
    ASSERT_EQ(times.size(), 6u);
    for (const auto& [lane, at] : times)
        for (std::size_t i = 1; i < at.size(); ++i)
            EXPECT_GE(at[i] - at[i - 1], 4000) << lane.first << " " << lane.second;
    // Twelve pages of an engine on one address would take eleven pauses;
    // three addresses take about a third of that.
    EXPECT_LT(host.endedAt, 11 * 4000 * 2 / 3);
    // Each address's figures: its pages and links.
    std::int64_t pages = 0, links = 0;
    for (const AddressView& view : runner->addresses()) {
        pages += view.figures.pages;
        links += view.figures.links;
        EXPECT_EQ(view.figures.verifications, 0);
        EXPECT_TRUE(view.figures.retired.empty());
    }
    EXPECT_EQ(pages, 24);
    EXPECT_EQ(links, 72);
}

// One address where Sougou always asks for verification: it rests for Sougou
// alone, doubling, while it goes on with Bing; the pages it met go at once
// to another address at the same page, and nothing is harvested twice.
TEST_F(PoolTest, ABlockedAddressRestsForThatEngineAloneWhileItsPageGoesOnElsewhere)
{
    ways[1] = Way::SougouVerifies;
    for (int k = 0; k < 10; ++k)
        settings.keywords.push_back("more" + std::to_string(k));
    std::vector<LaneState> blockedLaneStates;
    host.onChange = [this, &blockedLaneStates] {
        if (!runner)
            return;
        for (const LaneView& lane : runner->lanes())
            if (lane.address == 1 && lane.engine == kSougou)
                blockedLaneStates.push_back(lane.state);
    };
    runWith(3);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done) << pair.keyword;
    EXPECT_EQ(merged(), expected());
    EXPECT_EQ(collectedBy("sogou")[1], 0);
    EXPECT_GT(collectedBy("bing")[1], 0);
    EXPECT_TRUE(std::find(blockedLaneStates.begin(), blockedLaneStates.end(), LaneState::Resting) !=
                blockedLaneStates.end());
    EXPECT_TRUE(host.verifications.empty()) << "the engine parked while other addresses were free";
    // It rested for Sougou only, each rest twice as long as the last.
    ASSERT_FALSE(host.rested.empty());
    for (const auto& [address, engine] : host.rested) {
        EXPECT_EQ(address, 1u);
        EXPECT_EQ(engine, kSougou);
    }
    std::vector<std::int64_t> sougouAt;
    std::int64_t firstBlock = -1, bingAfter = -1;
    for (const Asked& a : asked) {
        if (a.address == 1 && a.engine == "sogou") {
            sougouAt.push_back(a.at);
            if (firstBlock < 0)
                firstBlock = a.at;
        }
        if (a.address == 1 && a.engine == "bing" && firstBlock >= 0 && bingAfter < 0)
            bingAfter = a.at;
    }
    EXPECT_GE(bingAfter, 0) << "Bing stopped on the address that Sougou blocked";
    ASSERT_GE(sougouAt.size(), 3u);
    for (std::size_t i = 1; i < sougouAt.size(); ++i)
        EXPECT_GE(sougouAt[i] - sougouAt[i - 1], 5'000 << (i - 1)) << i;
    // Each page a blocked address met went on at once, at that page, on
    // another address: asked there before the pause of any lane was over.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (asked[i].address != 1 || asked[i].engine != "sogou")
            continue;
        bool again = false;
        for (std::size_t j = i + 1; j < asked.size() && !again; ++j)
            again = asked[j].engine == "sogou" && asked[j].keyword == asked[i].keyword &&
                    asked[j].page == asked[i].page && asked[j].address != 1;
        EXPECT_TRUE(again) << asked[i].keyword << " page " << asked[i].page;
    }
    const std::vector<AddressView> views = runner->addresses();
    EXPECT_EQ(views[1].figures.verifications, static_cast<std::int64_t>(sougouAt.size()));
    // It rested from its first block on, but for its few tries.
    EXPECT_GE(views[1].figures.restMs, (host.endedAt - firstBlock) * 3 / 4);
    EXPECT_LE(views[1].figures.restMs, host.endedAt - firstBlock);
    EXPECT_EQ(views[0].figures.verifications + views[2].figures.verifications, 0);
}

// The verification page an address met, answered where it stands, ends
// that address's rest at once; a reload that still asks does not.
TEST_F(PoolTest, AnAnsweredVerificationPageEndsItsAddresssRestAtOnce)
{
    ways[1] = Way::SougouVerifies;
    // Unanswered, the rest would outlast the batch.
    policy.firstRetryMs = 30 * 60'000;
    std::int64_t restedAt = -1;
    host.onRest = [this, &restedAt](std::size_t address, EngineIndex engine) {
        if (address != 1 || engine != kSougou || restedAt >= 0)
            return;
        restedAt = window.now;
        Lane* resting = nullptr;
        for (const auto& lane : lanes)
            if (lane->address == 1 && lane->engine == kSougou)
                resting = lane.get();
        ASSERT_TRUE(resting);
        const Text verificationAt = resting->window.currentAddress();
        // The person reloads the page first; it still asks.
        window.after(1'000, [resting, verificationAt] { resting->window.navigate(verificationAt); });
        // Then answers it: the address passes, and the page shows results.
        window.after(2'000, [this, resting, verificationAt] {
            ways[1] = Way::Good;
            resting->window.navigate(verificationAt);
        });
    };
    runWith(2);
    ASSERT_GE(restedAt, 0);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done) << pair.keyword;
    EXPECT_EQ(merged(), expected());
    ASSERT_EQ(host.restEnded.size(), 1u);
    const auto [address, engine, answered, at] = host.restEnded.front();
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(engine, kSougou);
    EXPECT_TRUE(answered);
    EXPECT_EQ(at, restedAt + 2'000);
    EXPECT_GT(collectedBy("sogou")[1], 0) << "the answered address took no page of the engine again";
    EXPECT_EQ(runner->addresses()[1].figures.restMs, 2'000);
}

// The time left shares the pages left among the addresses at work: half way
// through, it is near the time the batch then still takes, whether three
// addresses work or one of them was retired at the start (counting it, or
// counting one address, would miss by half or by three times).
class PoolTimeLeftTest : public PoolTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PoolTimeLeftTest, TheTimeLeftCountsTheAddressesAtWork)
{
    if (GetParam())
        ways[2] = Way::Refuses;
    for (int k = 0; k < 12; ++k)
        settings.keywords.push_back("more" + std::to_string(k));
    std::vector<std::pair<std::int64_t, std::int64_t>> estimates; // when, how long
    host.onChange = [this, &estimates] {
        if (runner && runner->active())
            if (const std::optional<BatchRunner::TimeLeft> left = runner->timeLeft())
                estimates.emplace_back(window.now, left->ms);
    };
    runWith(3);
    host.onChange = nullptr;
    EXPECT_EQ(merged(), expected());
    EXPECT_EQ(host.retired.size(), GetParam() ? 1u : 0u);
    ASSERT_FALSE(estimates.empty());
    const auto half = std::min_element(estimates.begin(), estimates.end(), [this](const auto& a, const auto& b) {
        return std::llabs(a.first - host.endedAt / 2) < std::llabs(b.first - host.endedAt / 2);
    });
    const double still = static_cast<double>(host.endedAt - half->first);
    EXPECT_GT(static_cast<double>(half->second), 0.7 * still) << half->second << " at " << half->first;
    EXPECT_LT(static_cast<double>(half->second), 1.4 * still) << half->second << " at " << half->first;
}

INSTANTIATE_TEST_SUITE_P(ThreeAddresses, PoolTimeLeftTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OneRetired") : std::string("AllAtWork");
                         });

// Status 403 rests an address as a verification page does.
TEST_F(PoolTest, AForbiddenStatusRestsTheAddressForThatEngine)
{
    ways[0] = Way::BingForbidden;
    runWith(2);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    EXPECT_EQ(merged(), expected());
    EXPECT_EQ(collectedBy("bing")[0], 0);
    EXPECT_GT(collectedBy("sogou")[0], 0);
    ASSERT_FALSE(host.rested.empty());
    EXPECT_EQ(host.rested.front(), (std::pair<std::size_t, EngineIndex>{0, kBing}));
    EXPECT_GT(runner->addresses()[0].figures.verifications, 0);
}

// Every address rests for Sougou: only then does the engine park, with the
// verification wait of one address; once the block lifts everything is done.
TEST_F(PoolTest, TheEngineParksOnlyWhenEveryAddressRestsForIt)
{
    ways[0] = ways[1] = Way::SougouVerifies;
    liftsAt = 100'000;
    runWith(2);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    EXPECT_EQ(merged(), expected());
    EXPECT_FALSE(host.verifications.empty());
    EXPECT_TRUE(host.gaveUp.empty());
    // Bing never waited for Sougou.
    std::int64_t lastBing = 0;
    for (const Asked& a : asked)
        if (a.engine == "bing")
            lastBing = std::max(lastBing, a.at);
    EXPECT_LT(lastBing, liftsAt);
}

// A block that never lifts on any address: the engine gives up after the
// batch's wait, its pairs blocked for a continue, Bing's done.
TEST_F(PoolTest, AnEngineBlockedEverywhereGivesUpAfterTheWait)
{
    ways[0] = ways[1] = Way::SougouVerifies;
    policy.giveUpMs = 120'000;
    runWith(2);
    ASSERT_EQ(host.gaveUp.size(), 1u);
    EXPECT_EQ(host.gaveUp[0].first, kSougou);
    EXPECT_EQ(host.gaveUp[0].second, settings.keywords.size());
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, pair.engine == kBing ? PairState::Done : PairState::Blocked) << pair.keyword;
}

// An address that refuses every page is retired after three in a row, named
// once; its pages went on elsewhere and nothing is lost.
TEST_F(PoolTest, ARefusingAddressIsRetiredAndItsPagesGoOnElsewhere)
{
    ways[2] = Way::Refuses;
    runWith(3);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done) << pair.keyword;
    EXPECT_EQ(merged(), expected());
    ASSERT_EQ(host.retired.size(), 1u);
    EXPECT_EQ(host.retired[0].first, 2u);
    EXPECT_NE(host.retired[0].second.find("net::ERR_PROXY_CONNECTION_FAILED"), std::string::npos);
    const std::vector<AddressView> views = runner->addresses();
    EXPECT_EQ(views[2].figures.failures, AddressPool::kFailuresToRetire);
    EXPECT_EQ(views[2].figures.pages, 0);
    EXPECT_FALSE(views[2].figures.retired.empty());
    EXPECT_TRUE(runner->stopReason().empty());
}

// Every address refuses: each page tries each address once and fails there,
// every address is retired, and the batch stops with the reason; what never
// started is kept for a continue.
TEST_F(PoolTest, EveryAddressRetiredStopsTheBatch)
{
    ways[0] = ways[1] = Way::Refuses;
    runWith(2);
    EXPECT_EQ(host.retired.size(), 2u);
    EXPECT_EQ(runner->stopReason(), "net::ERR_PROXY_CONNECTION_FAILED");
    std::size_t failed = 0, stopped = 0;
    for (const BatchPair& pair : runner->pairs()) {
        failed += pair.state == PairState::Failed;
        stopped += pair.state == PairState::Stopped;
    }
    EXPECT_GT(failed, 0u);
    EXPECT_GT(stopped, 0u);
    EXPECT_EQ(failed + stopped, runner->pairs().size());
}

// The store keeps what each address did with the batch, as the runner
// counted it; a summary of the batch reads it back.
TEST_F(PoolTest, TheStoreKeepsEachAddresssFigures)
{
    ways[1] = Way::SougouVerifies;
    ways[2] = Way::Refuses;
    HarvestStore store(folder.string());
    runWith(3, &store);
    const std::vector<AddressView> views = runner->addresses();
    const std::int64_t batch = runner->batchId();
    runner.reset();
    ASSERT_TRUE(store.writer().flush());
    std::string error;
    const std::optional<StoreSummary> summary =
        readSummary(store.path(), SummaryScope{SummaryScope::Kind::Batch, store.writer().batchId(batch)}, error);
    ASSERT_TRUE(summary) << error;
    ASSERT_EQ(summary->addresses.size(), 3u);
    for (std::size_t a = 0; a < 3; ++a)
        EXPECT_EQ(summary->addresses[a], views[a].figures) << a;
    EXPECT_EQ(summary->addresses[0].address, "10.0.0.1:3128");
    EXPECT_GT(summary->addresses[1].verifications, 0);
    EXPECT_FALSE(summary->addresses[2].retired.empty());
}

// A stop while pages wait for a free address: they are kept, at their
// pages, for a continue.
TEST_F(PoolTest, AStopKeepsThePagesWaitingForAnAddress)
{
    ways[0] = ways[1] = Way::SougouVerifies;
    for (std::size_t a = 0; a < 2; ++a)
        host.names.push_back("10.0.0." + std::to_string(a + 1) + ":3128");
    runner = make();
    bool stopped = false;
    host.onChange = [this, &stopped] {
        if (stopped || !runner || !runner->active())
            return;
        for (const LaneView& lane : runner->lanes())
            if (lane.state == LaneState::Resting) {
                stopped = true;
                window.after(0, [this] { runner->stop(); });
                return;
            }
    };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    window.runEvents();
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(runner->active());
    for (const BatchPair& pair : runner->pairs())
        EXPECT_TRUE(pair.state == PairState::Stopped || pair.state == PairState::Done) << pair.keyword;
    EXPECT_GT(runner->countIn(PairState::Stopped), 0u);
    for (const auto& lane : lanes)
        EXPECT_EQ(lane->state.autoHarvest, 0);
}

} // namespace

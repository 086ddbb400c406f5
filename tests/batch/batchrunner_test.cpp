// A batch driven through the one-click chain over the fake window and its
// event loop: pairs in order, pauses, page limits, failures, verification,
// stop and resume.

#include "common/fake_window.h"

#include "batch/batchrunner.h"
#include "harvest/collect.h"
#include "harvest/harvestrun.h"
#include "search/autoharvest.h"
#include "search/engines.h"
#include "support/literals.h"
#include "store/harveststore.h"
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <regex>
#include <unistd.h>

using namespace gleaner;
using gleaner::testing::FakeWindow;
namespace fs = std::filesystem;

namespace {

struct Host final : BatchHost {
    std::vector<BatchPair> verifications;
    std::vector<std::size_t> retried; // the pair of each retry
    std::vector<std::pair<EngineIndex, std::size_t>> gaveUp;
    // Sessions for engines side by side; none: one engine at a time.
    std::function<std::optional<LaneSession>(EngineIndex, std::size_t)> lanes;
    std::vector<std::size_t> ends; // pairs in the order they ended
    std::vector<std::string> pages; // "pair:page:links"
    int ended = 0;
    std::function<void()> onPage;
    void verificationNeeded(std::size_t, const BatchPair& pair) override { verifications.push_back(pair); }
    void batchChanged() override {}
    void verificationRetried(std::size_t index, std::int64_t) override { retried.push_back(index); }
    void engineGaveUp(EngineIndex engine, std::size_t blocked) override { gaveUp.emplace_back(engine, blocked); }
    std::optional<LaneSession> laneSession(EngineIndex engine, std::size_t lane) override
    {
        return lanes ? lanes(engine, lane) : std::nullopt;
    }
    void pageDone(std::size_t pair, std::int32_t page, std::int32_t links) override
    {
        pages.push_back(std::to_string(pair) + ":" + std::to_string(page) + ":" + std::to_string(links));
        if (onPage)
            onPage();
    }
    void batchEnded() override
    {
        ++ended;
        if (onEnded)
            onEnded();
    }
    std::function<void()> onEnded;
};

// The keyword and page an engine address asks for.
struct Asked {
    std::string keyword;
    int page = 0;
};

std::optional<Asked> askedBy(const Text& address)
{
    static const std::regex bing("^http://cn\\.bing\\.com/search\\?q=([^&]*)&first=(\\d+)");
    static const std::regex sogou("^http://www\\.sogou\\.com/web\\?query=([^&]*)&page=(\\d+)");
    std::smatch m;
    if (std::regex_search(address, m, bing))
        return Asked{m[1], (std::stoi(m[2]) - 1) / 10 + 1};
    if (std::regex_search(address, m, sogou))
        return Asked{m[1], std::stoi(m[2])};
    return std::nullopt;
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initHarvestState(state);
        folder = fs::temp_directory_path() / ("gleaner-batch-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        window.onWait = [this](std::int32_t ms) { now += ms; };
        window.server = [this](const Text& address) { return serve(address); };
        wire(window, run);
        settings.keywords = {"alpha", "beta"};
        settings.engines = {3, 1}; // run in the engine list's order: Bing, then Sougou
        settings.pauseMinSeconds = 3;
        settings.pauseMaxSeconds = 8;
    }
    void TearDown() override { fs::remove_all(folder); }

    // The browser's loads start one-click runs, as the session wires them.
    void wire(FakeWindow& w, HarvestRun& r)
    {
        w.onDocumentComplete = [this, &r] {
            if (runner)
                runner->pageLoaded();
            r.pageLoaded();
        };
    }

    // Two pages for every keyword on every engine; each link names its
    // keyword, engine, page and place.
    std::optional<Text> serve(const Text& address)
    {
        const std::optional<Asked> asked = askedBy(address);
        if (!asked || neverLoads == address)
            return std::nullopt;
        asked_.push_back(asked->keyword + "/" + (address.find("bing") != Text::npos ? "bing" : "sogou") + "/" +
                         std::to_string(asked->page));
        askedAt_.push_back(window.now);
        const std::string engine = address.find("bing") != Text::npos ? "bing" : "sogou";
        now += engine == "bing" ? bingLoadMs : sogouLoadMs;
        if (loadFailure) {
            // The browser tells of the failure from its event loop, as the
            // session does.
            if (const std::optional<Text> reason = loadFailure(asked->keyword, engine)) {
                window.after(0, [this, reason = *reason] {
                    if (runner)
                        runner->pageLoadFailed(reason);
                    run.pageLoadFailed();
                });
                return std::nullopt;
            }
        }
        if (emptyFirstPage == asked->keyword + "/" + engine && asked->page == 1)
            return Text("<html><body>nothing here</body></html>");
        const bool blocked = liftsAt >= 0 ? window.now < liftsAt : !verified;
        if (verifyOnce == asked->keyword + "/" + engine && asked->page == 2 && blocked) {
            ++verificationShows;
            return literals::cp936("<html><body>请输入以下验证码<form></form></body></html>");
        }
        Text html = "<html><body>";
        if (sharedLink)
            html += "<h3><a href=\"http://shared.example/\">t</a></h3>\n";
        for (int r = 1; r <= 3; ++r)
            html += "<h3><a href=\"http://" + asked->keyword + "." + engine + ".example/p" +
                    std::to_string(asked->page) + "r" + std::to_string(r) + "\">t</a></h3>\n";
        if (cycle && engine == "bing" && asked->page == 2)
            html += "<a href=\"/search?q=x&amp;first=11&amp;FORM=PORE\">下一页</a>"; // back to itself
        if (asked->page < 2)
            html += engine == "bing" ? "<a href=\"/search?q=x&amp;first=11&amp;FORM=PORE\">下一页</a>"
                                     : "<a id=\"sogou_next\" href=\"/web?page=2\">下一页&gt;</a>";
        return literals::cp936(html + "</body></html>");
    }

    static std::vector<Text> expectedLinks(const std::vector<std::string>& keywords, int pages)
    {
        std::vector<Text> out;
        for (const std::string& k : keywords)
            for (const std::string engine : {"bing", "sogou"})
                for (int p = 1; p <= pages; ++p)
                    for (int r = 1; r <= 3; ++r)
                        out.push_back("http://" + k + "." + engine + ".example/p" + std::to_string(p) + "r" +
                                      std::to_string(r));
        return out;
    }

    // Runs the event loop until nothing is left: the batch has ended.
    void runToTheEnd(BatchRunner& r, FakeWindow& w)
    {
        w.runEvents();
        ASSERT_FALSE(r.active());
    }

    std::unique_ptr<BatchRunner> make(HarvestStore* store = nullptr)
    {
        auto r = std::make_unique<BatchRunner>(state, window, host, store);
        r->setClock([this] { return now; });
        r->setRandom([] { return 0.5; });
        return r;
    }

    HarvestState state;
    FakeWindow window;
    HarvestRun run{state, window};
    Host host;
    BatchSettings settings;
    std::unique_ptr<BatchRunner> runner;
    std::int64_t now = 1'000'000;
    fs::path folder;
    Text neverLoads;
    // How long each engine's pages take to load.
    std::int64_t bingLoadMs = 0;
    std::int64_t sogouLoadMs = 0;
    // The reason the browser gives when the page of this keyword and engine
    // fails to load; nothing when it loads.
    std::function<std::optional<Text>(const std::string& keyword, const std::string& engine)> loadFailure;
    std::string emptyFirstPage;
    std::string verifyOnce;
    bool verified = false;
    std::int64_t liftsAt = -1; // the verification lifts by itself then (window time); -1: once answered
    bool cycle = false;
    bool sharedLink = false;   // every result page also lists http://shared.example/
    int verificationShows = 0;
    int looks = 0;
    std::vector<std::string> asked_; // "keyword/engine/page" of every result page served
    std::vector<std::int64_t> askedAt_; // and when, on the window's clock
};

// The moves a lane and a pair may make: the edges the runner is built on,
// and some it must never take (a finished pair started again, a lane that
// skips asking for its pair).
TEST(StateTables, TheMovesAllowed)
{
    using L = LaneStep;
    using P = PairState;
    const struct {
        L from, to;
        bool allowed;
    } lanes[] = {
        {L::Idle, L::Asking, true},       {L::Asking, L::Pausing, true},   {L::Asking, L::Running, true},
        {L::Asking, L::Idle, true},       {L::Pausing, L::Running, true},  {L::Running, L::Parked, true},
        {L::Parked, L::Running, true},    {L::Running, L::Idle, true},     {L::Parked, L::Idle, true},
        {L::Pausing, L::Done, true},      {L::Idle, L::Running, false},    {L::Idle, L::Pausing, false},
        {L::Pausing, L::Parked, false},   {L::Done, L::Asking, false},     {L::Parked, L::Pausing, false},
    };
    for (const auto& m : lanes)
        EXPECT_EQ(laneMoveAllowed(m.from, m.to), m.allowed)
            << static_cast<int>(m.from) << " -> " << static_cast<int>(m.to);
    const struct {
        P from, to;
        bool allowed;
    } pairs[] = {
        {P::Waiting, P::Collecting, true},
        {P::Stopped, P::Collecting, true},
        {P::Collecting, P::AwaitingVerification, true},
        {P::AwaitingVerification, P::Collecting, true},
        {P::Collecting, P::Done, true},
        {P::AwaitingVerification, P::Failed, true},
        {P::Waiting, P::Stopped, true},
        {P::Waiting, P::Blocked, true},
        {P::Blocked, P::Blocked, true},
        {P::Done, P::Waiting, true}, // handed out again by a source
        {P::Done, P::Collecting, false},
        {P::Failed, P::Blocked, false},
        {P::Waiting, P::Done, false},
        {P::Waiting, P::AwaitingVerification, false},
        {P::Done, P::Stopped, false},
    };
    for (const auto& m : pairs)
        EXPECT_EQ(pairMoveAllowed(m.from, m.to), m.allowed)
            << pairStateName(m.from) << " -> " << pairStateName(m.to);
}

TEST_F(BatchTest, PairsRunInOrderToTheirLastPageWithAPauseBeforeEachPage)
{
    window.todaysPages = true;
    runner = make();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(window.list, expectedLinks({"alpha", "beta"}, 2));
    ASSERT_EQ(runner->pairs().size(), 4u);
    EXPECT_EQ(runner->pairs()[1].keyword, "alpha");
    EXPECT_EQ(runner->pairs()[1].engine, 3);
    for (const BatchPair& pair : runner->pairs()) {
        EXPECT_EQ(pair.state, PairState::Done);
        EXPECT_EQ(pair.pagesDone, 2);
        EXPECT_EQ(pair.links, 6);
    }
    EXPECT_EQ(host.ended, 1);
    EXPECT_EQ(host.pages.front(), "0:1:3");
    // Eight result pages: before each after the first, the pause drawn from
    // 3 to 8 s (5.5 s here); after each collected page, the run's own 500 ms.
    EXPECT_EQ(std::count(window.waits.begin(), window.waits.end(), 5500), 7);
    EXPECT_EQ(std::count(window.waits.begin(), window.waits.end(), 500), 8 * 2);
    // Never two at once, and the window's one-click state is put back.
    EXPECT_EQ(state.autoHarvest, 0);
    EXPECT_EQ(state.runHooks, nullptr);
    EXPECT_TRUE(window.collectEnabled);
}

// A next link that leads back to a page already collected ends the pair
// instead of turning pages for ever.
TEST_F(BatchTest, ANextLinkBackToAPageAlreadyCollectedEndsThePair)
{
    cycle = true;
    settings.keywords = {"alpha"};
    settings.engines = {1};
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    runner = make();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(runner->pairs()[0].state, PairState::Done);
    EXPECT_EQ(runner->pairs()[0].pagesDone, 3); // page 2 came once more
}

TEST_F(BatchTest, APageLimitEndsEachPairThere)
{
    settings.pages = 1;
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    runner = make();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    std::vector<Text> firstPages;
    for (const Text& link : expectedLinks({"alpha", "beta"}, 2))
        if (link.find("/p1") != Text::npos)
            firstPages.push_back(link);
    EXPECT_EQ(window.list, firstPages);
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.pagesDone, 1);
}

TEST_F(BatchTest, FailingPairsAreMarkedAndTheBatchGoesOn)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    emptyFirstPage = "alpha/bing";
    neverLoads = "http://www.sogou.com/web?query=beta&page=1&num=10";
    runner = make();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    const auto& pairs = runner->pairs();
    EXPECT_EQ(pairs[0].state, PairState::Failed);
    EXPECT_EQ(pairs[0].reason, literals::cp936("第一页既没有结果链接也不是验证页面"));
    EXPECT_EQ(pairs[1].state, PairState::Done);
    EXPECT_EQ(pairs[2].state, PairState::Done);
    EXPECT_EQ(pairs[3].state, PairState::Failed);
    EXPECT_EQ(pairs[3].reason, literals::cp936("页面 60 秒内没有加载完成"));
    EXPECT_EQ(window.list.size(), 12u);
}

// A page that fails to load fails its pair at once with the browser's reason;
// pages of every engine failing for the same reason three times in a row
// stop the batch, its pairs left kept for a continue.
TEST_F(BatchTest, LoadFailuresFailAtOnceAndStopTheBatchWhenTheNetworkIsDown)
{
    const Text refused = "net::ERR_PROXY_CONNECTION_FAILED";
    const Text unresolved = "net::ERR_NAME_NOT_RESOLVED";
    const PairState F = PairState::Failed, D = PairState::Done, S = PairState::Stopped;
    const struct {
        const char* name;
        std::function<std::optional<Text>(const std::string&, const std::string&)> failure;
        std::vector<PairState> states; // a/bing a/sogou b/bing b/sogou ...
        Text stopReason;
    } cases[] = {
        {"every page fails alike", [&](auto&, auto&) { return std::optional(refused); },
         {F, F, F, F, F, F, S, S}, refused},
        {"one engine only", [&](auto&, const std::string& e) { return e == "bing" ? std::optional(refused) : std::nullopt; },
         {F, D, F, D, F, D, F, D}, ""},
        {"reasons that differ",
         [&](const std::string& k, auto&) { return std::optional(k == "b" ? unresolved : refused); },
         {F, F, F, F, F, F, F, F}, ""},
        {"a page that loads between",
         [&](const std::string& k, auto&) { return k == "b" ? std::nullopt : std::optional(refused); },
         {F, F, D, D, F, F, F, F}, ""},
    };
    settings.keywords = {"a", "b", "c", "d"};
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadFailure = c.failure;
        runner = make();
        ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
        runToTheEnd(*runner, window);
        std::vector<PairState> states;
        for (const BatchPair& pair : runner->pairs()) {
            states.push_back(pair.state);
            if (pair.state == PairState::Failed) {
                const Text reason = pair.reason;
                EXPECT_TRUE(reason == literals::cp936("页面加载失败: ") + refused ||
                            reason == literals::cp936("页面加载失败: ") + unresolved) << reason;
            }
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(runner->stopReason(), c.stopReason);
        EXPECT_EQ(state.autoHarvest, 0);
        runner.reset();
    }
}

// The time left, looked at after each page, against the time the batch then
// took: engines of different pace, the pause between pages, a page limit or
// none (a lower bound then, as near as the pairs done so far tell).
TEST_F(BatchTest, TheTimeLeftFollowsEachEnginesPaceAndThePages)
{
    settings.keywords = {"alpha", "beta", "gamma"};
    bingLoadMs = 1500;
    sogouLoadMs = 7000;
    // The clock moves by the waits that pass, not by the load limit that
    // is only armed.
    window.onWait = [this](std::int32_t ms) {
        if (ms != BatchRunner::kLoadLimitMs)
            now += ms;
    };
    for (const int pages : {2, 0}) {
        SCOPED_TRACE(pages);
        settings.pages = pages;
        std::vector<std::pair<std::int64_t, BatchRunner::TimeLeft>> looks;
        runner = make();
        EXPECT_FALSE(runner->timeLeft().has_value());
        ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
        // After each collected page, once one has been measured.
        host.onPage = [&] {
            if (const std::optional<BatchRunner::TimeLeft> left = runner->timeLeft())
                looks.push_back({now, *left});
        };
        runToTheEnd(*runner, window);
        host.onPage = nullptr;
        EXPECT_FALSE(runner->timeLeft().has_value());
        ASSERT_GE(looks.size(), 8u);
        for (std::size_t i = 0; i < looks.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& [at, left] = looks[i];
            const std::int64_t actual = now - at;
            EXPECT_EQ(left.atLeast, pages == 0);
            // Once each engine has a page measured (and, with no limit, a
            // pair is done), within the tail of the page just collected.
            // Before, a pair's pages or an engine's pace are not known yet;
            // with no limit the estimate stays below the time it took.
            if (i >= 2) {
                EXPECT_LE(left.ms, actual + 1000);
                EXPECT_GE(left.ms, actual - 1000);
            } else if (pages == 0) {
                EXPECT_LE(left.ms, actual);
            }
        }
        host.pages.clear();
        window.list.clear();
    }
}

TEST_F(BatchTest, AVerificationPageIsSignalledAndWaitedOut)
{
    settings.keywords = {"alpha"};
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/bing";
    // The person answers after a few looks at the page.
    window.onWait = [this](std::int32_t ms) {
        now += ms;
        if (ms == 2000 && ++looks >= 2 && !verified) {
            verified = true;
            window.html = *serve(window.lastAddress());
        }
    };
    runner = make();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    ASSERT_EQ(host.verifications.size(), 1u);
    EXPECT_EQ(host.verifications[0].keyword, "alpha");
    EXPECT_EQ(runner->pairs()[0].state, PairState::Done);
    EXPECT_EQ(runner->pairs()[0].pagesDone, 2);
    std::vector<Text> expected = expectedLinks({"alpha"}, 2);
    EXPECT_EQ(window.list, expected);
}

// Stopped after its first page, then continued from the store by another
// runner in a new window: the list ends as an uninterrupted batch's does.
TEST_F(BatchTest, StopThenContinueFromTheStoreGivesTheWholeList)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    {
        HarvestStore store(folder.string());
        window.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
        runner = make(&store);
        window.afterAppend = [this] {
            if (window.list.size() == 9 && runner->active())
                runner->stop();
        };
        ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
        runToTheEnd(*runner, window);
        EXPECT_EQ(runner->pairs()[1].state, PairState::Stopped);
        EXPECT_EQ(runner->pairs()[2].state, PairState::Stopped);
        EXPECT_TRUE(runner->unfinished());
        runner.reset();
        window.onAppend = nullptr;
        ASSERT_TRUE(store.writer().flush());
    }
    HarvestStore store(folder.string());
    const std::optional<StoredBatch> stored = store.reads().lastUnfinishedBatch(RunOrigin::Window);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, BatchState::Stopped);
    EXPECT_FALSE(store.reads().lastUnfinishedBatch(RunOrigin::Command));

    HarvestState next;
    initHarvestState(next);
    FakeWindow fresh;
    fresh.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
    fresh.onWait = [this](std::int32_t ms) { now += ms; };
    fresh.server = [this](const Text& address) { return serve(address); };
    HarvestRun freshRun(next, fresh);
    wire(fresh, freshRun);
    BatchRunner again(next, fresh, host, &store);
    runner.reset();
    again.setClock([this] { return now; });
    ASSERT_TRUE(again.resume(*stored));
    runToTheEnd(again, fresh);
    EXPECT_EQ(fresh.list, expectedLinks({"alpha", "beta"}, 2));
    for (const BatchPair& pair : again.pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    EXPECT_FALSE(again.unfinished());
    store.writer().flush();
    EXPECT_FALSE(store.reads().lastUnfinishedBatch(RunOrigin::Window));
}

// The time a batch has run goes on from where it stood when it is continued,
// in a new runner from the store: the time it lay stopped does not count, and
// the store keeps the sum of both runs.
TEST_F(BatchTest, ElapsedTimeCountsEveryRunOfAContinuedBatch)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    bingLoadMs = 1000;
    sogouLoadMs = 2500;
    std::int64_t firstRun = 0;
    {
        HarvestStore store(folder.string());
        window.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
        runner = make(&store);
        const std::int64_t startedAt = now;
        std::int64_t stoppedAt = 0;
        window.afterAppend = [&] {
            if (window.list.size() == 9 && runner->active()) {
                stoppedAt = now;
                runner->stop();
            }
        };
        ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
        runToTheEnd(*runner, window);
        ASSERT_GT(stoppedAt, startedAt);
        firstRun = stoppedAt - startedAt;
        EXPECT_EQ(runner->elapsedMs(), firstRun);
        // Stopped, the batch's time stands still.
        now += 3'600'000;
        EXPECT_EQ(runner->elapsedMs(), firstRun);
        runner.reset();
        window.onAppend = nullptr;
        window.afterAppend = nullptr;
        ASSERT_TRUE(store.writer().flush());
    }
    now += 86'400'000; // a day later
    HarvestStore store(folder.string());
    const std::optional<StoredBatch> stored = store.reads().lastUnfinishedBatch(RunOrigin::Window);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->elapsedMs, firstRun);

    HarvestState next;
    initHarvestState(next);
    FakeWindow fresh;
    fresh.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
    fresh.onWait = [this](std::int32_t ms) { now += ms; };
    fresh.server = [this](const Text& address) { return serve(address); };
    HarvestRun freshRun(next, fresh);
    wire(fresh, freshRun);
    BatchRunner again(next, fresh, host, &store);
    again.setClock([this] { return now; });
    again.setRandom([] { return 0.5; });
    const std::int64_t resumedAt = now;
    ASSERT_TRUE(again.resume(*stored));
    EXPECT_EQ(again.elapsedMs(), firstRun);
    // While it runs, each page's progress is stored with the time so far.
    std::vector<std::int64_t> storedAtPages;
    std::vector<std::int64_t> shownAtPages;
    fresh.onPageCollected = [&] {
        ASSERT_TRUE(store.writer().flush());
        sqlite::Error error;
        std::optional<sqlite::Database> db = sqlite::Database::open(store.path(), true, error);
        ASSERT_TRUE(db) << error.message;
        const auto ms = db->integer("SELECT elapsed_ms FROM batches WHERE id = " + std::to_string(stored->id), error);
        ASSERT_TRUE(ms) << error.message;
        storedAtPages.push_back(*ms);
        shownAtPages.push_back(again.elapsedMs());
    };
    runToTheEnd(again, fresh);
    const std::int64_t secondRun = now - resumedAt;
    ASSERT_GT(secondRun, 0);
    EXPECT_GE(again.elapsedMs(), firstRun + 1000);
    EXPECT_LE(again.elapsedMs(), firstRun + secondRun);
    ASSERT_FALSE(storedAtPages.empty());
    for (std::size_t i = 0; i < storedAtPages.size(); ++i) {
        EXPECT_GT(storedAtPages[i], firstRun) << i;
        EXPECT_EQ(storedAtPages[i], shownAtPages[i]) << i;
    }
    ASSERT_TRUE(store.writer().flush());
    sqlite::Error error;
    std::optional<sqlite::Database> db = sqlite::Database::open(store.path(), true, error);
    ASSERT_TRUE(db) << error.message;
    EXPECT_EQ(db->integer("SELECT elapsed_ms FROM batches WHERE id = " + std::to_string(stored->id), error),
              again.elapsedMs());
    EXPECT_EQ(db->integer("SELECT state = 'done' FROM batches", error), 1);
}

// A copy killed between a pair's last page and the moment its run ended left
// the pair "collecting" with all its pages done. Going on must not ask for a
// page past the limit, nor lose or repeat a link, whatever the state left.
TEST_F(BatchTest, AContinuedPairWithAllItsPagesIsDoneWhateverItsStoredState)
{
    settings.pages = 1;
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    for (const PairState left : {PairState::Collecting, PairState::AwaitingVerification, PairState::Stopped}) {
        SCOPED_TRACE(std::string(pairStateName(left)));
        fs::remove_all(folder);
        asked_.clear();
        HarvestStore store(folder.string());
        // Pair 0 had its one page collected (its three links kept) when the
        // copy was killed; the others never started.
        std::vector<StoredPair> rows;
        for (const BatchPair& pair : pairsOf(settings))
            rows.push_back(StoredPair{pair.keyword, std::string(engines::nameOf(pair.engine)), PairState::Waiting,
                                      0, 0, {}});
        const std::int64_t handle = store.writer().beginBatch(RunOrigin::Window, settingsToJson(settings), rows);
        store.writer().setBatchTag(handle, 0);
        for (int r = 1; r <= 3; ++r) {
            LinkRecord record;
            record.address = "http://alpha.bing.example/p1r" + std::to_string(r);
            record.keyword = "alpha";
            record.engine = "bing";
            record.page = 1;
            record.rank = r;
            store.writer().recordAppend(record);
        }
        store.writer().setBatchTag(0, 0);
        StoredPair first = rows[0];
        first.state = left;
        first.pagesDone = 1;
        first.links = 3;
        store.writer().recordPair(handle, 0, first);
        store.writer().endBatch(handle, BatchState::Stopped);
        ASSERT_TRUE(store.writer().flush());
        const std::optional<StoredBatch> stored = store.reads().lastUnfinishedBatch(RunOrigin::Window);
        ASSERT_TRUE(stored);

        HarvestState next;
        initHarvestState(next);
        FakeWindow fresh;
        fresh.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
        fresh.onWait = [this](std::int32_t ms) { now += ms; };
        fresh.server = [this](const Text& address) { return serve(address); };
        HarvestRun freshRun(next, fresh);
        wire(fresh, freshRun);
        BatchRunner again(next, fresh, host, &store);
        again.setClock([this] { return now; });
        again.setRandom([] { return 0.5; });
        ASSERT_TRUE(again.resume(*stored));
        runToTheEnd(again, fresh);
        EXPECT_EQ(asked_, (std::vector<std::string>{"alpha/sogou/1", "beta/bing/1", "beta/sogou/1"}));
        std::vector<Text> firstPages;
        for (const Text& link : expectedLinks({"alpha", "beta"}, 2))
            if (link.find("/p1") != Text::npos)
                firstPages.push_back(link);
        EXPECT_EQ(fresh.list, firstPages);
        EXPECT_EQ(again.pairs()[0].state, PairState::Done);
        EXPECT_EQ(again.pairs()[0].pagesDone, 1);
        EXPECT_FALSE(again.unfinished());
        store.writer().flush();
    }
}

// The page's end asks the store to commit: by then the pair's progress, and
// at its last page its end, are queued behind the page's links, so that no
// commit keeps the links of a pair's last page without the pair's end.
TEST_F(BatchTest, APairsEndIsCommittedWithItsLastPage)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    for (const int pages : {1, 2}) {
        SCOPED_TRACE(pages);
        settings.pages = pages;
        fs::remove_all(folder);
        HarvestStore store(folder.string());
        HarvestState fresh;
        initHarvestState(fresh);
        FakeWindow w;
        w.onAppend = [&](const LinkRecord& r) { store.writer().recordAppend(r); };
        w.onWait = [this](std::int32_t ms) { now += ms; };
        w.server = [this](const Text& address) { return serve(address); };
        HarvestRun r(fresh, w);
        wire(w, r);
        BatchRunner batch(fresh, w, host, &store);
        batch.setClock([this] { return now; });
        batch.setRandom([] { return 0.5; });
        // At each page's end: what the store holds once it has committed.
        std::vector<std::string> seen; // "pages collected:pairs done:pages done in all"
        w.onPageCollected = [&] {
            ASSERT_TRUE(store.writer().flush());
            sqlite::Error error;
            std::optional<sqlite::Database> db = sqlite::Database::open(store.path(), true, error);
            ASSERT_TRUE(db) << error.message;
            const auto done = db->integer("SELECT count(*) FROM batch_pairs WHERE state = 'done'", error);
            const auto pagesDone = db->integer("SELECT total(pages_done) FROM batch_pairs", error);
            ASSERT_TRUE(done && pagesDone) << error.message;
            seen.push_back(std::to_string(w.pagesCollected) + ":" + std::to_string(*done) + ":" +
                           std::to_string(*pagesDone));
        };
        ASSERT_TRUE(batch.start(settings, RunOrigin::Window));
        runToTheEnd(batch, w);
        std::vector<std::string> expected;
        for (int page = 1; page <= 4 * pages; ++page)
            expected.push_back(std::to_string(page) + ":" + std::to_string(page / pages) + ":" + std::to_string(page));
        EXPECT_EQ(seen, expected);
        w.onPageCollected = nullptr;
        store.writer().flush();
    }
}

// Engines side by side: Bing on the batch's own window, Sougou on a second
// one sharing its event loop and clock, as sessions share the program's.
class SideBySideTest : public BatchTest {
protected:
    void SetUp() override
    {
        BatchTest::SetUp();
        initHarvestState(otherState);
        other.server = [this](const Text& address) { return serve(address); };
        other.onDocumentComplete = [this] {
            if (runner)
                runner->pageLoaded(1);
            otherRun.pageLoaded();
        };
        other.joinLoopOf(window);
        host.lanes = [this](EngineIndex engine, std::size_t lane) -> std::optional<LaneSession> {
            lanesAsked.emplace_back(engine, lane);
            return LaneSession{&otherState, &other, [this](std::int64_t, std::int32_t pair) { tags.push_back(pair); }, {}};
        };
        window.onWait = nullptr;
        host.onPage = nullptr;
    }
    void TearDown() override
    {
        runner.reset();
        releaseHarvestState(otherState);
        BatchTest::TearDown();
    }
    std::unique_ptr<BatchRunner> makeOnWindowClock(HarvestStore* store = nullptr)
    {
        auto r = std::make_unique<BatchRunner>(state, window, host, store);
        r->setClock([this] { return window.now; });
        r->setRandom([] { return 0.5; });
        return r;
    }
    // Every record of both windows, in the batch's order.
    std::vector<Text> merged() const
    {
        LinkRecords all = window.records;
        all.insert(all.end(), other.records.begin(), other.records.end());
        std::vector<Text> out;
        for (const LinkRecord& r : inPairOrder(all, runner->pairs()))
            out.push_back(r.address);
        return out;
    }
    // When each result page of `engine` was asked for.
    std::vector<std::int64_t> askedTimes(const std::string& engine) const
    {
        std::vector<std::int64_t> out;
        for (std::size_t i = 0; i < asked_.size(); ++i)
            if (asked_[i].find("/" + engine + "/") != std::string::npos)
                out.push_back(askedAt_[i]);
        return out;
    }

    HarvestState otherState;
    FakeWindow other;
    HarvestRun otherRun{otherState, other};
    std::vector<std::pair<EngineIndex, std::size_t>> lanesAsked;
    std::vector<std::int32_t> tags;
};

TEST_F(SideBySideTest, EachEngineRunsItsOwnPagesWithItsOwnPauses)
{
    window.todaysPages = other.todaysPages = true;
    runner = makeOnWindowClock();
    std::int64_t endedAt = -1;
    host.onEnded = [&] { endedAt = window.now; };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    ASSERT_EQ(lanesAsked, (std::vector<std::pair<EngineIndex, std::size_t>>{{3, 1}}));
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    // Each session holds its engine's links, and together in the batch's
    // order they are what one engine after another gives.
    for (const Text& link : window.list)
        EXPECT_NE(link.find(".bing."), Text::npos) << link;
    for (const Text& link : other.list)
        EXPECT_NE(link.find(".sogou."), Text::npos) << link;
    EXPECT_EQ(merged(), expectedLinks({"alpha", "beta"}, 2));
    // Within an engine: its four pages, its own pause (5.5 s here) before
    // each after its first; the engines at once, so the whole batch takes
    // less than the seven pauses of one after another.
    for (const std::string engine : {"bing", "sogou"}) {
        const std::vector<std::int64_t> times = askedTimes(engine);
        ASSERT_EQ(times.size(), 4u) << engine;
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 5500) << engine;
    }
    EXPECT_LT(endedAt, 7 * 5500);
    // Sougou's links carry their pairs' tags; the lanes let go of the states.
    EXPECT_EQ(tags, (std::vector<std::int32_t>{1, 0, 3, 0, 0}));
    EXPECT_EQ(state.runHooks, nullptr);
    EXPECT_EQ(otherState.runHooks, nullptr);
}

TEST_F(SideBySideTest, OneAtATimeKeepsTheListedOrderOnOneSession)
{
    settings.oneAtATime = true;
    runner = makeOnWindowClock();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_TRUE(lanesAsked.empty());
    EXPECT_TRUE(other.list.empty());
    EXPECT_EQ(window.list, expectedLinks({"alpha", "beta"}, 2));
    EXPECT_EQ(std::count(window.waits.begin(), window.waits.end(), 5500), 7);
}

TEST_F(SideBySideTest, DeduplicatingHoldsAcrossTheEngines)
{
    sharedLink = true;
    window.deduplicateBox = other.deduplicateBox = true;
    runner = makeOnWindowClock();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    const std::vector<Text> all = merged();
    EXPECT_EQ(std::count(all.begin(), all.end(), Text("http://shared.example/")), 1);
    EXPECT_EQ(all.size(), 1 + expectedLinks({"alpha", "beta"}, 2).size());
}

// Sougou's second page asks for verification until it lifts by itself:
// Sougou is parked and asks again after 60 s, then 120 s, while Bing runs
// to its end; then Sougou goes on and every link is there.
TEST_F(SideBySideTest, AVerificationParksItsEngineAloneAndIsAskedAgainUntilItLifts)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/sogou";
    liftsAt = 150'000;
    runner = makeOnWindowClock();
    std::vector<LaneState> sougouStates;
    host.onPage = [this, &sougouStates] {
        for (const LaneView& lane : runner->lanes())
            if (lane.engine == 3)
                sougouStates.push_back(lane.state);
    };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    ASSERT_EQ(host.verifications.size(), 1u);
    EXPECT_EQ(host.verifications[0].engine, 3);
    EXPECT_EQ(host.retried, (std::vector<std::size_t>{1, 1}));
    for (const BatchPair& pair : runner->pairs())
        EXPECT_EQ(pair.state, PairState::Done);
    EXPECT_EQ(merged(), expectedLinks({"alpha", "beta"}, 2));
    // Asked at first, after 60 s, and after 120 s more.
    std::vector<std::int64_t> page2;
    for (std::size_t i = 0; i < asked_.size(); ++i)
        if (asked_[i] == "alpha/sogou/2")
            page2.push_back(askedAt_[i]);
    ASSERT_EQ(page2.size(), 3u);
    EXPECT_GE(page2[1] - page2[0], 60'000);
    EXPECT_GE(page2[2] - page2[1], 120'000);
    // Bing was done with every page before Sougou's block lifted.
    const std::vector<std::int64_t> bing = askedTimes("bing");
    ASSERT_EQ(bing.size(), 4u);
    EXPECT_LT(bing.back(), page2[1]);
    EXPECT_TRUE(std::find(sougouStates.begin(), sougouStates.end(), LaneState::Running) != sougouStates.end());
}

// While Sougou is parked, the time left holds at least its wait for the
// next look at the page, and its lane says when it would give up.
TEST_F(SideBySideTest, TheTimeLeftWaitsForAParkedEnginesNextLook)
{
    settings.pages = 2;
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/sogou";
    liftsAt = 150'000;
    VerificationPolicy policy;
    policy.giveUpMs = 600'000;
    runner = makeOnWindowClock();
    runner->setVerificationPolicy(policy);
    int looked = 0;
    host.onPage = [&] {
        for (const LaneView& lane : runner->lanes()) {
            if (lane.engine != 3 || (lane.state != LaneState::Verification && lane.state != LaneState::Retrying))
                continue;
            ++looked;
            const std::optional<BatchRunner::TimeLeft> left = runner->timeLeft();
            ASSERT_TRUE(left.has_value());
            EXPECT_GE(left->ms, lane.nextRetryInMs);
            EXPECT_GT(lane.nextRetryInMs, 0);
            EXPECT_GT(lane.giveUpInMs, lane.nextRetryInMs);
            EXPECT_LE(lane.giveUpInMs, policy.giveUpMs);
        }
    };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_GT(looked, 0) << "Bing collected no page while Sougou was parked";
}

// A block that never lifts: after the wait in all, Sougou gives up its
// unfinished pairs, which are blocked and kept for a continue; Bing's end
// as they would.
TEST_F(SideBySideTest, AnEngineParkedTooLongGivesUpItsPairs)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/sogou";
    HarvestStore store(folder.string());
    runner = makeOnWindowClock(&store);
    VerificationPolicy policy;
    policy.firstRetryMs = 60'000;
    policy.giveUpMs = 300'000;
    runner->setVerificationPolicy(policy);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    const auto& pairs = runner->pairs();
    EXPECT_EQ(pairs[0].state, PairState::Done);    // alpha Bing
    EXPECT_EQ(pairs[1].state, PairState::Blocked); // alpha Sougou, at its page 2
    EXPECT_EQ(pairs[1].pagesDone, 1);
    EXPECT_FALSE(pairs[1].reason.empty());
    EXPECT_EQ(pairs[2].state, PairState::Done);    // beta Bing
    EXPECT_EQ(pairs[3].state, PairState::Blocked); // beta Sougou never started
    EXPECT_EQ(host.gaveUp, (std::vector<std::pair<EngineIndex, std::size_t>>{{3, 2}}));
    // Asked again at 60 s and 180 s; given up at 300 s parked.
    EXPECT_EQ(host.retried.size(), 2u);
    EXPECT_TRUE(runner->unfinished());
    EXPECT_EQ(pairStateText(PairState::Blocked), literals::cp936("受阻"));
    EXPECT_EQ(pairStateFromName(pairStateName(PairState::Blocked)), PairState::Blocked);
    runner.reset();
    ASSERT_TRUE(store.writer().flush());
    const std::optional<StoredBatch> kept = store.reads().lastUnfinishedBatch(RunOrigin::Window);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->pairs[3].state, PairState::Blocked);
}

// The driver has no second session: the batch runs one engine after another.
TEST_F(SideBySideTest, WithoutSessionsForTheOtherEnginesTheyRunOneAfterAnother)
{
    host.lanes = [](EngineIndex, std::size_t) { return std::nullopt; };
    runner = makeOnWindowClock();
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(window.list, expectedLinks({"alpha", "beta"}, 2));
    EXPECT_TRUE(other.list.empty());
}

// A source that hands pairs out as a batch shared with other workers would:
// from the event loop a moment later, only the pairs its queue holds for the
// lane's engine (the others being some other worker's), each from the page
// its queue says. It hears of every page, end and release.
struct QueuedSource final : PairSource {
    FakeWindow* loop = nullptr;
    std::int32_t answerMs = 100;
    std::map<std::optional<EngineIndex>, std::int32_t> answerMsFor; // by engine, instead of answerMs
    std::map<std::optional<EngineIndex>, std::deque<PairClaim>> queue;
    std::vector<std::string> heard;
    int answered = 0;

    void next(std::optional<EngineIndex> engine, std::function<void(std::optional<PairClaim>)> answer) override
    {
        heard.push_back("next " + (engine ? std::to_string(*engine) : std::string("any")));
        const auto late = answerMsFor.find(engine);
        loop->after(late != answerMsFor.end() ? late->second : answerMs, [this, engine, answer = std::move(answer)] {
            std::optional<PairClaim> claim;
            auto& q = queue[engine];
            if (!q.empty()) {
                claim = q.front();
                q.pop_front();
            }
            ++answered;
            answer(claim);
        });
    }
    void pageDone(std::size_t index, const BatchPair& pair, std::int32_t page) override
    {
        heard.push_back("page " + std::to_string(index) + ":" + std::to_string(page) + " done " +
                        std::to_string(pair.pagesDone));
    }
    void ended(std::size_t index, const BatchPair& pair) override
    {
        heard.push_back("ended " + std::to_string(index) + " " + std::string(pairStateName(pair.state)));
    }
    void released(std::size_t index, const BatchPair& pair) override
    {
        heard.push_back("released " + std::to_string(index) + " at " + std::to_string(pair.pagesDone));
    }
    std::vector<std::string> heardOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& h : heard)
            if (h.rfind(prefix, 0) == 0)
                out.push_back(h);
        return out;
    }
};

class SourceTest : public SideBySideTest {
protected:
    void SetUp() override
    {
        SideBySideTest::SetUp();
        source.loop = &window;
    }
    QueuedSource source;
};

// Bing (engine 1) is given beta with its first page done elsewhere, Sougou
// (engine 3) beta from its start; alpha is another worker's. Each lane asks
// again once free, and ends when the source has nothing more.
TEST_F(SourceTest, LanesRunWhatTheSourceHandsOutFromThePageItSays)
{
    source.queue[1] = {PairClaim{2, 1}};
    source.queue[3] = {PairClaim{3, 0}};
    runner = makeOnWindowClock();
    runner->setPairSource(&source);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(host.ended, 1);
    std::vector<std::string> served = asked_;
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{"beta/bing/2", "beta/sogou/1", "beta/sogou/2"}));
    const auto& pairs = runner->pairs();
    EXPECT_EQ(pairs[0].state, PairState::Waiting);
    EXPECT_EQ(pairs[1].state, PairState::Waiting);
    EXPECT_EQ(pairs[2].state, PairState::Done);
    EXPECT_EQ(pairs[2].pagesDone, 2);
    EXPECT_EQ(pairs[3].state, PairState::Done);
    EXPECT_EQ(source.heardOf("next "), (std::vector<std::string>{"next 1", "next 3", "next 1", "next 3"}));
    EXPECT_EQ(source.heardOf("page 2"), (std::vector<std::string>{"page 2:2 done 2"}));
    EXPECT_EQ(source.heardOf("page 3"), (std::vector<std::string>{"page 3:1 done 1", "page 3:2 done 2"}));
    EXPECT_EQ(source.heardOf("ended"), (std::vector<std::string>{"ended 2 done", "ended 3 done"}));
    EXPECT_TRUE(source.heardOf("released").empty());
}

// Stopped while Bing's pair is under way and Sougou's claim is still on its
// way: the pair under way goes back with its page kept, and so does the
// claim that comes after the stop; neither is ended.
TEST_F(SourceTest, AStopGivesBackThePairUnderWayAndALateClaim)
{
    source.queue[1] = {PairClaim{0, 0}};
    source.queue[3] = {PairClaim{1, 0}};
    source.answerMsFor[3] = 50'000;
    runner = makeOnWindowClock();
    runner->setPairSource(&source);
    host.onPage = [this] {
        if (runner->active())
            window.after(0, [this] { runner->stop(); });
    };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(runner->pairs()[0].state, PairState::Stopped);
    EXPECT_EQ(runner->pairs()[0].pagesDone, 1);
    EXPECT_TRUE(source.heardOf("ended").empty());
    // Both pairs handed out went back, the one answered after the stop too.
    EXPECT_EQ(source.answered, 2);
    EXPECT_EQ(source.heardOf("released"), (std::vector<std::string>{"released 0 at 1", "released 1 at 0"}));
    EXPECT_EQ(std::count_if(asked_.begin(), asked_.end(), [](const std::string& a) { return a.find("sogou") != std::string::npos; }), 0);
}

// Sougou gives up at its verification page: the source hears its pair end
// blocked, and Sougou asks for nothing more in this run (its next pair stays
// for other workers), while Bing goes on to its end.
TEST_F(SourceTest, AnEngineThatGivesUpEndsItsPairBlockedAndTakesNoMore)
{
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/sogou";
    VerificationPolicy policy;
    policy.firstRetryMs = 60'000;
    policy.giveUpMs = 300'000;
    source.queue[1] = {PairClaim{0, 0}, PairClaim{2, 0}};
    source.queue[3] = {PairClaim{1, 0}, PairClaim{3, 0}};
    runner = makeOnWindowClock();
    runner->setVerificationPolicy(policy);
    runner->setPairSource(&source);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(source.heardOf("ended"), (std::vector<std::string>{"ended 0 done", "ended 2 done", "ended 1 blocked"}));
    EXPECT_EQ(source.queue[3].size(), 1u);
    const std::vector<std::string> asks = source.heardOf("next 3");
    EXPECT_EQ(asks.size(), 1u);
}

// One engine, so one lane for every engine: after Sougou gives up, the next
// pair the source hands out is of that engine too; it is blocked at once
// (never asked for), and the lane goes on asking until the source has none.
TEST_F(SourceTest, APairOfAnEngineThatGaveUpIsBlockedAtOnceInALaneOfEveryEngine)
{
    settings.engines = {3};
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    verifyOnce = "alpha/sogou";
    VerificationPolicy policy;
    policy.firstRetryMs = 60'000;
    policy.giveUpMs = 300'000;
    source.queue[std::nullopt] = {PairClaim{0, 0}, PairClaim{1, 0}};
    runner = makeOnWindowClock();
    runner->setVerificationPolicy(policy);
    runner->setPairSource(&source);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(source.heardOf("ended"), (std::vector<std::string>{"ended 0 blocked", "ended 1 blocked"}));
    EXPECT_EQ(source.heardOf("next"), (std::vector<std::string>{"next any", "next any", "next any"}));
    EXPECT_EQ(std::count(asked_.begin(), asked_.end(), "beta/sogou/1"), 0);
    EXPECT_EQ(runner->pairs()[1].state, PairState::Blocked);
    EXPECT_FALSE(runner->pairs()[1].reason.empty());
}

// The runner goes before its source answers: the answer finds nothing to
// start and touches nothing of the runner's.
TEST_F(SourceTest, AnAnswerAfterTheRunnerHasGoneIsDropped)
{
    source.queue[1] = {PairClaim{0, 0}};
    source.answerMs = 1000;
    runner = makeOnWindowClock();
    runner->setPairSource(&source);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    // Gone once both lanes have asked, before either answer.
    window.after(1, [this] { runner.reset(); });
    window.runEvents();
    EXPECT_EQ(source.heardOf("next").size(), 2u);
    EXPECT_EQ(source.answered, 2);
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(source.heardOf("released").empty());
}

// A worker of a shared batch counts what the whole batch has open, shared
// among the workers heard from lately, not the pairs it happens to hold.
TEST_F(SourceTest, AWorkersTimeLeftCountsTheWholeBatchSharedAmongItsWorkers)
{
    settings.pages = 2;
    source.queue[1] = {PairClaim{0, 0}};
    source.queue[3] = {PairClaim{1, 0}};
    runner = makeOnWindowClock();
    runner->setPairSource(&source);
    std::vector<std::pair<std::int64_t, std::int64_t>> looks; // one worker, four workers
    host.onPage = [&] {
        BatchRunner::SharedOutlook outlook;
        for (int i = 0; i < 20; ++i)
            outlook.openPairs.emplace_back(i % 2 ? 3 : 1, 0);
        runner->setSharedOutlook(outlook);
        const std::optional<BatchRunner::TimeLeft> one = runner->timeLeft();
        outlook.workers = 4;
        runner->setSharedOutlook(outlook);
        const std::optional<BatchRunner::TimeLeft> four = runner->timeLeft();
        if (one && four)
            looks.emplace_back(one->ms, four->ms);
    };
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    ASSERT_FALSE(looks.empty());
    for (const auto& [one, four] : looks) {
        // Ten open pairs of each engine, two pages each, each page at least
        // the mean pause of 5.5 s: far more than this worker's own two pairs.
        EXPECT_GE(one, 10 * 2 * 5'500);
        EXPECT_NEAR(static_cast<double>(four), one / 4.0, 1.0);
    }
}

// A pair handed out with every page its batch asks for already done (its
// last holder went before saying so) ends done at once: no page past the
// limit is asked for, and the lane goes on with its next pair.
TEST_F(SourceTest, APairHandedOutWithAllItsPagesIsDoneWithoutARequest)
{
    settings.pages = 2;
    source.queue[1] = {PairClaim{0, 2}, PairClaim{2, 1}};
    source.queue[3] = {PairClaim{1, 3}};
    runner = makeOnWindowClock();
    runner->setPairSource(&source);
    ASSERT_TRUE(runner->start(settings, RunOrigin::Window));
    runToTheEnd(*runner, window);
    EXPECT_EQ(asked_, (std::vector<std::string>{"beta/bing/2"}));
    EXPECT_EQ(source.heardOf("ended"), (std::vector<std::string>{"ended 0 done", "ended 1 done", "ended 2 done"}));
    EXPECT_EQ(runner->pairs()[0].state, PairState::Done);
    EXPECT_EQ(runner->pairs()[1].state, PairState::Done);
    EXPECT_EQ(runner->pairs()[2].pagesDone, 2);
}

TEST(BatchOrder, RecordsGoByKeywordEngineThenPageAndRank)
{
    BatchSettings settings;
    settings.keywords = {"b", "a"};
    settings.engines = {3, 1};
    const std::vector<BatchPair> pairs = pairsOf(settings);
    const auto record = [](const char* keyword, const char* engine, int page, int rank) {
        LinkRecord r(std::string(keyword) + "/" + engine + "/" + std::to_string(page) + "/" + std::to_string(rank));
        r.keyword = keyword;
        r.engine = engine;
        r.page = page;
        r.rank = rank;
        return r;
    };
    const LinkRecords mixed = {record("a", "Sougou", 1, 1), record("b", "Sougou", 2, 1), LinkRecord("by-hand"),
                               record("b", "Bing", 1, 2),   record("b", "Sougou", 1, 2), record("b", "Bing", 1, 1),
                               record("a", "Bing", 1, 1),   record("x", "Bing", 1, 1),   record("b", "Sougou", 1, 1)};
    std::vector<Text> order;
    for (const LinkRecord& r : inPairOrder(mixed, pairs))
        order.push_back(r.address);
    EXPECT_EQ(order, (std::vector<Text>{"b/Bing/1/1", "b/Bing/1/2", "b/Sougou/1/1", "b/Sougou/1/2", "b/Sougou/2/1",
                                        "a/Bing/1/1", "a/Sougou/1/1", "by-hand", "x/Bing/1/1"}));

    // In a list with other links around and between the batch's, each
    // stretch of the batch's is put in order and the rest stay where they are.
    const LinkRecords list = {LinkRecord("before"),         record("b", "Sougou", 1, 1), record("b", "Bing", 1, 1),
                              LinkRecord("between"),        record("a", "Bing", 1, 1),   record("b", "Bing", 2, 1),
                              record("x", "Bing", 1, 1)};
    order.clear();
    for (const LinkRecord& r : withBatchInPairOrder(list, pairs))
        order.push_back(r.address);
    EXPECT_EQ(order, (std::vector<Text>{"before", "b/Bing/1/1", "b/Sougou/1/1", "between", "b/Bing/2/1", "a/Bing/1/1",
                                        "x/Bing/1/1"}));
}

} // namespace

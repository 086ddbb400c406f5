// Engines defined as data: their entries read good and faulty, their
// addresses, and the engines of the shipped rules and of a user's copy
// joining the engine table.

#include "common/fake_window.h"
#include "common/scoped_env.h"

#include "search/addresses.h"
#include "search/commands.h"
#include "search/enginerules.h"
#include "search/engines.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace gleaner;
using gleaner::testing::FakeWindow;

namespace {

// The least an engine of its own needs.
const std::string kSearch = "search = http://find.example/q?s={query}&p={page}\n";
// kRules holds the two keys an entry cannot go without, results and address. Since kSearch is one
// line and kRules two, an entry made of its header, kSearch and kRules takes four lines, and the
// expected line numbers below count on that.
const std::string kRules = "results = //li[@class='r']\naddress = ./a/@href\n";

struct EntryCase {
    const char* name;
    std::string text;
    // Taken: the engines the text defines, by name. Left out: the line of
    // the fault and a part of its reason.
    std::vector<std::string> taken;
    int line = 0;
    std::string reason;
};

// Lets gtest name a row by its name alone rather than printing its long text.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EngineEntries : public ::testing::TestWithParam<EntryCase> {};

// A documented Bing section is appended to each row's text. Every row therefore also checks that
// entries, good or faulty, never stop the documented sections from being read and never make the
// whole text be refused.
TEST_P(EngineEntries, AreTakenOrLeftOutWithTheirLine)
{
    const EntryCase& c = GetParam();
    // A documented engine's section after the entry still counts.
    const RulesReading r = readEngineRules(c.text + "[Bing]\nnext = //a[@id='n']\n");
    // Stops the row here if the whole text is refused, printing the line and reason the reading
    // gives.
    ASSERT_TRUE(r.rules) << r.line << ": " << r.reason;
    EXPECT_TRUE(r.named[engines::kBing]);
    EXPECT_EQ((*r.rules)[engines::kBing].nextXPaths, std::vector<std::string>{"//a[@id='n']"});
    // Names are gathered in r.engines order, so two_in_order checks that engines keep the order of
    // the text and are not sorted.
    std::vector<std::string> taken;
    for (const engines::Entry& e : r.engines)
        taken.push_back(e.name);
    EXPECT_EQ(taken, c.taken);
    if (c.line == 0) {
        // gtest streams the message only when the expectation fails, so front() is reached only
        // when leftOut has an item.
        EXPECT_TRUE(r.leftOut.empty()) << r.leftOut.front().line << ": " << r.leftOut.front().reason;
        return;
    }
    // Exactly one item may be left out, and the ASSERT guards the [0] reads below. The reason is
    // matched as a fragment with find, so a row gives only a telling part of it.
    ASSERT_EQ(r.leftOut.size(), 1u);
    EXPECT_EQ(r.leftOut[0].line, c.line);
    EXPECT_NE(r.leftOut[0].reason.find(c.reason), std::string::npos) << r.leftOut[0].reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EngineEntries,
    ::testing::Values(
        EntryCase{"least", "[engine find]\n" + kSearch + kRules, {"find"}},
        EntryCase{"every_key",
                  "[engine find-2.x]\ncaption = 找\n" + kSearch + "first-page = 0\npage-step = 10\n" + kRules +
                      "title = .\nexclude = //ul[@id='ads']//a\nredirect = request /go?\nverify-text = 验证\n"
                      "verify-address = /captcha\nverify-xpath = //form[@id='v']\nnext = //a[@id='next']\n"
                      "next-marker = 下一页\ntime-day = &t=d\ntime-week = &t=w\ntime-month = &t=m\n"
                      "time-year = &from={startday}&to={endday}\n",
                  {"find-2.x"}},
        EntryCase{"two_in_order", "[engine b]\n" + kSearch + kRules + "[engine a]\n" + kSearch + kRules, {"b", "a"}},
        EntryCase{"no_search", "[engine find]\n" + kRules, {}, 1, "no search address"},
        EntryCase{"no_results", "[engine find]\n" + kSearch + "address = @href\n", {}, 1, "no results"},
        EntryCase{"no_query", "# c\n[engine find]\nsearch = http://find.example/q?p={page}\n" + kRules, {}, 3,
                  "no {query}"},
        EntryCase{"unknown_place", "[engine find]\nsearch = http://find.example/q?s={query}&n={num}\n" + kRules, {}, 2,
                  "unknown place {num}"},
        EntryCase{"unclosed_place", "[engine find]\nsearch = http://find.example/q?s={query\n" + kRules, {}, 2,
                  "without its"},
        EntryCase{"not_a_web_address", "[engine find]\nsearch = ftp://find.example/{query}\n" + kRules, {}, 2,
                  "http:// or https://"},
        EntryCase{"bad_xpath", "[engine find]\n" + kSearch + "results = //li[\naddress = @href\n", {}, 3,
                  "not an XPath expression"},
        EntryCase{"unknown_key", "[engine find]\n" + kSearch + kRules + "colour = red\n", {}, 5, "unknown key"},
        EntryCase{"bad_step", "[engine find]\n" + kSearch + "page-step = 0\n" + kRules, {}, 3, "1 or more"},
        EntryCase{"bad_first_page", "[engine find]\n" + kSearch + "first-page = one\n" + kRules, {}, 3,
                  "whole number"},
        EntryCase{"some_times_only", "[engine find]\n" + kSearch + kRules + "time-day = &t=d\n", {}, 1,
                  "all four or none"},
        EntryCase{"unknown_time_place", "[engine find]\n" + kSearch + kRules + "time-day = &t={days}\n", {}, 5,
                  "unknown place {days}"},
        EntryCase{"not_utf8", "[engine find]\n" + kSearch + "caption = \xD5\xD2\n" + kRules, {}, 3, "not UTF-8"},
        EntryCase{"version_inside", "[engine find]\nversion = 2\n" + kSearch + kRules, {}, 2, "belongs once at the top"},
        EntryCase{"no_name", "[engine]\n" + kSearch + kRules, {}, 1, "[engine NAME]"},
        EntryCase{"name_with_a_comma", "[engine a,b]\n" + kSearch + kRules, {}, 1, "up to 32 letters"},
        EntryCase{"name_of_a_documented_engine", "[engine BING]\n" + kSearch + kRules, {}, 1,
                  "its rules go under [Bing]"},
        EntryCase{"second_of_a_name", "[engine find]\n" + kSearch + kRules + "[engine FIND]\n" + kSearch + kRules,
                  {"find"}, 5, "a second section"},
        // Only the faulty engine is left out: the good one after it is read.
        EntryCase{"fault_then_good", "[engine bad]\nsearch = nowhere\n" + kRules + "[engine good]\n" + kSearch + kRules,
                  {"good"}, 2, "http://"}),
    [](const auto& info) { return std::string(info.param.name); });

// A documented section with an unknown name faults the whole text, not one entry. rules is empty,
// and the line is that of [Yahoo], the fifth line, after the four lines of the find entry.
TEST(EngineEntries, AFaultOutsideAnEngineOfItsOwnStillRefusesTheText)
{
    const RulesReading r = readEngineRules("[engine find]\n" + kSearch + kRules + "[Yahoo]\n");
    EXPECT_FALSE(r.rules);
    EXPECT_EQ(r.line, 5);
    EXPECT_NE(r.reason.find("[engine NAME]"), std::string::npos) << r.reason;
}

TEST(EngineEntries, AnEntrysFactsAsRead)
{
    // Reads an entry with every fact set and checks each field as stored: the search address
    // without its key, first-page and page-step as numbers, and the time pieces in day, week,
    // month, year order, so timeRanges[3] is the year piece.
    const RulesReading r = readEngineRules("[engine find]\ncaption = 找一找\n" + kSearch + kRules +
                                           "first-page = 0\npage-step = 10\ntime-day = &t=1\ntime-week = &t=7\n"
                                           "time-month = &t=30\ntime-year = &t=365\n");
    ASSERT_EQ(r.engines.size(), 1u);
    const engines::Entry& e = r.engines[0];
    EXPECT_EQ(e.caption, "找一找");
    EXPECT_EQ(e.address, "http://find.example/q?s={query}&p={page}");
    EXPECT_EQ(e.firstPage, 0);
    EXPECT_EQ(e.pageStep, 10);
    EXPECT_EQ(e.timeRanges[3], "&t=365");
    // An entry of its own is not documented, and with no redirect key its link rule is AsWritten.
    EXPECT_FALSE(e.documented);
    EXPECT_EQ(e.link, engines::LinkRule::AsWritten);
    EXPECT_EQ(e.rules.results, std::vector<std::string>{"//li[@class='r']"});
}

// An engine added to the table for the test, and taken out after it.
class DataEngine : public ::testing::Test {
protected:
    // Drops the added engines after each test, so each test starts from the documented ones.
    // Without this, an engine left by an earlier test would shift the index the next add returns.
    void TearDown() override { engines::removeDataEngines(); }

    // Reads one entry and appends it to the engine table, returning its index. On failure the
    // message shows the entry's own reason if it was left out, else the reason the whole text was
    // refused. -1 comes back when nothing was read.
    EngineIndex add(const std::string& entryText)
    {
        RulesReading r = readEngineRules(entryText);
        EXPECT_EQ(r.engines.size(), 1u) << (r.leftOut.empty() ? r.reason : r.leftOut[0].reason);
        return r.engines.empty() ? -1 : engines::addEngine(std::move(r.engines[0]));
    }
    // Puts the range, a fixed end time and the page on the shared state, navigates the engine in
    // the fake window and returns the address sent. The fixed end keeps the day numbers in time
    // pieces the same on every run.
    Text navigate(EngineIndex engine, std::int32_t page, TimeRange range = TimeRange::Any)
    {
        state.timeRange = range;
        state.timeRangeEnd = 1'700'000'000;
        state.pageNumber = page;
        navigateEngine(state, window, engine, page);
        return window.lastAddress();
    }

    // The state is built once per test by initHarvestState. pageSize is then set to 10, which
    // {offset} is counted in.
    HarvestState state = [] {
        HarvestState s;
        initHarvestState(s);
        s.pageSize = 10;
        return s;
    }();
    FakeWindow window;
};

TEST_F(DataEngine, FollowsTheDocumentedFive)
{
    const EngineIndex find = add("[engine find]\ncaption = 找\n" + kSearch + kRules);
    // The first added engine takes the index just past the documented ones, kCount, and the count
    // grows by one.
    EXPECT_EQ(find, engines::kCount);
    EXPECT_EQ(engines::count(), engines::kCount + 1);
    EXPECT_EQ(engines::nameOf(find), "find");
    EXPECT_EQ(engines::captionOf(find), "找");
    // fromName ignores case, so FIND finds find. originOf keeps the scheme and host of the search
    // address and drops its path and query.
    EXPECT_EQ(engines::fromName("FIND"), find);
    EXPECT_EQ(engines::originOf(find), "http://find.example");
    // The documented engines come first in their fixed order, then the added engines.
    EXPECT_EQ(engines::namesList(), "Baidu, Bing, Soso, Sougou, google, find");
    // Its rules are its own, whatever the option for today's pages says.
    window.todaysPages = false;
    ASSERT_NE(todaysRules(window, find), nullptr);
    EXPECT_EQ(todaysRules(window, find)->results, std::vector<std::string>{"//li[@class='r']"});
    // With the option off a documented engine still gets no rules; only the data engine keeps its
    // own.
    EXPECT_EQ(todaysRules(window, engines::kBing), nullptr);
}

// One address row: the search template, any further entry keys, the page and range asked for, the
// address expected, and the page number the state and page box hold afterwards.
struct AddressCase {
    const char* name;
    std::string search; // the template
    std::string more;   // further keys
    std::int32_t page;
    TimeRange range;
    std::string address;
    std::int32_t pageAfter;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

// Reuses DataEngine's table cleanup and helpers, with one AddressCase row per test.
class DataEngineAddresses : public DataEngine, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(DataEngineAddresses, FillTheirPlaces)
{
    const AddressCase& c = GetParam();
    const EngineIndex engine = add("[engine e]\nsearch = " + c.search + "\n" + kRules + c.more);
    // The keyword holds an ampersand, a space and Chinese text. In every row the & goes out as
    // %26, while the space and the Chinese stay as they are.
    window.keywordBox = literals::cp936("a&b 中");
    // The count box fills {count}. {offset} uses state.pageSize of 10 and not this box: page 2
    // gives o=10, not 20.
    window.count = "20";
    EXPECT_EQ(navigate(engine, c.page, c.range), literals::cp936(c.address));
    EXPECT_EQ(state.pageNumber, c.pageAfter);
    EXPECT_EQ(window.pageBox, std::to_string(c.pageAfter));
}

// Time pieces with the year piece using {startday} and {endday}. When a template has no {time},
// the piece is appended at the end of the address.
const std::string kTimes = "time-day = &t=d\ntime-week = &t=w\ntime-month = &t=m\ntime-year = &t={startday}-{endday}\n";

// Worked rows: page_from_0_step_10 asks for page 3 and gets first = 0 + (3 - 1) * 10 = 20.
// offset_and_count asks for page 2 and gets o = (2 - 1) * 10 = 10. offset_below_page_1 asks for
// page 0 and is moved to page 1 with offset 0. In time_placed, 19675 is the fixed end of
// 1'700'000'000 divided into whole days of 86400, and 19310 is 365 days before it.
INSTANTIATE_TEST_SUITE_P(
    Table, DataEngineAddresses,
    ::testing::Values(
        AddressCase{"page_from_1", "http://e.example/s?q={query}&pn={page}", "", 3, TimeRange::Any,
                    "http://e.example/s?q=a%26b 中&pn=3", 3},
        AddressCase{"page_from_0_step_10", "http://e.example/s?q={query}&first={page}", "first-page = 0\npage-step = 10\n",
                    3, TimeRange::Any, "http://e.example/s?q=a%26b 中&first=20", 3},
        // The offset uses the page size of the search; below page 1 it
        // starts again there.
        AddressCase{"offset_and_count", "https://e.example/s?n={count}&o={offset}&q={query}", "", 2, TimeRange::Any,
                    "https://e.example/s?n=20&o=10&q=a%26b 中", 2},
        AddressCase{"offset_below_page_1", "https://e.example/s?o={offset}&p={page}&q={query}", "", 0, TimeRange::Any,
                    "https://e.example/s?o=0&p=1&q=a%26b 中", 1},
        AddressCase{"time_at_the_end", "http://e.example/s?q={query}", kTimes, 1, TimeRange::Week,
                    "http://e.example/s?q=a%26b 中&t=w", 1},
        AddressCase{"time_placed", "http://e.example/s?{time}&q={query}", kTimes, 1, TimeRange::Year,
                    "http://e.example/s?&t=19310-19675&q=a%26b 中", 1},
        AddressCase{"no_range_no_piece", "http://e.example/s?{time}&q={query}", kTimes, 1, TimeRange::Any,
                    "http://e.example/s?&q=a%26b 中", 1},
        AddressCase{"without_time_pieces", "http://e.example/s?q={query}", "", 1, TimeRange::Day,
                    "http://e.example/s?q=a%26b 中", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An engine without time pieces has no time range. A search asked for a month goes out with no
// range, the status line says so, and the address carries kw as the keyword and page 1.
TEST_F(DataEngine, WithoutATimeRangeSaysSoAtSearch)
{
    const EngineIndex engine = add("[engine e]\n" + kSearch + kRules);
    EXPECT_FALSE(engineHasTimeRange(engine));
    window.engine = engine;
    window.range = TimeRange::Month;
    runSearch(state, window);
    EXPECT_EQ(window.statusText, literals::cp936("e 没有时间范围: 按不限搜索"));
    EXPECT_EQ(window.lastAddress(), "http://find.example/q?s=kw&p=1");
}

TEST_F(DataEngine, GoToPageAndNextPageUseItsPaging)
{
    // With first-page 0 and step 10, page 1 is start=0. Page 4 from the page box is
    // start=(4-1)*10=30. Turning to the next page makes it page 5, start=40, and updates the page
    // box.
    const EngineIndex engine = add("[engine e]\nsearch = http://e.example/s?q={query}&start={page}\nfirst-page = 0\n"
                                   "page-step = 10\n" + kRules + "next = //a[@id='more']\n");
    window.engine = engine;
    runSearch(state, window);
    EXPECT_EQ(window.lastAddress(), "http://e.example/s?q=kw&start=0");
    window.pageBox = "4";
    goToPage(state, window);
    EXPECT_EQ(window.lastAddress(), "http://e.example/s?q=kw&start=30");
    // The documented next markers are not its next link; its rule is.
    const Text marked = literals::cp936("<html><body><a href=\"/x\">下一页&gt;</a></body></html>");
    EXPECT_FALSE(hasNextPage(window, marked));
    const Text ruled = literals::cp936("<html><body><a id=\"more\" href=\"/x\">more</a></body></html>");
    EXPECT_TRUE(hasNextPage(window, ruled));
    turnToNextPage(state, window, ruled);
    EXPECT_EQ(window.lastAddress(), "http://e.example/s?q=kw&start=40");
    EXPECT_EQ(window.pageBox, "5");
}

// The shipped rules and a user's copy, as the program reads them at start.
class LoadedEngines : public ::testing::Test {
protected:
    // Both SetUp and TearDown forget loaded data engines, so each test loads afresh and leaves
    // none behind.
    void SetUp() override { forgetDataEngines(); }
    void TearDown() override { forgetDataEngines(); }
    // Creates folder/gleaner and writes the user's copy there, replacing any earlier text.
    void write(const std::string& text)
    {
        std::filesystem::create_directories(folder / "gleaner");
        std::ofstream(folder / "gleaner" / "engine-rules.conf") << text;
    }
    // folder is declared before config and so is built first, letting config point XDG_CONFIG_HOME
    // at it for the test's life. The process id keeps concurrent runs apart.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("gleaner-engines-" + std::to_string(::getpid()));
    gleaner::testing::ScopedEnv config{"XDG_CONFIG_HOME", folder.c_str()};
    // Runs after TearDown, removing the folder and any copy written into it.
    ~LoadedEngines() override { std::filesystem::remove_all(folder); }
};

TEST_F(LoadedEngines, TheShippedRulesBring360)
{
    // With no user copy, loading leaves nothing out, and the shipped rules add 360 at the first
    // index after the documented engines.
    EXPECT_TRUE(loadDataEngines().empty());
    const std::optional<EngineIndex> so360 = engines::fromName("360");
    ASSERT_TRUE(so360);
    EXPECT_EQ(*so360, engines::kCount);
    EXPECT_EQ(engines::captionOf(*so360), "360搜索");
    // Once: a second call adds nothing.
    loadDataEngines();
    EXPECT_EQ(engines::count(), engines::kCount + 1);

    HarvestState state;
    initHarvestState(state);
    FakeWindow window;
    window.keywordBox = literals::cp936("中文");
    // Page 2 with the shipped 360 gives pn=2, so its page number goes into the address unchanged.
    // Page 1 below gives pn=1.
    navigateEngine(state, window, *so360, 2);
    EXPECT_EQ(window.lastAddress(), literals::cp936("http://www.so.com/s?q=中文&pn=2"));

    // 360's own time-range parameter, one value per range.
    EXPECT_TRUE(engineHasTimeRange(*so360));
    const std::pair<TimeRange, const char*> ranges[] = {
        {TimeRange::Day, "d"}, {TimeRange::Week, "w"}, {TimeRange::Month, "m"}, {TimeRange::Year, "y"}};
    // The same state and window are reused on each pass; only the range changes, and with it the
    // adv_t value after pn=1.
    for (const auto& [range, value] : ranges) {
        state.timeRange = range;
        navigateEngine(state, window, *so360, 1);
        EXPECT_EQ(window.lastAddress(), literals::cp936(std::string("http://www.so.com/s?q=中文&pn=1&adv_t=") + value));
    }
}

TEST_F(LoadedEngines, AUserCopyAddsReplacesAndNamesWhatItLeavesOut)
{
    // Lines of the copy: version is 1, mine's header is 2, and its caption, search and two rule
    // lines are 3 to 6. broken's header is 7, its search 8 and its bad results 9, which is the
    // line reported for broken.
    write("version = 1\n"
          "[engine mine]\ncaption = 我的\n" + kSearch + kRules +
          "[engine broken]\nsearch = http://b.example/?q={query}\nresults = //p[\n"
          "[engine 360]\ncaption = 360 (mine)\nsearch = https://www.so.com/s?q={query}&pn={page}\n" + kRules);
    // Each item names the file and the entry left out. Only broken is left out; the other two
    // engines are taken.
    const std::vector<EngineLeftOut>& leftOut = loadDataEngines();
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].file, (folder / "gleaner" / "engine-rules.conf").string());
    EXPECT_EQ(leftOut[0].entry.line, 9);
    EXPECT_EQ(leftOut[0].entry.name, "broken");
    // leftOutText gives the message shown for an item, carrying both the line and the quoted name.
    const std::string said = leftOutText(leftOut[0]);
    EXPECT_NE(said.find("line 9"), std::string::npos) << said;
    EXPECT_NE(said.find("\"broken\" is left out"), std::string::npos) << said;
    // The copy's 360 takes the shipped one's place; its own engine follows.
    EXPECT_EQ(engines::namesList(), "Baidu, Bing, Soso, Sougou, google, 360, mine");
    // Replacing keeps the index: 360 stays at kCount with the copy's caption, and mine follows at
    // kCount + 1.
    EXPECT_EQ(engines::captionOf(engines::kCount), "360 (mine)");
    EXPECT_EQ(engines::captionOf(engines::kCount + 1), "我的");
}

TEST_F(LoadedEngines, ACopyThatDoesNotReadLeavesItsEnginesOutAndSaysSo)
{
    write("[engine mine]\n" + kSearch + kRules + "[Baidu]\nresults = //div[\n");
    const std::vector<EngineLeftOut>& leftOut = loadDataEngines();
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].entry.line, 6);
    EXPECT_NE(leftOutText(leftOut[0]).find("the engines the file defines are left out"), std::string::npos);
    EXPECT_EQ(engines::namesList(), "Baidu, Bing, Soso, Sougou, google, 360");
}

} // namespace

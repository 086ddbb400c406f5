// The program as a command, run as a process with no display over the local
// imitation of the engines (reached through --proxy): a batch's output, every
// exit status, --help, and a batch stopped by SIGTERM then resumed.

#include "common/child_process.h"
#include "common/dead_port.h"
#include "common/files.h"
#include "common/pg_cluster.h"
#include "common/program_environment.h"
#include "common/so360_pages.h"
#include "common/xlsx_reader.h"
#include "e2e/engine_web.h"
#include "search/engines.h"
#include "shared/sharedstore.h"
#include "store/harveststore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace gleaner;
using gleaner::testing::ChildProcess;
using gleaner::testing::EngineWeb;
using gleaner::testing::readFile;
namespace so360 = gleaner::testing::so360;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

EngineWeb* web = nullptr;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        web->reset();
        folder = fs::temp_directory_path() / ("gleaner-command-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeKeywords("alpha\nbeta\n");
    }
    void TearDown() override { fs::remove_all(folder); }

    void writeKeywords(const std::string& text) { std::ofstream(folder / "keywords.txt", std::ios::binary) << text; }

    // The environment of a machine with no display.
    std::vector<std::string> environment() const { return gleaner::testing::programEnvironment(folder); }

    // The command line alone, linked without Qt Widgets; `program` names
    // another program of the build (the installed one, "gleaner").
    std::vector<std::string> command(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {(fs::read_symlink("/proc/self/exe").parent_path() / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::vector<std::string> batch(const std::string& output, const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> args = {"--keywords", (folder / "keywords.txt").string(), "--pause", "0-0",
                                         "--proxy", "http://127.0.0.1:" + std::to_string(web->server().port()),
                                         "--output", output};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    Outcome run(const std::vector<std::string>& args, std::chrono::seconds limit = 300s)
    {
        const std::vector<std::string> env = environment();
        const std::string errors = (folder / "stderr.txt").string();
        ChildProcess child(command(args), &env, errors);
        EXPECT_TRUE(child.started());
        Outcome r;
        r.out = child.readAll(limit);
        r.status = child.wait();
        r.err = readFile(errors);
        return r;
    }

    static std::vector<nlohmann::json> jsonLines(const std::string& text)
    {
        std::vector<nlohmann::json> out;
        std::size_t pos = 0;
        for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
            out.push_back(nlohmann::json::parse(text.substr(pos, end - pos)));
        return out;
    }

    // What a whole batch over these keywords and Bing gives, in order.
    static std::vector<std::string> bingAddresses(int keywords)
    {
        std::vector<std::string> out;
        for (int k = 0; k < keywords; ++k)
            for (int r = 0; r < EngineWeb::kTotal; ++r)
                out.push_back(EngineWeb::bingTarget(r));
        return out;
    }

    static std::vector<std::string> addresses(const std::vector<nlohmann::json>& lines)
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            out.push_back(line["address"]);
        return out;
    }

    fs::path folder;
    std::string program = "gleaner-command";
};

TEST_F(CommandTest, HelpAndVersionWithoutADisplay)
{
    Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--keywords"), std::string::npos);
    EXPECT_NE(help.out.find("--domain-only"), std::string::npos);
    EXPECT_NE(help.out.find("130"), std::string::npos);
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "gleaner " GLEANER_VERSION "\n");
}

TEST_F(CommandTest, TwoKeywordsOverTwoEnginesWithTheirRecords)
{
    const std::string output = (folder / "links.jsonl").string();
    const Outcome r = run(batch(output, {"--engines", "bing,SOUGOU"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(output));
    ASSERT_EQ(lines.size(), std::size_t{4 * EngineWeb::kTotal});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int pair = static_cast<int>(i) / EngineWeb::kTotal;
        const int result = static_cast<int>(i) % EngineWeb::kTotal;
        const bool bing = pair % 2 == 0;
        EXPECT_EQ(lines[i]["keyword"], pair < 2 ? "alpha" : "beta");
        EXPECT_EQ(lines[i]["engine"], bing ? "Bing" : "Sougou");
        EXPECT_EQ(lines[i]["page"], result / 10 + 1);
        EXPECT_EQ(lines[i]["rank"], result % 10 + 1);
        EXPECT_EQ(lines[i]["address"], bing ? EngineWeb::bingTarget(result) : EngineWeb::sougouTarget(result));
    }
    // The engines run side by side: either may report the batch's first
    // page and its last, and the running total counts both.
    EXPECT_NE(r.err.find("[1/4] alpha Bing page 1: 10 links, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[2/4] alpha Sougou page 1: 10 links, "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find("[1/4] alpha Bing page 1: 10 links, 10 in all") != std::string::npos ||
                r.err.find("[2/4] alpha Sougou page 1: 10 links, 10 in all") != std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.find("[3/4] beta Bing page 3: 5 links, 100 in all") != std::string::npos ||
                r.err.find("[4/4] beta Sougou page 3: 5 links, 100 in all") != std::string::npos)
        << r.err;
    // The requests went through the proxy the command named.
    EXPECT_TRUE(web->server().saw("cn.bing.com/search?q=beta&first=21&FORM=PORE&count=10"));
    // The store keeps the command's run, marked as the command's, whole.
    {
        HarvestStore store((folder / "data" / "gleaner").string());
        const std::vector<RunSummary> runs = store.reads().endedRuns(10);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].origin, RunOrigin::Command);
        EXPECT_EQ(runs[0].links, static_cast<std::int64_t>(lines.size()));
    }

    // -q: nothing on standard error but what goes wrong; "-": JSON Lines on
    // standard output.
    writeKeywords("gamma\n");
    const Outcome quiet = run(batch("-", {"--engines", "Soso", "-q", "--domain-only"}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err.find("page 1:"), std::string::npos);
    const std::vector<nlohmann::json> out = jsonLines(quiet.out);
    ASSERT_EQ(out.size(), std::size_t{EngineWeb::kTotal});
    EXPECT_EQ(out[0]["address"], "http://soso0.example");
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* named; // what the message must name
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadArguments : public CommandTest, public ::testing::WithParamInterface<BadCase> { };

TEST_P(BadArguments, NothingStarts)
{
    std::vector<std::string> args = batch((folder / "out.csv").string());
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const std::size_t before = web->server().requests().size();
    const Outcome r = run(args, 60s);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().named), std::string::npos) << r.err;
    EXPECT_EQ(web->server().requests().size(), before);
    EXPECT_FALSE(fs::exists(folder / "out.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(BadCase{"pages", {"--pages", "x"}, "--pages"},
                      BadCase{"engine", {"--engines", "baidu,altavista"}, "altavista"},
                      BadCase{"empty_engine", {"--engines", "baidu,,bing"}, "--engines: an empty engine name"},
                      BadCase{"trailing_comma", {"--engines", "baidu,"}, "--engines: an empty engine name"},
                      BadCase{"endless_keyword_device", {"--keywords", "/dev/zero"}, "/dev/zero: not a regular file"},
                      BadCase{"pause", {"--pause", "9-3"}, "--pause"},
                      BadCase{"proxy", {"--proxy", "ftp://127.0.0.1:21"}, "--proxy"},
                      BadCase{"today_rules", {"--today-rules", "maybe"}, "--today-rules"},
                      BadCase{"keyword_file", {"--keywords", "/nonexistent/keywords.txt"}, "/nonexistent/keywords.txt"},
                      BadCase{"unknown", {"--colour"}, "colour"},
                      BadCase{"nothing_to_resume", {"--resume"}, "--resume"},
                      BadCase{"exclude_list", {"--exclude-domains", "/nonexistent/exclude.txt"},
                              "--exclude-domains: cannot read /nonexistent/exclude.txt"},
                      BadCase{"only_list", {"--only-domains", "/nonexistent/only.txt"}, "/nonexistent/only.txt"},
                      BadCase{"time", {"--time", "hour"}, "--time: \"hour\""},
                      BadCase{"watch_list", {"--watch", "/nonexistent/watch.txt"}, "--watch: cannot read"},
                      BadCase{"positions_format", {"--positions", "p.txt"},
                              "--positions: \"p.txt\" does not end in .csv, .jsonl or .xlsx"},
                      BadCase{"positions_unwatched", {"--positions", "p.csv"}, "--positions needs --watch FILE"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(CommandTest, AnOutputThatCannotBeWrittenStopsEverythingFirst)
{
    const std::size_t before = web->server().requests().size();
    const Outcome r = run(batch("/nonexistent/folder/links.csv"), 60s);
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("/nonexistent/folder/links.csv"), std::string::npos) << r.err;
    EXPECT_EQ(web->server().requests().size(), before);
}

// Keyword files that are no list of keywords: refused at once with status 2,
// naming the file and what is wrong, before any request.
TEST_F(CommandTest, KeywordFilesThatAreRefused)
{
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    std::ofstream(folder / "nul.txt", std::ios::binary) << std::string("alpha\nbe\0ta\n", 12);
    std::ofstream(folder / "long.txt", std::ios::binary) << "alpha\nbeta\n" + std::string(1001, 'x') + "\n";
    std::ofstream(folder / "bytes.txt", std::ios::binary) << "alpha\n\xFF\xFE\x80\n";
    const struct {
        fs::path file;
        const char* named;
    } cases[] = {{pipe, "not a regular file"},
                 {folder / "nul.txt", "line 2 holds a NUL byte"},
                 {folder / "long.txt", "line 3 is longer than 1000 characters"},
                 {folder / "bytes.txt", "line 2 is neither UTF-8 nor GB18030"}};
    for (const auto& c : cases) {
        const std::size_t before = web->server().requests().size();
        const Outcome r = run(batch((folder / "out.csv").string(), {"--keywords", c.file.string()}), 60s);
        EXPECT_EQ(r.status, 2) << c.file;
        EXPECT_NE(r.err.find(c.file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(web->server().requests().size(), before);
        EXPECT_FALSE(fs::exists(folder / "out.csv"));
    }
}

// Domain lists and the rules file that are no files (a device that never
// ends, a named pipe nobody writes to): a domain list is refused at once with
// status 2 before any request; the rules file is named and the built-in
// rules are used, and the batch runs.
TEST_F(CommandTest, InputFilesThatAreNoFilesAreNeverWaitedOn)
{
    const fs::path pipe = folder / "domains";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const struct {
        const char* option;
        std::string file;
    } cases[] = {{"--exclude-domains", "/dev/zero"}, {"--only-domains", pipe.string()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::size_t before = web->server().requests().size();
        const Outcome r = run(batch((folder / "out.csv").string(), {c.option, c.file}), 60s);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(c.option) + ": cannot read " + c.file + ": not a regular file"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(web->server().requests().size(), before);
        EXPECT_FALSE(fs::exists(folder / "out.csv"));
    }

    const fs::path rules = folder / "config" / "gleaner" / "engine-rules.conf";
    fs::create_directories(rules.parent_path());
    ASSERT_EQ(::mkfifo(rules.c_str(), 0600), 0) << std::strerror(errno);
    writeKeywords("alpha\n");
    const std::string output = (folder / "links.jsonl").string();
    const Outcome r = run(batch(output, {"--engines", "bing", "--pages", "1"}), 120s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(rules.string() + " 无法读取: not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(jsonLines(readFile(output)).size(), 10u);
}

// An output that is a named pipe or a device is refused with status 4 before
// any request, and is still what it was afterwards; "-" stays standard output.
TEST_F(CommandTest, AnOutputThatIsNoFileIsRefusedAndKept)
{
    const fs::path pipe = folder / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    fs::path device = folder / "null.csv";
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        device = "/dev/null"; // where nodes cannot be made, the system's own
    const struct {
        fs::path output;
        bool (*isStill)(const fs::path&);
        const char* named;
    } cases[] = {{pipe, [](const fs::path& p) { return fs::is_fifo(p); }, "named pipe"},
                 {device, [](const fs::path& p) { return fs::is_character_file(p); }, "device"}};
    for (const auto& c : cases) {
        const std::size_t before = web->server().requests().size();
        const Outcome r = run(batch(c.output.string()), 60s);
        EXPECT_EQ(r.status, 4) << c.output;
        EXPECT_NE(r.err.find(c.output.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_TRUE(c.isStill(c.output)) << c.output;
        EXPECT_EQ(web->server().requests().size(), before);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".export-", 0) == 0)
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty());
}

TEST_F(CommandTest, SomePairsFailedTheOthersDone)
{
    {
        std::lock_guard lock(web->emptyMutex);
        web->emptyKeyword = "alpha";
    }
    const std::string output = (folder / "links.txt").string();
    const Outcome r = run(batch(output, {"--engines", "bing"}));
    EXPECT_EQ(r.status, 1) << r.err;
    std::string expected;
    for (const std::string& a : bingAddresses(1))
        expected += a + "\r\n";
    EXPECT_EQ(readFile(output), expected);
}

// Standard error holds the program's own lines only: progress with the time
// left (a lower bound without a page limit) and its messages; none of Qt's
// start-up notes or the browser's.
TEST_F(CommandTest, StandardErrorHoldsOnlyTheProgramsOwnLines)
{
    const struct {
        std::vector<std::string> more;
        const char* left;
    } cases[] = {
        {{"--engines", "bing,sougou"}, "≥"},
        {{"--engines", "bing,sougou", "--pages", "2"}, "about"},
    };
    const std::regex progress(R"(^\[\d+/\d+\] \w+ \w+ page \d+: \d+ links, \d+ in all(, (about|≥) \d+:\d\d:\d\d left)?$)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        const Outcome r = run(batch((folder / "links.txt").string(), c.more));
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* foreign : {"qt.", "js:", "QStandardPaths", "Sandboxing", "WebEngineContext"})
            EXPECT_EQ(r.err.find(foreign), std::string::npos) << foreign << "\n" << r.err;
        std::istringstream lines(r.err);
        int estimates = 0;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.rfind("gleaner: ", 0) == 0 || std::regex_match(line, progress)) << line;
            estimates += line.find(std::string(", ") + c.left + " ") != std::string::npos;
        }
        // Every page after the first has its engine's pace or another's.
        EXPECT_GE(estimates, 4) << r.err;
    }
}

// A proxy that refuses every connection: each pair fails as its page fails,
// with the browser's reason, instead of waiting out the load limit; three
// in a row stop the batch, its other pairs kept for --resume.
TEST_F(CommandTest, ARefusedProxyFailsEachPairAtOnceAndStopsTheBatch)
{
    writeKeywords("a\nb\nc\nd\ne\n");
    const std::string output = (folder / "links.txt").string();
    std::vector<std::string> args = batch(output, {"--engines", "bing"});
    const auto proxy = std::find(args.begin(), args.end(), "--proxy");
    ASSERT_NE(proxy, args.end());
    *(proxy + 1) = "http://127.0.0.1:" + std::to_string(gleaner::testing::deadPort());
    // Three load limits alone would be three minutes.
    const Outcome r = run(args, 100s);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(readFile(output), "");
    for (const char* pair : {"[1/5] a Bing failed: ", "[2/5] b Bing failed: ", "[3/5] c Bing failed: "})
        EXPECT_NE(r.err.find(std::string(pair) + "页面加载失败: "), std::string::npos) << pair << "\n" << r.err;
    EXPECT_EQ(r.err.find("[4/5]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("60 秒"), std::string::npos) << r.err;
    // The stop names the same reason the pairs failed with.
    const std::string said = "gleaner: the network or the proxy does not answer: ";
    const std::size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string reason = r.err.substr(at + said.size(), r.err.find(';', at) - at - said.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(r.err.find("[3/5] c Bing failed: 页面加载失败: " + reason + "\n"), std::string::npos) << r.err;

    HarvestStore store((folder / "data" / "gleaner").string());
    const std::optional<StoredBatch> kept = store.reads().lastUnfinishedBatch(RunOrigin::Command);
    ASSERT_TRUE(kept.has_value());
    std::vector<PairState> states;
    for (const StoredPair& pair : kept->pairs)
        states.push_back(pair.state);
    const PairState F = PairState::Failed, S = PairState::Stopped;
    EXPECT_EQ(states, (std::vector<PairState>{F, F, F, S, S}));
}

// A proxy that asks for a login: the browser gives the one in --proxy
// (escapes decoded) and the batch runs; a wrong one fails the pages. The
// password is printed nowhere.
TEST_F(CommandTest, AProxyWithALogin)
{
    writeKeywords("alpha\n");
    const std::string port = std::to_string(web->server().port());
    const struct {
        std::string proxy;
        int status;
    } cases[] = {
        {"http://gleaner:p%40ss%3Aw%25rd@127.0.0.1:" + port, 0},
        {"http://gleaner:n0tThePassword@127.0.0.1:" + port, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        {
            std::lock_guard lock(web->emptyMutex);
            web->proxyLogin = "gleaner:p@ss:w%rd";
        }
        web->loginsRefused = 0;
        const std::string output = (folder / "links.txt").string();
        std::vector<std::string> args = batch(output, {"--engines", "bing"});
        *(std::find(args.begin(), args.end(), "--proxy") + 1) = c.proxy;
        const Outcome r = run(args, 100s);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const char* secret : {"p%40ss", "p@ss", "n0tThePassword"})
            EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        if (c.status == 0) {
            std::string expected;
            for (const std::string& a : bingAddresses(1))
                expected += a + "\r\n";
            EXPECT_EQ(readFile(output), expected);
        } else {
            EXPECT_GT(web->loginsRefused.load(), 0);
            EXPECT_NE(r.err.find("[1/1] alpha Bing failed: "), std::string::npos) << r.err;
        }
    }
    // A mistyped address with a login is refused without showing it.
    const Outcome bad = run(batch("-", {"--proxy", "http://gleaner:s3cret@127.0.0.1"}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.find("s3cret"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("http://***@127.0.0.1"), std::string::npos) << bad.err;
}

// Nobody answers the verification page: stopped with what was harvested
// written; once it is answered, --resume goes on and the output holds the
// whole batch.
TEST_F(CommandTest, AnUnansweredVerificationStopsThenResumeFinishes)
{
    web->captchaPage = 2;
    const std::string output = (folder / "links.csv").string();
    const Outcome stopped = run(batch(output, {"--engines", "sougou", "--wait-verification", "2"}));
    EXPECT_EQ(stopped.status, 3) << stopped.err;
    const std::string partial = readFile(output);
    EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 1 + 10); // the header and page 1
    EXPECT_NE(stopped.err.find("verification"), std::string::npos);
    EXPECT_NE(stopped.err.find("(2 s parked in all) unless the page lets it through"), std::string::npos)
        << stopped.err;
    EXPECT_EQ(stopped.err.find("输入验证码后将继续"), std::string::npos) << stopped.err;

    web->captchaSolved = true;
    const Outcome resumed = run({"--resume", "--pause", "0", "--proxy",
                             "http://127.0.0.1:" + std::to_string(web->server().port()), "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const std::string whole = readFile(output);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 1 + 2 * EngineWeb::kTotal);
    EXPECT_NE(whole.find(EngineWeb::sougouTarget(24)), std::string::npos);
}

TEST_F(CommandTest, SigtermInTheMiddleThenResume)
{
    writeKeywords("alpha\nbeta\ngamma\n");
    const std::string output = (folder / "links.jsonl").string();
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    {
        ChildProcess child(command(batch(output, {"--engines", "bing"})), &env, errors);
        ASSERT_TRUE(child.started());
        // Until its fourth page is collected.
        for (int i = 0; i < 600 && readFile(errors).find("[2/3] beta Bing page 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 130) << readFile(errors);
    }
    const std::vector<std::string> partial = addresses(jsonLines(readFile(output)));
    const std::vector<std::string> whole = bingAddresses(3);
    ASSERT_GE(partial.size(), std::size_t{EngineWeb::kTotal + 10});
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), whole.begin()));

    const Outcome resumed = run({"--resume", "--proxy", "http://127.0.0.1:" + std::to_string(web->server().port()),
                             "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);
}

// A kill (no chance to tidy up) right after the next pair's first request:
// the pair before it has all its pages, whatever its stored state says, so
// --resume asks for no page past --pages and the output is exact.
TEST_F(CommandTest, AKillAtAPairsEndThenResumeStaysWithinThePages)
{
    const std::string output = (folder / "links.jsonl").string();
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    // The result pages asked for by this test's runs (the server has seen
    // the tests before it too).
    const std::size_t before = web->server().requests().size();
    const auto askedFor = [before](const std::string& keyword) {
        const std::vector<std::string> all = web->server().requests();
        std::vector<std::string> out;
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].rfind("cn.bing.com/search?q=" + keyword, 0) == 0)
                out.push_back(all[i]);
        return out;
    };
    {
        ChildProcess child(command(batch(output, {"--engines", "bing", "--pages", "2"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 60000 && askedFor("beta").empty(); ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(askedFor("beta").empty()) << readFile(errors);
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(askedFor("alpha").size(), 2u);
    const Outcome resumed = run({"--resume", "--proxy", "http://127.0.0.1:" + std::to_string(web->server().port()),
                                 "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(askedFor("alpha").size(), 2u) << "a page past the limit was asked for";
    std::vector<std::string> whole;
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 20; ++r)
            whole.push_back(EngineWeb::bingTarget(r));
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);
}

// A stop signal at any moment of a batch, from its first request to its
// last page, ends it through the program's own loop: status 130, said by the
// program, never a crash. The moments are drawn at random; the seed is
// printed so that a failure can be run again.
TEST_F(CommandTest, AStopSignalAtAnyMomentNeverCrashes)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    writeKeywords("alpha\nbeta\n");
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    for (int round = 0; round < 10; ++round) {
        const int afterMs = std::uniform_int_distribution<int>(0, 5000)(random);
        const int signal = round % 2 ? SIGINT : SIGTERM;
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(signal) + " after " +
                     std::to_string(afterMs) + " ms");
        const std::string output = (folder / ("links" + std::to_string(round) + ".jsonl")).string();
        const std::size_t before = web->server().requests().size();
        ChildProcess child(command(batch(output, {"--engines", "bing,sougou"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 6000 && web->server().requests().size() == before; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        child.signal(signal);
        const int status = child.wait();
        const std::string said = readFile(errors);
        // 0 only when the batch was done before the signal came; 130 said by
        // the program itself, never the system's end of a signalled process.
        EXPECT_TRUE(status == 0 || (status == 130 && said.find("gleaner: stopped by a signal") != std::string::npos))
            << "status " << status << "\n" << said;
    }
}

// Two batches stopped halfway, each writing its own file: --resume goes on
// with the batch of the output it is given, or with the batch it names by
// id; an output no batch writes lists them and starts nothing.
TEST_F(CommandTest, TwoStoppedBatchesResumedByOutputAndById)
{
    writeKeywords("alpha\nbeta\ngamma\n");
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    const std::string first = (folder / "first.jsonl").string(), second = (folder / "second.jsonl").string();
    for (const std::string& output : {first, second}) {
        ChildProcess child(command(batch(output, {"--engines", "bing"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find("[2/3] beta Bing page 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 130) << readFile(errors);
    }
    std::int64_t firstId = 0, secondId = 0;
    {
        HarvestStore store((folder / "data" / "gleaner").string());
        const std::vector<StoredBatch> batches = store.reads().unfinishedBatches(RunOrigin::Command);
        ASSERT_EQ(batches.size(), 2u);
        secondId = batches[0].id; // newest first
        firstId = batches[1].id;
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(web->server().port());

    const Outcome none = run({"--resume", "--proxy", proxy, "--output", (folder / "third.jsonl").string()});
    EXPECT_EQ(none.status, 2) << none.err;
    for (const auto& [id, output] : {std::pair{firstId, first}, std::pair{secondId, second}}) {
        EXPECT_NE(none.err.find("batch " + std::to_string(id) + ", started "), std::string::npos) << none.err;
        EXPECT_NE(none.err.find("keywords alpha, beta, gamma, engines Bing, output " + output), std::string::npos)
            << none.err;
    }
    EXPECT_FALSE(fs::exists(folder / "third.jsonl"));

    const Outcome byOutput = run({"--resume", "--proxy", proxy, "--output", first});
    EXPECT_EQ(byOutput.status, 0) << byOutput.err;
    EXPECT_NE(byOutput.err.find("going on with batch " + std::to_string(firstId) + ","), std::string::npos)
        << byOutput.err;
    EXPECT_EQ(addresses(jsonLines(readFile(first))), bingAddresses(3));

    const std::string elsewhere = (folder / "elsewhere.jsonl").string();
    const Outcome byId = run({"--resume", std::to_string(secondId), "--proxy", proxy, "--output", elsewhere});
    EXPECT_EQ(byId.status, 0) << byId.err;
    EXPECT_NE(byId.err.find("going on with batch " + std::to_string(secondId) + ","), std::string::npos)
        << byId.err;
    EXPECT_EQ(addresses(jsonLines(readFile(elsewhere))), bingAddresses(3));

    // Nothing is left to go on with; an id that names no unfinished batch
    // starts nothing.
    const Outcome again = run({"--resume=" + std::to_string(secondId), "--proxy", proxy, "--output", elsewhere});
    EXPECT_EQ(again.status, 2) << again.err;
    HarvestStore store((folder / "data" / "gleaner").string());
    EXPECT_TRUE(store.reads().unfinishedBatches(RunOrigin::Command).empty());
}

// --list gives every batch of the local store, one a line, tab-separated;
// --batch takes the id it shows, for a batch without a name, to export it
// again; an id no batch has is refused, pointing to --list.
TEST_F(CommandTest, ListShowsTheBatchesAndBatchTakesTheirIds)
{
    const std::string first = (folder / "first.jsonl").string();
    const std::string second = (folder / "second.csv").string();
    ASSERT_EQ(run(batch(first, {"--engines", "bing", "--pages", "1"})).status, 0);
    ASSERT_EQ(run(batch(second, {"--engines", "bing", "--pages", "2", "--batch", "dusk"})).status, 0);

    const Outcome listed = run({"--list"}, 60s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        rows.push_back(fields);
    }
    ASSERT_EQ(rows.size(), 2u) << listed.out;
    const std::regex started(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    const struct {
        std::string name, pages, records, output;
    } expected[] = {{"", "1", "20", first}, {"dusk", "2", "40", second}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 9u) << listed.out;
        EXPECT_EQ(rows[i][1], expected[i].name);
        EXPECT_TRUE(std::regex_match(rows[i][2], started)) << rows[i][2];
        EXPECT_EQ(rows[i][3], "done");
        EXPECT_EQ(rows[i][4], "alpha, beta");
        EXPECT_EQ(rows[i][5], "Bing");
        EXPECT_EQ(rows[i][6], expected[i].pages);
        EXPECT_EQ(rows[i][7], expected[i].records);
        EXPECT_EQ(rows[i][8], expected[i].output);
    }
    EXPECT_LT(std::stoll(rows[0][0]), std::stoll(rows[1][0]));

    const std::size_t requests = web->server().requests().size();
    const std::string again = (folder / "again.jsonl").string();
    const Outcome byId = run({"--batch", rows[0][0], "--export", "--output", again}, 60s);
    EXPECT_EQ(byId.status, 0) << byId.err;
    std::vector<std::string> whole;
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 10; ++r)
            whole.push_back(EngineWeb::bingTarget(r));
    EXPECT_EQ(addresses(jsonLines(readFile(again))), whole);
    EXPECT_EQ(web->server().requests().size(), requests) << "an export harvests nothing";

    const Outcome none = run({"--batch", "999999", "--export", "--output", again}, 60s);
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_NE(none.err.find("--list"), std::string::npos) << none.err;
    const Outcome crowded = run({"--list", "--output", again}, 60s);
    EXPECT_EQ(crowded.status, 2) << crowded.err;
    EXPECT_NE(crowded.err.find("--list goes alone"), std::string::npos) << crowded.err;
}

// The output's folder goes away in the middle of the batch (as a full disk
// would, it takes no file): status 4, and the batch is not done, so that
// --resume writes the whole output once it can.
TEST_F(CommandTest, AnOutputLostMidRunIsWrittenByResume)
{
    writeKeywords("alpha\nbeta\n");
    const fs::path away = folder / "out";
    fs::create_directories(away);
    const std::string output = (away / "links.jsonl").string();
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    {
        ChildProcess child(command(batch(output, {"--engines", "bing"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find("[1/2] alpha Bing page 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        fs::remove_all(away);
        EXPECT_EQ(child.wait(), 4) << readFile(errors);
    }
    EXPECT_NE(readFile(errors).find("cannot write the output"), std::string::npos) << readFile(errors);
    {
        HarvestStore store((folder / "data" / "gleaner").string());
        const std::optional<StoredBatch> kept = store.reads().lastUnfinishedBatch(RunOrigin::Command);
        ASSERT_TRUE(kept);
        EXPECT_NE(kept->state, BatchState::Done);
    }
    fs::create_directories(away);
    const Outcome resumed = run({"--resume", "--proxy", "http://127.0.0.1:" + std::to_string(web->server().port()),
                                 "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), bingAddresses(2));
    HarvestStore store((folder / "data" / "gleaner").string());
    EXPECT_FALSE(store.reads().lastUnfinishedBatch(RunOrigin::Command));
}

// The store's disk fills after the first page and stays full to the end:
// the output is whole, but the links the store never took go to a file that
// is named, and the status says the run was not wholly kept.
TEST_F(CommandTest, AStoreFullToTheEndKeepsItsLinksInAFile)
{
    const fs::path data = folder / "data";
    fs::create_directories(data);
    if (::system(("mount -t tmpfs -o size=2m tmpfs '" + data.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { [[maybe_unused]] const int rc = ::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{data};
    writeKeywords("alpha\nbeta\n");
    const fs::path spare = folder / "tmp";
    fs::create_directories(spare);
    std::vector<std::string> env = environment();
    env.push_back("TMPDIR=" + spare.string());
    const std::string output = (folder / "links.jsonl").string();
    const std::string errors = (folder / "stderr.txt").string();
    int status = -1;
    {
        ChildProcess child(command(batch(output, {"--engines", "bing"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find("[1/2] alpha Bing page 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        // Filled to the last byte.
        std::ofstream filler(data / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
        status = child.wait();
    }
    const std::string err = readFile(errors);
    EXPECT_EQ(status, 4) << err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), bingAddresses(2)); // the output is whole
    // The file is named, and holds the links the store did not take.
    std::vector<fs::path> kept;
    for (const fs::path& where : {data / "gleaner", spare})
        for (const auto& entry : fs::directory_iterator(where))
            if (entry.path().filename().string().rfind("harvest.unsaved-", 0) == 0)
                kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << err;
    EXPECT_NE(err.find(kept[0].string()), std::string::npos) << err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(kept[0].string()));
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines.back()["address"], EngineWeb::bingTarget(EngineWeb::kTotal - 1));
}

// A damaged store is moved aside and said, with where it went, before
// --resume says there is nothing to go on with, as before a new batch.
TEST_F(CommandTest, ADamagedStoreIsNamedWithWhereItWent)
{
    writeKeywords("alpha\n");
    const fs::path store = folder / "data" / "gleaner" / "harvest.sqlite3";
    const std::string proxy = "http://127.0.0.1:" + std::to_string(web->server().port());
    const std::string output = (folder / "links.jsonl").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"resume", {"--resume", "--proxy", proxy, "--output", output}, 2},
        {"new batch", batch(output, {"--engines", "bing", "--pages", "1"}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "data");
        fs::create_directories(store.parent_path());
        std::ofstream(store, std::ios::binary) << std::string(8192, '\x5a');
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(store.parent_path()))
            if (entry.path().filename().string().rfind("harvest.sqlite3.damaged-", 0) == 0)
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(r.err.find(store.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(aside[0].string()), std::string::npos) << r.err;
    }
}

// SIGTERM while a verification page is waited on: the run ends through the
// program's own loop at once (no waiting out the page), with what was
// harvested written and the store closed: its run has ended.
TEST_F(CommandTest, SigtermDuringAVerificationWait)
{
    web->captchaPage = 2;
    const std::string output = (folder / "links.csv").string();
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    {
        ChildProcess child(command(batch(output, {"--engines", "sougou", "--wait-verification", "600"})), &env,
                           errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find("asks for verification") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(readFile(errors).find("asks for verification"), std::string::npos) << readFile(errors);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 130) << readFile(errors);
    }
    const std::string partial = readFile(output);
    EXPECT_EQ(std::count(partial.begin(), partial.end(), '\n'), 1 + 10); // the header and page 1
    HarvestStore store((folder / "data" / "gleaner").string());
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].links, 10);
    EXPECT_TRUE(store.reads().lastUnfinishedBatch(RunOrigin::Command).has_value()); // kept for --resume
}

// A batch continued with --resume runs with the options it was started
// with; options given again that differ are named and not used.
TEST_F(CommandTest, ResumeKeepsTheBatchsOwnOptions)
{
    writeKeywords("alpha\nbeta\ngamma\n");
    const std::string output = (folder / "links.jsonl").string();
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    {
        ChildProcess child(command(batch(output, {"--engines", "bing", "--domain-only"})), &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find("[2/3] beta Bing page 1") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(), 130) << readFile(errors);
    }
    const Outcome resumed = run({"--resume", "--deduplicate", "--proxy",
                                 "http://127.0.0.1:" + std::to_string(web->server().port()), "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("--deduplicate is not used"), std::string::npos) << resumed.err;
    const std::vector<std::string> all = addresses(jsonLines(readFile(output)));
    ASSERT_EQ(all.size(), std::size_t{3 * EngineWeb::kTotal}); // not de-duplicated either
    for (const std::string& address : all) {
        EXPECT_EQ(address.find('/', std::string("http://").size()), std::string::npos) << address;
    }
}

// The command line runs its batch on a session with no widget: its
// application is not even able to make one (a widget would end it at once).
// Domain lists and new-only over runs: what an exclude list left out is not
// remembered as found, a second run takes only what is new, a third finds
// nothing new and is still a success; each run writes its report.
TEST_F(CommandTest, ExcludeListAndNewOnlyOverThreeRuns)
{
    writeKeywords("alpha\n");
    const fs::path exclude = folder / "exclude.txt";
    std::ofstream(exclude, std::ios::binary) << "# never these\nbing3.example\nnot a domain\nBING4.Example\n";
    const std::string output = (folder / "links.jsonl").string();
    const std::string report = (folder / "report.html").string();
    const Outcome first =
        run(batch(output, {"--engines", "bing", "--exclude-domains", exclude.string(), "--report", report}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("--exclude-domains: " + exclude.string() + " line 3 names no domain"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("page 1: 8 links, 8 in all; left out 2 by --exclude-domains"), std::string::npos) << first.err;
    // The counts are the batch's so far, at the end of each progress line.
    EXPECT_TRUE(std::regex_search(first.err, std::regex("page 3: 5 links, 23 in all[^\n]*; left out 2 by "
                                                        "--exclude-domains, 0 by --only-domains, 0 not new\n")))
        << first.err;
    std::vector<std::string> expected = bingAddresses(1);
    expected.erase(expected.begin() + 3, expected.begin() + 5);
    EXPECT_EQ(addresses(jsonLines(readFile(output))), expected);
    const std::string page = readFile(report);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("bing0.example"), std::string::npos) << "the domains are in the report";

    // New-only: of all 25, only the two the list left out are new.
    const Outcome second = run(batch(output, {"--engines", "bing", "--new-only"}));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))),
              (std::vector<std::string>{EngineWeb::bingTarget(3), EngineWeb::bingTarget(4)}));
    EXPECT_NE(second.err.find("0 by --only-domains, 23 not new"), std::string::npos) << second.err;

    // Nothing new at all: the pages had results, so nothing failed.
    const Outcome third = run(batch(output, {"--engines", "bing", "--new-only", "--domain-only"}));
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_TRUE(jsonLines(readFile(output)).empty());
    EXPECT_NE(third.err.find("1 done, 0 failed, 0 links"), std::string::npos) << third.err;
}

TEST_F(CommandTest, ABatchMakesNoWidget)
{
    writeKeywords("alpha\n");
    const Outcome r = run(batch("-", {"--engines", "bing", "--pages", "1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("QWidget"), std::string::npos) << r.err;
    EXPECT_EQ(jsonLines(r.out).size(), 10u);
}

// The installed program runs the command line as the program without
// widgets does: the same records, and the same exit status.
TEST_F(CommandTest, TheWindowsProgramRunsTheSameBatch)
{
    writeKeywords("alpha\nbeta\n");
    const Outcome alone = run(batch("-", {"--engines", "bing,Soso", "--pages", "2"}));
    ASSERT_EQ(alone.status, 0) << alone.err;
    program = "gleaner";
    const Outcome installed = run(batch("-", {"--engines", "bing,Soso", "--pages", "2"}));
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::vector<nlohmann::json> a = jsonLines(alone.out);
    const std::vector<nlohmann::json> b = jsonLines(installed.out);
    ASSERT_EQ(a.size(), 2u * 2u * 20u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (const char* field : {"keyword", "engine", "page", "rank", "address", "title"})
            EXPECT_EQ(a[i][field], b[i][field]) << i << " " << field;
    const Outcome bad = run({"--keywords"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Try gleaner --help."), std::string::npos) << bad.err;
}

// The times each engine's result pages were asked for, by host.
std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> requestTimes()
{
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> out;
    for (const EngineWeb::Request& r : web->requests())
        out[r.host].push_back(r.at);
    return out;
}

// Three engines side by side: each engine's pages its pause apart, the output
// in keyword, engine, page and rank order, and the same records as the
// engines one after another.
TEST_F(CommandTest, EnginesSideBySideGiveTheOneAtATimeRecordsInOrder)
{
    // Standard output: each pair's links go out once every pair before it
    // has ended, so the stream is in order too.
    const Outcome r = run(batch("-", {"--engines", "sougou,bing,soso", "--pause", "1-1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [host, times] : requestTimes()) {
        ASSERT_EQ(times.size(), 6u) << host; // three pages of each keyword
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 1s) << host;
    }
    // The engines took turns: one after another, each engine's requests
    // would make one unbroken run, three runs in all.
    const auto all = web->requests();
    std::size_t runs = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        runs += i == 0 || all[i].host != all[i - 1].host;
    EXPECT_GT(runs, 3u);

    const std::vector<nlohmann::json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), std::size_t{6 * EngineWeb::kTotal});
    const std::vector<std::string> engineOrder = {"Bing", "Soso", "Sougou"}; // the engine list's order
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int pair = static_cast<int>(i) / EngineWeb::kTotal;
        const int result = static_cast<int>(i) % EngineWeb::kTotal;
        EXPECT_EQ(lines[i]["keyword"], pair < 3 ? "alpha" : "beta") << i;
        EXPECT_EQ(lines[i]["engine"], engineOrder[static_cast<std::size_t>(pair % 3)]) << i;
        EXPECT_EQ(lines[i]["page"], result / 10 + 1) << i;
        EXPECT_EQ(lines[i]["rank"], result % 10 + 1) << i;
    }

    const std::string apart = (folder / "apart.jsonl").string();
    const Outcome one = run(batch(apart, {"--engines", "sougou,bing,soso", "--one-at-a-time"}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<nlohmann::json> sequential = jsonLines(readFile(apart));
    ASSERT_EQ(sequential.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (const char* key : {"keyword", "engine", "page", "rank", "address", "title"})
            EXPECT_EQ(sequential[i][key], lines[i][key]) << i << " " << key;
}

// Sougou's second page asks for verification until it lifts by itself: the
// other engine finishes first; Sougou asks again after --backoff, then
// after twice that; at the end every record is there.
TEST_F(CommandTest, AVerificationParksOneEngineUntilItLifts)
{
    web->captchaPage = 2;
    web->captchaLiftsAfterMs = 3000;
    const std::string output = (folder / "links.jsonl").string();
    const Outcome r = run(batch(output, {"--engines", "bing,sougou", "--backoff", "2"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonLines(readFile(output)).size(), std::size_t{4 * EngineWeb::kTotal});
    EXPECT_NE(r.err.find("Sougou on \"alpha\" asks for verification"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("asking for the page again"), std::string::npos) << r.err;

    std::vector<std::chrono::steady_clock::time_point> page2;
    for (const EngineWeb::Request& q : web->requests())
        if (q.host == "www.sogou.com" && q.target.find("query=alpha") != std::string::npos &&
            q.target.find("page=2") != std::string::npos)
            page2.push_back(q.at);
    ASSERT_EQ(page2.size(), 3u); // shown, asked again after 2 s (still shown), after 4 s more
    EXPECT_GE(page2[1] - page2[0], 2s);
    // The second wait doubled: the requests' own latency blurs the exact
    // 4 s, but not into the first wait's 2 s.
    EXPECT_GE(page2[2] - page2[1], 3500ms);
    EXPECT_NE(r.err.find("(the next time in 4 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(the next time in 8 s"), std::string::npos) << r.err;
    // What the command line does is said, with the clock times; the
    // window's prompt to type the captcha in is not.
    EXPECT_EQ(r.err.find("输入验证码后将继续"), std::string::npos) << r.err;
    const std::string clock = R"((\d{4}-\d\d-\d\d )?\d\d:\d\d:\d\d)";
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("Sougou on \"alpha\" asks for verification; nobody can answer it from the command line, so "
                          "the engine is parked: it asks for the page again at " + clock +
                          " \\(in 2 s\\), each time after twice as long, and gives up at " + clock +
                          " \\(3600 s parked in all\\) unless the page lets it through\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(asking for the page again \(the next time in 4 s, at )" + clock +
                                                    "; gives up at " + clock + R"(\)\n)")))
        << r.err;
    const auto bing = requestTimes()["cn.bing.com"];
    ASSERT_EQ(bing.size(), 6u);
    EXPECT_LT(bing.back(), page2[2]);
}

// A block that never lifts: the engine gives up its keywords, exit 3 once
// the other engine has finished, with its records written; --resume then
// completes the batch once the block is gone.
TEST_F(CommandTest, AnEngineThatNeverGetsThroughIsLeftForResume)
{
    web->captchaPage = 2;
    const std::string output = (folder / "links.jsonl").string();
    const Outcome blocked =
        run(batch(output, {"--engines", "bing,sougou", "--backoff", "1", "--wait-verification", "3"}));
    EXPECT_EQ(blocked.status, 3) << blocked.err;
    EXPECT_NE(blocked.err.find("Sougou gives up"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("2 blocked"), std::string::npos) << blocked.err;
    const std::vector<nlohmann::json> partial = jsonLines(readFile(output));
    std::size_t bingLines = 0;
    for (const auto& line : partial)
        bingLines += line["engine"] == "Bing";
    EXPECT_EQ(bingLines, std::size_t{2 * EngineWeb::kTotal});
    EXPECT_EQ(partial.size(), std::size_t{2 * EngineWeb::kTotal + 10}); // and Sougou's first page of alpha

    web->captchaSolved = true;
    const Outcome resumed = run({"--resume", "--pause", "0", "--proxy",
                                 "http://127.0.0.1:" + std::to_string(web->server().port()), "--output", output});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const std::vector<nlohmann::json> whole = jsonLines(readFile(output));
    ASSERT_EQ(whole.size(), std::size_t{4 * EngineWeb::kTotal});
    EXPECT_EQ(whole.back()["engine"], "Sougou");
    EXPECT_EQ(whole.back()["keyword"], "beta");
}

// A pool of proxies: writes `lines` as a proxy file and puts it in place of
// the batch's --proxy.
std::vector<std::string> pooled(std::vector<std::string> args, const fs::path& file, const std::string& lines)
{
    std::ofstream(file, std::ios::binary) << lines;
    const auto proxy = std::find(args.begin(), args.end(), "--proxy");
    *proxy = "--proxies";
    *(proxy + 1) = file.string();
    return args;
}

std::string proxyLine(int port, const std::string& login = "")
{
    return "http://" + login + "127.0.0.1:" + std::to_string(port) + "\n";
}

// The times each engine's result pages were asked of one server, by host.
std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> requestTimesOf(EngineWeb& server)
{
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> out;
    for (const EngineWeb::Request& r : server.requests())
        out[r.host].push_back(r.at);
    return out;
}

// The processes running `program` whose parent is `pid`.
std::vector<pid_t> childrenOf(pid_t pid, const fs::path& program)
{
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "exe", error) != program)
            continue;
        std::istringstream status(readFile((entry.path() / "status").string()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == pid)
                out.push_back(std::stoi(name));
    }
    return out;
}

// Every process below `pid`: its children, theirs, and so on.
std::vector<pid_t> descendantsOf(pid_t pid)
{
    std::multimap<pid_t, pid_t> byParent;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream status(readFile((entry.path() / "status").string()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0)
                byParent.emplace(std::stoi(line.substr(5)), std::stoi(name));
    }
    std::vector<pid_t> out;
    std::vector<pid_t> parents{pid};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [from, to] = byParent.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            out.push_back(it->second);
            parents.push_back(it->second);
        }
    }
    return out;
}

// Whether process `pid` still runs (a zombie nobody reaped has ended).
bool running(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Four addresses: one where Sougou always asks for verification, a port
// that refuses connections, and two good ones. The records are those of one
// address, in order; the blocked address rests for Sougou alone and goes on
// with Bing; the refusing one is retired and named; each server sees each
// engine's pages at least the pause apart.
TEST_F(CommandTest, APoolOfProxiesRestsRetiresAndKeepsTheRecords)
{
    EngineWeb blocked, other;
    blocked.captchaPage = 1;
    ASSERT_GT(blocked.start(), 0);
    ASSERT_GT(other.start(), 0);
    // Enough keywords for the refusing address to fail three pages in a row.
    const std::vector<std::string> keywords = {"k1", "k2", "k3", "k4", "k5", "k6"};
    std::string list;
    for (const std::string& k : keywords)
        list += k + "\n";
    writeKeywords(list);
    const int dead = gleaner::testing::deadPort();
    const std::vector<std::string> args =
        pooled(batch("-", {"--engines", "bing,sougou", "--pages", "2", "--pause", "1-1", "--backoff", "600"}), folder / "pool.txt",
               "# the pool\n" + proxyLine(blocked.server().port()) + "\n" + proxyLine(dead) +
                   proxyLine(web->server().port()) + proxyLine(other.server().port()));
    const Outcome r = run(args);
    blocked.server().stop();
    other.server().stop();
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<nlohmann::json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), std::size_t{12 * 20}) << r.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int pair = static_cast<int>(i) / 20;
        const int result = static_cast<int>(i) % 20;
        const bool bing = pair % 2 == 0;
        EXPECT_EQ(lines[i]["keyword"], keywords[static_cast<std::size_t>(pair / 2)]) << i;
        EXPECT_EQ(lines[i]["engine"], bing ? "Bing" : "Sougou") << i;
        EXPECT_EQ(lines[i]["page"], result / 10 + 1) << i;
        EXPECT_EQ(lines[i]["rank"], result % 10 + 1) << i;
        EXPECT_EQ(lines[i]["address"], bing ? EngineWeb::bingTarget(result) : EngineWeb::sougouTarget(result)) << i;
    }

    // Blocked for Sougou once, asked no more for it; Bing's pages went on
    // there after.
    const auto blockedTimes = requestTimesOf(blocked);
    ASSERT_EQ(blockedTimes.count("www.sogou.com"), 1u) << r.err;
    EXPECT_EQ(blockedTimes.at("www.sogou.com").size(), 1u);
    ASSERT_EQ(blockedTimes.count("cn.bing.com"), 1u) << r.err;
    EXPECT_GT(blockedTimes.at("cn.bing.com").back(), blockedTimes.at("www.sogou.com").front());
    const std::string blockedName = "127.0.0.1:" + std::to_string(blocked.server().port());
    EXPECT_NE(r.err.find(blockedName + " rests for Sougou"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gleaner: proxy 127.0.0.1:" + std::to_string(dead) + " is retired: "), std::string::npos)
        << r.err;
    // Each page's progress line names the address that took it, with that
    // address's figures so far: its pages count up one at a time, and the
    // address Sougou blocked took none of Sougou's.
    static const std::regex progress(
        R"(\[\d+/12\] k\d (Bing|Sougou) page \d: 10 links, \d+ in all[^\n]*; proxy (127\.0\.0\.1:\d+): (\d+) pages, (\d+) links, (\d+) verification pages, (\d+) failures, [0-9:]+ at rest\n)");
    std::map<std::string, long> pagesOf;
    int progressLines = 0;
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), progress); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        ++progressLines;
        const std::string address = m[2];
        EXPECT_NE(address, "127.0.0.1:" + std::to_string(dead));
        if (m[1] == "Sougou")
            EXPECT_NE(address, blockedName);
        EXPECT_EQ(std::stol(m[3]), ++pagesOf[address]) << m[0];
        EXPECT_EQ(std::stol(m[4]), 10 * pagesOf[address]) << m[0];
    }
    EXPECT_EQ(progressLines, 24) << r.err;

    for (EngineWeb* server : {&blocked, web, &other})
        for (const auto& [host, times] : requestTimesOf(*server))
            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_GE(times[i] - times[i - 1], 1s) << host;
}

// A pool whose proxies ask for logins: no password in any process's command
// line while it runs, on standard error, or in any file it wrote.
TEST_F(CommandTest, APoolsPasswordsStayOutOfCommandLinesAndFiles)
{
    EngineWeb other;
    ASSERT_GT(other.start(), 0);
    const std::string secret = "Pw0rd4Pool";
    {
        std::lock_guard lock(web->emptyMutex);
        web->proxyLogin = "gleaner:" + secret;
    }
    {
        std::lock_guard lock(other.emptyMutex);
        other.proxyLogin = "gleaner:" + secret;
    }
    const fs::path pool = fs::temp_directory_path() / ("gleaner-pool-" + std::to_string(::getpid()) + ".txt");
    const std::string output = (folder / "links.jsonl").string();
    const std::vector<std::string> args =
        pooled(batch(output, {"--engines", "bing,sougou", "--pause", "1-1", "--report", (folder / "r.html").string()}),
               pool, proxyLine(web->server().port(), "gleaner:" + secret + "@") +
                         proxyLine(other.server().port(), "gleaner:" + secret + "@"));
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::atomic<int> lookedAt{0};
    std::thread watcher([&] {
        while (!done) {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string cmdline = readFile((entry.path() / "cmdline").string());
                if (cmdline.find(secret) != std::string::npos)
                    ++seen;
            }
            ++lookedAt;
            std::this_thread::sleep_for(50ms);
        }
    });
    const Outcome r = run(args);
    done = true;
    watcher.join();
    other.server().stop();
    fs::remove(pool);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonLines(readFile(output)).size(), std::size_t{4 * EngineWeb::kTotal});
    EXPECT_GT(lookedAt.load(), 0);
    EXPECT_EQ(seen.load(), 0);
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    // Every file the run wrote: the output, the report, the store, the
    // lanes' browser profiles.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path().string()).find(secret), std::string::npos) << entry.path();
        }
    }
}

// A kill of the program mid-batch ends its lanes too; --resume then
// completes the batch exactly.
TEST_F(CommandTest, APoolsLanesEndWithAKilledProgram)
{
    EngineWeb other;
    ASSERT_GT(other.start(), 0);
    writeKeywords("alpha\nbeta\ngamma\n");
    const std::string output = (folder / "links.jsonl").string();
    const std::string pool = proxyLine(web->server().port()) + proxyLine(other.server().port());
    const std::vector<std::string> env = environment();
    const std::string errors = (folder / "stderr.txt").string();
    std::vector<pid_t> lanes;
    std::vector<pid_t> below;
    {
        ChildProcess child(command(pooled(batch(output, {"--engines", "bing", "--pause", "1-1"}),
                                          folder / "pool.txt", pool)),
                           &env, errors);
        ASSERT_TRUE(child.started());
        for (int i = 0; i < 600 && readFile(errors).find(" Bing page 2") == std::string::npos; ++i)
            std::this_thread::sleep_for(100ms);
        lanes = childrenOf(child.pid(), command({})[0]);
        // The lanes' own browser processes as well: none may outlive them.
        below = descendantsOf(child.pid());
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(lanes.size(), 2u) << readFile(errors);
    EXPECT_GT(below.size(), lanes.size()) << "no browser process below the lanes";
    const auto alive = [&below] {
        return std::count_if(below.begin(), below.end(), [](pid_t process) { return running(process); });
    };
    for (int i = 0; i < 300 && alive() > 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(alive(), 0);

    const Outcome resumed =
        run(pooled({"--resume", "--proxy", "", "--output", output}, folder / "pool.txt", pool));
    other.server().stop();
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), bingAddresses(3));
}

// A proxy file with a bad line: named with its number, exit 2, and no
// request made.
TEST_F(CommandTest, ABadProxyFileStartsNothing)
{
    const std::size_t before = web->server().requests().size();
    const struct {
        std::string lines;
        std::string said;
    } cases[] = {
        {"# pool\n" + proxyLine(web->server().port()) + "\nftp://127.0.0.1:21\n", " line 4: \"ftp://127.0.0.1:21\""},
        {proxyLine(web->server().port()) + "http://u:hidden@127.0.0.1\n", " line 2: \"http://***@127.0.0.1\""},
        {proxyLine(web->server().port()) + proxyLine(web->server().port()), " line 2: "},
        {"# nothing\n\n", " names no proxy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const Outcome r = run(pooled(batch((folder / "links.txt").string()), folder / "pool.txt", c.lines));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("gleaner: --proxies: " + (folder / "pool.txt").string() + c.said), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("hidden"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(folder / "links.txt"));
    }
    EXPECT_EQ(web->server().requests().size(), before);
}


// A local batch by its name: stopped at a verification page, gone on with
// by its name alone, given again with its own content (nothing harvested),
// refused with other content, and exported without a harvest.
TEST_F(CommandTest, ALocalBatchByItsName)
{
    web->captchaPage = 2;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(web->server().port());
    const std::string output = (folder / "tide.jsonl").string();
    const std::vector<std::string> define = batch(output, {"--batch", "tide", "--engines", "sougou"});
    std::vector<std::string> first = define;
    first.insert(first.end(), {"--wait-verification", "2"});
    const Outcome stopped = run(first);
    EXPECT_EQ(stopped.status, 3) << stopped.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))).size(), 10u) << "page 1 of the first keyword";

    std::vector<std::string> whole;
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < EngineWeb::kTotal; ++r)
            whole.push_back(EngineWeb::sougouTarget(r));
    web->captchaSolved = true;
    const Outcome byName = run({"--batch", "tide", "--pause", "0", "--proxy", proxy, "--output", output});
    EXPECT_EQ(byName.status, 0) << byName.err;
    EXPECT_NE(byName.err.find("going on with the batch tide"), std::string::npos) << byName.err;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);

    std::size_t requests = web->server().requests().size();
    const Outcome again = run(define);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(web->server().requests().size(), requests) << "a finished batch given again harvests nothing";
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);

    std::vector<std::string> other = define;
    other.push_back("--domain-only");
    const Outcome refused = run(other);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("tide"), std::string::npos) << refused.err;

    const std::string exported = (folder / "export.jsonl").string();
    const Outcome written = run({"--batch", "tide", "--export", "--output", exported});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(addresses(jsonLines(readFile(exported))), whole);
    EXPECT_EQ(web->server().requests().size(), requests) << "an export harvests nothing";

    const std::string before = readFile(exported);
    for (const std::vector<std::string>& unknown :
         {std::vector<std::string>{"--batch", "ebb", "--export", "--output", exported},
          std::vector<std::string>{"--batch", "ebb", "--proxy", proxy, "--output", exported}}) {
        const Outcome none = run(unknown);
        EXPECT_EQ(none.status, 2) << none.err;
        EXPECT_NE(none.err.find("no batch ebb"), std::string::npos) << none.err;
        EXPECT_EQ(readFile(exported), before);
    }
}

// The rows of a CSV file without quoted fields, its mark and header left out.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text.substr(text.find("\r\n") + 2));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
            fields.push_back(line.substr(at, comma - at));
        fields.push_back(line.substr(at));
        rows.push_back(fields);
    }
    return rows;
}

// The last line standard error holds.
std::string lastLine(const std::string& text)
{
    const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

// Watched domains over two runs of one keyword on Bing: their places on
// pages 1 and 2, a domain never found, then the second run's places against
// the first's after the results moved up two places; then the positions of
// the named batch again, harvesting nothing.
TEST_F(CommandTest, WatchedDomainsOverTwoRuns)
{
    writeKeywords("alpha\n");
    const fs::path watch = folder / "watch.txt";
    std::ofstream(watch, std::ios::binary) << "bing3.example\n*.bing13.example\nhttp://bing1.example/\nnowhere.example\n";
    const std::string positions = (folder / "positions.csv").string();
    const std::string report = (folder / "report.html").string();
    const Outcome first = run(batch((folder / "links.csv").string(),
                                    {"--engines", "bing", "--watch", watch.string(), "--positions", positions,
                                     "--report", report, "--batch", "first"}));
    ASSERT_EQ(first.status, 0) << first.err;
    const auto rows = csvRows(readFile(positions));
    ASSERT_EQ(rows.size(), 4u);
    // keyword,engine,domain,position,address,previous,change,time
    EXPECT_EQ(rows[0], (std::vector<std::string>{"alpha", "Bing", "bing3.example", "4", EngineWeb::bingTarget(3), "",
                                                  "new", rows[0][7]}));
    EXPECT_EQ(rows[1][2], "bing13.example");
    EXPECT_EQ(rows[1][3], "14") << "the 4th result of page 2, after a page of 10";
    EXPECT_EQ(rows[2][3], "2");
    EXPECT_EQ(rows[3], (std::vector<std::string>{"alpha", "Bing", "nowhere.example", "", "", "", "", rows[3][7]}));
    EXPECT_TRUE(std::regex_match(rows[0][7], std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d")))
        << rows[0][7];
    EXPECT_EQ(lastLine(first.err), "gleaner: positions: 0 improved, 0 declined, 0 stable, 3 new, 0 lost") << first.err;
    const std::string page = readFile(report);
    EXPECT_NE(page.find("<td>alpha</td><td>Bing</td><td>bing13.example</td><td class=\"n\">14</td>"),
              std::string::npos);
    EXPECT_NE(page.find("aria-label=\"position over time\""), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    // Everything moves up two places: bing1 is gone from the pages.
    web->shift = 2;
    const std::string second = (folder / "positions.jsonl").string();
    const Outcome again = run(batch((folder / "links.csv").string(),
                                    {"--engines", "bing", "--watch", watch.string(), "--positions", second}));
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(second));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["position"], 2);
    EXPECT_EQ(lines[0]["previous"], 4);
    EXPECT_EQ(lines[0]["change"], 2);
    EXPECT_EQ(lines[1]["position"], 12);
    EXPECT_EQ(lines[1]["previous"], 14);
    EXPECT_TRUE(lines[2]["position"].is_null());
    EXPECT_EQ(lines[2]["previous"], 2);
    EXPECT_EQ(lines[2]["change"], "lost");
    EXPECT_TRUE(lines[3]["change"].is_null());
    EXPECT_EQ(lastLine(again.err), "gleaner: positions: 2 improved, 0 declined, 0 stable, 0 new, 1 lost") << again.err;

    // The first batch's positions again, without harvesting: its watched
    // domains are the batch's own, and against the run before it there is
    // none.
    const std::size_t requests = web->server().requests().size();
    const std::string kept = (folder / "kept.csv").string();
    const Outcome told = run({"--batch", "first", "--positions", kept});
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_EQ(csvRows(readFile(kept)), rows);
    EXPECT_EQ(web->server().requests().size(), requests);
    // With a watch list of its own, and a list that names no domain refused.
    std::ofstream(folder / "other.txt", std::ios::binary) << "bing24.example\n";
    const Outcome other = run({"--batch", "first", "--positions", kept, "--watch", (folder / "other.txt").string()});
    ASSERT_EQ(other.status, 0) << other.err;
    ASSERT_EQ(csvRows(readFile(kept)).size(), 1u);
    EXPECT_EQ(csvRows(readFile(kept))[0][3], "25");
    std::ofstream(folder / "empty.txt", std::ios::binary) << "# nothing yet\n";
    const Outcome empty = run({"--batch", "first", "--positions", kept, "--watch", (folder / "empty.txt").string()});
    EXPECT_EQ(empty.status, 2) << empty.err;
    EXPECT_NE(empty.err.find("names no domain"), std::string::npos) << empty.err;
}

// The filters and de-duplication leave results out of the list, not out of
// their places: a second run that leaves the watched domains out finds them
// where the first run did.
TEST_F(CommandTest, FiltersDoNotChangePositions)
{
    writeKeywords("alpha\n");
    const fs::path watch = folder / "watch.txt";
    std::ofstream(watch, std::ios::binary) << "site0.example\nsite4.example\nsite7.example\n";
    const fs::path exclude = folder / "exclude.txt";
    std::ofstream(exclude, std::ios::binary) << "site0.example\nsite7.example\n";
    const std::string positions = (folder / "positions.csv").string();
    const Outcome plain = run(batch((folder / "links.csv").string(),
                                    {"--watch", watch.string(), "--positions", positions, "--pages", "1"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto before = csvRows(readFile(positions));
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0][3], "1");
    EXPECT_EQ(before[1][3], "5");
    EXPECT_EQ(before[2][3], "8");
    const Outcome filtered =
        run(batch((folder / "links.csv").string(), {"--watch", watch.string(), "--positions", positions, "--pages",
                                                    "1", "--exclude-domains", exclude.string(), "--deduplicate",
                                                    "--domain-only"}));
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    const auto after = csvRows(readFile(positions));
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i][3], before[i][3]) << after[i][2];
        EXPECT_EQ(after[i][5], before[i][3]) << "previous";
        EXPECT_EQ(after[i][6], "0") << "stable";
    }
    // The list itself lost what the filter left out.
    const std::string links = readFile(folder / "links.csv");
    EXPECT_EQ(links.find("site0.example"), std::string::npos);
    EXPECT_NE(links.find("site4.example"), std::string::npos);
    EXPECT_EQ(lastLine(filtered.err), "gleaner: positions: 0 improved, 0 declined, 3 stable, 0 new, 0 lost");
}

// The output as a workbook: its records (Chinese kept, a formula-like
// keyword as text, addresses clickable), each domain, and the positions.
TEST_F(CommandTest, AWorkbookOutput)
{
    writeKeywords("=1+1\n中文词\n");
    const fs::path watch = folder / "watch.txt";
    std::ofstream(watch, std::ios::binary) << "bing7.example\n";
    const std::string output = (folder / "links.xlsx").string();
    const Outcome r = run(batch(output, {"--engines", "bing", "--watch", watch.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    const gleaner::testing::XlsxFile book(output);
    ASSERT_TRUE(book.ok());
    EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"记录", "域名", "排名"}));
    const auto records = book.sheet("记录");
    EXPECT_EQ(records.lastRow, 2 * EngineWeb::kTotal);
    EXPECT_EQ(records.text(1, 0), "=1+1");
    EXPECT_FALSE(records.at(1, 0)->formula);
    EXPECT_EQ(records.text(1 + EngineWeb::kTotal, 0), "中文词");
    EXPECT_EQ(records.text(1, 4), "结果 关键字 第1条");
    EXPECT_EQ(records.links.size(), static_cast<std::size_t>(2 * EngineWeb::kTotal));
    EXPECT_EQ(records.links.at("G2"), EngineWeb::bingTarget(0));
    const auto positions = book.sheet("排名");
    EXPECT_EQ(positions.lastRow, 2);
    EXPECT_EQ(positions.text(2, 1), "Bing");
    EXPECT_EQ(positions.text(2, 3), "8");
    const auto domains = book.sheet("域名");
    EXPECT_EQ(domains.lastRow, EngineWeb::kTotal);
}

// A batch by name in a private PostgreSQL server: defined, defined again,
// refused with other content, and exported with the records two workers
// stored; the failures' statuses, none showing the password.
TEST_F(CommandTest, ASharedBatchDefinedAndExported)
{
    gleaner::testing::PgCluster cluster;
    ASSERT_TRUE(cluster.error().empty()) << cluster.error();
    const std::string uri = cluster.uri();
    const std::string keywords = (folder / "keywords.txt").string();
    // Defined and exported at once: nothing harvested.
    const std::vector<std::string> define = {"--store", uri, "--batch", "autumn", "--keywords", keywords,
                                             "--engines", "bing,baidu", "--pages", "3", "--export",
                                             "--output", (folder / "defined.jsonl").string()};
    const std::size_t requestsAtStart = web->server().requests().size();
    const Outcome first = run(define, 60s);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("defined"), std::string::npos) << first.err;
    EXPECT_EQ(first.err.find(gleaner::testing::PgCluster::kPassword), std::string::npos) << first.err;
    std::vector<std::string> again = define;
    again.insert(again.end(), {"--pause", "9-12"});
    EXPECT_EQ(run(again, 60s).status, 0);
    std::vector<std::string> other = define;
    other.insert(other.end(), {"--domain-only"});
    const Outcome refused = run(other, 60s);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("autumn"), std::string::npos) << refused.err;
    EXPECT_EQ(web->server().requests().size(), requestsAtStart);
    EXPECT_EQ(readFile(folder / "defined.jsonl"), "");

    // Two workers' records, stored through the library, the last pair first.
    SharedStoreError error;
    std::optional<SharedStore> a = SharedStore::open(uri, error);
    std::optional<SharedStore> b = SharedStore::open(uri, error);
    ASSERT_TRUE(a && b) << error.message;
    const std::int64_t batch = a->findBatch("autumn", error)->first;
    const std::int64_t wa = *a->registerWorker("a", error);
    const std::int64_t wb = *b->registerWorker("b", error);
    // Pairs: alpha Baidu, alpha Bing, beta Baidu, beta Bing.
    std::vector<std::string> expected;
    for (int pair = 3; pair >= 0; --pair) {
        LinkRecords page;
        for (int rank = 1; rank <= 2; ++rank) {
            LinkRecord r("http://p" + std::to_string(pair) + ".example/" + std::to_string(rank));
            r.keyword = pair < 2 ? "alpha" : "beta";
            r.engine = Text(engines::nameOf(pair % 2 ? engines::kBing : engines::kBaidu));
            r.page = 1;
            r.rank = rank;
            r.harvestedAt = "2026-12-13T10:00:00+08:00";
            page.push_back(r);
        }
        ASSERT_TRUE((pair % 2 ? *a : *b).recordPage(batch, pair, pair % 2 ? wa : wb, 1, page, 30s, error))
            << error.message;
    }
    for (int pair = 0; pair < 4; ++pair)
        for (int rank = 1; rank <= 2; ++rank)
            expected.push_back("http://p" + std::to_string(pair) + ".example/" + std::to_string(rank));

    const std::string output = (folder / "autumn.jsonl").string();
    const std::size_t requestsBefore = web->server().requests().size();
    const Outcome exported = run({"--store", uri, "--batch", "autumn", "--export", "--output", output}, 60s);
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(output));
    EXPECT_EQ(addresses(lines), expected);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0]["keyword"], "alpha");
    EXPECT_EQ(lines[0]["engine"], "Baidu");
    EXPECT_EQ(lines[7]["engine"], "Bing");
    EXPECT_EQ(web->server().requests().size(), requestsBefore) << "an export harvests nothing";

    const std::string port = std::to_string(cluster.port());
    struct Failure {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Failure> failures = {
        {"no store", {"--batch", "autumn", "--export", "--output", output}, 2},
        {"a worker of no such batch", {"--store", uri, "--batch", "winter"}, 2},
        {"an import of no such file", {"--store", uri, "--import", (folder / "none.jsonl").string()}, 4},
        {"an import of a device", {"--store", uri, "--import", "/dev/zero"}, 2},
        {"a worker with a report", {"--store", uri, "--batch", "autumn", "--report", (folder / "r.html").string()}, 2},
        {"an import without a store", {"--import", (folder / "none.jsonl").string()}, 2},
        {"no such batch", {"--store", uri, "--batch", "winter", "--export", "--output", output}, 2},
        {"wrong password",
         {"--store", "postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + port + "/gleaner_test", "--batch", "autumn",
          "--export", "--output", output},
         2},
        {"no server",
         {"--store",
          "postgresql://gleaner_test:Zq9-secret@127.0.0.1:" + std::to_string(gleaner::testing::deadPort()) + "/x",
          "--batch", "autumn", "--export", "--output", output},
         4},
    };
    const std::string before = readFile(output);
    for (const Failure& f : failures) {
        const Outcome r = run(f.args, 60s);
        EXPECT_EQ(r.status, f.status) << f.what << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << f.what;
        EXPECT_EQ(r.err.find("Zq9-secret"), std::string::npos) << f.what << ": " << r.err;
        EXPECT_EQ(readFile(output), before) << f.what;
    }
}

// Workers of one shared batch, each a process with a home of its own, over
// the engines' imitation and a private PostgreSQL server.
class WorkerTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        ASSERT_TRUE(cluster.error().empty()) << cluster.error();
        uri = cluster.uri();
        writeKeywords("alpha\nbeta\ngamma\n");
        const Outcome defined = run({"--store", uri, "--batch", "night", "--keywords",
                                     (folder / "keywords.txt").string(), "--engines", "bing,sougou", "--export",
                                     "--output", (folder / "defined.jsonl").string()},
                                    60s);
        ASSERT_EQ(defined.status, 0) << defined.err;
    }

    // The worker's environment: its own home and data; `extra` on top.
    std::vector<std::string> workerEnvironment(const std::string& name, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> env = gleaner::testing::programEnvironment(folder / name);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    std::vector<std::string> workerArgs(const std::string& pause, const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> args = {"--store", uri, "--batch", batchName, "--pause", pause, "--proxy",
                                         "http://127.0.0.1:" + std::to_string(web->server().port())};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    struct Worker {
        std::vector<std::string> env;
        std::string errors;
        std::unique_ptr<ChildProcess> child;
    };
    Worker start(const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra = {})
    {
        Worker w;
        w.env = workerEnvironment(name, extra);
        w.errors = (folder / (name + ".err")).string();
        w.child = std::make_unique<ChildProcess>(command(args), &w.env, w.errors);
        EXPECT_TRUE(w.child->started());
        return w;
    }
    // Waits until the imitation has served `count` result pages since
    // `before`.
    bool servedPages(std::size_t before, std::size_t count) const
    {
        for (int i = 0; i < 24000; ++i) {
            const std::vector<std::string> all = web->server().requests();
            std::size_t pages = 0;
            for (std::size_t j = before; j < all.size(); ++j)
                pages += all[j].find("q=") != std::string::npos || all[j].find("query=") != std::string::npos;
            if (pages >= count)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // The whole batch in its order: each keyword on Bing, then on Sougou.
    static std::vector<std::string> wholeBatch()
    {
        std::vector<std::string> out;
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < EngineWeb::kTotal; ++r)
                out.push_back(EngineWeb::bingTarget(r));
            for (int r = 0; r < EngineWeb::kTotal; ++r)
                out.push_back(EngineWeb::sougouTarget(r));
        }
        return out;
    }
    std::vector<std::string> exported()
    {
        const std::string output = (folder / "export.jsonl").string();
        const Outcome r = run({"--store", uri, "--batch", batchName, "--export", "--output", output}, 60s);
        EXPECT_EQ(r.status, 0) << r.err;
        return addresses(jsonLines(readFile(output)));
    }

    gleaner::testing::PgCluster cluster;
    std::string uri;
    std::string batchName = "night"; // the batch the workers join
};

// Three workers on one batch; the first is killed in the middle of a pair.
// Its lease runs out (shortened for the test through GLEANER_LEASE_MS), the
// others take its pair up from its first page not written, and the batch's
// export holds each result once, in order.
TEST_F(WorkerTest, ThreeWorkersOneKilledMidPairTheOthersFinishIt)
{
    const std::vector<std::string> lease = {"GLEANER_LEASE_MS=3000"};
    const std::size_t before = web->server().requests().size();
    Worker killed = start("a", workerArgs("1-1"), lease);
    ASSERT_TRUE(servedPages(before, 3)) << readFile(killed.errors);
    killed.child->signal(SIGKILL);
    EXPECT_EQ(killed.child->wait(), 128 + SIGKILL);

    const std::string output = (folder / "b.jsonl").string();
    Worker b = start("b", workerArgs("0-0", {"--output", output}), lease);
    Worker c = start("c", workerArgs("0-0"), lease);
    b.child->readAll(300s);
    c.child->readAll(300s);
    EXPECT_EQ(b.child->wait(), 0) << readFile(b.errors);
    EXPECT_EQ(c.child->wait(), 0) << readFile(c.errors);
    const std::vector<std::string> whole = wholeBatch();
    EXPECT_EQ(exported(), whole);
    const std::vector<std::string> fromB = addresses(jsonLines(readFile(output)));
    // A worker ends once no pair is left that another holds: B's output,
    // the store at its end, is the whole batch too.
    EXPECT_EQ(fromB, whole);
    EXPECT_EQ(readFile(b.errors).find(gleaner::testing::PgCluster::kPassword), std::string::npos);
}

// Workers are killed at random moments, several of them, each replaced by a
// new one, in three batches with a page limit short of the engines' last page.
// Whoever takes a killed worker's pair over, no page past the limit is asked
// for, no pair is reopened, and the export holds exactly the batch's records,
// each once. The seed is printed so that a failure can be run again.
TEST_F(WorkerTest, WorkersKilledAtRandomMomentsLeaveExactlyTheBatchsRecords)
{
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::vector<std::string> lease = {"GLEANER_LEASE_MS=2000"};
    writeKeywords("w1\nw2\nw3\nw4\nw5\nw6\n");
    for (const std::string name : {"storm", "gale", "squall"}) {
        SCOPED_TRACE(name);
        batchName = name;
        const Outcome defined = run({"--store", uri, "--batch", batchName, "--keywords",
                                     (folder / "keywords.txt").string(), "--engines", "bing,sougou", "--pages", "2",
                                     "--export", "--output", (folder / "defined.jsonl").string()},
                                    60s);
        ASSERT_EQ(defined.status, 0) << defined.err;
        web->reset();
        const std::size_t before = web->server().requests().size();
        std::vector<Worker> workers;
        int started = 0;
        const auto startOne = [&] {
            workers.push_back(start(name + std::to_string(started++), workerArgs("0-1"), lease));
        };
        for (int i = 0; i < 3; ++i)
            startOne();
        int kills = 0;
        std::size_t served = 0;
        for (int round = 0; round < 3; ++round) {
            served += static_cast<std::size_t>(draw(2, 6));
            if (!servedPages(before, served))
                break; // the batch has ended before this kill
            std::this_thread::sleep_for(std::chrono::milliseconds(draw(0, 900)));
            const auto victim = workers.begin() + draw(0, static_cast<int>(workers.size()) - 1);
            victim->child->signal(SIGKILL);
            EXPECT_EQ(victim->child->wait(), 128 + SIGKILL);
            workers.erase(victim);
            ++kills;
            startOne();
        }
        EXPECT_GE(kills, 2) << "the batch ended before the workers could be killed";
        for (Worker& w : workers) {
            w.child->readAll(300s);
            EXPECT_EQ(w.child->wait(), 0) << readFile(w.errors);
        }
        for (const EngineWeb::Request& q : web->requests())
            EXPECT_TRUE(q.target.find("first=21") == std::string::npos && q.target.find("page=3") == std::string::npos)
                << "a page past the limit: " << q.host << q.target;

        const std::string output = (folder / (name + ".jsonl")).string();
        const Outcome r = run({"--store", uri, "--batch", batchName, "--export", "--output", output}, 60s);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected, got;
        for (int k = 1; k <= 6; ++k)
            for (const std::string engine : {"Bing", "Sougou"})
                for (int i = 0; i < 20; ++i)
                    expected.push_back("w" + std::to_string(k) + " " + engine + " " + std::to_string(i / 10 + 1) +
                                       " " + std::to_string(i % 10 + 1) + " " +
                                       (engine == "Bing" ? EngineWeb::bingTarget(i) : EngineWeb::sougouTarget(i)));
        for (const nlohmann::json& line : jsonLines(readFile(output)))
            got.push_back(line["keyword"].get<std::string>() + " " + line["engine"].get<std::string>() + " " +
                          std::to_string(line["page"].get<int>()) + " " + std::to_string(line["rank"].get<int>()) +
                          " " + line["address"].get<std::string>());
        EXPECT_EQ(got, expected);
    }
}

// A worker given the batch's keywords puts the batch in the store and works
// on it; the same again finds it there, finished, and harvests nothing.
TEST_F(WorkerTest, AWorkerWithKeywordsDefinesTheBatchThenHarvestsIt)
{
    batchName = "dawn";
    const std::string output = (folder / "dawn.jsonl").string();
    const std::vector<std::string> args =
        workerArgs("0-0", {"--keywords", (folder / "keywords.txt").string(), "--engines", "bing", "--output", output});
    const Outcome first = run(args);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("the batch dawn is defined in"), std::string::npos) << first.err;
    const std::vector<std::string> whole = bingAddresses(3);
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);
    EXPECT_EQ(exported(), whole);

    const std::size_t requests = web->server().requests().size();
    const Outcome again = run(args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("already in"), std::string::npos) << again.err;
    EXPECT_EQ(web->server().requests().size(), requests);
    EXPECT_EQ(addresses(jsonLines(readFile(output))), whole);

    // A worker's batch options are the batch's, and it says which it does
    // not take; its pauses are its own.
    const Outcome joined = run(workerArgs("0-0", {"--pages", "5", "--domain-only"}));
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_NE(joined.err.find("--batch: --pages is not used"), std::string::npos) << joined.err;
    EXPECT_NE(joined.err.find("--batch: --domain-only is not used"), std::string::npos) << joined.err;
    EXPECT_EQ(joined.err.find("--pause is not used"), std::string::npos) << joined.err;
}

// A worker goes out through a pool as a batch of its own does: its pages
// spread over the addresses, the shared batch's records exact and in order.
TEST_F(WorkerTest, AWorkerGoesOutThroughAPoolOfProxies)
{
    EngineWeb other;
    ASSERT_GT(other.start(), 0);
    const auto pagesServed = [](EngineWeb& server) {
        std::size_t pages = 0;
        for (const std::string& request : server.server().requests())
            pages += request.find("q=") != std::string::npos || request.find("query=") != std::string::npos;
        return pages;
    };
    const std::size_t before = pagesServed(*web);
    const Outcome r = run(pooled(workerArgs("1-1"), folder / "pool.txt",
                                 proxyLine(web->server().port()) + proxyLine(other.server().port())));
    other.server().stop();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(exported(), wholeBatch());
    EXPECT_GT(pagesServed(*web) - before, 0u) << r.err;
    EXPECT_GT(pagesServed(other), 0u) << r.err;
}

// A domain list given when the batch is put in the store goes with it: a
// worker that joins with no list of its own leaves those domains out.
TEST_F(WorkerTest, ADomainListDefinedWithTheBatchIsAppliedByItsWorkers)
{
    batchName = "dusk";
    const fs::path exclude = folder / "exclude.txt";
    std::ofstream(exclude) << "bing0.example\nbing7.example\n";
    const Outcome defined = run({"--store", uri, "--batch", batchName, "--keywords", (folder / "keywords.txt").string(),
                                 "--engines", "bing", "--exclude-domains", exclude.string(), "--export", "--output",
                                 (folder / "defined.jsonl").string()},
                                60s);
    ASSERT_EQ(defined.status, 0) << defined.err;
    Worker a = start("a", workerArgs("0-0"));
    a.child->readAll(300s);
    EXPECT_EQ(a.child->wait(), 0) << readFile(a.errors);
    std::vector<std::string> expected;
    for (const std::string& address : bingAddresses(3))
        if (address != EngineWeb::bingTarget(0) && address != EngineWeb::bingTarget(7))
            expected.push_back(address);
    EXPECT_EQ(exported(), expected);
}

// The database goes away in the middle of the run and comes back: the
// worker keeps harvesting, writes what it kept once the store answers, says
// so, and nothing is lost.
TEST_F(WorkerTest, ADatabaseStoppedAndStartedMidRunLosesNothing)
{
    const std::size_t before = web->server().requests().size();
    const std::string output = (folder / "a.jsonl").string();
    Worker a = start("a", workerArgs("1-1", {"--output", output}));
    ASSERT_TRUE(servedPages(before, 3)) << readFile(a.errors);
    ASSERT_TRUE(cluster.stop());
    const std::size_t atStop = web->server().requests().size();
    ASSERT_TRUE(servedPages(atStop, 2)) << "the worker stopped harvesting: " << readFile(a.errors);
    ASSERT_EQ(cluster.restart(), "");
    a.child->readAll(300s);
    EXPECT_EQ(a.child->wait(), 0) << readFile(a.errors);
    const std::string said = readFile(a.errors);
    EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
    EXPECT_NE(said.find("answers again"), std::string::npos) << said;
    EXPECT_EQ(addresses(jsonLines(readFile(output))), wholeBatch());
    EXPECT_EQ(exported(), wholeBatch());
}

// The store stays away past the limit (shortened for the test through
// GLEANER_OFFLINE_LIMIT_MS): the worker stops with 4 and names the file of
// what it harvested; --import adds it (twice: harmless), and a later worker
// finishes the batch without a result twice.
TEST_F(WorkerTest, AStoreAwayPastTheLimitEndsWithAFileThatImportAdds)
{
    const std::size_t before = web->server().requests().size();
    Worker a = start("a", workerArgs("1-1"), {"GLEANER_LEASE_MS=2000", "GLEANER_OFFLINE_LIMIT_MS=3000"});
    ASSERT_TRUE(servedPages(before, 2)) << readFile(a.errors);
    ASSERT_TRUE(cluster.stop());
    a.child->readAll(120s);
    EXPECT_EQ(a.child->wait(), 4) << readFile(a.errors);
    const std::string said = readFile(a.errors);
    std::smatch m;
    const std::regex named("are in (\\S+\\.jsonl)");
    ASSERT_TRUE(std::regex_search(said, m, named)) << said;
    const std::string file = m[1];
    ASSERT_TRUE(fs::exists(file)) << said;
    ASSERT_EQ(cluster.restart(), "");

    for (int i = 0; i < 2; ++i) {
        const Outcome imported = run({"--store", uri, "--import", file}, 60s);
        EXPECT_EQ(imported.status, 0) << imported.err;
    }
    const std::vector<std::string> some = exported();
    EXPECT_FALSE(some.empty());
    Worker b = start("b", workerArgs("0-0"), {"GLEANER_LEASE_MS=2000"});
    b.child->readAll(300s);
    EXPECT_EQ(b.child->wait(), 0) << readFile(b.errors);
    EXPECT_EQ(exported(), wholeBatch());
}

// Sougou asks for verification at every second page and nobody answers: the
// worker's engine gives up, the worker ends with 3 and its pairs are left
// blocked in the store; a later worker, whose pages get through, takes them
// up at their first page not written and finishes the batch.
TEST_F(WorkerTest, PairsLeftBlockedEndWithThreeAndAnotherWorkerTakesThem)
{
    batchName = "sougou";
    const Outcome defined = run({"--store", uri, "--batch", batchName, "--keywords",
                                 (folder / "keywords.txt").string(), "--engines", "sougou", "--export", "--output",
                                 (folder / "defined.jsonl").string()},
                                60s);
    ASSERT_EQ(defined.status, 0) << defined.err;
    web->captchaPage = 2;
    Worker a = start("a", workerArgs("0-0", {"--wait-verification", "2", "--backoff", "1"}));
    a.child->readAll(300s);
    EXPECT_EQ(a.child->wait(), 3) << readFile(a.errors);
    EXPECT_NE(readFile(a.errors).find("verification"), std::string::npos) << readFile(a.errors);
    // The first page of the first keyword got through; nothing else did.
    const std::vector<std::string> whole = [] {
        std::vector<std::string> out;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < EngineWeb::kTotal; ++r)
                out.push_back(EngineWeb::sougouTarget(r));
        return out;
    }();
    EXPECT_EQ(exported(), std::vector<std::string>(whole.begin(), whole.begin() + 10));

    web->captchaSolved = true;
    Worker b = start("b", workerArgs("0-0"));
    b.child->readAll(300s);
    EXPECT_EQ(b.child->wait(), 0) << readFile(b.errors);
    EXPECT_EQ(exported(), whole);
}

// 360 Search, an engine defined as data: two keywords over two pages, each
// target taken from the anchor where it carries one and asked of the
// redirector where it does not.
TEST_F(CommandTest, A360BatchOfTwoKeywordsOverTwoPages)
{
    const std::string output = (folder / "links.jsonl").string();
    const std::string report = (folder / "report.html").string();
    const Outcome r = run(batch(output, {"--engines", "360", "--pages", "2", "--report", report}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(output));
    ASSERT_EQ(lines.size(), 40u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int result = static_cast<int>(i % 20);
        EXPECT_EQ(lines[i]["keyword"], i < 20 ? "alpha" : "beta");
        EXPECT_EQ(lines[i]["engine"], "360");
        EXPECT_EQ(lines[i]["page"], result / 10 + 1);
        EXPECT_EQ(lines[i]["rank"], result % 10 + 1);
        EXPECT_EQ(lines[i]["address"], so360::target(result));
        EXPECT_EQ(lines[i]["page_link"],
                  so360::carriesTarget(result) ? so360::target(result) : so360::redirectorLink(result));
    }
    EXPECT_EQ(web->so360Redirects, 20); // the odd results of four pages
    EXPECT_TRUE(web->server().saw("www.so.com/s?q=beta&pn=2"));
    EXPECT_FALSE(web->server().saw("www.so.com/s?q=alpha&pn=3"));
    EXPECT_FALSE(web->server().saw("www.so.com/s?q=beta&pn=3"));
    EXPECT_NE(r.err.find("alpha 360 page 2: 10 links"), std::string::npos) << r.err;
    EXPECT_NE(readFile(report).find(">360<"), std::string::npos);
}

// Baidu and 360 side by side: the output in the batch's order whatever order
// the pages came in.
TEST_F(CommandTest, BaiduAnd360SideBySide)
{
    const std::string output = (folder / "links.jsonl").string();
    const Outcome r = run(batch(output, {"--engines", "360,baidu", "--pages", "2"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(output));
    ASSERT_EQ(lines.size(), 80u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int pair = static_cast<int>(i / 20), result = static_cast<int>(i % 20);
        const bool baidu = pair % 2 == 0; // the engine list's order
        EXPECT_EQ(lines[i]["keyword"], pair < 2 ? "alpha" : "beta");
        EXPECT_EQ(lines[i]["engine"], baidu ? "Baidu" : "360");
        EXPECT_EQ(lines[i]["page"], result / 10 + 1);
        EXPECT_EQ(lines[i]["address"], baidu ? "http://site" + std::to_string(result % 9) + ".example/page" +
                                                   std::to_string(result) + "/%E4%B8%AD%E6%96%87"
                                             : so360::target(result));
    }
    EXPECT_TRUE(web->server().saw("www.baidu.com/s?wd=beta&pn=10&rn=10"));
    EXPECT_TRUE(web->server().saw("www.so.com/s?q=beta&pn=2"));
}

// An engine added by the user's rules file, without a new program; a faulty
// one beside it is named with its line and left out, and the batch runs.
TEST_F(CommandTest, AnEngineFromTheUsersRulesFile)
{
    fs::create_directories(folder / "config" / "gleaner");
    std::ofstream(folder / "config" / "gleaner" / "engine-rules.conf")
        << "version = 99\n"
           "[engine broken]\n"
           "search = http://www.so.com/s?q={query}&pn={page}\n"
           "results = //h3[\n"
           "[engine mirror]\n"
           "caption = 镜像\n"
           "search = http://www.so.com/s?q={query}&pn={page}&from=mirror\n"
           "results = //ul[not(@id)]/li[@class='res-list']/h3\n"
           "address = ./a/@data-mdurl\n"
           "address = ./a/@href\n"
           "redirect = request so.com/link?\n"
           "next = //a[@id='snext']\n";
    writeKeywords("alpha\n");
    const std::string output = (folder / "links.jsonl").string();
    const Outcome r = run(batch(output, {"--engines", "mirror", "--pages", "1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("engine-rules.conf line 4: the engine \"broken\" is left out"), std::string::npos) << r.err;
    const std::vector<nlohmann::json> lines = jsonLines(readFile(output));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0]["engine"], "mirror");
    EXPECT_EQ(lines[9]["address"], so360::target(9));
    EXPECT_TRUE(web->server().saw("www.so.com/s?q=alpha&pn=1&from=mirror"));

    const Outcome unknown = run(batch(output, {"--engines", "broken"}));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown engine \"broken\" (Baidu, Bing, Soso, Sougou, google, 360, mirror)"),
              std::string::npos)
        << unknown.err;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    EngineWeb engineWeb;
    engineWeb.start();
    web = &engineWeb;
    const int rc = RUN_ALL_TESTS();
    engineWeb.server().stop();
    return rc;
}

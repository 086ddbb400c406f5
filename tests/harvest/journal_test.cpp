#include "common/fake_window.h"
#include "common/files.h"

#include "harvest/journal.h"
#include "harvest/listcommands.h"
#include "search/literals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

using namespace gleaner;
using gleaner::testing::FakeWindow;
using gleaner::testing::readFile;
namespace fs = std::filesystem;

namespace {

struct ReplayCase {
    const char* name;
    std::string bytes;
    std::vector<Text> list;
};

void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class ReplayTest : public ::testing::TestWithParam<ReplayCase> { };

TEST_P(ReplayTest, GivesTheListAsItStood)
{
    EXPECT_EQ(replayJournal(GetParam().bytes), GetParam().list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayTest,
    ::testing::Values(
        ReplayCase{"empty", "", {}},
        ReplayCase{"appends_in_order", "+http://a\n+http://b\n+http://a\n", {"http://a", "http://b", "http://a"}},
        ReplayCase{"clear_forgets_what_came_before", "+http://a\nC\n+http://b\n", {"http://b"}},
        ReplayCase{"cleared_at_the_end", "+http://a\nC\n", {}},
        ReplayCase{"torn_last_record_passed_over", "+http://a\n+http://b", {"http://a"}},
        ReplayCase{"header_and_unknown_lines_passed_over", "gleaner harvest journal 1\nX\n\n+\n+http://a\n",
                   {"http://a"}},
        ReplayCase{"code_page_bytes_kept", "+http://\xD6\xD0\xCE\xC4.cn/\x81\\\\\n", {"http://\xD6\xD0\xCE\xC4.cn/\x81\\"}},
        ReplayCase{"escapes", "+a\\nb\\rc\\\\d\\x\n", {"a\nb\rc\\dx"}}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.name); });

// Whatever a link holds, its record gives it back, and one record is one line.
TEST(Journal, RecordsRoundTrip)
{
    const std::vector<Text> links = {"http://a", "x\ny", "x\r\ny", "\\", "\\n", "end\\", "\xD6\\\xD0", "\x81\n"};
    std::string bytes;
    for (const Text& link : links) {
        const std::string record = appendRecord(link);
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << ::testing::PrintToString(link);
        bytes += record;
    }
    EXPECT_EQ(replayJournal(bytes), links);
}

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-journal-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(JournalFiles, NextRunRestoresTheListAsItStoodAtTheEnd)
{
    {
        HarvestJournal run(folder.string());
        EXPECT_TRUE(run.lastHarvest().empty());
        run.recordAppend("http://a");
        run.recordAppend("http://b");
        run.recordClear();
        run.recordAppend("http://c");
        run.recordAppend("http://\xD6\xD0");
        run.flush();
        // Written while the run goes on, not only at its end.
        EXPECT_EQ(replayJournal(readFile(run.currentPath())), (std::vector<Text>{"http://c", "http://\xD6\xD0"}));
    }
    {
        HarvestJournal run(folder.string());
        EXPECT_EQ(run.lastHarvest(), (std::vector<Text>{"http://c", "http://\xD6\xD0"}));
        // This run's own changes do not touch what it can restore.
        run.recordAppend("http://x");
        run.flush();
        EXPECT_EQ(run.lastHarvest(), (std::vector<Text>{"http://c", "http://\xD6\xD0"}));
    }
    {
        // A run that changes nothing keeps the last harvest for the next one.
        HarvestJournal run(folder.string());
        EXPECT_EQ(run.lastHarvest(), (std::vector<Text>{"http://x"}));
    }
    HarvestJournal run(folder.string());
    EXPECT_EQ(run.lastHarvest(), (std::vector<Text>{"http://x"}));
    EXPECT_EQ(fs::status(run.currentPath()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
}

// What is queued when the journal goes away still reaches the file.
TEST_F(JournalFiles, EndingTheRunWritesWhatIsQueued)
{
    std::vector<Text> links;
    {
        HarvestJournal run(folder.string());
        for (int i = 0; i < 20000; ++i) {
            links.push_back("http://site" + std::to_string(i) + ".example/");
            run.recordAppend(links.back());
        }
    }
    HarvestJournal next(folder.string());
    EXPECT_EQ(next.lastHarvest(), links);
}

TEST_F(JournalFiles, UnwritableFolderIsReportedOnceAndTheRunGoesOn)
{
    // A regular file where the folder should be.
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "x";
    const std::string where = (folder / "file" / "gleaner").string();
    HarvestJournal run(where);
    std::atomic<int> reports{0};
    Text report;
    run.setProblemHandler([&](const Text& text) {
        report = text;
        ++reports;
    });
    run.recordAppend("http://a");
    run.flush();
    run.recordAppend("http://b");
    run.recordClear();
    run.flush();
    EXPECT_EQ(reports.load(), 1);
    EXPECT_NE(report.find(where), std::string::npos) << report;
    EXPECT_NE(report.find(literals::cp936("采集记录无法写入")), std::string::npos);
    EXPECT_TRUE(run.lastHarvest().empty());
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Journal, FolderFromTheEnvironment)
{
    ScopedEnv home("HOME", "/home/user");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(journalFolder(), "/data/home/gleaner");
    }
    ScopedEnv data("XDG_DATA_HOME", "relative/path"); // not absolute: ignored
    EXPECT_EQ(journalFolder(), "/home/user/.local/share/gleaner");
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override { initHarvestState(state); }
    HarvestState state;
    FakeWindow window;
};

TEST_F(RestoreTest, AppendsThroughTheDeduplicateRule)
{
    window.list = {"http://kept"};
    window.deduplicateBox = true;
    state.seenLinks->insert("http://kept");
    restoreLastHarvest(state, window, {"http://kept", "http://a", "http://b", "http://a"});
    EXPECT_EQ(window.list, (std::vector<Text>{"http://kept", "http://a", "http://b"}));
    EXPECT_EQ(window.countLabel, "3");
    EXPECT_EQ(window.statusText, literals::cp936("已恢复 2 个链接"));
}

TEST_F(RestoreTest, WithoutDeduplicateEveryLinkComesBack)
{
    restoreLastHarvest(state, window, {"http://a", "http://a"});
    EXPECT_EQ(window.list, (std::vector<Text>{"http://a", "http://a"}));
    EXPECT_EQ(window.statusText, literals::cp936("已恢复 2 个链接"));
}

TEST_F(RestoreTest, NothingToRestore)
{
    restoreLastHarvest(state, window, {});
    EXPECT_TRUE(window.list.empty());
    EXPECT_EQ(window.countLabel, "-");
    EXPECT_EQ(window.statusText, literals::cp936("没有可恢复的采集"));
}

} // namespace

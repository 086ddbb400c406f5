// The journal file of earlier versions, which the store imports once.

#include "common/scoped_env.h"

#include "store/harveststore.h"
#include "store/oldjournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace gleaner;
using gleaner::testing::ScopedEnv;

namespace {

// One parameter for the replay table: a name for the test's title, the raw journal bytes, and the
// list those bytes should give back.
struct ReplayCase {
    const char* name;
    std::string bytes;
    std::vector<Text> list;
};

// gtest calls this to print a parameter in failure messages, so a failing case shows its name
// instead of its raw bytes.
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.name; }

class ReplayTest : public ::testing::TestWithParam<ReplayCase> { };

TEST_P(ReplayTest, GivesTheListAsItStood)
{
    EXPECT_EQ(replayJournal(GetParam().bytes), GetParam().list);
}

// The cases show what replay forgives: a first line it cannot read, a blank line, a bare "+", and
// a last record with no newline are all passed over. An escaped backslash becomes one backslash,
// and bytes outside ASCII pass through unchanged.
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
TEST(OldJournal, RecordsRoundTrip)
{
    // Each link holds a newline, a carriage return, or a backslash in a different place, so each
    // one tests the escaping in its own way.
    const std::vector<Text> links = {"http://a", "x\ny", "x\r\ny", "\\", "\\n", "end\\", "\xD6\\\xD0", "\x81\n"};
    std::string bytes;
    for (const Text& link : links) {
        const std::string record = appendRecord(link);
        // Exactly one newline per record means any newline inside a link has to be escaped.
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << ::testing::PrintToString(link);
        bytes += record;
    }
    EXPECT_EQ(replayJournal(bytes), links);
}

// Only a file that is a journal throughout is read as one: random bytes never
// come back as links.
TEST(OldJournal, ReadingIsStrict)
{
    const std::string header(kJournalHeader);
    EXPECT_EQ(readJournal(header + "+http://a\nC\n+http://b\n+http://c"), (std::vector<Text>{"http://b"}));
    EXPECT_EQ(readJournal(header), std::vector<Text>{});
    EXPECT_FALSE(readJournal("+http://a\n"));                    // no header
    EXPECT_FALSE(readJournal(header + "+http://a\nX\n+http://b\n")); // a line that is not a record
    // An empty line after the header fails here, though replayJournal passes over one.
    EXPECT_FALSE(readJournal(header + "\n"));

    // The fixed seed gives the same 1 MiB of noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    EXPECT_FALSE(readJournal(noise));
    EXPECT_FALSE(readJournal(header + noise));
}

TEST(DataFolder, FromTheEnvironment)
{
    ScopedEnv home("HOME", "/home/user");
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(dataFolder(), "/data/home/gleaner");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "relative/path"); // not absolute: ignored
        EXPECT_EQ(dataFolder(), "/home/user/.local/share/gleaner");
    }
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    // When both variables are given nullptr, dataFolder has nothing to build from and returns an
    // empty string.
    EXPECT_EQ(dataFolder(), "");
}

} // namespace

// Copies of the program as separate processes sharing one store.

#include "common/child_process.h"

#include "store/harveststore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace gleaner;
using gleaner::testing::ChildProcess;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string childProgram()
{
    return (fs::read_symlink("/proc/self/exe").parent_path() / "store_child").string();
}

class CopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("gleaner-copies-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::vector<std::string> lastList()
    {
        HarvestStore next(folder.string());
        std::vector<std::string> out;
        if (const std::optional<RunSummary> run = next.reads().lastEndedRun())
            for (const LinkRecord& r : next.reads().runList(run->id))
                out.push_back(r.address);
        return out;
    }

    // Reads the child's lines up to "DONE"; the links it listed.
    static std::vector<std::string> untilDone(ChildProcess& child)
    {
        std::vector<std::string> links;
        while (const std::optional<std::string> line = child.readLine(30s)) {
            if (*line == "DONE")
                return links;
            if (line->rfind("LINK ", 0) == 0)
                links.push_back(line->substr(5));
        }
        ADD_FAILURE() << "the child did not finish";
        return links;
    }

    fs::path folder;
};

// A harvests and stays open while B harvests and closes; then A closes. A's
// run ended last, so A's list is the one restored, and nothing of B is in it.
TEST_F(CopiesTest, TheRunThatEndedLastIsRestoredUnmixed)
{
    ChildProcess a({childProgram(), folder.string(), "http://alpha.example/", "400", "1"});
    ChildProcess b({childProgram(), folder.string(), "http://beta.example/", "400", "1"});
    ASSERT_TRUE(a.started() && b.started());
    const std::vector<std::string> alpha = untilDone(a);
    const std::vector<std::string> beta = untilDone(b);
    ASSERT_EQ(alpha.size(), 400u);
    b.closeInput();
    EXPECT_EQ(b.wait(), 0);
    EXPECT_EQ(lastList(), beta);
    a.closeInput();
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(lastList(), alpha);

    HarvestStore store(folder.string());
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 2u);
    std::vector<std::string> older;
    for (const LinkRecord& r : store.reads().runList(runs[1].id))
        older.push_back(r.address);
    EXPECT_EQ(older, beta);
}

// Copies that start together on a folder with no store yet: one makes the
// store, the others find it made (or being made) and never take it for a
// file that is not a store.
TEST_F(CopiesTest, CopiesStartingTogetherShareOneNewStore)
{
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (int i = 0; i < 6; ++i)
        copies.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            childProgram(), folder.string(), "http://copy" + std::to_string(i) + ".example/", "50", "0"}));
    for (auto& copy : copies) {
        ASSERT_TRUE(copy->started());
        EXPECT_EQ(untilDone(*copy).size(), 50u);
    }
    for (auto& copy : copies) {
        copy->closeInput();
        EXPECT_EQ(copy->wait(), 0);
    }
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
    HarvestStore store(folder.string());
    const std::vector<RunSummary> runs = store.reads().endedRuns(10);
    ASSERT_EQ(runs.size(), 6u);
    for (const RunSummary& run : runs)
        EXPECT_EQ(run.links, 50);
}

// A copy killed in the middle of its harvest: everything it had listed a
// second before the kill is in the store, in order, and nothing it had not.
TEST_F(CopiesTest, AKilledCopyLosesAtMostItsLastSecond)
{
    ChildProcess child({childProgram(), folder.string(), "http://killed.example/", "0", "2"});
    ASSERT_TRUE(child.started());
    std::vector<std::string> seen;
    while (seen.size() < 300) {
        const std::optional<std::string> line = child.readLine(30s);
        ASSERT_TRUE(line);
        seen.push_back(line->substr(5));
    }
    const std::size_t listedASecondBefore = seen.size();
    const auto until = std::chrono::steady_clock::now() + 1200ms;
    while (std::chrono::steady_clock::now() < until) {
        if (const std::optional<std::string> line = child.readLine(50ms))
            seen.push_back(line->substr(5));
    }
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    while (const std::optional<std::string> line = child.readLine(100ms))
        seen.push_back(line->substr(5));

    const std::vector<std::string> restored = lastList();
    EXPECT_GE(restored.size(), listedASecondBefore);
    ASSERT_LE(restored.size(), seen.size());
    EXPECT_TRUE(std::equal(restored.begin(), restored.end(), seen.begin()));
}

} // namespace

// The frames between a program and its lanes: what is written is read back
// whole however the pipe splits it, payloads with any bytes included; a
// stream that is no frames breaks and stays broken.

#include "lane/laneframes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gleaner;

namespace {

std::vector<LaneFrame> readAll(const std::string& bytes, std::size_t chunk, bool& broken)
{
    LaneFrameReader reader;
    std::vector<LaneFrame> out;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        reader.feed(std::string_view(bytes).substr(at, chunk));
        while (std::optional<LaneFrame> frame = reader.next())
            out.push_back(*frame);
    }
    broken = reader.broken();
    return out;
}

TEST(LaneFramesTest, WrittenFramesComeBackWholeHoweverThePipeSplitsThem)
{
    const std::vector<LaneFrame> frames = {
        {"setup", {}, "proxy=http://u:p%40ss@127.0.0.1:8080\nprofile=/tmp/x\n"},
        {"go", {"1"}, "http://cn.bing.com/search?q=a b"},
        {"html", {"1", "7"}, std::string("<html>\n\0\xff 12 34\n</html>", 24)},
        {"loaded", {"2"}, ""},
        {"failed", {"3", "429"}, "http://x/\nToo Many Requests"},
    };
    std::string bytes;
    for (const LaneFrame& frame : frames) {
        const std::string encoded = encodeFrame(frame);
        ASSERT_FALSE(encoded.empty()) << frame.kind;
        bytes += encoded;
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{17}, bytes.size()}) {
        SCOPED_TRACE(chunk);
        bool broken = true;
        EXPECT_EQ(readAll(bytes, chunk, broken), frames);
        EXPECT_FALSE(broken);
    }
    EXPECT_EQ(frames[4].number(1), 429);
    EXPECT_EQ(frames[4].number(2), -1);
    EXPECT_EQ(frames[2].number(0), 1);
}

TEST(LaneFramesTest, AWordThatIsNoPlainWordIsNotWritten)
{
    for (const LaneFrame& frame : {LaneFrame{"go", {"a b"}, ""}, LaneFrame{"", {}, ""}, LaneFrame{"go\n", {}, ""},
                                   LaneFrame{"go", {""}, ""}, LaneFrame{"go", {std::string(65, 'a')}, ""}})
        EXPECT_EQ(encodeFrame(frame), "") << frame.kind;
}

TEST(LaneFramesTest, BytesThatAreNoFramesBreakTheStreamForGood)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no length", "go\nabc"},
        {"a length that is no number", "go 1 x\n"},
        {"a negative length", "go -1\n"},
        {"a length with a leading zero", "go 1 01\nx"},
        {"a word with a slash", "go a/b 0\n"},
        {"a header too long", std::string(LaneFrameReader::kLongestHeader + 1, 'a')},
        {"a payload too large", "html 1 " + std::to_string(LaneFrameReader::kLargestPayload + 1) + "\n"},
        {"an empty header", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool broken = false;
        const std::vector<LaneFrame> frames = readAll(c.bytes + encodeFrame({"loaded", {"1"}, "x"}), 1, broken);
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(broken);
    }
    // A frame not yet whole is no fault.
    bool broken = true;
    EXPECT_TRUE(readAll("html 1 10\nabc", 4, broken).empty());
    EXPECT_FALSE(broken);
}

} // namespace

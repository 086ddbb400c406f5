#include "support/codepage.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>

using namespace gleaner;

namespace {

TEST(CodePage, Cp936ToUtf8)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {"\x82\x83", "\xE5\x80\x91"},                      // 們, outside GB2312
        {"\x80", "\xE2\x82\xAC"},                          // the euro sign stands alone
        {"a\xD6", "a\xEF\xBF\xBD"},                        // lone lead byte at the end
        {"\xFF" "a", "\xEF\xBF\xBD" "a"},
        {"\xD6\x30", "\xEF\xBF\xBD" "0"},                  // no valid second byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp936ToUtf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(CodePage, StrictConversionRefusesUnits)
{
    EXPECT_EQ(cp936ToUtf8Strict("\x82\x83" "a"), std::optional<std::string>("\xE5\x80\x91" "a"));
    EXPECT_EQ(cp936ToUtf8Strict(""), std::optional<std::string>(""));
    EXPECT_EQ(cp936ToUtf8Strict("a\xD6"), std::nullopt);
    EXPECT_EQ(cp936ToUtf8Strict("\xFF"), std::nullopt);
}

TEST(CodePage, Utf8ToCp936)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xE4\xB8\xAD", "\xD6\xD0"},                      // 中
        {"e\xCC\x81", "\xA8\xA6"},                          // e + combining acute composes to é
        {"\xC3\xA9", "\xA8\xA6"},                           // é precomposed
        {"A\xCC\x8A", "?"},                                  // Å composes, then has no code
        {"\xF0\x9F\x98\x80", "?"},                           // emoji: outside the code page
        {"a\xC3(", "a?("},                                   // invalid sequence
        {"\xE4\xB8", "??"},                                  // truncated at the end
        {"\xED\xA0\x80", "???"},                             // encoded surrogate
        {"\xC0\xAF", "??"},                                  // overlong "/"
        {"\xE2\x82\xAC", "\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToCp936(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(CodePage, Utf16RoundTrip)
{
    const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80";
    const std::u16string u16 = utf8ToUtf16(text);
    EXPECT_EQ(u16, (std::u16string{u'a', u'\u4e2d', 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToUtf8(u16), text);
    EXPECT_EQ(utf16ToUtf8(std::u16string{0xD800, u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(utf8ToUtf16("\xFF"), std::u16string(1, 0xFFFD));
}

// Every double-byte code agrees with a direct iconv call, in both directions.
TEST(CodePage, AgreesWithIconvOverTheWholeCodePage)
{
    iconv_t cd = iconv_open("UTF-8", "CP936");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int checked = 0;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F)
                continue;
            char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char out[8];
            char* src = in;
            char* dst = out;
            std::size_t inLeft = 2, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &src, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1))
                continue;
            const std::string utf8(out, sizeof out - outLeft);
            ASSERT_EQ(cp936ToUtf8(std::string(in, 2)), utf8) << std::hex << lead << trail;
            ASSERT_EQ(utf8ToCp936(utf8), std::string(in, 2)) << std::hex << lead << trail;
            ++checked;
        }
    }
    iconv_close(cd);
    EXPECT_GT(checked, 21000);
}

} // namespace

namespace {

// Every stride, including the small ones that an eight-byte ASCII step could
// jump over, and 0: each checkpoint names a character start in both texts,
// and one sits at the first character start at or after each multiple.
TEST(CodePage, CheckpointsForEveryStride)
{
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += (i % 4 == 0) ? std::string("\xD6\xD0") : (i % 7 == 0 ? std::string("\x80") : std::string("abcdefghij", i % 11));
    // The UTF-8 offset of every unit start, walked one unit at a time.
    std::vector<OffsetPair> starts;
    std::string walked;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back({walked.size(), i});
        char32_t cp;
        const int width = decodeCp936(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i, cp);
        appendUtf8(walked, cp);
        i += static_cast<std::size_t>(width);
    }
    for (std::size_t stride = 0; stride <= 20; ++stride) {
        std::vector<unsigned char> out(utf8Capacity(text));
        std::vector<OffsetPair> checkpoints;
        const std::size_t length = cp936ToUtf8(text, out.data(), checkpoints, stride);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length), walked);
        const std::size_t step = stride == 0 ? 1 : stride;
        std::size_t next = 0; // index into starts
        for (std::size_t multiple = 0; multiple < length; multiple += step) {
            while (next < starts.size() && starts[next].utf8 < multiple)
                ++next;
            if (next == starts.size())
                break; // the last character spans the last multiple
            const OffsetPair expected = starts[next];
            const bool found = std::any_of(checkpoints.begin(), checkpoints.end(), [&](const OffsetPair& c) {
                return c.utf8 == expected.utf8 && c.original == expected.original;
            });
            ASSERT_TRUE(found) << "stride " << stride << " multiple " << multiple;
        }
        for (const OffsetPair& c : checkpoints) {
            const bool isStart = std::any_of(starts.begin(), starts.end(), [&](const OffsetPair& s) {
                return s.utf8 == c.utf8 && s.original == c.original;
            });
            ASSERT_TRUE(isStart) << "stride " << stride << " checkpoint " << c.utf8;
        }
    }
}

} // namespace

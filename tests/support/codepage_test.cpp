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

namespace {

// What iconv's own "GB18030" converter makes of UTF-8, or nothing.
std::optional<std::string> gb18030Of(const std::string& utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out(utf8.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(utf8.data());
    char* dst = out.data();
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// Texts kept whole: every character has bytes, and the bytes read back as it.
TEST(CodePage, KeepGivesEveryCharacterBytes)
{
    struct Case {
        const char* name;
        std::string utf8, kept, narrowed;
    };
    const Case cases[] = {
        {"ascii", "plain", "plain", "plain"},
        {"chinese", "\xE5\x92\x96\xE5\x95\xA1", "\xBF\xA7\xB7\xC8", "\xBF\xA7\xB7\xC8"},           // 咖啡
        {"euro_keeps_0x80", "\xE2\x82\xAC", "\x80", "\x80"},                                   // not GB18030's A2 E3
        {"emoji", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36", "?"},                                // 😀
        {"hot_beverage", "\xE2\x98\x95", "\x81\x37\xA4\x35", "?"},                             // ☕, basic plane
        {"chinese_and_emoji", "\xE5\x92\x96\xE2\x98\x95", "\xBF\xA7\x81\x37\xA4\x35", "\xBF\xA7?"},
        {"hangul", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\x83\x36\x84\x33\x82\x37\xF4\x30\x83\x32\xEB\x35", "???"},
        {"arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
         "\x81\x31\x86\x39\x81\x31\x84\x39\x81\x31\x84\x35\x81\x31\x84\x30\x81\x31\x83\x39", "?????"},
        {"two_byte_gb18030_only", "\xE1\xB8\xBF", "\xA8\xBC", "?"},                            // ḿ
        {"invalid_utf8_still_question", "a\xC3(", "a?(", "a?("},
        {"composed_then_kept", "A\xCC\x8A", "\x81\x30\x87\x33", "?"},                          // Å
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = utf8ToCp936(c.utf8, Unmappable::Keep);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(toCodePage936(kept), c.narrowed);
        // Appended, the text goes after what is there, in the stretches it
        // keeps, with whatever follows a "?" still in place.
        std::string line = "x\r\n";
        appendCodePage936(line, kept + "|tail");
        EXPECT_EQ(line, "x\r\n" + c.narrowed + "|tail");
        if (std::string(c.name) != "invalid_utf8_still_question") {
            const std::string back = std::string(c.name) == "composed_then_kept" ? "\xC3\x85" : c.utf8;
            EXPECT_EQ(cp936ToUtf8(kept), back);
            EXPECT_EQ(cp936ToUtf8Strict(kept), std::optional<std::string>(back));
        }
    }
}

// Every character of Unicode's basic plane and a sample of the others: kept
// as code page 936's bytes where it has them, as GB18030's otherwise, and
// read back as itself by every decoder.
TEST(CodePage, KeepAgreesWithIconvForEveryCharacter)
{
    int fourBytes = 0;
    std::vector<char32_t> all;
    for (char32_t cp = 0x80; cp < 0x10000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF)
            all.push_back(cp);
    for (char32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x3FF)
        all.push_back(cp);
    all.push_back(0x10FFFF);
    for (const char32_t cp : all) {
        std::string utf8;
        appendUtf8(utf8, cp);
        const std::string kept = utf8ToCp936(utf8, Unmappable::Keep);
        const std::string cp936 = utf8ToCp936(utf8);
        if (cp936 != "?" || cp == '?') {
            // Code page 936 has it, or composition gave a character it has.
            ASSERT_EQ(kept, cp936) << std::hex << static_cast<std::uint32_t>(cp);
            continue;
        }
        const std::optional<std::string> gb = gb18030Of(utf8);
        const bool privateUse = cp >= 0xE000 && cp <= 0xF8FF;
        if (!gb || (privateUse && gb->size() == 2)) {
            // The user-defined areas' pairs stay without characters, and a few
            // private-use characters that the C library's GB18030 gives to
            // standard characters have no code of their own.
            ASSERT_EQ(kept, "?") << std::hex << static_cast<std::uint32_t>(cp);
            ASSERT_TRUE(privateUse) << std::hex << static_cast<std::uint32_t>(cp);
            continue;
        }
        if (*gb == kept) {
            fourBytes += kept.size() == 4;
            ASSERT_EQ(cp936ToUtf8(kept), utf8) << std::hex << static_cast<std::uint32_t>(cp);
            char32_t decoded = 0;
            ASSERT_EQ(decodeCp936(reinterpret_cast<const unsigned char*>(kept.data()), kept.size(), decoded),
                      static_cast<int>(kept.size()));
            ASSERT_EQ(decoded, cp);
            ASSERT_EQ(toCodePage936(kept), "?");
        } else {
            // A character composition turns into another: that one's bytes.
            ASSERT_EQ(utf8ToCp936(cp936ToUtf8(kept), Unmappable::Keep), kept) << std::hex << static_cast<std::uint32_t>(cp);
        }
    }
    EXPECT_GT(fourBytes, 30000);
}

// A page's text goes through the converter that also records checkpoints:
// four-byte characters come out whole, with checkpoints at their starts.
TEST(CodePage, FourByteCharactersThroughTheFastConverter)
{
    const std::string kept = utf8ToCp936("<h3>\xF0\x9F\x98\x80 x\xE5\x92\x96\xE2\x98\x95</h3>", Unmappable::Keep);
    std::vector<unsigned char> out(utf8Capacity(kept));
    std::vector<OffsetPair> checkpoints;
    const std::size_t length = cp936ToUtf8(kept, out.data(), checkpoints, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), length),
              "<h3>\xF0\x9F\x98\x80 x\xE5\x92\x96\xE2\x98\x95</h3>");
    // "<h3>" is four units, the emoji one of four bytes each way.
    EXPECT_TRUE(std::any_of(checkpoints.begin(), checkpoints.end(),
                            [](const OffsetPair& c) { return c.utf8 == 8 && c.original == 8; }));
    EXPECT_FALSE(std::any_of(checkpoints.begin(), checkpoints.end(),
                             [](const OffsetPair& c) { return c.original > 4 && c.original < 8; }));
}

// Bytes that only look like a four-byte code keep their old reading: a lone
// lead byte before a digit, and four-byte codes that name no character.
TEST(CodePage, BrokenFourByteShapesReadAsBefore)
{
    EXPECT_EQ(cp936ToUtf8("\xD6\x30"), "\xEF\xBF\xBD" "0");
    EXPECT_EQ(cp936ToUtf8("\x84\x31\xA5\x30"), "\xEF\xBF\xBD" "1\xEF\xBF\xBD" "0"); // past the basic plane's codes
    EXPECT_EQ(cp936ToUtf8Strict("\xFE\x39\xFE\x39"), std::nullopt);
    EXPECT_EQ(toCodePage936("\xD6\x30\xFF\x80"), "\xD6\x30\xFF\x80");
    // The user-defined areas stay without characters, as in code page 936.
    EXPECT_EQ(cp936ToUtf8Strict("\xAD\xE6"), std::nullopt);
    EXPECT_EQ(cp936ToUtf8Strict("\xA1\x40"), std::nullopt);
    EXPECT_EQ(toCodePage936("\xAD\xE6"), "\xAD\xE6");
    // A kept character before a lone lead byte does not take it.
    EXPECT_EQ(cp936ToUtf8("\x94\x39\xFC\x36" "\xD6"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

} // namespace

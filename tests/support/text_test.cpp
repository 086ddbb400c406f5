/*
 * Checks the byte-oriented text helpers, where a byte of 0x80 or above opens a two-byte character
 * and positions count bytes from 1. Table-driven suites feed findText, replaceText and textToInt
 * cases through GoogleTest parameters. For findText and replaceText, each case's name becomes its
 * test name and is what a failure prints. A second find test checks findText against a plain
 * character walk over long mixed text. The remaining tests cover slicing, marker extraction,
 * comparison, upper-casing, integer conversion, byte buffers, hex digits and the ASCII prefix
 * count.
 */
#include "support/bytebuffer.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <climits>

using namespace gleaner;

namespace {

// Code page 936 bytes used below: 中 D6 D0, 文 CE C4, 丂 81 40 (its second
// byte is "@"), 們 82 83.
const std::string kZhong = "\xD6\xD0";
const std::string kWen = "\xCE\xC4";
const std::string kQi = "\x81\x40";

// One findText call: start is a 1-based byte position, and expected is the 1-based position of the
// match or -1.
struct FindCase {
    const char* name;
    std::string text;
    std::string sought;
    std::int32_t start;
    bool ignoreCase;
    std::int32_t expected;
};

// GoogleTest uses this overload to print a parameter, so a failing case shows its name rather than
// raw bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class FindTextTest : public testing::TestWithParam<FindCase> { };

TEST_P(FindTextTest, FindsAtCharacterStarts)
{
    // A start below 1 acts as 1, a start past the last byte gives -1, and an empty sought string
    // gives 1 from start 1.
    const FindCase& c = GetParam();
    // findText steps through characters from start. In odd_run_before_candidate ("x", D6 D0, D6
    // "@", "@") the pairs fill bytes 2-3 and 4-5, so the first "@" at 5 is a trail byte and the
    // answer is 6. In even_run_before_candidate a further D0 completes the second pair, leaving
    // the lone "@" at 6 as a character start.
    EXPECT_EQ(findText(c.text, c.sought, c.start, c.ignoreCase), c.expected);
}

// Names must stay unique and use only letters, digits and underscores, because the last argument
// turns them into test names. Hex escapes are split into separate literals, as in "\x81\x61" "a",
// because a following hex digit would otherwise be read into the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextTest,
    testing::Values(
        FindCase{"slash_from_10", "http://ab.com/x", "/", 10, false, 14},
        FindCase{"slash_short_link", "http://ab", "/", 10, false, -1},
        FindCase{"slash_at_exactly_10", "https://a/b", "/", 10, false, 10},
        FindCase{"start_zero_is_one", "abc", "a", 0, false, 1},
        FindCase{"start_negative_is_one", "abc", "a", -7, false, 1},
        FindCase{"start_past_end", "abc", "a", 4, false, -1},
        FindCase{"empty_text", "", "a", 1, false, -1},
        FindCase{"empty_sought", "abc", "", 1, false, 1},
        FindCase{"longer_than_rest", "abc", "bcd", 1, false, -1},
        FindCase{"case_folded", "see HELLO", "hello", 1, true, 5},
        FindCase{"case_exact", "see HELLO", "hello", 1, false, -1},
        FindCase{"trail_byte_is_not_a_match", kQi, "@", 1, false, -1},
        FindCase{"after_trail_byte", kQi + "@", "@", 1, false, 3},
        FindCase{"trail_byte_not_folded_match", "\x81\x61", "A", 1, true, -1},
        FindCase{"folded_after_pair", "\x81\x61" "a", "A", 1, true, 3},
        // Two different double-byte characters whose second bytes are "A" and "a".
        FindCase{"second_byte_of_pair_not_folded", "\x81\x41", "\x81\x61", 1, true, -1},
        FindCase{"pair_then_folded_letter", "\x81\x41" "B", "\x81\x41" "b", 1, true, 1},
        FindCase{"across_characters", kZhong + kWen, "\xD0\xCE", 1, false, -1},
        FindCase{"whole_character", "ab" + kZhong + kWen, kWen, 1, false, 5},
        FindCase{"lone_lead_at_end", "ab\xD6", "\xD6", 1, false, 3},
        FindCase{"walk_starts_on_a_trail", kZhong + "A", "\xD0" "A", 2, false, 2},
        FindCase{"odd_run_before_candidate", "x\xD6\xD0\xD6" "@@", "@", 1, false, 6},
        FindCase{"even_run_before_candidate", "x\xD6\xD0\xD6\xD0@", "@", 1, false, 6},
        FindCase{"second_occurrence_after_trail", "\x81@\x81@@", "@", 1, false, 5},
        FindCase{"double_byte_sought", "a" + kZhong + "b" + kZhong, kZhong, 3, false, 5}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// The fast search must agree with the plain character walk everywhere.
TEST(FindText, AgreesWithCharacterWalkOnMixedText)
{
    // The pieces cycle so that "@" appears both as the trail byte of kQi and as a character start
    // in "@/", with kZhong pairs between them.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += (i % 3 == 0) ? kQi : (i % 5 == 0 ? std::string("@/") : kZhong);
    // Reference search: from a 0-based index it steps two bytes over any byte of 0x80 or above and
    // one byte otherwise. It returns the 1-based position or -1, and it begins at from even when
    // that is a trail byte, as findText does.
    auto walk = [&](std::string_view sought, std::size_t from) -> std::int32_t {
        std::size_t pos = from;
        while (pos < text.size()) {
            if (text.compare(pos, sought.size(), sought) == 0)
                return static_cast<std::int32_t>(pos + 1);
            pos += static_cast<unsigned char>(text[pos]) >= 0x80 ? 2 : 1;
        }
        return -1;
    };
    // Starts 1 to 64 land on lead, trail and plain bytes alike. The two-byte sought strings
    // straddle two characters, so they can match only where the walk has started out of step with
    // the real pairs.
    for (std::size_t from = 0; from < 64; ++from) {
        for (std::string_view sought : {"@", "/", "\x40\xD6", "\xD0\x81"}) {
            EXPECT_EQ(findText(text, sought, static_cast<std::int32_t>(from + 1)), walk(sought, from))
                << "from " << from << " sought " << testing::PrintToString(std::string(sought));
        }
    }
}

// Unlike FindCase, the flag here is caseSensitive, so true means exact matching. A count of -1
// replaces every match and 0 replaces none.
struct ReplaceCase {
    const char* name;
    std::string text;
    std::string sub;
    std::string replacement;
    std::int32_t start;
    std::int32_t count;
    bool caseSensitive;
    std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTextTest : public testing::TestWithParam<ReplaceCase> { };

TEST_P(ReplaceTextTest, Replaces)
{
    const ReplaceCase& c = GetParam();
    // The scan resumes after each replaced span of the original text, so no_rescan turns "aabb"
    // into "ab" and replacement_not_rescanned turns "aa" into "aaaa". Bytes before start are
    // copied unchanged, which is why from_start_position keeps the first "ab".
    EXPECT_EQ(replaceText(c.text, c.sub, c.replacement, c.start, c.count, c.caseSensitive), c.expected);
}

// In case_sensitive, "AbaBab" holds an exact "ab" only at bytes 5-6, giving "AbaBx". Folding also
// matches bytes 1-2 and 3-4, giving "xxx".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextTest,
    testing::Values(
        ReplaceCase{"no_rescan", "aabb", "ab", "", 1, -1, true, "ab"},
        ReplaceCase{"remove_amp", "a&amp;b&amp;amp;c", "amp;", "", 1, -1, true, "a&b&c"},
        ReplaceCase{"from_start_position", "abab", "ab", "", 3, -1, true, "ab"},
        ReplaceCase{"count_limits", "ababab", "ab", "X", 1, 2, true, "XXab"},
        ReplaceCase{"count_zero_copies", "abab", "ab", "X", 1, 0, true, "abab"},
        ReplaceCase{"empty_sub_copies", "abab", "", "X", 1, -1, true, "abab"},
        ReplaceCase{"start_past_end_copies", "abab", "ab", "X", 5, -1, true, "abab"},
        ReplaceCase{"start_below_one", "abab", "ab", "X", -2, -1, true, "XX"},
        ReplaceCase{"empty_text", "", "ab", "X", 1, -1, true, ""},
        ReplaceCase{"case_insensitive", "AbaBab", "ab", "x", 1, -1, false, "xxx"},
        ReplaceCase{"case_sensitive", "AbaBab", "ab", "x", 1, -1, true, "AbaBx"},
        ReplaceCase{"trail_byte_kept", "\x81@@", "@", "", 1, -1, true, "\x81@"},
        ReplaceCase{"other_pair_kept_when_folding", "x\x81\x41y", "\x81\x61", "", 1, -1, false, "x\x81\x41y"},
        ReplaceCase{"replacement_not_rescanned", "aa", "a", "aa", 1, -1, true, "aaaa"},
        ReplaceCase{"chinese", "\xD6\xD0" "amp;" "\xCE\xC4", "amp;", "", 1, -1, true, "\xD6\xD0\xCE\xC4"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(TextSlices, LeftMidLength)
{
    // Lengths are byte counts clamped to the text, and zero or negative gives the empty text.
    EXPECT_EQ(textLeft("abc", 5), "abc");
    EXPECT_EQ(textLeft("abc", 2), "ab");
    EXPECT_EQ(textLeft("abc", 0), "");
    EXPECT_EQ(textLeft("abc", -1), "");
    // textMid takes a 1-based start and a length. A start of 0, a start past the end or a length
    // of 0 gives empty, and a long length stops at the end.
    EXPECT_EQ(textMid("abc", 0, 1), "");
    EXPECT_EQ(textMid("abc", 4, 1), "");
    EXPECT_EQ(textMid("abc", 2, 0), "");
    EXPECT_EQ(textMid("abc", 2, 9), "bc");
    EXPECT_EQ(textMid(kZhong, 2, 1), "\xD0"); // half a character, as asked
    // textLength counts bytes, so one two-byte character plus "a" gives 3.
    EXPECT_EQ(textLength(""), 0);
    EXPECT_EQ(textLength(kZhong + "a"), 3);
}

TEST(TextBetween, Markers)
{
    struct Case {
        std::string text, start, end, expected;
    };
    // Each result is the text after the first start marker, up to the first end marker after it. A
    // missing marker on either side, or nothing between the two, gives empty.
    const Case cases[] = {
        {" class=\"t\"><a href=\"http://x/\">t</a>", "href=\"", "\"", "http://x/"},
        {"a[b]c]d", "[", "]", "b"},     // first end marker wins
        {"abc[", "[", "]", ""},         // start marker ends the text
        {"a[bc", "[", "]", ""},         // no end marker
        {"no markers", "[", "]", ""},   // start marker absent: the empty text
        {"<a name=x>t</a>", "href=\"", "\"", ""},
        {"[]", "[", "]", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textBetween(c.text, c.start, c.end), c.expected) << c.text;
}

TEST(TextMisc, ConcatCompareCharToUpper)
{
    // compareText gives only -1, 0 or 1 in these cases, and a proper prefix sorts first.
    EXPECT_EQ(concatText("a", "", std::string("bc"), "d"), "abcd");
    EXPECT_EQ(compareText("", std::string()), 0);
    EXPECT_EQ(compareText("a", "b"), -1);
    EXPECT_EQ(compareText("b", "a"), 1);
    EXPECT_EQ(compareText("ab", "abc"), -1);
    EXPECT_EQ(compareText("\xD6", "a"), 1); // bytes compare unsigned
    // A code of 0 gives the empty text, not a one-byte NUL string.
    EXPECT_EQ(charFromCode(0), "");
    EXPECT_EQ(charFromCode(0x141), "A"); // low 8 bits only
    EXPECT_EQ(charFromCode(0xD6), "\xD6");
    EXPECT_EQ(toUpperText("ab\x81" "a" "c"), "AB\x81" "aC"); // the pair's second byte stays
    EXPECT_EQ(toUpperText(""), "");
}

struct ToIntCase {
    std::string text;
    std::int32_t expected;
};

class TextToIntTest : public testing::TestWithParam<ToIntCase> { };

// textToInt skips leading whitespace, including the two-byte ideographic space, and reads an
// optional sign that must directly touch a digit. It accepts ASCII and full-width digits and stops
// at any other byte; with no digits the result is 0.
TEST_P(TextToIntTest, Converts) { EXPECT_EQ(textToInt(GetParam().text), GetParam().expected); }

// Overflow wraps modulo 2^32: "2147483648" becomes INT32_MIN, and "4294967297", which is 2^32 + 1,
// becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToIntTest,
    testing::Values(ToIntCase{"10", 10}, ToIntCase{"  10", 10}, ToIntCase{"10abc", 10}, ToIntCase{"", 0},
                    ToIntCase{"abc", 0}, ToIntCase{" 7", 7}, ToIntCase{"7x", 7}, ToIntCase{"\t\n\v\f\r7", 7},
                    ToIntCase{"-5", -5}, ToIntCase{"+7", 7}, ToIntCase{"- 5", 0}, ToIntCase{"--5", 0},
                    ToIntCase{"\xA3\xB1\xA3\xB0", 10},              // full-width 10
                    ToIntCase{"\xA3\xAD\xA3\xB5", -5},              // full-width minus five
                    ToIntCase{"\xA1\xA1" "8", 8},                   // ideographic space
                    ToIntCase{"\xD6\xD0" "8", 0},                   // other characters stop it
                    ToIntCase{"2147483647", INT32_MAX},
                    ToIntCase{"2147483648", INT32_MIN},              // wraps
                    ToIntCase{"-2147483648", INT32_MIN},
                    ToIntCase{"4294967297", 1},
                    ToIntCase{"99999999999999999999", 1661992959}, // (10^20 - 1) mod 2^32
                    ToIntCase{"12\xA3", 12}));                      // lone lead byte at the end

TEST(TextToInt, IntToTextRoundTrips)
{
    EXPECT_EQ(intToText(-5), "-5");
    EXPECT_EQ(intToText(0), "0");
    EXPECT_EQ(intToText(INT32_MIN), "-2147483648");
    for (std::int32_t v : {0, 1, -1, 42, 100000, INT32_MAX, INT32_MIN})
        EXPECT_EQ(textToInt(intToText(v)), v);
}

TEST(ByteBuffer, Conversions)
{
    // bytesToText stops at the first NUL, while bytesLength counts every byte, NULs included. The
    // explicit lengths are what keep the embedded NULs in these buffers.
    EXPECT_EQ(bytesToText(ByteBuffer("ab\0cd", 5)), "ab");
    EXPECT_EQ(bytesToText(ByteBuffer()), "");
    EXPECT_EQ(bytesToText(ByteBuffer("\0", 1)), "");
    EXPECT_EQ(textToBytes("").length(), 0);
    EXPECT_EQ(textToBytes(kZhong), ByteBuffer(kZhong.data(), 2));
    // blankBytes gives that many zero bytes, and a zero or negative count gives an empty buffer.
    EXPECT_EQ(blankBytes(3), ByteBuffer("\0\0\0", 3));
    EXPECT_EQ(blankBytes(0).length(), 0);
    EXPECT_EQ(blankBytes(-4).length(), 0);
    EXPECT_EQ(bytesLength(ByteBuffer("a\0b", 3)), 3);
}

} // namespace

TEST(HexDigitValue, EveryByte)
{
    const std::string digits = "0123456789abcdef";
    // All 256 byte values are tried. The expected value folds A-F to lower case before looking it
    // up, so digits and a-f in either case give 0-15 and every other byte gives -1.
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        const std::size_t lower = digits.find(static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
        const int expected = lower != std::string::npos ? static_cast<int>(lower) : -1;
        EXPECT_EQ(hexDigitValue(byte), expected) << c;
    }
}

// The count goes eight bytes at a time: a high byte at each place in a word,
// and in the bytes after the last whole word, must stop it exactly there.
TEST(AsciiPrefix, StopsAtTheFirstHighByteWhereverItFalls)
{
    // Sizes sit on both sides of multiples of eight, so a high byte lands at each place within a
    // whole word and in the tail after it. 0x80 and 0xFF are the lowest and highest bytes with the
    // top bit set.
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
        const std::string plain(size, 'a');
        EXPECT_EQ(asciiPrefixLength(plain), size) << size;
        EXPECT_TRUE(isAscii(plain));
        for (std::size_t at = 0; at < size; ++at) {
            for (const char high : {'\x80', '\xD6', '\xFF'}) {
                std::string text = plain;
                text[at] = high;
                // The count must equal the index of the replaced byte, so a size-9 text with the
                // high byte at index 8 gives 8.
                EXPECT_EQ(asciiPrefixLength(text), at) << size << " " << at;
                EXPECT_FALSE(isAscii(text));
            }
        }
    }
    // A NUL and DEL are ASCII.
    EXPECT_EQ(asciiPrefixLength(std::string_view("a\0\x7F" "bcdefgh\x81", 11)), 10u);
}

#pragma once

// Conversions between the program's internal texts, UTF-8 and UTF-16.
//
// An internal text is code page 936 for every character the code page has,
// byte for byte, and GB18030 for every other character (GB18030's two-byte
// codes that code page 936 leaves empty, and its four-byte codes), so that no
// character typed, read from a page or kept in the store is lost, while every
// text that code page 936 can hold keeps the bytes it always had. The euro
// sign keeps code page 936's single byte 0x80, and the user-defined areas
// stay without characters, as the code page leaves them. The mappings are the C
// library's iconv "CP936" and "GB18030" converters, read once into lookup
// tables so that converting a whole result page costs a table look-up per
// character.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

// One character of an internal text: a byte below 0x80 stands alone; a byte
// from 0x81 to 0xFE followed by a byte from 0x40 to 0xFE (not 0x7F) is a
// pair; a byte from 0x81 to 0xFE, a digit, a byte from 0x81 to 0xFE and a
// digit that GB18030 gives a character are four bytes of one. Any other byte
// (0x80, 0xFF, a lead without a valid second byte) is a single-byte unit.
// Returns the unit's width and stores its code point, or U+FFFD when there is
// none. Each byte of a four-byte unit's first and second halves is read as a
// pair by the byte-wise text primitives, which therefore never cut one.
int decodeCp936(const unsigned char* p, std::size_t available, char32_t& codePoint);

// Whether the unit of `width` bytes at `p` (as decodeCp936 measured it) is a
// character that code page 936 itself has, or a byte outside any character;
// false for the characters only GB18030 holds.
bool inCodePage936(const unsigned char* p, int width);

// The text as code page 936 can hold it, for what must be code page 936
// (the list's text file): every character beyond it becomes "?"; every
// other byte is kept.
std::string toCodePage936(std::string_view text);
// The same, at the end of `out`.
void appendCodePage936(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// An internal text to UTF-8; units without a character become U+FFFD.
std::string cp936ToUtf8(std::string_view text);

// A UTF-8 offset and the offset of the same character in the original text.
struct OffsetPair {
    std::size_t utf8;
    std::size_t original;
};

// The room that the UTF-8 form of `text` may need, in bytes.
std::size_t utf8Capacity(std::string_view text);

// Writes the UTF-8 form to `out` (utf8Capacity bytes) and returns its length.
// Records an OffsetPair at the first character start at or after every
// multiple of `stride` bytes of output (a stride of 0 counts as 1), so that
// UTF-8 offsets can be traced back. For the hot path of matching a whole
// page: no zero-filling, no extra copy.
std::size_t cp936ToUtf8(std::string_view text, unsigned char* out, std::vector<OffsetPair>& checkpoints,
                        std::size_t stride);

// An internal text to UTF-8, or nothing when any unit has no character.
std::optional<std::string> cp936ToUtf8Strict(std::string_view text);

// What becomes of a character that code page 936 cannot hold: its GB18030
// code, so that nothing is lost; "?", the code page's default character; or
// (for addresses, which must stay usable and readable as code page 936) the
// percent escapes of its UTF-8 bytes.
enum class Unmappable { Keep, Question, PercentEncode };

// UTF-8 to an internal text. A base character followed by combining marks is
// first composed where a precomposed character exists. Invalid UTF-8 bytes
// become "?"; characters that code page 936 cannot hold as `unmappable` says.
// By default the result is plain code page 936; texts that come from the
// user, a page or the store ask to keep every character.
std::string utf8ToCp936(std::string_view utf8, Unmappable unmappable = Unmappable::Question);

// UTF-16 code units (host order) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);
// UTF-8 to UTF-16 code units; each invalid byte becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool isUtf8(std::string_view s);

} // namespace gleaner

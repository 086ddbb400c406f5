#include "batch/keywords.h"

#include "support/codepage.h"
#include "support/inputfile.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

namespace gleaner {

namespace {

// Strips ASCII blanks and the ideographic space (0xA1 0xA1 in code page 936)
// from both ends, without splitting a double-byte character.
std::string_view trimmed(std::string_view line)
{
    for (;;) {
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
            line.remove_prefix(1);
        else if (line.size() >= 2 && line.substr(0, 2) == "\xA1\xA1")
            line.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.remove_suffix(1);
            continue;
        }
        // A trailing "\xA1\xA1" is an ideographic space only when it starts a
        // character: count the lead bytes before it.
        if (line.size() >= 2 && line.substr(line.size() - 2) == "\xA1\xA1") {
            std::size_t i = 0;
            while (i < line.size() - 2)
                i += static_cast<unsigned char>(line[i]) >= 0x81 && i + 1 < line.size() ? 2 : 1;
            if (i == line.size() - 2) {
                line.remove_suffix(2);
                continue;
            }
        }
        break;
    }
    return line;
}

// Text decoded to UTF-8, and where decoding stopped at bytes it could not
// read (npos when it read them all).
struct Decoded {
    std::string utf8;
    std::size_t badAt = std::string_view::npos;
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes GB18030. Strict: stops at the first bytes it does not know;
// otherwise each such byte becomes U+FFFD and decoding goes on.
Decoded gb18030ToUtf8(std::string_view bytes, bool strict)
{
    Decoded result;
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        result.utf8 = std::string(bytes);
        return result;
    }
    std::string& out = result.utf8;
    out.assign(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t done = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + done;
        std::size_t outLeft = out.size() - done;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        done = static_cast<std::size_t>(outPtr - out.data());
        if (rc != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (strict) {
            result.badAt = static_cast<std::size_t>(in - bytes.data());
            break;
        } else {
            // A byte GB18030 does not know: U+FFFD, and on.
            out.resize(std::max(out.size(), done + 3 + inLeft * 4));
            out.replace(done, 3, kReplacement);
            done += 3;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return result;
}

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes UTF-16 after its byte-order mark. Strict: stops at an odd last
// byte or a lone surrogate; otherwise each becomes U+FFFD.
Decoded utf16ToUtf8(std::string_view bytes, bool bigEndian, bool strict)
{
    Decoded result;
    result.utf8.reserve(bytes.size() * 3 / 2);
    const auto unitAt = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8) | b : (b << 8) | a;
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        std::size_t width = 2;
        bool bad = i + 1 >= bytes.size();
        if (!bad) {
            c = unitAt(i);
            if (c >= 0xD800 && c <= 0xDBFF) {
                const char32_t low = i + 3 < bytes.size() ? unitAt(i + 2) : 0;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    width = 4;
                } else {
                    bad = true;
                }
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                bad = true;
            }
        }
        if (bad) {
            if (strict) {
                result.badAt = i;
                return result;
            }
            result.utf8 += kReplacement;
            i += 2;
            continue;
        }
        appendUtf8(result.utf8, c);
        i += width;
    }
    return result;
}

// A file's bytes as UTF-8, by the rules keywordFileText gives, and the line
// of the first bytes that could not be read.
struct FileDecoding {
    Decoded decoded;
    std::size_t badLine = 0; // counted from 1; 0 when every byte was read
};

FileDecoding decodeFile(std::string_view bytes, bool strict)
{
    FileDecoding result;
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    if (littleEndian || bytes.substr(0, 2) == "\xFE\xFF") {
        result.decoded = utf16ToUtf8(bytes.substr(2), !littleEndian, strict);
        // Lines of the text decoded so far, plus the one it stopped in.
        if (result.decoded.badAt != std::string_view::npos)
            result.badLine = static_cast<std::size_t>(std::count(result.decoded.utf8.begin(),
                                                                 result.decoded.utf8.end(), '\n')) + 1;
        return result;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (isUtf8(bytes)) {
        result.decoded.utf8 = std::string(bytes);
        return result;
    }
    result.decoded = gb18030ToUtf8(bytes, strict);
    // A line feed is never part of a GB18030 character, so the lines are
    // counted on the bytes themselves.
    if (result.decoded.badAt != std::string_view::npos)
        result.badLine = static_cast<std::size_t>(std::count(bytes.begin(),
                                                             bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                                 result.decoded.badAt),
                                                             '\n')) + 1;
    return result;
}

// Characters in a line of code page 936 text: a lead byte and the byte after
// it are one.
std::size_t charactersIn(std::string_view line)
{
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    char32_t unused;
    for (std::size_t i = 0; i < line.size(); ++n)
        i += p[i] < 0x80 ? 1 : static_cast<std::size_t>(decodeCp936(p + i, line.size() - i, unused));
    return n;
}

KeywordFile refusal(KeywordFile::Status status, int error = 0)
{
    KeywordFile file;
    file.status = status;
    file.error = error;
    return file;
}

} // namespace

std::vector<Text> keywordLines(std::string_view text)
{
    std::vector<Text> out;
    std::set<std::string_view> seen;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = trimmed(text.substr(pos, end - pos));
        if (!line.empty() && seen.insert(line).second)
            out.emplace_back(line);
        pos = end + 1;
    }
    return out;
}

Text keywordFileText(std::string_view bytes)
{
    return utf8ToCp936(decodeFile(bytes, false).decoded.utf8, Unmappable::Keep);
}

KeywordFile keywordFileContent(std::string_view bytes)
{
    KeywordFile file;
    const FileDecoding decoding = decodeFile(bytes, true);
    const std::string& utf8 = decoding.decoded.utf8;
    // What was decoded ends before the bytes that could not be, so a NUL in
    // it lies on that line or an earlier one.
    if (const std::size_t nul = utf8.find('\0'); nul != std::string::npos) {
        file.status = KeywordFile::Status::NulByte;
        file.line = static_cast<std::size_t>(std::count(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(nul),
                                                        '\n')) + 1;
        return file;
    }
    if (decoding.badLine > 0) {
        file.status = KeywordFile::Status::BadBytes;
        file.line = decoding.badLine;
        return file;
    }
    const Text text = utf8ToCp936(utf8, Unmappable::Keep);
    std::size_t line = 1;
    for (std::size_t pos = 0; pos <= text.size(); ++line) {
        std::size_t end = text.find('\n', pos);
        if (end == Text::npos)
            end = text.size();
        if (charactersIn(trimmed(std::string_view(text).substr(pos, end - pos))) > kMaxKeywordCharacters) {
            file.status = KeywordFile::Status::TooLong;
            file.line = line;
            return file;
        }
        pos = end + 1;
    }
    file.status = KeywordFile::Status::Read;
    file.keywords = keywordLines(text);
    return file;
}

KeywordFile readKeywordFile(const std::string& path, std::chrono::milliseconds limit)
{
    InputFile input = readInputFile(path, kMaxKeywordFileBytes, limit);
    switch (input.status) {
    case InputFile::Status::Read:
        return keywordFileContent(input.bytes);
    case InputFile::Status::CannotOpen:
        return refusal(KeywordFile::Status::CannotOpen, input.error);
    case InputFile::Status::NotAFile:
        return refusal(KeywordFile::Status::NotAFile, input.error);
    case InputFile::Status::TooLarge:
        return refusal(KeywordFile::Status::TooLarge);
    case InputFile::Status::TimedOut:
        return refusal(KeywordFile::Status::TimedOut);
    case InputFile::Status::ReadFailed:
        break;
    }
    return refusal(KeywordFile::Status::ReadFailed, input.error);
}

std::string keywordFileProblem(const KeywordFile& file)
{
    using Status = KeywordFile::Status;
    const std::string line = "line " + std::to_string(file.line);
    InputFile input;
    input.error = file.error;
    switch (file.status) {
    case Status::Read:
        return {};
    case Status::NulByte:
        return line + " holds a NUL byte";
    case Status::BadBytes:
        return line + " is neither UTF-8 nor GB18030";
    case Status::TooLong:
        return line + " is longer than " + std::to_string(kMaxKeywordCharacters) + " characters";
    case Status::CannotOpen:
        input.status = InputFile::Status::CannotOpen;
        break;
    case Status::ReadFailed:
        input.status = InputFile::Status::ReadFailed;
        break;
    case Status::NotAFile:
        input.status = InputFile::Status::NotAFile;
        break;
    case Status::TooLarge:
        input.status = InputFile::Status::TooLarge;
        break;
    case Status::TimedOut:
        input.status = InputFile::Status::TimedOut;
        break;
    }
    // What is wrong with the file as a file is said as for any input file.
    return inputFileProblem(input, kMaxKeywordFileBytes);
}

} // namespace gleaner

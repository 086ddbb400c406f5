#include "batch/keywords.h"

#include "support/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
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

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(n) >= s.size())
            return false;
        for (int k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((t & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (t & 0x3F);
        }
        if ((n == 2 && c < 0x800) || (n == 3 && c < 0x10000) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(n) + 1;
    }
    return true;
}

std::string gb18030ToUtf8(std::string_view bytes)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(bytes);
    std::string out(bytes.size() * 2 + 16, '\0');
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
        } else {
            // A byte GB18030 does not know: U+FFFD, and on.
            out.resize(std::max(out.size(), done + 3 + inLeft * 4));
            out.replace(done, 3, "\xEF\xBF\xBD");
            done += 3;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return out;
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
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return utf8ToCp936(validUtf8(bytes) ? std::string(bytes) : gb18030ToUtf8(bytes));
}

} // namespace gleaner

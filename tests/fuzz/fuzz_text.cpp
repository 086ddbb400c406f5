// The text primitives over arbitrary bytes, positions and lengths, against a
// plain character walk as the oracle for searching and replacing.

#include "support/text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace gleaner;

namespace {

bool isLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Does `sought` stand at `pos`, a character start? With `ignoreCase`, ASCII
// letters fold where they stand as characters of the text.
bool standsAt(std::string_view text, std::size_t pos, std::string_view sought, bool ignoreCase)
{
    if (pos + sought.size() > text.size())
        return false;
    bool trail = false;
    for (std::size_t i = 0; i < sought.size(); ++i) {
        const char a = text[pos + i];
        const char b = sought[i];
        const bool same = (ignoreCase && !trail) ? folded(a) == folded(b) : a == b;
        if (!same)
            return false;
        trail = !trail && isLead(a);
    }
    return true;
}

std::size_t charWidth(std::string_view text, std::size_t pos)
{
    return isLead(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

std::int32_t walkFind(std::string_view text, std::string_view sought, std::int32_t start, bool ignoreCase)
{
    std::size_t pos = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (pos >= text.size())
        return -1;
    if (sought.empty())
        return 1;
    for (; pos < text.size(); pos += charWidth(text, pos)) {
        if (standsAt(text, pos, sought, ignoreCase))
            return static_cast<std::int32_t>(pos + 1);
    }
    return -1;
}

Text walkReplace(std::string_view text, std::string_view sub, std::string_view with, std::int32_t start,
                 std::int32_t count, bool caseSensitive)
{
    std::size_t pos = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
    if (text.empty() || sub.empty() || pos >= text.size() || count == 0)
        return Text(text);
    Text out(text.substr(0, pos));
    while (pos < text.size()) {
        if (count != 0 && standsAt(text, pos, sub, !caseSensitive)) {
            out.append(with);
            pos += sub.size();
            if (count > 0)
                --count;
            continue;
        }
        const std::size_t w = charWidth(text, pos);
        out.append(text.substr(pos, w));
        pos += w;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool ignoreCase = in.ConsumeBool();
    const std::int32_t start = in.ConsumeIntegralInRange<std::int32_t>(-3, 80);
    const std::int32_t count = in.ConsumeIntegralInRange<std::int32_t>(-2, 5);
    const std::int32_t length = in.ConsumeIntegralInRange<std::int32_t>(-3, 80);
    const std::string sought = in.ConsumeRandomLengthString(8);
    const std::string with = in.ConsumeRandomLengthString(8);
    const std::string text = in.ConsumeRemainingBytesAsString();

    if (findText(text, sought, start, ignoreCase) != walkFind(text, sought, start, ignoreCase))
        std::abort();
    if (replaceText(text, sought, with, start, count, !ignoreCase) !=
        walkReplace(text, sought, with, start, count, !ignoreCase))
        std::abort();

    const Text left = textLeft(text, length);
    if (left != text.substr(0, length < 0 ? 0 : static_cast<std::size_t>(length)))
        std::abort();
    const Text mid = textMid(text, start, length);
    if (start >= 1 && length > 0 && static_cast<std::size_t>(start) <= text.size()) {
        if (mid != text.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(length)))
            std::abort();
    } else if (!mid.empty()) {
        std::abort();
    }
    const Text between = textBetween(text, sought, with);
    if (between.size() > text.size())
        std::abort();
    (void)textToInt(text);
    (void)toUpperText(text);
    if (compareText(text, sought) != -compareText(sought, text))
        std::abort();
    return 0;
}

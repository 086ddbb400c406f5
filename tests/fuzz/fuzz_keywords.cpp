// Keyword files and stored batch settings of arbitrary bytes: read without a
// crash, and the keywords that come out are trimmed, not blank, one a line
// and never repeated.

#include "batch/batch.h"
#include "batch/keywords.h"

#include <cstdlib>
#include <set>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<Text> keywords = keywordLines(keywordFileText(bytes));
    std::set<Text> seen;
    for (const Text& k : keywords) {
        if (k.empty() || k.find('\n') != Text::npos || !seen.insert(k).second)
            std::abort();
        for (const char end : {k.front(), k.back()})
            if (end == ' ' || end == '\t' || end == '\r')
                std::abort();
    }
    // Reading its own lines again changes nothing.
    Text joined;
    for (const Text& k : keywords)
        joined += k + "\n";
    if (keywordLines(joined) != keywords)
        std::abort();

    if (const std::optional<BatchSettings> settings = settingsFromJson(bytes)) {
        const std::optional<BatchSettings> again = settingsFromJson(settingsToJson(*settings));
        if (!again || again->engines != settings->engines || again->pages != settings->pages)
            std::abort();
    }
    return 0;
}

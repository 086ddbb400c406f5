#include "search/addresses.h"

#include "search/engines.h"
#include "support/codepage.h"
#include "support/numbers.h"

#include <chrono>
#include <string>
#include <utility>

namespace gleaner {

namespace {

void appendEscape(Text& out, unsigned char byte)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

bool changesAddress(unsigned char b) { return b == '%' || b == '&' || b == '#' || b == '+'; }

// The offset of page `page`'s first result. An offset below 0 starts again
// at page 1, which then becomes the page asked for.
std::int32_t offsetOfPage(HarvestState& state, std::int32_t& page)
{
    std::int32_t offset = wrapSub(wrapMul(page, state.pageSize), state.pageSize);
    if (offset < 0) {
        state.pageNumber = 1;
        page = 1;
        offset = 0;
    }
    return offset;
}

// The template with each "{name}" that `value` knows replaced by its value;
// other braces stay as they are.
template <typename Value>
Text fillPlaces(std::string_view pattern, Value value)
{
    Text out;
    out.reserve(pattern.size() + 64);
    std::size_t at = 0;
    for (std::size_t open = pattern.find('{'); open != std::string_view::npos; open = pattern.find('{', at)) {
        const std::size_t close = pattern.find('}', open);
        if (close == std::string_view::npos)
            break;
        const std::optional<Text> filled = value(pattern.substr(open + 1, close - open - 1));
        out.append(pattern.substr(at, (filled ? open : close + 1) - at));
        if (filled)
            out += *filled;
        at = close + 1;
    }
    out.append(pattern.substr(at));
    return out;
}

bool hasPlace(std::string_view pattern, std::string_view name)
{
    return pattern.find(concatText("{", name, "}")) != std::string_view::npos;
}

} // namespace

Text escapeKeyword(std::string_view keyword)
{
    // The four bytes are below 0x40, so none can be the second byte of a
    // double-byte character. A character that code page 936 lacks has no
    // bytes the engine could read as such: it goes as the escapes of its
    // UTF-8 bytes, which the engine reads as that very character.
    Text out;
    out.reserve(keyword.size());
    const auto* p = reinterpret_cast<const unsigned char*>(keyword.data());
    for (std::size_t i = 0; i < keyword.size();) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (changesAddress(b))
                appendEscape(out, b);
            else
                out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        char32_t codePoint;
        const auto width = static_cast<std::size_t>(decodeCp936(p + i, keyword.size() - i, codePoint));
        if (inCodePage936(p + i, static_cast<int>(width))) {
            out.append(keyword.substr(i, width));
        } else {
            std::string utf8;
            appendUtf8(utf8, codePoint);
            for (const char u : utf8)
                appendEscape(out, static_cast<unsigned char>(u));
        }
        i += width;
    }
    return out;
}

Text bingKeyword(std::string_view keyword)
{
    const std::optional<std::string> utf8 = cp936ToUtf8Strict(keyword);
    if (!utf8)
        return {};
    Text out;
    out.reserve(utf8->size() * 3);
    for (const char c : *utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 || changesAddress(b))
            appendEscape(out, b);
        else
            out.push_back(c);
    }
    return out;
}

std::optional<TimeRange> timeRangeFromName(std::string_view name)
{
    for (const TimeRange range : {TimeRange::Any, TimeRange::Day, TimeRange::Week, TimeRange::Month, TimeRange::Year})
        if (timeRangeName(range) == name)
            return range;
    return std::nullopt;
}

std::string_view timeRangeName(TimeRange range)
{
    switch (range) {
    case TimeRange::Day:
        return "day";
    case TimeRange::Week:
        return "week";
    case TimeRange::Month:
        return "month";
    case TimeRange::Year:
        return "year";
    case TimeRange::Any:
        break;
    }
    return "any";
}

bool engineHasTimeRange(EngineIndex engine)
{
    const engines::Entry* e = engines::entry(engine);
    return e && !e->timeRanges[0].empty();
}

Text timeRangeParameter(EngineIndex engine, TimeRange range, std::int64_t endSeconds)
{
    if (range == TimeRange::Any || !engineHasTimeRange(engine))
        return {};
    constexpr std::int64_t kDay = 86400;
    // The spans Baidu's own menu asks for: a month is 30 days, a year 365.
    const std::int64_t days = range == TimeRange::Day ? 1 : range == TimeRange::Week ? 7 : range == TimeRange::Month ? 30 : 365;
    const auto index = static_cast<std::size_t>(range) - 1; // Day is 0
    const std::int64_t endDay = endSeconds / kDay;
    return fillPlaces(engines::entry(engine)->timeRanges[index], [&](std::string_view place) -> std::optional<Text> {
        if (place == "start")
            return std::to_string(endSeconds - days * kDay);
        if (place == "end")
            return std::to_string(endSeconds);
        if (place == "startday")
            return std::to_string(endDay - days);
        if (place == "endday")
            return std::to_string(endDay);
        return std::nullopt;
    });
}

Text engineOrigin(SearchWindow& window, EngineIndex engine)
{
    const engines::Entry* e = engines::entry(engine);
    if (e && e->address.starts_with("{base}"))
        return window.googleBase();
    return engines::originOf(engine);
}

void navigateEngine(HarvestState& state, SearchWindow& window, EngineIndex engine, std::int32_t value,
                    std::optional<std::string_view> suffix)
{
    const engines::Entry* e = engines::entry(engine);
    if (!e)
        return;

    const Text keyword = window.keyword();
    // An offset below the first result's starts again at page 1, before any
    // other place is filled.
    std::int32_t offset = 0;
    if (hasPlace(e->address, "offset")) {
        offset = offsetOfPage(state, value);
        if (e->keepsOffset)
            state.resultOffset = offset;
    }
    Text time;
    if (state.timeRange != TimeRange::Any) {
        const std::int64_t end = state.timeRangeEnd != 0
                                     ? state.timeRangeEnd
                                     : std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
        time = timeRangeParameter(engine, state.timeRange, end);
    }
    Text address = fillPlaces(e->address, [&](std::string_view place) -> std::optional<Text> {
        if (place == "query")
            return e->keyword == engines::KeywordForm::Utf8 ? bingKeyword(keyword) : escapeKeyword(keyword);
        if (place == "offset")
            return intToText(offset);
        if (place == "page")
            return intToText(wrapAdd(e->firstPage, wrapMul(wrapSub(value, 1), e->pageStep)));
        if (place == "first")
            return intToText(value);
        if (place == "suffix")
            return Text(suffix.value_or(std::string_view()));
        if (place == "count")
            return window.countText();
        if (place == "base")
            return window.googleBase();
        if (place == "time")
            return std::exchange(time, Text());
        return std::nullopt;
    });
    address += time; // where the template does not place it
    state.pageOrigin = PageOrigin{keyword, engine, state.pageNumber};
    window.navigate(address);
    window.setPageBoxText(intToText(state.pageNumber));
}

} // namespace gleaner

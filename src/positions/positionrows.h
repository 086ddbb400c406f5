#pragma once

// The positions as a file: the columns
// keyword,engine,domain,position,address,previous,change,time, in CSV (as the
// records' CSV is written: UTF-8 with a byte-order mark, CR LF) or JSON
// Lines. `change` is the places gained since the latest earlier harvest
// (negative: lost), "new", "lost", or empty when both harvests missed the
// domain; `time` is when the search's first page was collected.

#include "positions/positions.h"

#include <string>
#include <string_view>

namespace gleaner {

inline constexpr std::string_view kPositionColumns = "keyword,engine,domain,position,address,previous,change,time";

std::string positionsCsv(const PositionReport& report);
std::string positionsJsonLines(const PositionReport& report);

// The change column's text: "2", "-3", "0", "new", "lost" or empty.
std::string changeText(const PositionRow& row);

} // namespace gleaner

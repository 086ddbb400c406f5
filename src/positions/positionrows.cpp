/*
 * Writes a position report's rows as CSV or JSON Lines, one line per row, in the report's order.
 * Both formats take the change text from changeText. They differ on missing values: CSV leaves the
 * field empty, and JSON writes null.
 */
#include "positions/positionrows.h"

#include "harvest/exportformats.h"
#include "harvest/record.h"
#include "support/codepage.h"

#include <nlohmann/json.hpp>

namespace gleaner {

namespace {

// An absent place writes nothing, which leaves an empty field between two commas.
void appendNumber(std::string& out, const std::optional<std::int32_t>& n)
{
    if (n)
        out += std::to_string(*n);
}

} // namespace

std::string changeText(const PositionRow& row)
{
    switch (row.movement) {
    case Movement::Moved:
        return std::to_string(row.change);
    case Movement::New:
        return "new";
    case Movement::Lost:
        return "lost";
    case Movement::None:
        break;
    }
    return {};
}

std::string positionsCsv(const PositionReport& report)
{
    // The byte-order mark comes first, then the shared column names as the header line.
    std::string out = "\xEF\xBB\xBF";
    out += kPositionColumns;
    out += "\r\n";
    for (const PositionRow& row : report.rows) {
        appendCsvField(out, row.pair.keyword);
        out.push_back(',');
        appendCsvField(out, row.pair.engine);
        out.push_back(',');
        appendCsvField(out, row.domain);
        out.push_back(',');
        appendNumber(out, row.position);
        out.push_back(',');
        appendCsvField(out, row.address);
        out.push_back(',');
        appendNumber(out, row.previous);
        // A number, never a text that starts with "-": it is not quoted.
        out.push_back(',');
        out += changeText(row);
        out.push_back(',');
        out += localTimestamp(row.atMs);
        out += "\r\n";
    }
    return out;
}

std::string positionsJsonLines(const PositionReport& report)
{
    std::string out;
    // Missing places become null instead of being left out, so every line has the same keys.
    const auto number = [](const std::optional<std::int32_t>& n) {
        return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
    };
    for (const PositionRow& row : report.rows) {
        nlohmann::ordered_json line;
        line["keyword"] = cp936ToUtf8(row.pair.keyword);
        line["engine"] = cp936ToUtf8(row.pair.engine);
        line["domain"] = cp936ToUtf8(row.domain);
        line["position"] = number(row.position);
        line["address"] = cp936ToUtf8(row.address);
        line["previous"] = number(row.previous);
        // A moved place stays a JSON number (a drop of 3 gives -3, not "-3"), while "new" and
        // "lost" are strings.
        switch (row.movement) {
        case Movement::Moved:
            line["change"] = row.change;
            break;
        case Movement::New:
        case Movement::Lost:
            line["change"] = changeText(row);
            break;
        case Movement::None:
            line["change"] = nullptr;
            break;
        }
        line["time"] = localTimestamp(row.atMs);
        // ordered_json keeps the keys in the order they were set above. The replace handler puts a
        // substitute for invalid UTF-8 instead of making dump throw.
        out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out.push_back('\n');
    }
    return out;
}

} // namespace gleaner

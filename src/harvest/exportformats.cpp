#include "harvest/exportformats.h"

#include "support/codepage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace gleaner {

namespace {

bool endsWithFolded(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Word-at-a-time scanning: exports are long and their fields mostly ASCII.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Bytes of `w` that equal `c` have their high bit set in the result (bytes
// with the high bit set themselves count as well, which callers want).
inline std::uint64_t bytesEqual(std::uint64_t w, unsigned char c)
{
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

// Appends the UTF-8 form of a code page 936 text, converted straight into
// `out`.
void appendConverted(std::string& out, std::string_view cp936);

std::string utf8Of(std::string_view cp936)
{
    std::string out;
    appendConverted(out, cp936);
    return out;
}

void appendConverted(std::string& out, std::string_view cp936)
{
    if (isAscii(cp936)) {
        out.append(cp936);
        return;
    }
    static thread_local std::vector<OffsetPair> unused;
    unused.clear();
    const std::size_t old = out.size();
    out.resize(old + utf8Capacity(cp936));
    const std::size_t n = cp936ToUtf8(cp936, reinterpret_cast<unsigned char*>(out.data() + old), unused,
                                      std::numeric_limits<std::size_t>::max());
    out.resize(old + n);
}

// The same, with each quote twice when `doubleQuotes`.
void appendUtf8(std::string& out, std::string_view cp936, bool doubleQuotes)
{
    if (!doubleQuotes) {
        appendConverted(out, cp936);
        return;
    }
    for (std::size_t quote; (quote = cp936.find('"')) != std::string_view::npos;) {
        appendConverted(out, cp936.substr(0, quote));
        out += "\"\"";
        cp936.remove_prefix(quote + 1);
    }
    appendConverted(out, cp936);
}

// A spreadsheet takes a cell that starts so for a formula and would run it:
// such a text cell gets a leading apostrophe, which shows it as text.
bool startsLikeAFormula(std::string_view cell)
{
    if (cell.empty())
        return false;
    const char c = cell.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

} // namespace

void appendCsvField(std::string& out, std::string_view cp936)
{
    // One pass tells both whether the field needs quotes and whether it is
    // plain ASCII, which most fields are.
    const char* p = cp936.data();
    std::uint64_t special = 0;
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= cp936.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        high |= w;
        special |= bytesEqual(w, ',') | bytesEqual(w, '"') | bytesEqual(w, '\r') | bytesEqual(w, '\n');
    }
    for (; i < cp936.size(); ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        high |= c;
        special |= c == ',' || c == '"' || c == '\r' || c == '\n';
    }
    const bool formula = startsLikeAFormula(cp936);
    if (special == 0 && (high & kHighs) == 0) {
        if (formula)
            out.push_back('\'');
        out.append(cp936);
        return;
    }
    const bool quoted = special != 0;
    if (quoted)
        out.push_back('"');
    if (formula)
        out.push_back('\'');
    appendUtf8(out, cp936, quoted);
    if (quoted)
        out.push_back('"');
}

namespace {

void appendNumber(std::string& out, std::int32_t n)
{
    if (n == 0)
        return;
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

ExportFormat exportFormatFor(std::string_view path)
{
    if (endsWithFolded(path, ".csv"))
        return ExportFormat::Csv;
    if (endsWithFolded(path, ".jsonl"))
        return ExportFormat::JsonLines;
    if (endsWithFolded(path, ".xlsx"))
        return ExportFormat::Xlsx;
    return ExportFormat::Text;
}

namespace {

// Fills a buffer of about this size with whole rows and hands it on, so that
// a long list is written without a copy of all of it in memory.
constexpr std::size_t kChunk = 1 << 20;

void appendCsvRow(std::string& out, const LinkRecord& r)
{
    appendCsvField(out, r.keyword);
    out.push_back(',');
    appendCsvField(out, r.engine);
    out.push_back(',');
    appendNumber(out, r.page);
    out.push_back(',');
    appendNumber(out, r.rank);
    out.push_back(',');
    appendCsvField(out, r.title);
    out.push_back(',');
    appendCsvField(out, r.pageLink);
    out.push_back(',');
    appendCsvField(out, r.urlForm());
    out.push_back(',');
    appendCsvField(out, r.harvestedAt);
    out += "\r\n";
}

bool writeCsv(const LinkRecords& records, const ChunkSink& sink)
{
    std::string chunk;
    chunk.reserve(kChunk + 4096);
    chunk += "\xEF\xBB\xBF";
    chunk += kRecordColumns;
    chunk += "\r\n";
    for (const LinkRecord& r : records) {
        appendCsvRow(chunk, r);
        if (chunk.size() >= kChunk) {
            if (!sink(chunk))
                return false;
            chunk.clear();
        }
    }
    return sink(chunk);
}

} // namespace

std::string csvBytes(const LinkRecords& records)
{
    std::string out;
    writeCsv(records, [&out](std::string_view chunk) {
        out += chunk;
        return true;
    });
    return out;
}

bool writeExport(ExportFormat format, const LinkRecords& records, const ChunkSink& sink)
{
    if (format == ExportFormat::Csv)
        return writeCsv(records, sink);
    if (format == ExportFormat::Xlsx)
        return false;
    return sink(exportBytes(format, records));
}

std::string jsonLinesBytes(const LinkRecords& records)
{
    std::string out;
    for (const LinkRecord& r : records) {
        nlohmann::ordered_json line;
        line["keyword"] = utf8Of(r.keyword);
        line["engine"] = utf8Of(r.engine);
        line["page"] = r.page != 0 ? nlohmann::ordered_json(r.page) : nlohmann::ordered_json(nullptr);
        line["rank"] = r.rank != 0 ? nlohmann::ordered_json(r.rank) : nlohmann::ordered_json(nullptr);
        line["title"] = utf8Of(r.title);
        line["page_link"] = utf8Of(r.pageLink);
        line["address"] = utf8Of(r.urlForm());
        line["harvested_at"] = r.harvestedAt;
        // The conversion gives valid UTF-8; replacing is only a safety net.
        out += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out.push_back('\n');
    }
    return out;
}

std::string textBytes(const LinkRecords& records)
{
    std::string out;
    std::size_t size = 0;
    for (const LinkRecord& r : records)
        size += r.address.size() + 2;
    out.reserve(size);
    for (const LinkRecord& r : records) {
        out += r.address;
        out += "\r\n";
    }
    // The file must be code page 936. The line ends cannot belong to a
    // character (no character has CR or LF among its bytes), so the list
    // made code page 936 as a whole is each address made so; and a list of
    // plain addresses, the usual one, needs no more than the one count.
    if (!isAscii(out))
        return toCodePage936(out);
    return out;
}

std::string exportBytes(ExportFormat format, const LinkRecords& records)
{
    switch (format) {
    case ExportFormat::Csv:
        return csvBytes(records);
    case ExportFormat::JsonLines:
        return jsonLinesBytes(records);
    case ExportFormat::Text:
    case ExportFormat::Xlsx:
        break;
    }
    return textBytes(records);
}

} // namespace gleaner

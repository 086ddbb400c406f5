#include "harvest/exportformats.h"

#include "support/codepage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace gleaner {

namespace {

bool endsWithFolded(std::string_view s, std::string_view suffix)
{
    if (s.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool ascii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends the UTF-8 form of a code page 936 text; most fields are ASCII.
void appendUtf8Of(std::string& out, std::string_view cp936)
{
    if (ascii(cp936))
        out += cp936;
    else
        out += cp936ToUtf8(cp936);
}

std::string utf8Of(std::string_view cp936) { return ascii(cp936) ? std::string(cp936) : cp936ToUtf8(cp936); }

void appendCsvField(std::string& out, std::string_view cp936)
{
    if (cp936.find_first_of(",\"\r\n") == std::string_view::npos) {
        appendUtf8Of(out, cp936);
        return;
    }
    out.push_back('"');
    const std::string utf8 = utf8Of(cp936);
    for (const char c : utf8) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void appendNumber(std::string& out, std::int32_t n)
{
    if (n != 0)
        out += std::to_string(n);
}

} // namespace

ExportFormat exportFormatFor(std::string_view path)
{
    if (endsWithFolded(path, ".csv"))
        return ExportFormat::Csv;
    if (endsWithFolded(path, ".jsonl"))
        return ExportFormat::JsonLines;
    return ExportFormat::Text;
}

std::string csvBytes(const LinkRecords& records)
{
    std::string out;
    std::size_t size = 64;
    for (const LinkRecord& r : records)
        size += r.keyword.size() + r.title.size() + r.pageLink.size() + r.address.size() + 64;
    out.reserve(size + size / 4);
    out += "\xEF\xBB\xBF";
    out += kRecordColumns;
    out += "\r\n";
    for (const LinkRecord& r : records) {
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
        appendCsvField(out, r.address);
        out.push_back(',');
        appendCsvField(out, r.harvestedAt);
        out += "\r\n";
    }
    return out;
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
        line["address"] = utf8Of(r.address);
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
        break;
    }
    return textBytes(records);
}

} // namespace gleaner

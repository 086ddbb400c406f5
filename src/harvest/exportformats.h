#pragma once

// The export file's formats: the list's own text file (each entry's code
// page 936 bytes and CR LF, nothing else), and two that carry each entry's
// record, for spreadsheets and for programs.

#include "harvest/record.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

// Xlsx is a spreadsheet workbook, which a library of its own writes (see
// src/spreadsheet): the byte functions below do not make it.
enum class ExportFormat { Text, Csv, JsonLines, Xlsx };

// By the name's extension (letter case ignored): ".csv", ".jsonl" and
// ".xlsx" pick those formats; any other name is the text file.
ExportFormat exportFormatFor(std::string_view path);

// The columns of CSV and the keys of JSON Lines, in this order. Their
// "address" is the record's URL form (the text file keeps the list's text).
inline constexpr std::string_view kRecordColumns = "keyword,engine,page,rank,title,page_link,address,harvested_at";

// UTF-8 with a byte-order mark (so that spreadsheets read the Chinese right),
// the header row, then one row per entry; rows end in CR LF, and a field is
// quoted, with its quotes doubled, when it holds a comma, a quote, CR or LF.
// A text field that starts with =, +, -, @, a tab or CR gets a leading "'"
// so that spreadsheets show it rather than run it. Unknown numbers are empty
// fields.
std::string csvBytes(const LinkRecords& records);

// One JSON object per line, UTF-8 without a mark, LF after each; page and
// rank are numbers, or null when unknown.
std::string jsonLinesBytes(const LinkRecords& records);

// The list's own text file: each address in code page 936 and CR LF; a
// character the code page cannot hold is written as "?".
std::string textBytes(const LinkRecords& records);

// Xlsx: the text file's bytes; callers write workbooks themselves.
std::string exportBytes(ExportFormat format, const LinkRecords& records);

// One field of the CSV above, appended to `out`: a code page 936 text as
// UTF-8, quoted when it must be, with the leading "'" a formula-like text
// gets.
void appendCsvField(std::string& out, std::string_view cp936);

// Takes the next piece of an export's bytes; false stops the writing.
using ChunkSink = std::function<bool(std::string_view chunk)>;
// The export's bytes in pieces, in order, for writing a long list without
// holding all of its bytes at once. False when the sink stopped it, and for
// Xlsx, which it cannot make.
bool writeExport(ExportFormat format, const LinkRecords& records, const ChunkSink& sink);

} // namespace gleaner

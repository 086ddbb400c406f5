#pragma once

// A spreadsheet workbook (.xlsx) written through libxlsxwriter in its
// constant-memory mode: each row goes to a temporary file once the next one
// starts, so a sheet of a million rows costs no more memory than one of ten.
// Rows are written in order, top to bottom, each sheet after the one before.
// Texts are always text, never formulas, whatever they start with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace gleaner::xlsx {

// What one sheet may hold.
inline constexpr std::int64_t kMaxRows = 1048576;   // the header row included
inline constexpr std::int64_t kMaxLinks = 65530;
inline constexpr std::size_t kMaxTextBytes = 32767; // longer texts are cut (at a character)

enum class ColumnKind { Text, Number, Link, Time };

struct Column {
    std::string title;
    double width = 10;
    ColumnKind kind = ColumnKind::Text;
};

class Workbook;

// What each sheet of a workbook may hold. Tests lower the limits to reach
// them with few rows; they never go above what a sheet may hold.
struct Limits {
    std::int64_t rows = kMaxRows;
    std::int64_t links = kMaxLinks;
};

// A sheet with a bold header row that stays in view, filter buttons over its
// columns, and each column's width; times shown as dates, links clickable.
class Sheet final {
public:
    // Write the next row's cells (columns from 0), then end it. Texts are
    // UTF-8.
    void text(std::uint16_t column, std::string_view utf8);
    void number(std::uint16_t column, double value);
    // Clickable while the sheet has links to spare, else plain text; an
    // address too long for a link is text as well.
    void link(std::uint16_t column, std::string_view url);
    // "2026-12-12T16:40:05+08:00": a date and time as written (its offset
    // left out); anything else is text.
    void time(std::uint16_t column, std::string_view iso);
    // False when the sheet has no room for another row.
    bool endRow();

    bool full() const { return m_row >= m_rowLimit; }
    std::int64_t rows() const { return m_row - 1; } // under the header
    // Whether a link went in as text because the sheet held all it may.
    bool linksRanOut() const { return m_linksRanOut; }
    std::int64_t linkLimit() const { return m_linkLimit; }
    const std::string& name() const { return m_name; }

private:
    friend class Workbook;
    Sheet(Workbook& book, lxw_worksheet* sheet, std::string name, std::size_t columns, std::int64_t rowLimit,
          std::int64_t linkLimit);
    // Sets the filter over the rows written; called by the workbook at its close.
    void close();

    Workbook& m_book;
    lxw_worksheet* m_sheet;
    std::string m_name;
    std::size_t m_columns;
    std::int64_t m_row = 1;
    std::int64_t m_rowLimit;
    std::int64_t m_linkLimit;
    std::int64_t m_linksLeft;
    bool m_linksRanOut = false;
    std::string m_buffer;
};

class Workbook final {
public:
    // Nothing is on the disk at `path` until close().
    explicit Workbook(const std::string& path, Limits limits = {});
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    // Closes the workbook if close() was not called (the file is written).
    ~Workbook();

    // The workbook could not be begun (no memory, no temporary folder).
    bool failed() const { return m_book == nullptr || !m_error.empty(); }

    // A new sheet after the others, with its header row written. The
    // workbook keeps it; the reference stays valid until close().
    Sheet& addSheet(const std::string& name, const std::vector<Column>& columns);

    // Writes the file; false with the reason (and errno set) when it cannot.
    bool close(std::string& error);

private:
    friend class Sheet;
    lxw_workbook* m_book = nullptr;
    lxw_format* m_bold = nullptr;
    lxw_format* m_date = nullptr;
    Limits m_limits;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    std::string m_error;
    bool m_closed = false;
};

// The longest prefix of `utf8` of at most `bytes` bytes that ends at a
// character's end.
std::string_view cutAtCharacter(std::string_view utf8, std::size_t bytes);

} // namespace gleaner::xlsx

#include "spreadsheet/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace gleaner::xlsx {

namespace {

// Reads `digits` decimal digits at `at`; nothing when they are not there.
std::optional<int> digitsAt(std::string_view s, std::size_t at, std::size_t digits)
{
    if (at + digits > s.size())
        return std::nullopt;
    int value = 0;
    const char* begin = s.data() + at;
    const auto [end, ec] = std::from_chars(begin, begin + digits, value);
    if (ec != std::errc() || end != begin + digits)
        return std::nullopt;
    return value;
}

// "2026-12-12T16:40:05" and whatever follows it, as written.
std::optional<lxw_datetime> dateTimeOf(std::string_view iso)
{
    if (iso.size() < 19 || iso[4] != '-' || iso[7] != '-' || (iso[10] != 'T' && iso[10] != ' ') || iso[13] != ':' ||
        iso[16] != ':')
        return std::nullopt;
    const auto year = digitsAt(iso, 0, 4), month = digitsAt(iso, 5, 2), day = digitsAt(iso, 8, 2);
    const auto hour = digitsAt(iso, 11, 2), minute = digitsAt(iso, 14, 2), second = digitsAt(iso, 17, 2);
    // A spreadsheet's dates start in 1900.
    if (!year || !month || !day || !hour || !minute || !second || *year < 1900 || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return lxw_datetime{*year, *month, *day, *hour, *minute, static_cast<double>(*second)};
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether "_xHHHH_" starts at `at`: a spreadsheet reads that as the
// character it escapes.
bool escapeAt(std::string_view s, std::size_t at)
{
    return at + 7 <= s.size() && s[at] == '_' && (s[at + 1] == 'x' || s[at + 1] == 'X') && isHex(s[at + 2]) &&
           isHex(s[at + 3]) && isHex(s[at + 4]) && isHex(s[at + 5]) && s[at + 6] == '_';
}

} // namespace

std::string_view cutAtCharacter(std::string_view utf8, std::size_t bytes)
{
    if (utf8.size() <= bytes)
        return utf8;
    std::size_t end = bytes;
    // Back over continuation bytes to the start of the character cut through.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.substr(0, end);
}

Sheet::Sheet(Workbook& book, lxw_worksheet* sheet, std::string name, std::size_t columns, std::int64_t rowLimit,
             std::int64_t linkLimit)
    : m_book(book), m_sheet(sheet), m_name(std::move(name)), m_columns(columns), m_rowLimit(rowLimit),
      m_linkLimit(linkLimit), m_linksLeft(linkLimit)
{
}

void Sheet::text(std::uint16_t column, std::string_view utf8)
{
    if (utf8.empty())
        return;
    // A C string for the library: one copy, cut to what a cell holds.
    m_buffer.assign(cutAtCharacter(utf8, kMaxTextBytes));
    // A text that holds "_x0041_" keeps it: its underscore is escaped in
    // turn, as the library escapes control characters the same way.
    if (m_buffer.find("_x") != std::string::npos || m_buffer.find("_X") != std::string::npos) {
        std::string escaped;
        for (std::size_t i = 0; i < m_buffer.size(); ++i) {
            if (escapeAt(m_buffer, i))
                escaped += "_x005F";
            escaped += m_buffer[i];
        }
        m_buffer = std::move(escaped);
    }
    // Always a string cell: "=1+1" or "@x" stays text, never a formula.
    worksheet_write_string(m_sheet, static_cast<lxw_row_t>(m_row), column, m_buffer.c_str(), nullptr);
}

void Sheet::number(std::uint16_t column, double value)
{
    worksheet_write_number(m_sheet, static_cast<lxw_row_t>(m_row), column, value, nullptr);
}

void Sheet::link(std::uint16_t column, std::string_view url)
{
    if (url.empty())
        return;
    if (m_linksLeft > 0) {
        m_buffer.assign(url);
        // The library refuses what is no link it knows, or too long a one:
        // then the address is text like any other.
        if (worksheet_write_url(m_sheet, static_cast<lxw_row_t>(m_row), column, m_buffer.c_str(), nullptr) ==
            LXW_NO_ERROR) {
            --m_linksLeft;
            return;
        }
    } else {
        m_linksRanOut = true;
    }
    text(column, url);
}

void Sheet::time(std::uint16_t column, std::string_view iso)
{
    if (const std::optional<lxw_datetime> at = dateTimeOf(iso)) {
        lxw_datetime value = *at;
        worksheet_write_datetime(m_sheet, static_cast<lxw_row_t>(m_row), column, &value, m_book.m_date);
        return;
    }
    text(column, iso);
}

bool Sheet::endRow()
{
    if (full())
        return false;
    ++m_row;
    return true;
}

void Sheet::close()
{
    worksheet_autofilter(m_sheet, 0, 0, static_cast<lxw_row_t>(std::max<std::int64_t>(m_row - 1, 0)),
                         static_cast<lxw_col_t>(m_columns - 1));
}

Workbook::Workbook(const std::string& path, Limits limits) : m_limits(limits)
{
    m_limits.rows = std::clamp<std::int64_t>(m_limits.rows, 2, kMaxRows);
    m_limits.links = std::clamp<std::int64_t>(m_limits.links, 0, kMaxLinks);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // A workbook past 4 GB needs the zip format's larger fields.
    options.use_zip64 = LXW_TRUE;
    m_book = workbook_new_opt(path.c_str(), &options);
    if (!m_book) {
        m_error = "the workbook could not be begun";
        return;
    }
    m_bold = workbook_add_format(m_book);
    format_set_bold(m_bold);
    m_date = workbook_add_format(m_book);
    format_set_num_format(m_date, "yyyy-mm-dd hh:mm:ss");
}

Workbook::~Workbook()
{
    std::string ignored;
    close(ignored);
}

Sheet& Workbook::addSheet(const std::string& name, const std::vector<Column>& columns)
{
    lxw_worksheet* sheet = m_book ? workbook_add_worksheet(m_book, name.c_str()) : nullptr;
    if (!sheet && m_error.empty())
        m_error = "the sheet " + name + " could not be added";
    m_sheets.push_back(std::unique_ptr<Sheet>(new Sheet(*this, sheet, name, columns.size(), m_limits.rows,
                                                        m_limits.links)));
    Sheet& added = *m_sheets.back();
    if (!sheet)
        return added;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto column = static_cast<lxw_col_t>(i);
        worksheet_set_column(sheet, column, column, columns[i].width, nullptr);
        worksheet_write_string(sheet, 0, column, columns[i].title.c_str(), m_bold);
    }
    worksheet_freeze_panes(sheet, 1, 0);
    return added;
}

bool Workbook::close(std::string& error)
{
    if (m_closed) {
        error = m_error;
        return m_error.empty();
    }
    m_closed = true;
    if (!m_book) {
        error = m_error;
        errno = ENOMEM;
        return false;
    }
    for (const std::unique_ptr<Sheet>& sheet : m_sheets)
        if (sheet->m_sheet)
            sheet->close();
    errno = 0;
    const lxw_error result = workbook_close(m_book);
    const int why = errno;
    m_book = nullptr;
    if (result != LXW_NO_ERROR && m_error.empty())
        m_error = lxw_strerror(result);
    error = m_error;
    if (!m_error.empty())
        errno = why != 0 ? why : EIO;
    return m_error.empty();
}

} // namespace gleaner::xlsx

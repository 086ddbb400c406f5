// Workbooks read back as a spreadsheet program reads them: the zip opened by
// minizip, its parts parsed by libxml2.

#include "common/files.h"
#include "common/xlsx_reader.h"
#include "positions/positionrows.h"
#include "spreadsheet/recordbook.h"
#include "support/codepage.h"
#include "support/literals.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace gleaner;
using gleaner::testing::XlsxFile;
namespace fs = std::filesystem;

namespace {

class RecordBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name joins the process id and the test name, so tests running at once never
        // share a folder; remove_all first clears anything left by an earlier run under the same
        // name.
        folder = fs::temp_directory_path() / ("gleaner-xlsx-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    // The folder goes with every workbook in it, so each test starts and ends with nothing on
    // disk.
    void TearDown() override { fs::remove_all(folder); }

    std::string path(const char* name) const { return (folder / name).string(); }

    // Addresses cycle over three hosts by i % 3 with path p<i>, and i gives page i / 10 + 1 and
    // rank i % 10 + 1; i = 11 is site2, page 2, rank 2. Keyword and title are stored as CP936, and
    // the sheets read them back as UTF-8.
    static LinkRecord record(int i, const std::string& keywordUtf8 = "关键字", const char* engine = "Baidu")
    {
        LinkRecord r(Text("http://site" + std::to_string(i % 3) + ".example/p" + std::to_string(i)));
        r.keyword = utf8ToCp936(keywordUtf8, Unmappable::Keep);
        r.engine = engine;
        r.page = i / 10 + 1;
        r.rank = i % 10 + 1;
        r.title = utf8ToCp936("结果 " + std::to_string(i), Unmappable::Keep);
        r.pageLink = "http://www.baidu.com/link?url=" + std::to_string(i);
        // A fixed time with a +08:00 offset; the date check below expects the same wall-clock
        // time, 16:40:05, with no shift for the offset.
        r.harvestedAt = "2026-12-12T16:40:05+08:00";
        return r;
    }

    fs::path folder;
};

TEST_F(RecordBookTest, RecordsWithTheirHeaderLinksFilterAndDates)
{
    LinkRecords records;
    for (int i = 0; i < 12; ++i)
        records.push_back(record(i));
    // An address outside ASCII goes as its URL form.
    records[1].address = utf8ToCp936("http://site1.example/中文", Unmappable::Keep);
    records[1].url = "http://site1.example/%E4%B8%AD%E6%96%87";
    std::vector<WorkbookNote> notes;
    // No position report is given; notes collects anything the writer has to report, and none is
    // expected here.
    const FileReplacement written = writeRecordWorkbook(path("links.xlsx"), records, nullptr, &notes);
    // failureReason is printed only when the write did not reach Done.
    ASSERT_EQ(written.stage, FileReplacement::Stage::Done) << failureReason(written);
    EXPECT_TRUE(notes.empty());

    const XlsxFile book(path("links.xlsx"));
    ASSERT_TRUE(book.ok());
    EXPECT_TRUE(book.wellFormed());
    // The records sheet comes first, then the domains sheet built from the same records.
    EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"记录", "域名"}));
    const XlsxFile::Sheet sheet = book.sheet("记录");
    ASSERT_TRUE(sheet.found);
    const std::vector<std::string> header = {"keyword", "engine", "page",    "rank",
                                             "title",   "page_link", "address", "harvested_at"};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(sheet.text(0, c), header[static_cast<std::size_t>(c)]);
    // One row a record, under the header.
    EXPECT_EQ(sheet.lastRow, 12);
    EXPECT_EQ(sheet.text(1, 0), "关键字");
    EXPECT_EQ(sheet.text(1, 4), "结果 0");
    // An empty type marks a number cell. Row 12 holds record 11: page 11 / 10 + 1 = 2 and rank 11
    // % 10 + 1 = 2.
    EXPECT_EQ(sheet.at(12, 2)->type, "");  // page: a number
    EXPECT_EQ(sheet.text(12, 2), "2");
    EXPECT_EQ(sheet.text(12, 3), "2");
    // Addresses are links to themselves.
    ASSERT_EQ(sheet.links.size(), 12u);
    // Links are keyed by A1-style reference. G is the address column (index 6) and rows there are
    // one-based, so G2 is record 0 and G3 is record 1.
    EXPECT_EQ(sheet.links.at("G2"), "http://site0.example/p0");
    EXPECT_EQ(sheet.links.at("G3"), "http://site1.example/%E4%B8%AD%E6%96%87");
    EXPECT_EQ(sheet.text(2, 6), "http://site1.example/%E4%B8%AD%E6%96%87");
    // The header stays in view; the filter spans every row and column.
    EXPECT_EQ(sheet.frozenTopLeft, "A2");
    EXPECT_EQ(sheet.frozenState, "frozen");
    // 8 columns run A to H, and 13 rows are the header plus 12 records.
    EXPECT_EQ(sheet.autoFilter, "A1:H13");
    // Widths are keyed by zero-based column.
    EXPECT_GE(sheet.widths.at(6), 40.0); // the address
    EXPECT_GE(sheet.widths.at(4), 30.0); // the title
    // The time is a date: a day count, shown as a date and time.
    const XlsxFile::Cell* at = sheet.at(1, 7);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->type, "");
    EXPECT_EQ(at->format, "yyyy-mm-dd hh:mm:ss");
    // 2026-12-12 16:40:05 counted from 1899-12-30.
    EXPECT_NEAR(std::stod(at->text), 46368 + (16 * 3600 + 40 * 60 + 5) / 86400.0, 1e-6);
}

// A text that starts like a formula is a text cell, never a formula, in
// every text column; so is a text with a control character or an
// Excel-like escape.
TEST_F(RecordBookTest, FormulaLikeAndOddTextsStayText)
{
    // The eight texts cover formula starts (=, +, -, @), a control character, an escape-shaped
    // text, and XML special characters.
    const std::vector<std::string> texts = {"=HYPERLINK(\"http://evil.example\",\"x\")", "+1+1", "-2", "@SUM(A1)",
                                            "=1+1", "line\x01" "feed", "_x0041_", "a < b & c"};
    LinkRecords records;
    for (const std::string& t : texts) {
        // Each record starts from record(1) so that only the three text fields differ.
        LinkRecord r = record(1);
        r.keyword = t;
        r.title = t;
        r.pageLink = t;
        records.push_back(r);
    }
    ASSERT_EQ(writeRecordWorkbook(path("f.xlsx"), records, nullptr).stage, FileReplacement::Stage::Done);
    const XlsxFile book(path("f.xlsx"));
    ASSERT_TRUE(book.ok());
    EXPECT_TRUE(book.wellFormed());
    const XlsxFile::Sheet sheet = book.sheet("记录");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        // Columns 0, 4 and 5 are keyword, title and page_link; row i + 1 skips the header.
        for (const int column : {0, 4, 5}) {
            const XlsxFile::Cell* cell = sheet.at(row, column);
            ASSERT_NE(cell, nullptr) << texts[i];
            EXPECT_FALSE(cell->formula) << texts[i];
            EXPECT_TRUE(cell->type == "inlineStr" || cell->type == "s" || cell->type == "str") << texts[i];
            EXPECT_EQ(cell->text, texts[i]);
        }
    }
}

// Past the rows a sheet holds, the records go on in a further sheet, each
// with its header, and the workbook says so; the order stays the records'.
TEST_F(RecordBookTest, RecordsGoOnInAFurtherSheet)
{
    LinkRecords records;
    for (int i = 0; i < 7; ++i)
        records.push_back(record(i));
    std::vector<WorkbookNote> notes;
    xlsx::Limits limits;
    // A limit of 4 rows per sheet, header included, leaves 3 records a sheet, so 7 records split
    // 3, 3 and 1 over 记录, 记录2 and 记录3.
    limits.rows = 4; // the header and three records
    ASSERT_EQ(writeRecordWorkbook(path("rows.xlsx"), records, nullptr, &notes, limits).stage,
              FileReplacement::Stage::Done);
    const XlsxFile book(path("rows.xlsx"));
    EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"记录", "记录2", "记录3", "域名"}));
    int seen = 0;
    for (const char* name : {"记录", "记录2", "记录3"}) {
        const XlsxFile::Sheet sheet = book.sheet(name);
        EXPECT_EQ(sheet.text(0, 6), "address") << name;
        EXPECT_EQ(sheet.frozenTopLeft, "A2") << name;
        // seen keeps counting across sheets, so record seen must appear next in order; its address
        // is the one record(seen) built.
        for (int row = 1; row <= sheet.lastRow; ++row, ++seen)
            EXPECT_EQ(sheet.text(row, 6), "http://site" + std::to_string(seen % 3) + ".example/p" + std::to_string(seen))
                << name;
    }
    EXPECT_EQ(seen, 7);
    // One note for each sheet that filled and passed records on; the last, partly filled sheet
    // adds none.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(noteText(notes[0]), "the sheet 记录 holds 3 records, as many as a sheet may; the rest go on in 记录2");
    EXPECT_EQ(noteText(notes[1]), "the sheet 记录2 holds 3 records, as many as a sheet may; the rest go on in 记录3");
}

// 65,530 links is what a sheet may hold: the next address is plain text,
// the workbook says so, and the file is still one a reader opens.
TEST_F(RecordBookTest, LinksBeyondWhatASheetHoldsArePlainText)
{
    LinkRecords records;
    // Two records past the link limit, still well under the default row limit.
    for (int i = 0; i < xlsx::kMaxLinks + 2; ++i)
        records.push_back(record(i));
    std::vector<WorkbookNote> notes;
    ASSERT_EQ(writeRecordWorkbook(path("links.xlsx"), records, nullptr, &notes).stage, FileReplacement::Stage::Done);
    const XlsxFile book(path("links.xlsx"));
    ASSERT_TRUE(book.ok());
    const XlsxFile::Sheet sheet = book.sheet("记录");
    // Every record gets a row; only the links stop at the limit.
    EXPECT_EQ(sheet.lastRow, xlsx::kMaxLinks + 2);
    EXPECT_EQ(sheet.links.size(), static_cast<std::size_t>(xlsx::kMaxLinks));
    // One-based row kMaxLinks + 1 holds the last linked record, and row kMaxLinks + 2 holds the
    // first one left as plain text.
    const std::string last = "G" + std::to_string(xlsx::kMaxLinks + 1);
    const std::string first = "G" + std::to_string(xlsx::kMaxLinks + 2);
    EXPECT_EQ(sheet.links.count(last), 1u);
    EXPECT_EQ(sheet.links.count(first), 0u);
    // Zero-based row kMaxLinks + 1 is record kMaxLinks, the first unlinked one, and it still shows
    // its address as text.
    EXPECT_EQ(sheet.text(xlsx::kMaxLinks + 1, 6), records[xlsx::kMaxLinks].address);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(noteText(notes[0]), "the sheet 记录 holds 65,530 links, as many as a sheet may; the addresses after "
                                  "them are plain text");
}

TEST_F(RecordBookTest, DomainsWithTheirLinksKeywordsEnginesAndBestPosition)
{
    LinkRecords records;
    // site0 on page 1 rank 1 for "a" on Baidu; site1 at rank 2; site0 again
    // on page 2 and for "b" on Bing at rank 3.
    const auto add = [&](const char* address, const char* keyword, const char* engine, int page, int rank) {
        // Only the address, keyword, engine, position and time are set; title and page link stay
        // empty.
        LinkRecord r{Text(address)};
        r.keyword = keyword;
        r.engine = engine;
        r.page = page;
        r.rank = rank;
        r.harvestedAt = "2026-12-12T16:40:05+08:00";
        records.push_back(r);
    };
    add("http://www.site0.example/1", "a", "Baidu", 1, 1);
    add("http://site1.example/1", "a", "Baidu", 1, 2);
    add("http://site1.example/2", "a", "Baidu", 1, 10);
    add("http://www.site0.example/2", "a", "Baidu", 2, 4);
    add("http://WWW.Site0.example:80/3", "b", "Bing", 1, 3);
    add("http://site2.example/", "b", "Bing", 2, 1);
    ASSERT_EQ(writeRecordWorkbook(path("d.xlsx"), records, nullptr).stage, FileReplacement::Stage::Done);
    const XlsxFile::Sheet sheet = XlsxFile(path("d.xlsx")).sheet("域名");
    ASSERT_TRUE(sheet.found);
    EXPECT_EQ(sheet.text(0, 0), "domain");
    EXPECT_EQ(sheet.text(0, 4), "best_position");
    // Three domains, below the header row.
    ASSERT_EQ(sheet.lastRow, 3);
    // Most links first.
    EXPECT_EQ(sheet.text(1, 0), "www.site0.example");
    EXPECT_EQ(sheet.text(1, 1), "3");
    EXPECT_EQ(sheet.text(1, 2), "2");
    EXPECT_EQ(sheet.text(1, 3), "2");
    EXPECT_EQ(sheet.text(1, 4), "1");
    // site1's best position is rank 2, ahead of its rank 10.
    EXPECT_EQ(sheet.text(2, 0), "site1.example");
    EXPECT_EQ(sheet.text(2, 4), "2");
    // Page 2 of "b" on Bing after a page whose highest rank is 3.
    EXPECT_EQ(sheet.text(3, 0), "site2.example");
    // On Bing for "b", page 1 holds only rank 3, so rank 1 on page 2 counts as 3 + 1 = 4.
    EXPECT_EQ(sheet.text(3, 4), "4");
}

// Two rows for the same keyword and engine: one domain moved from 5 to 3, a change of 2, and one,
// previously 7, is lost with no position or address.
PositionReport samplePositions()
{
    PositionReport report;
    // The second domain is CP936 bytes; the sheet and files are expected to show it as UTF-8.
    report.domains = {"site0.example", literals::cp936("例子.中国")};
    const SearchPair pair{literals::cp936("关键字"), "Baidu"};
    PositionRow moved;
    moved.pair = pair;
    moved.domain = report.domains[0];
    moved.position = 3;
    moved.previous = 5;
    moved.movement = Movement::Moved;
    moved.change = 2;
    moved.address = "http://site0.example/a";
    moved.atMs = 1'797'000'000'000;
    // The lost row copies the moved one and then clears or overrides what a lost domain lacks.
    PositionRow lost = moved;
    lost.domain = report.domains[1];
    lost.position.reset();
    lost.address.clear();
    lost.previous = 7;
    lost.movement = Movement::Lost;
    lost.change = 0;
    report.rows = {moved, lost};
    return report;
}

TEST_F(RecordBookTest, PositionsSheetBesideTheRecords)
{
    const PositionReport report = samplePositions();
    std::vector<WorkbookNote> notes;
    // With a position report, its sheet follows the records and domains sheets.
    ASSERT_EQ(writeRecordWorkbook(path("p.xlsx"), {record(0)}, &report, &notes).stage, FileReplacement::Stage::Done);
    const XlsxFile book(path("p.xlsx"));
    EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"记录", "域名", "排名"}));
    const XlsxFile::Sheet sheet = book.sheet("排名");
    const std::vector<std::string> header = {"keyword", "engine", "domain", "position",
                                             "address", "previous", "change", "time"};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(sheet.text(0, c), header[static_cast<std::size_t>(c)]);
    EXPECT_EQ(sheet.text(1, 0), "关键字");
    EXPECT_EQ(sheet.text(1, 3), "3");
    // Column E holds the address, linked to itself as on the records sheet.
    EXPECT_EQ(sheet.links.at("E2"), "http://site0.example/a");
    EXPECT_EQ(sheet.text(1, 5), "5");
    EXPECT_EQ(sheet.at(1, 6)->type, ""); // a number
    EXPECT_EQ(sheet.text(1, 6), "2");
    EXPECT_EQ(sheet.at(1, 7)->format, "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(sheet.text(2, 2), "例子.中国");
    // An absent position leaves no cell at all, not an empty one.
    EXPECT_EQ(sheet.at(2, 3), nullptr);
    EXPECT_EQ(sheet.text(2, 6), "lost");
    EXPECT_EQ(sheet.frozenTopLeft, "A2");
    // The filter covers the header and two rows.
    EXPECT_EQ(sheet.autoFilter, "A1:H3");
}

// --positions FILE: the extension picks the format.
TEST_F(RecordBookTest, PositionsFileByItsExtension)
{
    const PositionReport report = samplePositions();
    ASSERT_EQ(writePositionsFile(path("p.csv"), report).stage, FileReplacement::Stage::Done);
    const std::string csv = gleaner::testing::readFile(path("p.csv"));
    // The expected time comes from the same localTimestamp the writer is expected to use, so the
    // check holds in any time zone.
    const std::string time = localTimestamp(1'797'000'000'000);
    // The CSV starts with the UTF-8 byte order mark and ends lines with CRLF; the lost row leaves
    // position and address empty.
    EXPECT_EQ(csv, "\xEF\xBB\xBFkeyword,engine,domain,position,address,previous,change,time\r\n"
                   "关键字,Baidu,site0.example,3,http://site0.example/a,5,2," + time + "\r\n"
                   "关键字,Baidu,例子.中国,,,7,lost," + time + "\r\n");

    ASSERT_EQ(writePositionsFile(path("p.jsonl"), report).stage, FileReplacement::Stage::Done);
    const std::string jsonl = gleaner::testing::readFile(path("p.jsonl"));
    // The second JSON line starts after the first newline; position is null there and change is a
    // string, while the first line's change is the number 2.
    const auto second = nlohmann::json::parse(jsonl.substr(jsonl.find('\n') + 1));
    EXPECT_EQ(second["domain"], "例子.中国");
    EXPECT_TRUE(second["position"].is_null());
    EXPECT_EQ(second["previous"], 7);
    EXPECT_EQ(second["change"], "lost");
    EXPECT_EQ(nlohmann::json::parse(jsonl.substr(0, jsonl.find('\n')))["change"], 2);

    ASSERT_EQ(writePositionsFile(path("p.xlsx"), report).stage, FileReplacement::Stage::Done);
    const XlsxFile book(path("p.xlsx"));
    // A positions-only workbook holds just the 排名 sheet.
    EXPECT_EQ(book.sheetNames(), (std::vector<std::string>{"排名"}));
    EXPECT_EQ(book.sheet("排名").text(2, 6), "lost");
}

// A workbook that cannot be written is said so; a named pipe under the name
// is left alone, and a workbook written over a file replaces it whole.
TEST_F(RecordBookTest, WhatCannotBeWrittenIsRefused)
{
    // A missing parent directory fails at the Create stage.
    EXPECT_EQ(writeRecordWorkbook((folder / "absent" / "x.xlsx").string(), {record(0)}, nullptr).stage,
              FileReplacement::Stage::Create);
    ASSERT_EQ(::mkfifo(path("pipe.xlsx").c_str(), 0600), 0);
    // The writer stops with NotAFile, and the pipe is still a pipe afterwards, so it was never
    // replaced.
    const FileReplacement piped = writeRecordWorkbook(path("pipe.xlsx"), {record(0)}, nullptr);
    EXPECT_EQ(piped.stage, FileReplacement::Stage::NotAFile);
    EXPECT_TRUE(fs::is_fifo(path("pipe.xlsx")));
    // A file that is not a workbook is replaced whole, and the result opens as a workbook.
    std::ofstream(path("old.xlsx")) << "not a workbook";
    ASSERT_EQ(writeRecordWorkbook(path("old.xlsx"), {record(0)}, nullptr).stage, FileReplacement::Stage::Done);
    EXPECT_TRUE(XlsxFile(path("old.xlsx")).ok());
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind(".export-", 0), std::string::npos) << entry.path();
}

} // namespace

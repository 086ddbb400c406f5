// The export formats' bytes, field by field.

#include "harvest/exportformats.h"
#include "support/codepage.h"
#include "support/literals.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace gleaner;

namespace {

struct CsvCase {
    const char* name;
    Text title;         // code page 936
    std::string field;  // as the row writes it, UTF-8
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.name; }

class CsvFieldTest : public ::testing::TestWithParam<CsvCase> { };

TEST_P(CsvFieldTest, QuotedOnlyWhenItMustBe)
{
    LinkRecord r{"http://a/"};
    r.title = GetParam().title;
    r.harvestedAt = "t";
    const std::string bytes = csvBytes({r});
    const std::string row = bytes.substr(bytes.find("\r\n") + 2);
    EXPECT_EQ(row, ",,,," + GetParam().field + ",,http://a/,t\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFieldTest,
    ::testing::Values(CsvCase{"plain", "plain title", "plain title"},
                      CsvCase{"empty", "", ""},
                      CsvCase{"comma", "a,b", "\"a,b\""},
                      CsvCase{"quotes_doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"line_feed", "one\ntwo", "\"one\ntwo\""},
                      CsvCase{"carriage_return", "one\rtwo", "\"one\rtwo\""},
                      CsvCase{"chinese_in_utf8", "\xD6\xD0\xCE\xC4", "中文"},
                      CsvCase{"chinese_with_comma", "\xD6\xD0,\xCE\xC4", "\"中,文\""}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

// Text that a spreadsheet would run as a formula is written so that it shows
// as text, in every text column; the other formats keep it as it is.
class CsvFormulaTest : public ::testing::TestWithParam<CsvCase> { };

TEST_P(CsvFormulaTest, ShownAsTextNeverRun)
{
    LinkRecord r{GetParam().title};
    r.keyword = GetParam().title;
    r.engine = "Bing";
    r.page = 2;
    r.rank = 11;
    r.title = GetParam().title;
    r.pageLink = GetParam().title;
    r.harvestedAt = "t";
    const std::string bytes = csvBytes({r});
    const std::string& f = GetParam().field;
    EXPECT_EQ(bytes.substr(bytes.find("\r\n") + 2), f + ",Bing,2,11," + f + "," + f + "," + f + ",t\r\n");

    const auto line = nlohmann::json::parse(jsonLinesBytes({r}));
    const std::string utf8 = cp936ToUtf8(GetParam().title);
    for (const char* key : {"keyword", "title", "page_link", "address"})
        EXPECT_EQ(line[key], utf8) << key;
    EXPECT_EQ(textBytes({r}), GetParam().title + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFormulaTest,
    ::testing::Values(CsvCase{"equals", "=1+2", "'=1+2"},
                      CsvCase{"plus", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
                      CsvCase{"minus", "-2+3", "'-2+3"},
                      CsvCase{"at", "@SUM(A1:A9)", "'@SUM(A1:A9)"},
                      CsvCase{"tab", "\t=1", "'\t=1"},
                      CsvCase{"carriage_return_quoted", "\r=1", "\"'\r=1\""},
                      CsvCase{"quoted_with_comma", "=HYPERLINK(\"x\",1)", "\"'=HYPERLINK(\"\"x\"\",1)\""},
                      CsvCase{"chinese_after", "=\xD6\xD0\xCE\xC4", "'=中文"},
                      CsvCase{"sign_inside_is_text", "a=b-c+d@e", "a=b-c+d@e"},
                      CsvCase{"leading_space_is_not_a_formula", " =1", " =1"},
                      CsvCase{"address", "http://a.example/?q=-1", "http://a.example/?q=-1"}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

TEST(Csv, MarkAndHeaderOnAnEmptyList)
{
    EXPECT_EQ(csvBytes({}), "\xEF\xBB\xBFkeyword,engine,page,rank,title,page_link,address,harvested_at\r\n");
}

// Every line is one object that a JSON parser reads back to the record.
TEST(JsonLines, ReadBackByAParser)
{
    LinkRecord r{"http://\xD6\xD0.cn/a?b=1&c=%20"};
    r.keyword = literals::cp936("关键字 \"引号\"");
    r.engine = "google";
    r.page = 12;
    r.rank = 3;
    r.title = "tab\there\nand \\ backslash";
    r.pageLink = "/url?q=x&sa=U";
    r.harvestedAt = "2026-12-12T16:40:05+08:00";
    const std::string bytes = jsonLinesBytes({r, LinkRecord{"http://bare/"}});
    ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
    EXPECT_EQ(bytes.substr(0, 3), "{\"k"); // no byte-order mark
    const auto first = nlohmann::json::parse(bytes.substr(0, bytes.find('\n')));
    EXPECT_EQ(first["keyword"], "关键字 \"引号\"");
    EXPECT_EQ(first["page"], 12);
    EXPECT_EQ(first["rank"], 3);
    EXPECT_EQ(first["title"], "tab\there\nand \\ backslash");
    EXPECT_EQ(first["address"], "http://中.cn/a?b=1&c=%20");
    const auto second = nlohmann::json::parse(bytes.substr(bytes.find('\n') + 1));
    EXPECT_TRUE(second["page"].is_null());
    EXPECT_EQ(second["address"], "http://bare/");
}

// The exports write a record's URL form as its address; the text file keeps
// the list's text.
TEST(Exports, AddressIsTheUrlFormWhereTheRecordHasOne)
{
    LinkRecord r{literals::cp936("http://x.cn/手机 推荐,\"1\"")};
    r.url = "http://x.cn/%E6%89%8B%E6%9C%BA%20%E6%8E%A8%E8%8D%90,%221%22";
    r.harvestedAt = "t";
    const std::string csv = csvBytes({r});
    // A comma may stay in a URL, so the field is quoted.
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), ",,,,,,\"" + r.url + "\",t\r\n");
    const std::string json = jsonLinesBytes({r});
    EXPECT_EQ(nlohmann::json::parse(json.substr(0, json.find('\n')))["address"], r.url);
    EXPECT_EQ(textBytes({r}), r.address + "\r\n");
}

TEST(ExportFormat, ByExtension)
{
    EXPECT_EQ(exportFormatFor("/x/Good.txt"), ExportFormat::Text);
    EXPECT_EQ(exportFormatFor("/x/Good"), ExportFormat::Text);
    EXPECT_EQ(exportFormatFor("/x/a.csv"), ExportFormat::Csv);
    EXPECT_EQ(exportFormatFor("/x/A.CSV"), ExportFormat::Csv);
    EXPECT_EQ(exportFormatFor("/x/a.jsonl"), ExportFormat::JsonLines);
    EXPECT_EQ(exportFormatFor("/x/a.json"), ExportFormat::Text);
    EXPECT_EQ(exportFormatFor("/x/a.csv.txt"), ExportFormat::Text);
}

} // namespace

// The text file is made code page 936 as a whole, not address by address:
// bytes at the end of one address and the start of the next must not be read
// as one character across the line end between them.
TEST(Exports, TextFileConvertsEachAddressAsItStands)
{
    const std::vector<std::vector<Text>> lists = {
        {"http://plain.example/", "http://also.example/"},
        {"http://a.example/\xD6", "\xD0tail"},                          // a lead byte, its trail on the next line
        {"http://b.example/\x81\x30", "\x81\x30x"},                     // half of a four-byte code on each line
        {"http://c.example/\x94\x39\xFC\x36", "http://d.example/\xD6\xD0"}, // GB18030 only, then code page 936
        {"", "\xFF", "\x80\x80"},
    };
    for (const std::vector<Text>& addresses : lists) {
        LinkRecords records;
        std::string expected;
        for (const Text& a : addresses) {
            records.push_back(LinkRecord(a));
            expected += toCodePage936(a) + "\r\n";
        }
        EXPECT_EQ(textBytes(records), expected) << addresses.front();
    }
}

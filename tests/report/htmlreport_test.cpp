// The report page: read back by libxml2's XML and HTML parsers without an
// error, nothing that runs or is fetched, and every figure on it.

#include "report/htmlreport.h"
#include "support/codepage.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace gleaner;
namespace fs = std::filesystem;

namespace {

const Text kZhongwen = "\xD6\xD0\xCE\xC4"; // 中文
const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

RunReport sampleReport()
{
    StoreSummary s;
    s.scope = {SummaryScope::Kind::Run, 42};
    s.startedMs = 1'765'500'000'000;
    s.endedMs = 1'765'500'600'000;
    s.origin = "window";
    s.pages = {
        {"Baidu", "alpha", 1, 10, "2025-12-12T08:40:05+08:00"},
        {"Baidu", "alpha", 2, 9, "2025-12-12T08:41:10+08:00"},
        {"Bing", "<script>alert(1)</script>", 1, 7, "2025-12-12T08:41:50+08:00"},
        {"google", kZhongwen, 1, 3, "2025-12-12T08:43:00+08:00"},
        {"", "", 0, 1, ""},
    };
    s.sites = {{"http://www.x.com", 12}, {"https://y.com", 9}, {"http://a&b.com", 5}, {"http://" + kZhongwen + ".cn", 4}};
    s.pauses = {{1'765'500'100'000, 1'765'500'130'000, "Baidu", "alpha", 2},
                {1'765'500'500'000, 0, "Bing", "q\"uote's", 1}};
    s.failures = {{"gamma", "Sougou", "\xB3\xAC\xCA\xB1 <60 s> & \x01more"}}; // 超时
    RunReport report = buildReport(s);
    // Two watched domains over two searches and four harvests.
    PositionReport& p = report.positions.emplace();
    p.domains = {"a.example", "b&c.example"};
    const SearchPair first{"alpha", "Baidu"}, second{kZhongwen, "Bing"};
    const std::int64_t t = 1'765'500'000'000, day = 86'400'000;
    const auto row = [](SearchPair pair, Text domain, std::optional<int> now, std::optional<int> before, Movement m,
                        int change, Text address) {
        PositionRow r;
        r.pair = std::move(pair);
        r.domain = std::move(domain);
        r.position = now;
        r.previous = before;
        r.movement = m;
        r.change = change;
        r.address = std::move(address);
        return r;
    };
    p.rows = {row(first, "a.example", 2, 4, Movement::Moved, 2, "http://a.example/<x>"),
              row(first, "b&c.example", std::nullopt, 7, Movement::Lost, 0, ""),
              row(second, "a.example", 12, std::nullopt, Movement::New, 0, "http://www.a.example/"),
              row(second, "b&c.example", std::nullopt, std::nullopt, Movement::None, 0, "")};
    p.counts = {1, 0, 0, 1, 1};
    p.history = {{0, first, {{t, 9}, {t + day, 4}, {t + 2 * day, std::nullopt}, {t + 3 * day, 2}}},
                 {1, first, {{t + 2 * day, 7}, {t + 3 * day, std::nullopt}}},
                 {0, second, {{t, 5}, {t + day, 6}, {t + 2 * day, std::nullopt}, {t + 3 * day, 12}}},
                 {1, second, {{t + 3 * day, std::nullopt}}}};
    return report;
}

struct XmlDoc {
    xmlDocPtr doc = nullptr;
    ~XmlDoc() { xmlFreeDoc(doc); }
};

// Errors a parser reported while reading.
struct Errors {
    std::vector<std::string> said;
    static void collect(void* self, const xmlError* error)
    {
        static_cast<Errors*>(self)->said.push_back(error && error->message ? error->message : "?");
    }
};

std::vector<std::string> xpathTexts(xmlDocPtr doc, const char* expression)
{
    std::vector<std::string> out;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(ctx, BAD_CAST "h", BAD_CAST "http://www.w3.org/1999/xhtml");
    xmlXPathRegisterNs(ctx, BAD_CAST "svg", BAD_CAST "http://www.w3.org/2000/svg");
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, ctx);
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

class HtmlReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        report = sampleReport();
        html = reportHtml(report);
        xmlSetStructuredErrorFunc(&xmlErrors, reinterpret_cast<xmlStructuredErrorFunc>(&Errors::collect));
        xml.doc = xmlReadMemory(html.data(), static_cast<int>(html.size()), "report.xhtml", "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOENT);
        xmlSetStructuredErrorFunc(&htmlErrors, reinterpret_cast<xmlStructuredErrorFunc>(&Errors::collect));
        htmlDoc.doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "report.html", "UTF-8",
                                     HTML_PARSE_NONET);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }

    // The rows of the table that follows the heading `heading`, as "cell|cell|...".
    std::vector<std::string> tableRows(const std::string& heading)
    {
        const std::string path = "//h:h2[.='" + heading + "']/following::h:table[1]/h:tbody/h:tr";
        std::vector<std::string> rows;
        const std::size_t count = xpathTexts(xml.doc, path.c_str()).size();
        for (std::size_t i = 1; i <= count; ++i) {
            const std::string cells = "(" + path + ")[" + std::to_string(i) + "]/h:td";
            std::string row;
            for (const std::string& cell : xpathTexts(xml.doc, cells.c_str()))
                row += (row.empty() ? "" : "|") + cell;
            rows.push_back(row);
        }
        return rows;
    }

    RunReport report;
    std::string html;
    Errors xmlErrors;
    Errors htmlErrors;
    XmlDoc xml;
    XmlDoc htmlDoc;
};

TEST_F(HtmlReportTest, ParsesWithoutErrors)
{
    ASSERT_NE(xml.doc, nullptr);
    EXPECT_TRUE(xmlErrors.said.empty()) << xmlErrors.said.front();
    ASSERT_NE(htmlDoc.doc, nullptr);
    // libxml2's HTML parser knows HTML 4 only, which has no inline SVG and no
    // folding: it names each such element it meets and reads it on. Anything
    // else it says is a fault of the page.
    std::vector<std::string> htmlFaults;
    for (const std::string& said : htmlErrors.said) {
        bool svg = false;
        for (const char* tag : {"svg", "rect", "text", "line", "polyline", "circle", "details", "summary"})
            svg = svg || said.rfind("Tag " + std::string(tag) + " invalid", 0) == 0;
        if (!svg)
            htmlFaults.push_back(said);
    }
    EXPECT_TRUE(htmlFaults.empty()) << htmlFaults.front();
    EXPECT_EQ(xpathTexts(xml.doc, "/h:html/h:head/h:meta/@charset"), std::vector<std::string>{"UTF-8"});
}

TEST_F(HtmlReportTest, NothingRunsAndNothingIsFetched)
{
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    EXPECT_EQ(lower.find("src="), std::string::npos);
    EXPECT_EQ(lower.find("href="), std::string::npos);
    EXPECT_EQ(lower.find("url("), std::string::npos);
    EXPECT_EQ(lower.find("@import"), std::string::npos);
    EXPECT_TRUE(xpathTexts(xml.doc, "//*[local-name()='script' or local-name()='img' or local-name()='link' or "
                                    "local-name()='iframe' or local-name()='object' or local-name()='image']")
                    .empty());
    EXPECT_TRUE(xpathTexts(xml.doc, "//@*[starts-with(local-name(), 'on')]").empty());
    // A keyword that looks like markup is text.
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST_F(HtmlReportTest, EveryFigureIsThere)
{
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='links']"), std::vector<std::string>{"30"});
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='pages']"), std::vector<std::string>{"5"});
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='domains']"), std::vector<std::string>{"4"});
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='pauses']"), std::vector<std::string>{"2"});
    // 30 s and the open one's 100 s up to the end.
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='pause-time']"), std::vector<std::string>{"2:10"});
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='failures']"), std::vector<std::string>{"1"});
    EXPECT_EQ(xpathTexts(xml.doc, "//h:td[@id='started']"), std::vector<std::string>{"2025-12-12 08:40:00 UTC+08:00"});

    EXPECT_EQ(tableRows("\xE5\x90\x84\xE5\xBC\x95\xE6\x93\x8E\xE9\x93\xBE\xE6\x8E\xA5"), // 各引擎链接
              (std::vector<std::string>{"Baidu|19|63.3%", "Bing|7|23.3%", "google|3|10.0%",
                                        "(\xE6\x9C\xAA\xE7\x9F\xA5)|1|3.3%"}));
    EXPECT_EQ(tableRows("\xE5\x90\x84\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97\xE9\x93\xBE\xE6\x8E\xA5"), // 各关键字链接
              (std::vector<std::string>{"alpha|19|63.3%", "<script>alert(1)</script>|7|23.3%",
                                        kZhongwenUtf8 + "|3|10.0%",
                                        "(\xE6\x97\xA0\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97)|1|3.3%"}));
    EXPECT_EQ(tableRows("\xE6\x9C\x80\xE5\xB8\xB8\xE8\xA7\x81\xE7\x9A\x84\xE5\x9F\x9F\xE5\x90\x8D"), // 最常见的域名
              (std::vector<std::string>{"www.x.com|12|40.0%", "y.com|9|30.0%", "a&b.com|5|16.7%",
                                        kZhongwenUtf8 + ".cn|4|13.3%"}));
    EXPECT_EQ(tableRows("\xE6\xAF\x8F\xE5\x88\x86\xE9\x92\x9F\xE7\xBB\x93\xE6\x9E\x9C\xE9\xA1\xB5"), // 每分钟结果页
              (std::vector<std::string>{"2025-12-12 08:40|1|1.0", "2025-12-12 08:41|2|2.0",
                                        "2025-12-12 08:42|0|0.0", "2025-12-12 08:43|1|1.0"}));
    const std::vector<std::string> pauses = tableRows("\xE9\xAA\x8C\xE8\xAF\x81\xE6\x9A\x82\xE5\x81\x9C"); // 验证暂停
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0], "2025-12-12 08:41:40|0:30|Baidu|alpha|2");
    EXPECT_EQ(pauses[1].substr(pauses[1].find('|') + 1), "1:40 (\xE6\x9C\xAA\xE7\xBB\x93\xE6\x9D\x9F)|Bing|q\"uote's|1");
    EXPECT_EQ(tableRows("\xE5\xA4\xB1\xE8\xB4\xA5"), // 失败
              (std::vector<std::string>{"gamma|Sougou|\xE8\xB6\x85\xE6\x97\xB6 <60 s> & \xEF\xBF\xBDmore"}));

    // One bar for each engine, keyword and domain; one line of four points.
    EXPECT_EQ(xpathTexts(xml.doc, "//svg:svg[@aria-label='links per engine']/svg:rect").size(), 4u);
    EXPECT_EQ(xpathTexts(xml.doc, "//svg:svg[@aria-label='links per keyword']/svg:rect").size(), 4u);
    EXPECT_EQ(xpathTexts(xml.doc, "//svg:svg[@aria-label='most frequent domains']/svg:rect").size(), 4u);
    const std::vector<std::string> points = xpathTexts(xml.doc, "//svg:svg[@aria-label='pages per minute']/svg:polyline/@points");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(std::count(points[0].begin(), points[0].end(), ','), 4);
}

// The watched domains: how they moved, a row for each search and domain,
// and each domain's position over time with place 1 at the top and a gap
// where a harvest missed it.
TEST_F(HtmlReportTest, PositionsOfTheWatchedDomains)
{
    EXPECT_EQ(xpathTexts(xml.doc, "//h:p[@id='position-counts']"),
              std::vector<std::string>{"上升 1, 下降 0, 不变 0, 新出现 1, 消失 1"});
    EXPECT_EQ(tableRows("关注域名的排名"),
              (std::vector<std::string>{"alpha|Baidu|a.example|2|http://a.example/<x>|4|↑2",
                                        "alpha|Baidu|b&c.example|||7|消失",
                                        kZhongwenUtf8 + "|Bing|a.example|12|http://www.a.example/||新",
                                        kZhongwenUtf8 + "|Bing|b&c.example||||"}));
    EXPECT_EQ(xpathTexts(xml.doc, "//h:h3"), (std::vector<std::string>{"a.example", "b&c.example"}));
    const std::string chart = "(//svg:svg[@aria-label='position over time'])[1]";
    // A stretch of harvests that found it is a line; a harvest alone, a dot.
    const std::vector<std::string> lines = xpathTexts(xml.doc, (chart + "/svg:polyline/@points").c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 2); // alpha: 9, 4
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 2); // 中文: 5, 6
    EXPECT_EQ(xpathTexts(xml.doc, (chart + "/svg:circle").c_str()).size(), 6u);
    // Lower is better: place 2 is drawn above place 12.
    const auto yAt = [&](const char* colour, int which) {
        const std::string path = "(" + chart + "/svg:circle[@fill='" + colour + "'])[" + std::to_string(which) + "]/@cy";
        return std::stod(xpathTexts(xml.doc, path.c_str()).at(0));
    };
    EXPECT_LT(yAt("#3b7dd8", 3), yAt("#d8603b", 3)); // alpha now (2) above 中文 now (12)
    EXPECT_LT(yAt("#3b7dd8", 2), yAt("#3b7dd8", 1)); // alpha moved up from 9 to 4
    EXPECT_EQ(xpathTexts(xml.doc, "//h:p[@class='legend']").at(0), "■ alpha · Baidu ■ " + kZhongwenUtf8 + " · Bing");
}

// A long keyword is cut for its bar's label; characters that code page 936
// lacks survive the cut.
TEST(HtmlReport, ACutNameKeepsEveryCharacter)
{
    StoreSummary s;
    s.scope = {SummaryScope::Kind::Run, 1};
    std::string keyword;
    for (int i = 0; i < 30; ++i)
        keyword += "\xF0\x9F\x98\x80"; // 😀
    s.pages = {{"Baidu", utf8ToCp936(keyword, Unmappable::Keep), 1, 3, "2025-12-12T08:40:05+08:00"}};
    const std::string html = reportHtml(buildReport(s));
    std::string cut;
    for (int i = 0; i < 22; ++i)
        cut += "\xF0\x9F\x98\x80";
    EXPECT_NE(html.find(cut + "\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(html.find("?\xE2\x80\xA6"), std::string::npos);
}

TEST(HtmlReport, EmptyRunStillMakesAPage)
{
    StoreSummary s;
    s.scope = {SummaryScope::Kind::Batch, 7};
    const std::string html = reportHtml(buildReport(s));
    xmlDocPtr doc = xmlReadMemory(html.data(), static_cast<int>(html.size()), "empty.xhtml", "UTF-8", XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlFreeDoc(doc);
    EXPECT_EQ(html.find("<svg"), std::string::npos);
}

TEST(HtmlReport, WritesTheFileOrSaysWhyNot)
{
    const fs::path folder = fs::temp_directory_path() / ("gleaner-html-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const RunReport report = sampleReport();
    std::string error;
    ASSERT_TRUE(writeReportHtml((folder / "report.html").string(), report, error)) << error;
    std::ifstream in(folder / "report.html", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), reportHtml(report));
    EXPECT_FALSE(writeReportHtml((folder / "no" / "such" / "report.html").string(), report, error));
    EXPECT_NE(error.find("report.html"), std::string::npos) << error;
    fs::remove_all(folder);
}

} // namespace

// Values a result's expressions give: those read straight from the tree
// ("@name", ".", "./a/b", "./a[b]/@name") must give what XPath gives.

#include "search/htmlquery.h"

#include <gtest/gtest.h>

using namespace gleaner;

namespace {

// Each result holds its children in a different way: several of the same
// name, the first without what is asked for, text between, nothing at all.
const char* const kPage =
    "<html><body>"
    "<div class=\"r\" data-u=\"http://one/\"><div><span>no</span></div><div><h2>first &amp; <b>bold</b></h2></div>"
    "<div><h2>second</h2><a href=\"http://a1/\">x</a></div><a href=\"http://direct/\">d</a></div>"
    "<div class=\"r\">text only</div>"
    "<div class=\"r\" data-u=\"\"><h2><a href=\"/rel?a=1&amp;b=2\">t</a></h2><h2><a href=\"http://later/\">u</a></h2></div>"
    "<div class=\"r\"><div><a href=\"http://no-h2/\">n</a></div><div><a href=\"http://h2/\"><h2>h</h2></a></div></div>"
    "</body></html>";

struct PathCase {
    const char* name;
    std::string direct;   // read from the tree
    std::string viaXPath; // the same question in a form only XPath answers
    std::vector<Text> expected;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DirectPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DirectPaths, GiveWhatXPathGives)
{
    const HtmlQuery page(kPage);
    const std::string results = "//div[@class='r']";
    const auto values = [&](const std::string& expression) {
        std::vector<Text> out;
        // A value that always exists keeps every result in the list; the
        // title column carries the expression under test.
        for (const HtmlQuery::Found& f : page.select(results, {"string(1)"}, {expression}))
            out.push_back(f.title);
        return out;
    };
    const std::vector<Text> direct = values(GetParam().direct);
    EXPECT_EQ(direct, GetParam().expected);
    EXPECT_EQ(values(GetParam().viaXPath), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPaths,
    ::testing::Values(PathCase{"attribute", "@data-u", "attribute::data-u", {"http://one/", "", "", ""}},
                      PathCase{"self", ".", "self::node()", {"nofirst & boldsecondxd", "text only", "tu", "nh"}},
                      PathCase{"one_step", "./h2", "child::h2", {"", "", "t", ""}},
                      PathCase{"two_steps_first_in_document_order", "./div/h2", "child::div/child::h2",
                               {"first & bold", "", "", ""}},
                      PathCase{"steps_then_attribute", "./h2/a/@href", "child::h2/child::a/attribute::href",
                               {"", "", "/rel?a=1&b=2", ""}},
                      PathCase{"no_dot", "div/a/@href", "child::div/child::a/attribute::href",
                               {"http://a1/", "", "", "http://no-h2/"}},
                      PathCase{"a_step_that_must_have_a_child", "./div/a[h2]/@href",
                               "child::div/child::a[child::h2]/attribute::href", {"", "", "", "http://h2/"}},
                      PathCase{"missing_everywhere", "./p/@x", "child::p/attribute::x", {"", "", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlQuery, ValuesAreEntityDecodedAndResultsWithoutOneAreLeftOut)
{
    const HtmlQuery page(kPage);
    const std::vector<HtmlQuery::Found> found = page.select("//div[@class='r']", {"@data-u", "./h2/a/@href"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].value, "http://one/");
    EXPECT_EQ(found[1].value, "/rel?a=1&b=2");
}

} // namespace

#include "filters/domainfilter.h"
#include "filters/punycode.h"
#include "support/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gleaner;

namespace {

// Known answers: the samples of RFC 3492 and names whose "xn--" forms are in
// everyday use.
struct PunycodeCase {
    const char* name;
    std::u32string label;
    std::string encoded;
};

void PrintTo(const PunycodeCase& c, std::ostream* os) { *os << c.name; }

class PunycodeTest : public ::testing::TestWithParam<PunycodeCase> { };

TEST_P(PunycodeTest, EncodesKnownAnswer)
{
    const std::optional<std::string> out = punycodeEncode(GetParam().label);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PunycodeTest,
    ::testing::Values(
        PunycodeCase{"rfc_arabic",
                     U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
                     U"\u064A\u061F",
                     "egbpdaj6bu4bxfgehfvwxn"},
        PunycodeCase{"rfc_chinese_simplified", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
                     "ihqwcrb4cv8a8dqg056pqjye"},
        PunycodeCase{"rfc_mixed_japanese", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        PunycodeCase{"rfc_all_basic", U"-> $1.00 <-", "-> $1.00 <--"},
        PunycodeCase{"china", U"\u4E2D\u56FD", "fiqs8s"},
        PunycodeCase{"chinese", U"\u4E2D\u6587", "fiq228c"},
        PunycodeCase{"buecher", U"b\u00FCcher", "bcher-kva"},
        PunycodeCase{"muenchen", U"m\u00FCnchen", "mnchen-3ya"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiHost, FoldsCaseStopsAndComposition)
{
    EXPECT_EQ(asciiHost("WWW.Baidu.COM."), "www.baidu.com");
    EXPECT_EQ(asciiHost("\xE4\xB8\xAD\xE6\x96\x87\xE3\x80\x82\xE4\xB8\xAD\xE5\x9B\xBD"), "xn--fiq228c.xn--fiqs8s");
    // "Bu" + combining diaeresis + "cher": composed, then lowered.
    EXPECT_EQ(asciiHost("BU\xCC\x88" "CHER.de"), "xn--bcher-kva.de");
    EXPECT_FALSE(asciiHost("\xFF\xFE.com").has_value());
}

struct HostCase {
    const char* name;
    std::string link;
    std::string host;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class LinkHostTest : public ::testing::TestWithParam<HostCase> { };

TEST_P(LinkHostTest, FindsHost) { EXPECT_EQ(linkHost(GetParam().link), GetParam().host); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkHostTest,
    ::testing::Values(HostCase{"plain", "http://www.baidu.com/s?wd=1", "www.baidu.com"},
                      HostCase{"domain_only_form", "http://www.baidu.com", "www.baidu.com"},
                      HostCase{"port", "https://a.example.com:8443/x", "a.example.com"},
                      HostCase{"userinfo", "http://user:pa:ss@b.example.com:80/", "b.example.com"},
                      HostCase{"at_in_path_not_userinfo", "http://c.example.com/mail@d.example.com", "c.example.com"},
                      HostCase{"query_right_after_host", "http://e.example.com?x=http://f.com/", "e.example.com"},
                      HostCase{"fragment", "http://g.example.com#top", "g.example.com"},
                      HostCase{"no_scheme", "www.example.com/path", "www.example.com"},
                      HostCase{"scheme_relative", "//cdn.example.com/a.js", "cdn.example.com"},
                      HostCase{"scheme_in_query_only", "h.example.com/r?u=http://x.com", "h.example.com"},
                      HostCase{"backslash", "http://i.example.com\\evil.com", "i.example.com"},
                      HostCase{"ipv6", "http://[2001:db8::1]:8080/", "[2001:db8::1]"},
                      HostCase{"empty", "", ""},
                      HostCase{"scheme_only", "http://", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One exclude list and one only list against many links: subdomains, letter
// case, names in Chinese (code page 936, UTF-8, percent-escaped and "xn--"
// forms), ports, user names and trailing dots.
struct FilterCase {
    const char* name;
    std::string link;
    FilterVerdict verdict;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const std::string kZhongwenCp936 = "\xD6\xD0\xCE\xC4";         // 中文
const std::string kLiziUtf8 = "\xE4\xBE\x8B\xE5\xAD\x90";      // 例子

DomainFilter makeFilter()
{
    const std::string exclude = "\xEF\xBB\xBF# engines and their mirrors\r\n"
                                "baidu.com\r\n"
                                "\r\n"
                                "  SOGOU.com.  # with a dot and in capitals\r\n"
                                "*.ads.example.net\r\n"
                                "http://" + kZhongwenUtf8 + ".com/\r\n"
                                "xn--fsqu00a.cn\r\n";  // 例子.cn as written in the name system
    const std::string only = "com\ncn\n[2001:db8::1]\n";
    return DomainFilter(DomainList::fromFile(exclude), DomainList::fromFile(only));
}

class DomainFilterTest : public ::testing::TestWithParam<FilterCase> { };

TEST_P(DomainFilterTest, Verdict)
{
    DomainFilter filter = makeFilter();
    EXPECT_EQ(filter.check(GetParam().link), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainFilterTest,
    ::testing::Values(
        FilterCase{"domain_itself", "http://baidu.com/", FilterVerdict::Excluded},
        FilterCase{"subdomain", "http://zhidao.baidu.com/q/1", FilterVerdict::Excluded},
        FilterCase{"deep_subdomain", "https://a.b.c.baidu.com", FilterVerdict::Excluded},
        FilterCase{"name_ending_alike", "http://notbaidu.com/", FilterVerdict::Kept},
        FilterCase{"name_containing", "http://baidu.com.evil.org/", FilterVerdict::NotListed},
        FilterCase{"letter_case_in_link", "HTTP://WWW.BAIDU.COM/", FilterVerdict::Excluded},
        FilterCase{"letter_case_in_list", "http://www.sogou.com/web", FilterVerdict::Excluded},
        FilterCase{"trailing_dot_in_link", "http://www.baidu.com./", FilterVerdict::Excluded},
        FilterCase{"port", "http://www.baidu.com:8080/", FilterVerdict::Excluded},
        FilterCase{"userinfo_naming_other_host", "http://baidu.com@good.com/", FilterVerdict::Kept},
        FilterCase{"userinfo_hiding_listed_host", "http://good.com@www.baidu.com/", FilterVerdict::Excluded},
        FilterCase{"wildcard_line", "http://x.ads.example.net/", FilterVerdict::Excluded},
        FilterCase{"wildcard_parent_not_listed", "http://example.net/", FilterVerdict::NotListed},
        FilterCase{"idn_utf8", "http://www." + kZhongwenUtf8 + ".com/", FilterVerdict::Excluded},
        FilterCase{"idn_cp936", "http://www." + kZhongwenCp936 + ".com/", FilterVerdict::Excluded},
        FilterCase{"idn_punycode", "http://www.XN--FIQ228C.com/", FilterVerdict::Excluded},
        FilterCase{"idn_percent", "http://%E4%B8%AD%E6%96%87.com/", FilterVerdict::Excluded},
        FilterCase{"idn_listed_as_punycode", "http://" + kLiziUtf8 + ".cn/", FilterVerdict::Excluded},
        FilterCase{"idn_other_name", "http://" + kLiziUtf8 + ".com/", FilterVerdict::Kept},
        FilterCase{"only_list_tld", "http://www.example.org/", FilterVerdict::NotListed},
        FilterCase{"only_list_ipv6", "http://[2001:DB8::1]:80/", FilterVerdict::Kept},
        FilterCase{"no_host", "about:blank", FilterVerdict::NotListed},
        FilterCase{"empty", "", FilterVerdict::NotListed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DomainFilter, EmptyListsFilterNothing)
{
    DomainFilter none;
    EXPECT_TRUE(none.passesAll());
    DomainFilter alsoNone(DomainList::fromFile("# nothing\n\n"), DomainList::fromFile(""));
    for (const char* link : {"http://www.baidu.com/", "", "about:blank", "http://\xD6\xD0.com"}) {
        EXPECT_TRUE(none.keeps(link)) << link;
        EXPECT_TRUE(alsoNone.keeps(link)) << link;
    }
    EXPECT_EQ(alsoNone.counts(), (FilterCounts{4, 0, 0}));
}

TEST(DomainFilter, ExcludeWinsOverOnlyAndEachListIsCounted)
{
    DomainFilter filter(DomainList::fromFile("spam.example.com\n"), DomainList::fromFile("example.com\n"));
    const std::vector<std::string> links = {
        "http://www.example.com/1", "http://spam.example.com/", "http://a.spam.example.com/",
        "http://other.org/",        "http://example.com/2",     "http://other.net/"};
    std::vector<std::string> kept;
    for (const std::string& link : links)
        if (filter.keeps(link))
            kept.push_back(link);
    EXPECT_EQ(kept, (std::vector<std::string>{"http://www.example.com/1", "http://example.com/2"}));
    EXPECT_EQ(filter.counts(), (FilterCounts{2, 2, 2}));
    EXPECT_EQ(filter.verdict("http://spam.example.com/"), FilterVerdict::Excluded);
    EXPECT_EQ(filter.counts(), (FilterCounts{2, 2, 2})) << "verdict alone counts nothing";
    filter.resetCounts();
    EXPECT_EQ(filter.counts(), FilterCounts{});
}

TEST(DomainList, FileInCodePage936AndRejectedLines)
{
    // 中文.com in code page 936, a comment, an address with a path (its host
    // counts) and three lines that name no domain.
    const std::string file = "# list\n" + kZhongwenCp936 + ".com\nhttp://www.qq.com/index.html\n"
                             "not a domain\nexample.com/path\n..\n";
    const DomainList list = DomainList::fromFile(file);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.covers("xn--fiq228c.com"));
    EXPECT_TRUE(list.covers("www.qq.com"));
    EXPECT_TRUE(list.covers("m.www.qq.com"));
    EXPECT_FALSE(list.covers("mail.qq.com"));
    EXPECT_FALSE(list.covers("qq.com"));
    EXPECT_EQ(list.rejected(), (std::vector<RejectedLine>{{4, "not a domain"}, {5, "example.com/path"}, {6, ".."}}));
}

TEST(DomainList, RejectedLineKeptInCodePage936WhenFileIsUtf8)
{
    const DomainList list = DomainList::fromFile("ok.com\n" + kZhongwenUtf8 + " " + kZhongwenUtf8 + "\n");
    ASSERT_EQ(list.rejected().size(), 1u);
    EXPECT_EQ(list.rejected()[0].line, 2);
    EXPECT_EQ(list.rejected()[0].text, kZhongwenCp936 + " " + kZhongwenCp936);
    // Characters the code page lacks are shown as they were written.
    const DomainList wide = DomainList::fromFile("\xF0\x9F\x98\x80 x\n");
    ASSERT_EQ(wide.rejected().size(), 1u);
    EXPECT_EQ(wide.rejected()[0].text, "\x94\x39\xFC\x36 x");
}

TEST(DomainList, ListsJoinedEndToEndKeepNoMarkForADomain)
{
    // Lists joined: each one's byte-order mark starts a line, and a list
    // joined onto an empty one brings two. Alone on a line they name nothing;
    // before a domain they are not part of it.
    const DomainList list = DomainList::fromFile("\xEF\xBB\xBF" "a.com\r\n" "\xEF\xBB\xBF" " \r\n"
                                                 "\xEF\xBB\xBF" "b.com\r\n" "\xEF\xBB\xBF\xEF\xBB\xBF\r\n"
                                                 "\xEF\xBB\xBF \xEF\xBB\xBF" "c.com\r\n");
    EXPECT_EQ(list.size(), 3u);
    EXPECT_TRUE(list.rejected().empty());
    EXPECT_TRUE(list.covers("a.com"));
    EXPECT_TRUE(list.covers("www.b.com"));
    EXPECT_TRUE(list.covers("c.com"));
}

TEST(ComparableHost, FormsOfOneName)
{
    EXPECT_EQ(comparableHost(kZhongwenCp936 + ".COM."), "xn--fiq228c.com");
    EXPECT_EQ(comparableHost(kZhongwenUtf8 + ".com"), "xn--fiq228c.com");
    EXPECT_EQ(comparableHost("bad host.com"), "");
    EXPECT_EQ(comparableHost(""), "");
}

} // namespace

#include "search/engines.h"

#include <gtest/gtest.h>

using namespace gleaner;

namespace {

// What the rest of the program reads from each documented engine's entry:
// its name both ways, where its relative links lead, and the domain of its
// own pages.
struct EngineCase {
    EngineIndex engine;
    std::string name;
    std::string origin;
    std::string domain;
};

TEST(EngineTable, TheDocumentedFiveInTheListsOrder)
{
    const EngineCase cases[] = {
        {engines::kBaidu, "Baidu", "http://www.baidu.com", ".baidu.com"},
        {engines::kBing, "Bing", "http://cn.bing.com", ".bing.com"},
        {engines::kSoso, "Soso", "http://www.soso.com", ".soso.com"},
        {engines::kSougou, "Sougou", "http://www.sogou.com", ".sogou.com"},
        // google's base is chosen in the window.
        {engines::kGoogle, "google", "", ""},
    };
    ASSERT_GE(engines::count(), engines::kCount);
    for (const EngineCase& c : cases) {
        EXPECT_EQ(engines::nameOf(c.engine), c.name);
        EXPECT_EQ(engines::captionOf(c.engine), c.name);
        EXPECT_EQ(engines::fromName(c.name), c.engine);
        EXPECT_EQ(engines::originOf(c.engine), c.origin) << c.name;
        EXPECT_EQ(engines::domainSuffixOf(c.engine), c.domain) << c.name;
        EXPECT_TRUE(engines::entry(c.engine)->documented);
    }
}

TEST(EngineTable, NamesIgnoreLetterCaseAndNothingElse)
{
    EXPECT_EQ(engines::fromName("BING"), engines::kBing);
    EXPECT_EQ(engines::fromName("sougou"), engines::kSougou);
    EXPECT_FALSE(engines::fromName("sogou"));
    EXPECT_FALSE(engines::fromName("Bing "));
    EXPECT_FALSE(engines::fromName(""));
}

TEST(EngineTable, AnIndexOutsideTheTableNamesNoEngine)
{
    for (const EngineIndex index : {-1, engines::count(), 1000}) {
        EXPECT_FALSE(engines::isEngine(index));
        EXPECT_EQ(engines::entry(index), nullptr);
        EXPECT_EQ(engines::nameOf(index), "");
        EXPECT_EQ(engines::originOf(index), "");
        EXPECT_EQ(engines::domainSuffixOf(index), "");
    }
}

} // namespace

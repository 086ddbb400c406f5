#include "store/packedrecord.h"

#include <gtest/gtest.h>

using namespace gleaner;

namespace {

LinkRecord full()
{
    LinkRecord r("http://www.example.com/a b");
    r.url = "http://www.example.com/a%20b";
    r.keyword = "\xD6\xD0\xCE\xC4"; // 中文 in CP936
    r.engine = "Baidu";
    r.page = 3;
    r.rank = 7;
    r.title = "A title";
    r.pageLink = "http://www.baidu.com/link?url=abc";
    r.harvestedAt = "2026-12-12T16:40:05+08:00";
    return r;
}

} // namespace

// Each text must come back from its own place in the block: a neighbour's
// bytes, or an empty text read as another's, would store a wrong record.
TEST(PackedRecord, GivesBackTheRecordItWasMadeOf)
{
    LinkRecord gaps = full();
    gaps.url.clear();
    gaps.keyword.clear();
    gaps.pageLink.clear();
    LinkRecord lastOnly;
    lastOnly.harvestedAt = "2026-12-12T16:40:05+08:00";
    const LinkRecord withNul(Text("http://x.example/\0y", 19));
    const LinkRecord cases[] = {LinkRecord(), LinkRecord("http://only.example/"), full(), gaps, lastOnly, withNul};
    for (const LinkRecord& original : cases) {
        const PackedRecord packed(original);
        EXPECT_EQ(packed.unpacked(), original) << original.address;
        EXPECT_EQ(packed.address(), original.address);
        EXPECT_EQ(packed.url(), original.url);
        EXPECT_EQ(packed.keyword(), original.keyword);
        EXPECT_EQ(packed.engine(), original.engine);
        EXPECT_EQ(packed.title(), original.title);
        EXPECT_EQ(packed.pageLink(), original.pageLink);
        EXPECT_EQ(packed.harvestedAt(), original.harvestedAt);
        EXPECT_EQ(packed.page(), original.page);
        EXPECT_EQ(packed.rank(), original.rank);
        EXPECT_EQ(packed.hasOrigin(), original.hasOrigin());
    }
}

// The queue keeps its own copy: what the caller does with its record
// afterwards must not reach what is written.
TEST(PackedRecord, OwnsItsBytes)
{
    LinkRecord r = full();
    const PackedRecord packed(r);
    r.address.assign(r.address.size(), 'x');
    r.title = "changed";
    EXPECT_EQ(packed.unpacked(), full());
}

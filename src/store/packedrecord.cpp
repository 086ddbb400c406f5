#include "store/packedrecord.h"

#include <algorithm>

namespace gleaner {

PackedRecord::PackedRecord(const LinkRecord& record) : m_page(record.page), m_rank(record.rank)
{
    const std::array<const std::string*, kFields> texts = {&record.address, &record.url,   &record.keyword,
                                                           &record.engine,  &record.title, &record.pageLink,
                                                           &record.harvestedAt};
    std::size_t total = 0;
    for (const std::string* text : texts)
        total += text->size();
    m_bytes = std::make_unique_for_overwrite<char[]>(total);
    std::size_t end = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::copy(texts[i]->begin(), texts[i]->end(), m_bytes.get() + end);
        end += texts[i]->size();
        m_ends[i] = end;
    }
}

LinkRecord PackedRecord::unpacked() const
{
    LinkRecord r{Text(address())};
    r.url = url();
    r.keyword = keyword();
    r.engine = engine();
    r.page = m_page;
    r.rank = m_rank;
    r.title = title();
    r.pageLink = pageLink();
    r.harvestedAt = harvestedAt();
    return r;
}

} // namespace gleaner

#include "store/harvestfilter.h"

#include "store/harveststore.h"
#include "support/literals.h"

namespace gleaner {

Text leftOutText(const LeftOutCounts& counts)
{
    Text text;
    const auto add = [&](std::int64_t n, const char* what) {
        if (n == 0)
            return;
        const Text part = concatText(literals::cp936(what), std::to_string(n), literals::cp936(" 个"));
        text = text.empty() ? part : concatText(text, "; ", part);
    };
    add(counts.excluded, "排除域名滤去 ");
    add(counts.notListed, "仅限域名滤去 ");
    add(counts.notNew, "仅新链接滤去 ");
    return text;
}

HarvestFilter::HarvestFilter(HarvestStore* store, std::function<HarvestOptions()> options)
    : m_store(store), m_options(std::move(options))
{
}

void HarvestFilter::pageLinks(const std::vector<Text>& links)
{
    const HarvestOptions options = m_options ? m_options() : HarvestOptions{};
    // A list of thousands of domains is read again only when it changed.
    if (options.excludeDomains != m_excludeText || options.onlyDomains != m_onlyText) {
        m_excludeText = options.excludeDomains;
        m_onlyText = options.onlyDomains;
        m_domains = DomainFilter(DomainList::fromFile(m_excludeText), DomainList::fromFile(m_onlyText));
    }
    m_newOnly = options.newOnly && m_store;
    m_seen.clear();
    if (!m_newOnly || links.empty())
        return;
    // The page's links are asked about in one go: two lookups in the
    // store's indexes, not one for each link.
    const std::optional<std::vector<bool>> addresses = m_store->reads().seenBefore(links, false);
    const std::optional<std::vector<bool>> hosts = m_store->reads().seenBefore(links, true);
    for (std::size_t i = 0; i < links.size(); ++i) {
        Seen& seen = m_seen[links[i]];
        seen.address = seen.address || (addresses && (*addresses)[i]);
        seen.host = seen.host || (hosts && (*hosts)[i]);
    }
}

HarvestFilter::Seen HarvestFilter::seen(const Text& link)
{
    if (const auto found = m_seen.find(link); found != m_seen.end())
        return found->second;
    // Not among the page's links as they were given: asked alone.
    const std::vector<Text> one{link};
    const std::optional<std::vector<bool>> address = m_store->reads().seenBefore(one, false);
    const std::optional<std::vector<bool>> host = m_store->reads().seenBefore(one, true);
    Seen seen{address && address->front(), host && host->front()};
    m_seen.emplace(link, seen);
    return seen;
}

void HarvestFilter::count(std::int64_t LeftOutCounts::*field)
{
    ++(m_page.*field);
    ++(m_total.*field);
}

bool HarvestFilter::keeps(std::string_view link, bool domainOnly)
{
    if (!m_domains.passesAll()) {
        switch (m_domains.verdict(link)) {
        case FilterVerdict::Excluded:
            count(&LeftOutCounts::excluded);
            return false;
        case FilterVerdict::NotListed:
            count(&LeftOutCounts::notListed);
            return false;
        case FilterVerdict::Kept:
            break;
        }
    }
    if (m_newOnly) {
        // With the domain cut on, the list holds hosts: a link is new when
        // no earlier run found anything on its host.
        const Seen before = seen(Text(link));
        if (domainOnly ? before.host : before.address) {
            count(&LeftOutCounts::notNew);
            return false;
        }
    }
    return true;
}

Text HarvestFilter::pageNote()
{
    const Text note = leftOutText(m_page);
    m_page = {};
    return note;
}

} // namespace gleaner

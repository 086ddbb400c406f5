#include "session/harvestlist.h"

#include "store/harveststore.h"

namespace gleaner {

HarvestList::HarvestList(HarvestStore* store, QObject* parent) : QObject(parent), m_store(store) {}

void HarvestList::append(LinkRecord record)
{
    if (m_store)
        m_store->writer().recordAppend(record);
    m_records.push_back(std::move(record));
    emit appended(count());
}

void HarvestList::append(LinkRecord record, const BatchTag& tag)
{
    if (m_store)
        m_store->writer().recordAppend(record, tag.batch, tag.pair);
    m_records.push_back(std::move(record));
    emit appended(count());
}

void HarvestList::clear()
{
    emit aboutToClear();
    m_records.clear();
    if (m_store)
        m_store->writer().recordClear();
    emit cleared();
}

void HarvestList::pageResults(const ResultPage& page)
{
    if (m_store)
        m_store->writer().recordResultPage(page);
}

void HarvestList::pageResults(const ResultPage& page, const BatchTag& tag)
{
    if (m_store)
        m_store->writer().recordResultPage(page, tag.batch, tag.pair);
}

void HarvestList::pageEnded()
{
    if (m_store)
        m_store->writer().commitSoon();
}

Text HarvestList::text(std::int32_t index) const
{
    return index >= 0 && index < count() ? m_records[static_cast<std::size_t>(index)].address : Text();
}

} // namespace gleaner

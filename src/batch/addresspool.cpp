#include "batch/addresspool.h"

#include <algorithm>

namespace gleaner {

void AddressPool::reset(const std::vector<std::string>& names)
{
    m_entries.clear();
    for (const std::string& name : names) {
        Entry entry;
        entry.figures.address = name;
        m_entries.push_back(std::move(entry));
    }
}

void AddressPool::pageCollected(std::size_t address, std::int64_t links)
{
    Entry& e = m_entries[address];
    e.figures.pages += 1;
    e.figures.links += links;
    e.failuresInARow = 0;
}

void AddressPool::answered(std::size_t address) { m_entries[address].failuresInARow = 0; }

void AddressPool::blocked(std::size_t address)
{
    Entry& e = m_entries[address];
    e.figures.verifications += 1;
    // A proxy that passes the engine's refusal on is one that answers.
    e.failuresInARow = 0;
}

bool AddressPool::failed(std::size_t address)
{
    Entry& e = m_entries[address];
    e.figures.failures += 1;
    e.failuresInARow += 1;
    return e.failuresInARow >= kFailuresToRetire;
}

void AddressPool::restBegins(std::size_t address, std::int64_t nowMs)
{
    Entry& e = m_entries[address];
    if (e.resting++ == 0)
        e.restSinceMs = nowMs;
}

void AddressPool::restEnds(std::size_t address, std::int64_t nowMs)
{
    Entry& e = m_entries[address];
    if (e.resting == 0)
        return;
    if (--e.resting == 0)
        e.figures.restMs += std::max<std::int64_t>(0, nowMs - e.restSinceMs);
}

bool AddressPool::retire(std::size_t address, const Text& reason)
{
    Entry& e = m_entries[address];
    if (!e.figures.retired.empty())
        return false;
    e.figures.retired = reason.empty() ? Text("?") : reason;
    return true;
}

bool AddressPool::allRetired() const
{
    return !m_entries.empty() &&
           std::all_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.figures.retired.empty(); });
}

AddressFigures AddressPool::figures(std::size_t address, std::int64_t nowMs) const
{
    const Entry& e = m_entries[address];
    AddressFigures out = e.figures;
    if (e.resting > 0)
        out.restMs += std::max<std::int64_t>(0, nowMs - e.restSinceMs);
    return out;
}

std::vector<AddressFigures> AddressPool::all(std::int64_t nowMs) const
{
    std::vector<AddressFigures> out;
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        out.push_back(figures(i, nowMs));
    return out;
}

} // namespace gleaner

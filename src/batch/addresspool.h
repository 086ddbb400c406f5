#pragma once

// The addresses a batch's pages go out through, when it has a pool of
// proxies: for each, what it did (its figures), whether it rests for some
// engine now and since when, its load failures in a row, and whether it was
// retired. Times come from the caller's clock, so that tests can drive it.

#include "store/addressfigures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gleaner {

class AddressPool {
public:
    // An address that fails to load this many pages in a row (refused,
    // timed out) is retired.
    static constexpr int kFailuresToRetire = 3;

    // One address for each name (host and port); none: no pool.
    void reset(const std::vector<std::string>& names);
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    // A result page of it was collected: `links` appended from it.
    void pageCollected(std::size_t address, std::int64_t links);
    // It brought a page: it answers, whatever its earlier failures.
    void answered(std::size_t address);
    // It met a verification page, or status 403 or 429.
    void blocked(std::size_t address);
    // A page of it failed to load: whether it has failed kFailuresToRetire
    // times in a row now.
    bool failed(std::size_t address);
    // One more of its lanes rests from `nowMs`, or one rests no more. The
    // time at rest is the time at least one of them rested.
    void restBegins(std::size_t address, std::int64_t nowMs);
    void restEnds(std::size_t address, std::int64_t nowMs);
    // Retired for `reason`; false when it was already.
    bool retire(std::size_t address, const Text& reason);
    bool retired(std::size_t address) const { return !m_entries[address].figures.retired.empty(); }
    bool allRetired() const;
    bool resting(std::size_t address) const { return m_entries[address].resting > 0; }

    // Its figures as of `nowMs` (a rest under way counts up to then).
    AddressFigures figures(std::size_t address, std::int64_t nowMs) const;
    std::vector<AddressFigures> all(std::int64_t nowMs) const;

private:
    struct Entry {
        AddressFigures figures;
        int failuresInARow = 0;
        int resting = 0;
        std::int64_t restSinceMs = 0;
    };
    std::vector<Entry> m_entries;
};

} // namespace gleaner

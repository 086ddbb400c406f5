#pragma once

// A link's record as the writer's queue holds it until it is written: its
// texts end to end in one block. Queueing a link then costs the window's
// thread one allocation rather than one for each text, and the writer's
// thread gives the memory back in one free; a list growing by hundreds of
// thousands of links does both for every one of them.

#include "harvest/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace gleaner {

class PackedRecord {
public:
    explicit PackedRecord(const LinkRecord& record);

    std::string_view address() const { return field(Address); }
    std::string_view url() const { return field(Url); }
    std::string_view keyword() const { return field(Keyword); }
    std::string_view engine() const { return field(Engine); }
    std::string_view title() const { return field(Title); }
    std::string_view pageLink() const { return field(PageLink); }
    std::string_view harvestedAt() const { return field(HarvestedAt); }
    std::int32_t page() const { return m_page; }
    std::int32_t rank() const { return m_rank; }
    // As LinkRecord::hasOrigin.
    bool hasOrigin() const { return !harvestedAt().empty(); }

    LinkRecord unpacked() const;

private:
    enum Field { Address, Url, Keyword, Engine, Title, PageLink, HarvestedAt, kFields };
    std::string_view field(Field f) const
    {
        const std::size_t begin = f == 0 ? 0 : m_ends[f - 1];
        return {m_bytes.get() + begin, m_ends[f] - begin};
    }

    std::unique_ptr<char[]> m_bytes;
    std::array<std::size_t, kFields> m_ends{}; // where each text ends in m_bytes
    std::int32_t m_page = 0;
    std::int32_t m_rank = 0;
};

} // namespace gleaner

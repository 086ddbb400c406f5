#pragma once

// Filters of harvested links by their host: a list of domains to leave out,
// and a list of domains to keep alone. A domain covers itself and every name
// under it ("baidu.com" covers "zhidao.baidu.com", not "notbaidu.com").
// Names compare without regard to letter case and, for names in Chinese or
// another script, in their "xn--" form, so a domain typed either way matches
// a link written either way.

#include "support/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gleaner {

// The host of a link: what stands between "scheme://" (or "//", or the
// start of a link without a scheme) and the first "/", "?", "#" or "\",
// without user name, password and port; bracketed IPv6 addresses keep their
// brackets. Bytes as the link has them.
std::string_view linkHost(std::string_view link);

// The host of a link as reports and sheets show it: linkHost in lower case,
// without trailing dots.
std::string shownHost(std::string_view link);

// A host as the filters compare it (see asciiHost), from a link's bytes:
// percent escapes are decoded first, and bytes that are not ASCII are read as
// UTF-8 when they are valid UTF-8 and as code page 936 otherwise. Empty when
// nothing sensible comes out.
std::string comparableHost(std::string_view host);

// Domain list files larger than this are refused unread.
inline constexpr std::size_t kMaxDomainListBytes = std::size_t{64} << 20;

// A line of a domain list that is not a domain.
struct RejectedLine {
    int line = 0;       // 1-based
    Text text;          // as written, code page 936
    friend bool operator==(const RejectedLine&, const RejectedLine&) = default;
};

class DomainList final {
public:
    // A list from a file's bytes, one domain a line (LF or CR LF), UTF-8 (a
    // byte-order mark is dropped) or else code page 936. Blank lines and
    // lines starting with "#" are ignored, as is anything after " #". A line
    // may be a whole address ("http://www.baidu.com/"), "*.baidu.com" or
    // ".baidu.com": each stands for its domain. Lines that name no domain
    // are kept in `rejected`, never silently taken for something else.
    static DomainList fromFile(std::string_view bytes);

    // Adds a domain (code page 936 or UTF-8, as a host); false when it names none.
    bool add(std::string_view domain);

    // Whether `host`, already in comparable form, is a listed domain or
    // under one.
    bool covers(std::string_view comparable) const;

    // The domains in the order they were first listed, each as written
    // (UTF-8, without "*." or the rest of an address); a domain listed again
    // counts once.
    const std::vector<std::string>& names() const { return m_names; }
    // Appends to `found` the place in names() of each domain that covers the
    // link's host, each once, in no particular order.
    void covering(std::string_view link, std::vector<std::uint32_t>& found) const;

    bool empty() const { return m_domains.empty(); }
    std::size_t size() const { return m_domains.size(); }
    const std::vector<RejectedLine>& rejected() const { return m_rejected; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // Each comparable form, with the place of its domain in m_names.
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> m_domains;
    std::vector<std::string> m_names;
    // The same forms in a list, for going through a short one: each with
    // its last eight bytes as a number and which of them it has.
    struct Form {
        std::string text;
        std::uint32_t place;
        std::uint64_t tail;
        std::uint64_t mask;
    };
    std::vector<Form> m_forms;
    static constexpr std::size_t kShortList = 16;
    std::vector<RejectedLine> m_rejected;
    std::size_t m_mostLabels = 0; // of the longest domain, to stop early

    // Calls `found` with the place of each domain that covers the comparable
    // host, nearest first, until it returns true; whether one did.
    template <typename Found>
    bool eachCovering(std::string_view comparable, Found found) const;
};

// What became of a link.
enum class FilterVerdict { Kept, Excluded, NotListed };

// How many links each list left out.
struct FilterCounts {
    std::int64_t kept = 0;
    std::int64_t excluded = 0;  // matched the exclude list
    std::int64_t notListed = 0; // matched nothing in a non-empty only list
    friend bool operator==(const FilterCounts&, const FilterCounts&) = default;
};

class DomainFilter final {
public:
    DomainFilter() = default;
    // An empty list filters nothing. A link under both lists is excluded.
    DomainFilter(DomainList exclude, DomainList only);

    // The verdict on one link, counted.
    FilterVerdict check(std::string_view link);
    // The verdict without counting it.
    FilterVerdict verdict(std::string_view link) const;
    bool keeps(std::string_view link) { return check(link) == FilterVerdict::Kept; }

    // Nothing to filter: every link is kept.
    bool passesAll() const { return m_exclude.empty() && m_only.empty(); }
    const FilterCounts& counts() const { return m_counts; }
    void resetCounts() { m_counts = {}; }

private:
    DomainList m_exclude;
    DomainList m_only;
    FilterCounts m_counts;
};

} // namespace gleaner

#include "filters/domainfilter.h"

#include "filters/punycode.h"
#include "support/codepage.h"
#include "support/text.h"


#include <algorithm>
#include <array>
#include <optional>

namespace gleaner {

namespace {

std::string percentDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Characters a host name never holds; a host with one is no name to compare.
bool holdsForbidden(std::string_view ascii)
{
    return std::any_of(ascii.begin(), ascii.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 0x20 || b == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'' || c == '%' || c == '@' ||
               c == '/' || c == '\\' || c == '?' || c == '#' || c == '|' || c == '^' || c == '`' || c == '{' ||
               c == '}' || c == '*';
    });
}

std::string normalised(std::string_view utf8)
{
    const std::optional<std::string> host = asciiHost(utf8);
    if (!host || host->empty() || holdsForbidden(*host) || host->front() == '.' ||
        host->find("..") != std::string::npos)
        return {};
    return *host;
}

// The last eight bytes of a name (fewer for a shorter one), the last in the
// lowest byte.
std::uint64_t lastBytes(std::string_view s)
{
    std::uint64_t out = 0;
    const std::size_t n = std::min<std::size_t>(s.size(), 8);
    for (std::size_t i = 0; i < n; ++i)
        out |= std::uint64_t{static_cast<unsigned char>(s[s.size() - 1 - i])} << (8 * i);
    return out;
}

std::size_t labelCount(std::string_view host) { return static_cast<std::size_t>(std::count(host.begin(), host.end(), '.')) + 1; }

// The host's comparable forms: one, or two when its bytes read both as UTF-8
// and as code page 936 (a short Chinese name can be valid in both), so that
// a link is matched whichever way it was written.
int comparableForms(std::string_view host, std::string (&forms)[2])
{
    const std::string decoded = host.find('%') == std::string_view::npos ? std::string(host) : percentDecoded(host);
    if (isAscii(decoded)) {
        forms[0] = normalised(decoded);
        return forms[0].empty() ? 0 : 1;
    }
    int count = 0;
    if (isUtf8(decoded)) {
        forms[count] = normalised(decoded);
        count += !forms[count].empty();
    }
    if (const std::optional<std::string> utf8 = cp936ToUtf8Strict(decoded)) {
        forms[count] = normalised(*utf8);
        count += !forms[count].empty() && (count == 0 || forms[count] != forms[0]);
    }
    return count;
}

// What a byte is to the scan of a link's host: the end of the host ("/",
// "?", "#", "\\"), "@", ":", a byte of a plain lower-case name, or else.
enum HostByte : unsigned char { kOther, kEnd, kAt, kColon, kPlain };

constexpr std::array<unsigned char, 256> kHostBytes = [] {
    std::array<unsigned char, 256> t{};
    for (const char c : {'/', '?', '#', '\\'})
        t[static_cast<unsigned char>(c)] = kEnd;
    t['@'] = kAt;
    t[':'] = kColon;
    for (int c = 'a'; c <= 'z'; ++c)
        t[static_cast<unsigned char>(c)] = kPlain;
    for (int c = '0'; c <= '9'; ++c)
        t[static_cast<unsigned char>(c)] = kPlain;
    for (const char c : {'-', '_', '.'})
        t[static_cast<unsigned char>(c)] = kPlain;
    return t;
}();

// Where the host part of `s` ends from `from` on: its first "/", "?", "#"
// or "\\", in one pass (find_first_of would look for each of the four at
// every byte). `lastAt` and `lastColon`, when given, get the last "@" and
// ":" before it (npos when none).
std::size_t authorityEnd(std::string_view s, std::size_t from, std::size_t* lastAt = nullptr,
                         std::size_t* lastColon = nullptr)
{
    std::size_t at = std::string_view::npos, colon = std::string_view::npos;
    std::size_t i = from;
    for (; i < s.size(); ++i) {
        const unsigned char kind = kHostBytes[static_cast<unsigned char>(s[i])];
        if (kind == kEnd)
            break;
        if (kind == kAt)
            at = i;
        else if (kind == kColon)
            colon = i;
    }
    if (lastAt)
        *lastAt = at;
    if (lastColon)
        *lastColon = colon;
    return i < s.size() ? i : std::string_view::npos;
}

} // namespace

std::string_view linkHost(std::string_view link)
{
    // Spaces around a pasted link are not part of it.
    while (!link.empty() && (link.front() == ' ' || link.front() == '\t'))
        link.remove_prefix(1);
    std::size_t start = 0;
    const std::size_t end0 = authorityEnd(link, 0);
    // A scheme ends before the first of those: its "://" is where it stops.
    if (end0 != std::string_view::npos && end0 > 0 && link[end0 - 1] == ':' && link.substr(end0, 2) == "//")
        start = end0 + 2;
    else if (link.substr(0, 2) == "//")
        start = 2;
    std::string_view authority = link.substr(start);
    std::size_t at = 0, colon = 0;
    authority = authority.substr(0, authorityEnd(authority, 0, &at, &colon));
    // The user name and password end at the last "@" before the path.
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        colon = colon != std::string_view::npos && colon > at ? colon - at - 1 : std::string_view::npos;
    }
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    if (colon != std::string_view::npos)
        authority = authority.substr(0, colon);
    return authority;
}

std::string shownHost(std::string_view link)
{
    std::string host(linkHost(link));
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host;
}

std::string comparableHost(std::string_view host)
{
    std::string forms[2];
    return comparableForms(host, forms) > 0 ? forms[0] : std::string();
}

DomainList DomainList::fromFile(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    const bool utf8 = isUtf8(bytes);
    const std::string text = utf8 ? std::string(bytes) : cp936ToUtf8(bytes);

    DomainList list;
    int number = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        const std::string_view written = line.substr(0, line.size() - (!line.empty() && line.back() == '\r'));
        if (const std::size_t comment = line.find(" #"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        // Lists joined end to end each bring their byte-order mark: marks at
        // a line's start, however many and between blanks, are never a name.
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        for (;;) {
            if (!line.empty() && blank(line.front()))
                line.remove_prefix(1);
            else if (line.substr(0, 3) == "\xEF\xBB\xBF")
                line.remove_prefix(3);
            else
                break;
        }
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (!list.add(line))
            list.m_rejected.push_back({number, utf8 ? utf8ToCp936(written, Unmappable::Keep) : Text(written)});
        if (end == text.size())
            break;
    }
    return list;
}

bool DomainList::add(std::string_view domain)
{
    if (domain.find("://") != std::string_view::npos)
        domain = linkHost(domain);
    else if (domain.substr(0, 2) == "*.")
        domain.remove_prefix(2);
    else if (domain.substr(0, 1) == ".")
        domain.remove_prefix(1);
    // A domain is a name, not an address: a path or a port says the line is
    // something else.
    if (domain.find_first_of("/?#\\@ ") != std::string_view::npos)
        return false;
    std::string forms[2];
    const int count = comparableForms(domain, forms);
    if (count == 0)
        return false;
    // A domain listed again keeps its first place.
    const auto known = m_domains.find(std::string_view(forms[0]));
    const std::uint32_t place = known != m_domains.end() ? known->second : static_cast<std::uint32_t>(m_names.size());
    if (known == m_domains.end())
        m_names.emplace_back(domain);
    for (int i = 0; i < count; ++i) {
        m_mostLabels = std::max(m_mostLabels, labelCount(forms[i]));
        if (m_domains.emplace(forms[i], place).second) {
            const std::size_t n = std::min<std::size_t>(forms[i].size(), 8);
            const std::uint64_t mask = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
            m_forms.push_back({forms[i], place, lastBytes(forms[i]) & mask, mask});
        }
    }
    return true;
}

template <typename Found>
bool DomainList::eachCovering(std::string_view host, Found found) const
{
    if (m_domains.empty() || host.empty())
        return false;
    // The host and each name above it, from the shortest that can be listed:
    // "a.b.c" asks for "b.c" and "a.b.c" when the longest domain has two labels.
    std::size_t labels = labelCount(host);
    std::size_t at = 0;
    while (labels > m_mostLabels) {
        at = host.find('.', at) + 1;
        --labels;
    }
    for (;;) {
        if (const auto it = m_domains.find(host.substr(at)); it != m_domains.end() && found(it->second))
            return true;
        const std::size_t dot = host.find('.', at);
        if (dot == std::string_view::npos)
            return false;
        at = dot + 1;
    }
}

bool DomainList::covers(std::string_view host) const
{
    return eachCovering(host, [](std::uint32_t) { return true; });
}

void DomainList::covering(std::string_view link, std::vector<std::uint32_t>& found) const
{
    if (m_domains.empty())
        return;
    const std::size_t before = found.size();
    const auto add = [&](std::uint32_t place) {
        if (std::find(found.begin() + static_cast<std::ptrdiff_t>(before), found.end(), place) == found.end())
            found.push_back(place);
        return false;
    };
    const std::string_view host = linkHost(link);
    // A short list (a few watched domains) is faster to go through than to
    // hash each name above the host.
    const auto look = [&](std::string_view comparable) {
        if (m_forms.size() > kShortList) {
            eachCovering(comparable, add);
            return;
        }
        // The last eight bytes of each name, compared as a number, settle
        // nearly every one without a comparison of bytes.
        const std::uint64_t tail = lastBytes(comparable);
        for (const Form& f : m_forms) {
            const std::size_t n = f.text.size();
            if (comparable.size() < n || ((tail ^ f.tail) & f.mask) != 0)
                continue;
            if (n > 8 && comparable.substr(comparable.size() - n, n - 8) != std::string_view(f.text).substr(0, n - 8))
                continue;
            if (comparable.size() == n || comparable[comparable.size() - n - 1] == '.')
                add(f.place);
        }
    };
    // Most hosts are plain lower-case ASCII already: they are their own
    // comparable form, and need no copy.
    bool plain = !host.empty() && host.front() != '.' && host.back() != '.';
    for (std::size_t i = 0; plain && i < host.size(); ++i)
        plain = kHostBytes[static_cast<unsigned char>(host[i])] == kPlain && (host[i] != '.' || host[i - 1] != '.');
    if (plain) {
        look(host);
        return;
    }
    std::string forms[2];
    const int count = comparableForms(host, forms);
    for (int i = 0; i < count; ++i)
        look(forms[i]);
}

DomainFilter::DomainFilter(DomainList exclude, DomainList only) : m_exclude(std::move(exclude)), m_only(std::move(only))
{
}

FilterVerdict DomainFilter::verdict(std::string_view link) const
{
    if (passesAll())
        return FilterVerdict::Kept;
    std::string forms[2];
    const int count = comparableForms(linkHost(link), forms);
    bool excluded = false;
    bool listed = false;
    for (int i = 0; i < count; ++i) {
        excluded = excluded || m_exclude.covers(forms[i]);
        listed = listed || m_only.covers(forms[i]);
    }
    if (excluded)
        return FilterVerdict::Excluded;
    if (!m_only.empty() && !listed)
        return FilterVerdict::NotListed;
    return FilterVerdict::Kept;
}

FilterVerdict DomainFilter::check(std::string_view link)
{
    const FilterVerdict v = verdict(link);
    switch (v) {
    case FilterVerdict::Kept:
        ++m_counts.kept;
        break;
    case FilterVerdict::Excluded:
        ++m_counts.excluded;
        break;
    case FilterVerdict::NotListed:
        ++m_counts.notListed;
        break;
    }
    return v;
}

} // namespace gleaner

/*
 * Keeps the engine table in one function-local deque, filled on first use with the five documented
 * engines and grown by addEngine with engines defined as data. Every lookup goes through entry(),
 * which checks the index and gives null for one that names no engine. Names match with ASCII
 * letter case ignored, and the first match in table order wins. originOf and domainSuffixOf both
 * build on hostOf, which reads the host out of an address template. removeDataEngines cuts the
 * table back to the documented five.
 */
#include "search/engines.h"

#include <deque>

namespace gleaner::engines {

namespace {

// The name is copied into e.name before it is moved into caption; swapping these two lines would
// leave e.name with a moved-from value.
Entry pagedByNumber(std::string name, std::string address)
{
    Entry e;
    e.name = name;
    e.caption = std::move(name);
    e.address = std::move(address);
    return e;
}

std::array<std::string, 4> timePieces(std::string_view day, std::string_view week, std::string_view month,
                                      std::string_view year)
{
    return {std::string(day), std::string(week), std::string(month), std::string(year)};
}

// The documented five. Baidu and google ask for the same span of days
// whatever the range's name; Bing's own menu stops at a month, so a year
// is a range of days of its own.
std::deque<Entry> documentedEngines()
{
    std::deque<Entry> table;

    Entry baidu = pagedByNumber("Baidu", "http://www.baidu.com/s?wd={query}&pn={offset}&rn={count}");
    baidu.keepsOffset = true;
    baidu.link = LinkRule::AskRedirector;
    // One piece serves all four ranges, because {start} and {end} carry the span itself.
    const std::string baiduTime = "&gpc=stf%3D{start}%2C{end}%7Cstftype%3D1";
    baidu.timeRanges = timePieces(baiduTime, baiduTime, baiduTime, baiduTime);
    table.push_back(std::move(baidu));

    Entry bing = pagedByNumber("Bing", "http://cn.bing.com/search?q={query}&first={first}{suffix}&count={count}");
    bing.keyword = KeywordForm::Utf8;
    bing.paging = Paging::FirstResult;
    bing.firstKey = "first=";
    // The group takes two or three digits, so a first-result value below 10 or above 999 is not
    // found on the page.
    bing.nextLink = {"first=([0-9]{2,3})&amp;FORM=PORE", "&amp;FORM=PORE", "&FORM=PORE"};
    bing.previousLink = {"first=([0-9]{2,3})&amp;FORM=PQRE", "&amp;FORM=PQRE", "&FORM=PQRE"};
    bing.timeRanges = timePieces("&filters=ex1%3a%22ez1%22", "&filters=ex1%3a%22ez2%22", "&filters=ex1%3a%22ez3%22",
                                 "&filters=ex1%3a%22ez5_{startday}_{endday}%22");
    table.push_back(std::move(bing));

    // Soso has no time range.
    table.push_back(pagedByNumber("Soso", "http://www.soso.com/q?w={query}&pg={page}"));

    Entry sougou = pagedByNumber("Sougou", "http://www.sogou.com/web?query={query}&page={page}&num={count}");
    sougou.timeRanges = timePieces("&tsn=1", "&tsn=2", "&tsn=3", "&tsn=4");
    table.push_back(std::move(sougou));

    Entry google = pagedByNumber("google", "{base}/search?hl=zh-CN&q={query}&start={offset}&num={count}");
    google.link = LinkRule::Unwrap;
    google.wrapStart = "/url?q=";
    google.wrapEnd = "&sa=";
    google.timeRanges = timePieces("&tbs=qdr:d", "&tbs=qdr:w", "&tbs=qdr:m", "&tbs=qdr:y");
    table.push_back(std::move(google));
    return table;
}

// The table. A deque, so that the entries stay where they are as engines
// are added after them.
std::deque<Entry>& table()
{
    // Built on the first call to table(), so the documented five are present before any lookup or
    // addEngine.
    static std::deque<Entry> t = documentedEngines();
    return t;
}

// Only the ASCII capitals change; bytes of code page 936 text fall outside 'A'..'Z' and stay as
// they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The host of an address template: what lies between "://" and the next
// "/", "?" or "#"; empty when the template starts with a place.
std::string_view hostOf(std::string_view address)
{
    const std::size_t scheme = address.find("://");
    // A '{' before "://" means the template starts with a place such as google's {base}, so no
    // host can be read.
    if (scheme == std::string_view::npos || address.find('{') < scheme)
        return {};
    const std::string_view rest = address.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#{"));
}

} // namespace

EngineIndex count() { return static_cast<EngineIndex>(table().size()); }

const Entry* entry(EngineIndex engine)
{
    const std::deque<Entry>& t = table();
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    if (engine < 0 || static_cast<std::size_t>(engine) >= t.size())
        return nullptr;
    return &t[static_cast<std::size_t>(engine)];
}

std::string_view nameOf(EngineIndex engine)
{
    const Entry* e = entry(engine);
    return e ? std::string_view(e->name) : std::string_view();
}

std::string_view captionOf(EngineIndex engine)
{
    const Entry* e = entry(engine);
    return e ? std::string_view(e->caption) : std::string_view();
}

std::string namesList()
{
    std::string names;
    for (const Entry& e : table())
        names += (names.empty() ? "" : ", ") + e.name;
    return names;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k]))
            return false;
    return true;
}

std::optional<EngineIndex> fromName(std::string_view name)
{
    const std::deque<Entry>& t = table();
    for (std::size_t i = 0; i < t.size(); ++i)
        if (sameName(t[i].name, name))
            return static_cast<EngineIndex>(i);
    return std::nullopt;
}

std::string originOf(EngineIndex engine)
{
    const Entry* e = entry(engine);
    if (!e)
        return {};
    const std::string_view host = hostOf(e->address);
    if (host.empty())
        return {};
    return e->address.substr(0, e->address.find("://") + 3) + std::string(host);
}

EngineIndex addEngine(Entry engine)
{
    // An engine added here is never treated as documented, whatever the entry passed in says.
    engine.documented = false;
    table().push_back(std::move(engine));
    // push_back on a deque leaves earlier entries in place, so pointers from entry() to them stay
    // valid.
    return count() - 1;
}

// Entries from index kCount on are destroyed, so pointers to them must not be used after this
// call.
void removeDataEngines() { table().resize(static_cast<std::size_t>(kCount)); }

std::string domainSuffixOf(EngineIndex engine)
{
    const Entry* e = entry(engine);
    const std::string_view host = e ? hostOf(e->address) : std::string_view();
    // "cn.bing.com" gives ".bing.com"; a host without a dot, or no host, gives an empty string.
    const std::size_t dot = host.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(host.substr(dot));
}

} // namespace gleaner::engines

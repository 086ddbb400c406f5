#include "support/regexobject.h"

#include "support/codepage.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace gleaner {

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* ctx) const noexcept { pcre2_compile_context_free(ctx); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* ctx) const noexcept { pcre2_match_context_free(ctx); }
};

// The subject's UTF-8 length times this, plus the base, is the bound of one
// match attempt: a search that walks the rest of a long line once, as a
// heading that is never closed makes it do, stays within it.
std::uint32_t stepBound(const RegexLimits& limits, std::size_t subjectBytes)
{
    const std::uint64_t bound =
        static_cast<std::uint64_t>(limits.baseSteps) + static_cast<std::uint64_t>(limits.stepsPerByte) * subjectBytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, UINT32_MAX));
}

std::unique_ptr<pcre2_match_context, MatchContextDeleter> limitedMatchContext(std::uint32_t bound)
{
    std::unique_ptr<pcre2_match_context, MatchContextDeleter> c(pcre2_match_context_create(nullptr));
    if (c)
        pcre2_set_match_limit(c.get(), bound);
    return c;
}

// The ways an attempt gives up before it knows whether it matches.
bool reachedBound(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

pcre2_code* compileCode(std::string_view utf8, std::uint32_t options)
{
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(pcre2_compile_context_create(nullptr));
    if (!context)
        return nullptr;
    // "." must not match a line feed, and only a line feed ends a line.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), options, &error, &errorOffset,
                         context.get());
}

// True when the pattern can only tell a non-ASCII character from an ASCII one
// and never which non-ASCII character it is: ASCII only, no escapes that name
// code points or properties, no back-references, no verbs or conditionals.
// (Without PCRE2_UCP, classes such as \w and [[:alpha:]] hold ASCII only, and
// code page 936 holds no character that folds to an ASCII letter.) Such a
// pattern matches the same way when every double-byte character is replaced
// by one stand-in character of the same UTF-8 length.
bool onlySeesAscii(std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        if (c >= 0x80)
            return false;
        if (c == '\\') {
            if (i + 1 >= pattern.size())
                return false;
            const char e = pattern[++i];
            const bool letterOrDigit = (e >= '0' && e <= '9') || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z');
            if (letterOrDigit && std::string_view("dDwWsSbBnrtf").find(e) == std::string_view::npos)
                return false;
        } else if (c == '(' && i + 1 < pattern.size() && (pattern[i + 1] == '?' || pattern[i + 1] == '*')) {
            const std::string_view rest = pattern.substr(i + 1);
            const bool plain = rest.starts_with("?:") || rest.starts_with("?=") || rest.starts_with("?!") ||
                               rest.starts_with("?<=") || rest.starts_with("?<!");
            if (!plain)
                return false;
        }
    }
    return true;
}

// Copies code page 936 text, writing every double-byte character as U+0100
// (two UTF-8 bytes, like the character itself), so offsets stay the same.
// Returns false, leaving `out` unfinished, at the first unit that is not
// ASCII and not a well-formed pair.
bool standInCopy(std::string_view text, unsigned char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    auto hasZeroByte = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    std::uint64_t standIns;
    std::memcpy(&standIns, "\xC4\x80\xC4\x80\xC4\x80\xC4\x80", 8);
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t v;
        if (i + 8 <= n) {
            std::memcpy(&v, p + i, 8);
            if ((v & kHigh) == 0) { // eight ASCII bytes
                std::memcpy(out + i, &v, 8);
                i += 8;
                continue;
            }
            // Eight bytes from 0x81 to 0xFE at a character start: four pairs.
            if ((v & kHigh) == kHigh && !hasZeroByte(v ^ kHigh) && !hasZeroByte(~v)) {
                std::memcpy(out + i, &standIns, 8);
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            out[i++] = b;
        } else if (b >= 0x81 && b <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE && p[i + 1] != 0x7F) {
            out[i] = 0xC4;
            out[i + 1] = 0x80;
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// A subject converted to UTF-8, with enough bookkeeping to turn a UTF-8 offset
// back into an offset of the original code page 936 bytes. Every unit of the
// original becomes exactly one code point, so the two can be walked in step;
// a checkpoint every kStride UTF-8 bytes keeps each walk short.
class Subject {
public:
    static constexpr std::size_t kStride = 64;

    // With `standIns`, double-byte characters may be replaced by a stand-in
    // of equal length, which keeps every offset as it is.
    Subject(std::string_view text, bool standIns) : m_original(text), m_buffer(new unsigned char[utf8Capacity(text)])
    {
        if (standIns && standInCopy(text, m_buffer.get())) {
            m_length = text.size();
            m_sameOffsets = true;
        } else {
            m_length = cp936ToUtf8(text, m_buffer.get(), m_checkpoints, kStride);
        }
    }

    std::string_view utf8() const { return {reinterpret_cast<const char*>(m_buffer.get()), m_length}; }

    // The original byte offset of the character that starts at `u8`.
    std::size_t originalOffset(std::size_t u8) const
    {
        if (m_sameOffsets)
            return u8;
        if (u8 >= m_length)
            return m_original.size();
        // The checkpoint of u8's block, or an earlier one when no character
        // started inside that block's first bytes before u8.
        std::size_t k = u8 / kStride;
        if (k >= m_checkpoints.size())
            k = m_checkpoints.size() - 1;
        while (k > 0 && m_checkpoints[k].utf8 > u8)
            --k;
        std::size_t a = m_checkpoints[k].utf8;
        std::size_t o = m_checkpoints[k].original;
        const unsigned char* u = m_buffer.get();
        const auto* p = reinterpret_cast<const unsigned char*>(m_original.data());
        while (a < u8) {
            a += utf8Width(u[a]);
            char32_t ignored;
            o += p[o] < 0x80 ? 1 : static_cast<std::size_t>(decodeCp936(p + o, m_original.size() - o, ignored));
        }
        return o;
    }

    std::string_view original() const { return m_original; }

private:
    static std::size_t utf8Width(unsigned char lead)
    {
        if (lead < 0x80)
            return 1;
        if (lead < 0xE0)
            return 2;
        if (lead < 0xF0)
            return 3;
        return 4;
    }

    std::string_view m_original;
    std::vector<OffsetPair> m_checkpoints; // filled while the buffer is written
    std::unique_ptr<unsigned char[]> m_buffer;
    std::size_t m_length = 0;
    bool m_sameOffsets = false;
};

} // namespace

struct RegexObject::Compiled {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    Text pattern;
    std::string utf8Pattern;
    std::uint32_t options = 0;
    bool global = true;
    bool onlySeesAscii = false;
    bool jit = false;
    std::uint32_t groupCount = 0;
};

struct RegexObject::Matches {
    // The subject's own bytes, kept whole: a group may lie outside its match
    // (captured in a lookaround, or before a \K).
    std::string subject;
    // Byte ranges within the subject, (groupCount + 1) pairs per match; an
    // unset group is npos, npos.
    std::vector<std::size_t> ranges;
    std::size_t pairsPerMatch = 1;
    std::int32_t skippedStarts = 0;
    bool cut = false;
};

namespace {

struct Ranges {
    std::vector<std::size_t> ranges;
    std::int32_t skippedStarts = 0;
    bool cut = false;
};

// The offset just past the UTF-8 character that starts at `at`.
PCRE2_SIZE nextCharacter(std::string_view u8, PCRE2_SIZE at)
{
    ++at;
    while (at < u8.size() && (static_cast<unsigned char>(u8[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// An unanchored search from `from` gave up at the bound somewhere; this finds
// where. A twin of the pattern that honours an offset limit is searched again
// with the starts allowed to go no further than a limit that is halved around
// the start in question. Nothing when the twin does not give up the same way.
std::optional<PCRE2_SIZE> startThatReachedBound(const RegexObject::Compiled& compiled, std::string_view u8,
                                                PCRE2_SIZE from, std::uint32_t bound)
{
    std::unique_ptr<pcre2_code, CodeDeleter> twin(compileCode(compiled.utf8Pattern,
                                                              compiled.options | PCRE2_USE_OFFSET_LIMIT));
    if (!twin)
        return std::nullopt;
    const bool jit = pcre2_jit_compile(twin.get(), PCRE2_JIT_COMPLETE) == 0;
    const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = limitedMatchContext(bound);
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(
        pcre2_match_data_create_from_pattern(twin.get(), nullptr));
    if (!context || !matchData)
        return std::nullopt;
    const auto* data = reinterpret_cast<PCRE2_SPTR>(u8.data());
    // Whether some start from `from` to `limit` gives up.
    const auto givesUpBy = [&](PCRE2_SIZE limit) {
        pcre2_set_offset_limit(context.get(), limit);
        const int rc = jit ? pcre2_jit_match(twin.get(), data, u8.size(), from, 0, matchData.get(), context.get())
                           : pcre2_match(twin.get(), data, u8.size(), from, PCRE2_NO_UTF_CHECK, matchData.get(),
                                         context.get());
        return reachedBound(rc);
    };
    if (!givesUpBy(u8.size()))
        return std::nullopt;
    PCRE2_SIZE low = from;
    PCRE2_SIZE high = u8.size();
    while (low < high) {
        const PCRE2_SIZE middle = low + (high - low) / 2;
        if (givesUpBy(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// Every match of the pattern over the subject, as byte ranges of the
// subject's own text: (groupCount + 1) pairs per match, npos for an unset
// group. Only the first match unless `global`. A start whose attempt reaches
// the step bound is skipped and the search goes on after it, until too many
// have been skipped.
Ranges findRanges(const RegexObject::Compiled& compiled, const Subject& subject)
{
    Ranges out;
    pcre2_code* code = compiled.code.get();
    const std::string_view u8 = subject.utf8();
    const auto* data = reinterpret_cast<PCRE2_SPTR>(u8.data());
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData(pcre2_match_data_create_from_pattern(code, nullptr));
    const RegexLimits& limits = regexLimits();
    const std::uint32_t bound = stepBound(limits, u8.size());
    const std::unique_ptr<pcre2_match_context, MatchContextDeleter> context = limitedMatchContext(bound);
    if (!matchData || !context)
        return out;

    const std::size_t pairs = compiled.groupCount + 1;
    std::vector<std::size_t>& ranges = out.ranges;
    PCRE2_SIZE start = 0;
    // The subject is UTF-8 of our own making: checking it on every call would
    // make a global match quadratic.
    constexpr std::uint32_t kBase = PCRE2_NO_UTF_CHECK;
    std::uint32_t flags = 0;
    while (start <= u8.size()) {
        // The JIT entry skips the interpreter's checks of options and subject;
        // match-time anchoring needs the interpreter.
        const int rc = compiled.jit && flags == 0
                           ? pcre2_jit_match(code, data, u8.size(), start, 0, matchData.get(), context.get())
                           : pcre2_match(code, data, u8.size(), start, kBase | flags, matchData.get(), context.get());
        if (rc == PCRE2_ERROR_NOMATCH && flags != 0) {
            // An empty match was refused here: step over one character.
            if (start >= u8.size())
                break;
            start = nextCharacter(u8, start);
            flags = 0;
            continue;
        }
        if (reachedBound(rc)) {
            // One start that backtracks without end (or a heading that is
            // never closed, on a long line) must not hide what follows it.
            const std::optional<PCRE2_SIZE> failed =
                flags != 0 ? std::optional<PCRE2_SIZE>(start) : startThatReachedBound(compiled, u8, start, bound);
            if (!failed || out.skippedStarts >= limits.skippedStartsToCut) {
                out.cut = true;
                break;
            }
            ++out.skippedStarts;
            if (*failed >= u8.size())
                break;
            start = nextCharacter(u8, *failed);
            flags = 0;
            continue;
        }
        if (rc < 0)
            break;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
        for (std::size_t i = 0; i < pairs; ++i) {
            const bool set = i < static_cast<std::size_t>(rc) && ovector[2 * i] != PCRE2_UNSET;
            ranges.push_back(set ? subject.originalOffset(ovector[2 * i]) : PCRE2_UNSET);
            ranges.push_back(set ? subject.originalOffset(ovector[2 * i + 1]) : PCRE2_UNSET);
        }
        if (!compiled.global)
            break;
        // With \K the match may end before it starts; never go backwards.
        const PCRE2_SIZE next = std::max(ovector[1], start);
        flags = ovector[0] >= ovector[1] || next == start ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        start = next;
    }
    return out;
}

// Appends the replacement for one match: "$$" is a dollar sign, "$&" the
// whole match, "$n", "$nn" and "${n}" a group (empty when unset or unknown);
// any other "$" stands for itself. Group texts are the subject's own bytes.
void appendReplacement(Text& out, std::string_view subject, const std::size_t* ranges, std::size_t pairs,
                       std::string_view replacement)
{
    const auto appendGroup = [&](std::size_t g) {
        if (g >= pairs || ranges[2 * g] == PCRE2_UNSET || ranges[2 * g + 1] <= ranges[2 * g])
            return;
        out.append(subject.substr(ranges[2 * g], ranges[2 * g + 1] - ranges[2 * g]));
    };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const auto c = static_cast<unsigned char>(replacement[i]);
        if (c >= 0x80 && i + 1 < replacement.size()) { // a double-byte character, copied whole
            out.append(replacement.substr(i, 2));
            ++i;
            continue;
        }
        if (c != '$' || i + 1 >= replacement.size()) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const char next = replacement[i + 1];
        if (next == '$') {
            out.push_back('$');
            ++i;
        } else if (next == '&') {
            appendGroup(0);
            ++i;
        } else if (isDigit(next)) {
            std::size_t g = static_cast<std::size_t>(next - '0');
            ++i;
            // A second digit belongs to the number when that group exists.
            if (i + 1 < replacement.size() && isDigit(replacement[i + 1])) {
                const std::size_t two = g * 10 + static_cast<std::size_t>(replacement[i + 1] - '0');
                if (two < pairs) {
                    g = two;
                    ++i;
                }
            }
            if (g > 0)
                appendGroup(g);
        } else if (next == '{') {
            const std::size_t close = replacement.find('}', i + 2);
            const std::string_view digits =
                close == std::string_view::npos ? std::string_view() : replacement.substr(i + 2, close - i - 2);
            const bool number = !digits.empty() && digits.size() <= 2 &&
                                std::all_of(digits.begin(), digits.end(), isDigit);
            if (!number) {
                out.push_back('$');
                continue;
            }
            std::size_t g = 0;
            for (const char d : digits)
                g = g * 10 + static_cast<std::size_t>(d - '0');
            appendGroup(g);
            i = close;
        } else {
            out.push_back('$');
        }
    }
}

} // namespace

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject&) = default;
RegexObject& RegexObject::operator=(const RegexObject&) = default;
RegexObject::RegexObject(RegexObject&&) noexcept = default;
RegexObject& RegexObject::operator=(RegexObject&&) noexcept = default;

std::int32_t RegexObject::create(std::string_view pattern, std::optional<bool> ignoreCase,
                                 std::optional<bool> multiline, std::optional<bool> global)
{
    m_matches.reset();
    m_compiled.reset();
    m_lastCount = 0;

    // \C matches one code unit, so a match could end inside a character.
    std::uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
    if (ignoreCase.value_or(true))
        options |= PCRE2_CASELESS;
    if (multiline.value_or(true))
        options |= PCRE2_MULTILINE;

    std::string utf8 = cp936ToUtf8(pattern);
    pcre2_code* code = compileCode(utf8, options);
    if (code == nullptr)
        return 0;
    // JIT is an optimisation: when it is unavailable the interpreter runs.
    const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;

    auto compiled = std::make_shared<Compiled>();
    compiled->jit = jit;
    compiled->code.reset(code);
    compiled->pattern = Text(pattern);
    compiled->utf8Pattern = std::move(utf8);
    compiled->options = options;
    compiled->global = global.value_or(true);
    compiled->onlySeesAscii = onlySeesAscii(pattern);
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->groupCount);
    m_compiled = std::move(compiled);
    return 1;
}

Text RegexObject::pattern() const { return m_compiled ? m_compiled->pattern : Text(); }

Text RegexObject::replace(std::string_view text, std::string_view replacement) const
{
    if (!m_compiled)
        return {};
    const Subject subject(text, m_compiled->onlySeesAscii);
    const std::vector<std::size_t> ranges = findRanges(*m_compiled, subject).ranges;
    const std::size_t pairs = m_compiled->groupCount + 1;
    // The bytes between matches come back exactly as they were; only the
    // matches themselves are rewritten.
    Text out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t m = 0; m * 2 * pairs < ranges.size(); ++m) {
        const std::size_t* r = &ranges[m * 2 * pairs];
        // A match that \K moved past its own end replaces nothing.
        const std::size_t begin = std::max(r[0], copied);
        const std::size_t end = std::max(r[1], begin);
        out.append(text.substr(copied, begin - copied));
        appendReplacement(out, text, r, pairs, replacement);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

std::int32_t RegexObject::execute(std::string_view text)
{
    m_matches.reset();
    m_lastCount = 0;
    if (!m_compiled)
        return 0;

    const Subject subject(text, m_compiled->onlySeesAscii);
    auto matches = std::make_shared<Matches>();
    matches->pairsPerMatch = m_compiled->groupCount + 1;
    Ranges found = findRanges(*m_compiled, subject);
    matches->ranges = std::move(found.ranges);
    matches->skippedStarts = found.skippedStarts;
    matches->cut = found.cut;
    matches->subject = Text(text);
    m_lastCount = static_cast<std::int32_t>(matches->ranges.size() / (2 * matches->pairsPerMatch));
    m_matches = std::move(matches);
    return m_lastCount;
}

std::int32_t RegexObject::matchCount() const { return m_lastCount; }

std::int32_t RegexObject::skippedStarts() const { return m_matches ? m_matches->skippedStarts : 0; }

bool RegexObject::searchCut() const { return m_matches && m_matches->cut; }

RegexLimits& regexLimits()
{
    static RegexLimits limits;
    return limits;
}

Text RegexObject::matchText(std::int32_t match) const { return subMatchText(match, 0); }

Text RegexObject::subMatchText(std::int32_t match, std::int32_t group) const
{
    if (!m_matches || match < 1 || match > m_lastCount || group < 0 ||
        static_cast<std::size_t>(group) >= m_matches->pairsPerMatch)
        return {};
    const std::size_t index = static_cast<std::size_t>(match) - 1;
    const std::size_t base = index * m_matches->pairsPerMatch * 2 + static_cast<std::size_t>(group) * 2;
    const std::size_t begin = m_matches->ranges[base];
    const std::size_t end = m_matches->ranges[base + 1];
    if (begin == PCRE2_UNSET || end <= begin)
        return {};
    return m_matches->subject.substr(begin, end - begin);
}

std::int32_t RegexObject::subMatchCount() const
{
    if (!m_matches || m_lastCount == 0)
        return 0;
    return static_cast<std::int32_t>(m_matches->pairsPerMatch - 1);
}

} // namespace gleaner

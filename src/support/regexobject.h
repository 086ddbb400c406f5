#pragma once

#include "support/text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace gleaner {

// How far one search for a match may go. An attempt at one start that takes
// more than baseSteps + stepsPerByte x the subject's UTF-8 length steps (a
// pattern that backtracks without end) gives up; that start is skipped and
// the search goes on after it. After skippedStartsToCut such starts the
// search stops, and the rest of the subject is not searched.
struct RegexLimits {
    std::uint32_t baseSteps = 1'000'000;
    std::uint32_t stepsPerByte = 2;
    std::int32_t skippedStartsToCut = 16;
};
RegexLimits& regexLimits();

// A regular expression over code page 936 text, built on PCRE2 in UTF mode.
// Subjects are matched in their UTF-8 form, so a double-byte character counts
// as one character; match and group texts come back as the subject's own
// bytes. "." does not match a line feed. Match and group numbers are 1-based.
//
// Nothing here fails loudly: before a successful `create`, or when a number is
// out of range, the reading operations give the empty text or 0.
class RegexObject final {
public:
    RegexObject();
    ~RegexObject();
    // Copies share the compiled pattern and the last match results.
    RegexObject(const RegexObject&);
    RegexObject& operator=(const RegexObject&);
    RegexObject(RegexObject&&) noexcept;
    RegexObject& operator=(RegexObject&&) noexcept;

    // A second object on the same compiled pattern and the same matches.
    RegexObject copy() const { return *this; }

    // Compiles `pattern`. A flag left out counts as true. Returns 1 on
    // success; 0 when the pattern does not compile, which leaves the object
    // without a pattern.
    std::int32_t create(std::string_view pattern, std::optional<bool> ignoreCase = {},
                        std::optional<bool> multiline = {}, std::optional<bool> global = {});

    Text pattern() const;

    // The text with matches (all, or the first when not global) replaced;
    // every byte outside the matches comes back unchanged. In the replacement
    // "$1" to "$99" and "${n}" name groups, "$&" the match, "$$" a dollar sign.
    Text replace(std::string_view text, std::string_view replacement) const;

    // Runs the pattern over `text`; keeps the matches for reading.
    std::int32_t execute(std::string_view text);

    std::int32_t matchCount() const;
    // Of the last execute: the starts given up at the step bound and
    // skipped, and whether the search stopped before the subject's end.
    std::int32_t skippedStarts() const;
    bool searchCut() const;
    Text matchText(std::int32_t match) const;
    Text subMatchText(std::int32_t match, std::int32_t group) const;
    // Number of groups of the first match; 0 when nothing matched.
    std::int32_t subMatchCount() const;

    // The compiled pattern and the matches, shared by copies.
    struct Compiled;
    struct Matches;

private:
    std::shared_ptr<const Compiled> m_compiled;
    std::shared_ptr<const Matches> m_matches;
    std::int32_t m_lastCount = 0;
};

} // namespace gleaner

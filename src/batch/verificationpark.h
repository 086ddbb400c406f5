#pragma once

// A lane parked at a verification page: since when, the delay before its
// page is asked for again (doubling each time, up to a longest), when that
// is, and how often it was. Its timers carry the token they were armed
// with; parking again or unparking voids the older ones.

#include <cstdint>

namespace gleaner {

class VerificationPark {
public:
    bool parked() const { return m_sinceMs >= 0; }
    int retries() const { return m_retries; }
    std::int64_t retryDelayMs() const { return m_retryDelayMs; }
    std::int64_t sinceMs() const { return m_sinceMs; }

    // Parks at `nowMs`; the page is first asked for again `firstRetryMs`
    // later (at least 1 ms).
    void park(std::int64_t nowMs, std::int64_t firstRetryMs);
    // Not parked, and no retry counted, whatever was before; its timers are void.
    void clear();
    // Ends the park: how long it lasted, 0 when the lane was not parked.
    // Its timers are void either way.
    std::int64_t unpark(std::int64_t nowMs);
    // The page was asked for again: the next delay doubles, up to
    // `longestMs` (or the delay as it stands, when that is longer).
    void retried(std::int64_t longestMs);

    // A timer armed to fire at `atMs`: its token.
    std::uint64_t arm(std::int64_t atMs);
    // Whether a timer armed with `token` still counts.
    bool holds(std::uint64_t token) const { return parked() && token == m_token; }
    // Until the armed timer fires, from `nowMs`.
    std::int64_t nextInMs(std::int64_t nowMs) const;

private:
    std::int64_t m_sinceMs = -1;
    std::int64_t m_retryDelayMs = 0;
    std::int64_t m_nextAtMs = 0;
    int m_retries = 0;
    std::uint64_t m_token = 0;
};

} // namespace gleaner

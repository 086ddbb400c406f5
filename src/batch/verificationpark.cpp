#include "batch/verificationpark.h"

#include <algorithm>

namespace gleaner {

void VerificationPark::park(std::int64_t nowMs, std::int64_t firstRetryMs)
{
    m_sinceMs = nowMs;
    m_retries = 0;
    m_retryDelayMs = std::max<std::int64_t>(1, firstRetryMs);
    ++m_token;
}

void VerificationPark::clear()
{
    ++m_token;
    m_sinceMs = -1;
    m_retries = 0;
}

std::int64_t VerificationPark::unpark(std::int64_t nowMs)
{
    ++m_token;
    if (!parked())
        return 0;
    const std::int64_t lasted = std::max<std::int64_t>(0, nowMs - m_sinceMs);
    m_sinceMs = -1;
    return lasted;
}

void VerificationPark::retried(std::int64_t longestMs)
{
    ++m_retries;
    m_retryDelayMs = std::min(m_retryDelayMs * 2, std::max(longestMs, m_retryDelayMs));
}

std::uint64_t VerificationPark::arm(std::int64_t atMs)
{
    m_nextAtMs = atMs;
    return ++m_token;
}

std::int64_t VerificationPark::nextInMs(std::int64_t nowMs) const { return std::max<std::int64_t>(0, m_nextAtMs - nowMs); }

} // namespace gleaner

#include "batch/pageclock.h"

#include <algorithm>

namespace gleaner {

std::uint64_t PageClock::start(std::int64_t nowMs)
{
    m_startedMs = nowMs;
    m_collected = false;
    m_loading = true;
    return ++m_token;
}

void PageClock::collected()
{
    m_loading = false;
    m_collected = m_startedMs >= 0;
}

void PageClock::forget()
{
    m_loading = false;
    m_startedMs = -1;
}

std::int64_t PageClock::take(std::int64_t nowMs, bool& measured)
{
    measured = m_collected && m_startedMs >= 0;
    const std::int64_t ms = measured ? std::max<std::int64_t>(0, nowMs - m_startedMs) : 0;
    m_collected = false;
    m_startedMs = -1;
    return ms;
}

} // namespace gleaner

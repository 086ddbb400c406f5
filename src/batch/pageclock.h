#pragma once

#include <cstdint>

namespace gleaner {

// How long a lane's result page takes, from the moment it is asked for to
// the run asking for the next, so that the time a batch still needs can be
// told. A page is loading until its document arrives; a page that waited on
// a verification tells nothing of the engine's pace and is not measured.
class PageClock {
public:
    // A page asked for at `nowMs`: loading, and timed. The token of its load
    // limit.
    std::uint64_t start(std::int64_t nowMs);
    // Whether the load limit armed with `token` is the page still loading.
    bool loadingUnder(std::uint64_t token) const { return m_loading && token == m_token; }
    bool loading() const { return m_loading; }
    // Its document arrived, or no page is awaited any more.
    void loaded() { m_loading = false; }
    // Collect went through it: its time counts once the next is asked for.
    void collected();
    // A verification page: neither its load nor its time counts.
    void forget();
    // The time of the page that has come to its end, when it was measured;
    // the clock stops either way.
    std::int64_t take(std::int64_t nowMs, bool& measured);

private:
    std::int64_t m_startedMs = -1;
    bool m_collected = false;
    bool m_loading = false;
    std::uint64_t m_token = 0;
};

} // namespace gleaner

/*
 * Notices said before any handler is set, or after silence(), wait in m_early until setHandler
 * hands them over.
 */
#include "store/storenotice.h"

namespace gleaner {

void StoreNotices::setHandler(std::function<void(const StoreNotice&)> handler)
{
    std::vector<StoreNotice> early;
    {
        std::lock_guard lock(m_mutex);
        m_handler = handler;
        early.swap(m_early);
    }
    // What the writer found before anyone listened is said now.
    for (const StoreNotice& said : early)
        handler(said);
}

void StoreNotices::silence()
{
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
}

void StoreNotices::say(StoreNotice said)
{
    std::function<void(const StoreNotice&)> handler;
    {
        std::lock_guard lock(m_mutex);
        // The handler is copied under the lock and called outside it, so a slow or re-entrant
        // handler never holds m_mutex.
        handler = m_handler;
        if (!handler)
            m_early.push_back(said);
    }
    if (handler)
        handler(said);
}

} // namespace gleaner

/*
 * Builds the store, the main harvest session writing to it, and the batch session on that session,
 * in the member order the initializer list follows. The batch gets the store only for
 * Batches::InStore, nullptr otherwise. Each side-by-side lane gets a new WebSessionPage from the
 * lambda.
 */
#include "workbench/workbench.h"

#include "session/harvestsession.h"
#include "session/sessionpage.h"
#include "workbench/batchsession.h"

namespace gleaner {

HarvestStore::Settings Workbench::storeSettings(RunOrigin origin)
{
    HarvestStore::Settings settings;
    settings.programVersion = GLEANER_VERSION;
    settings.origin = origin;
    return settings;
}

Workbench::Workbench(RunOrigin origin, Batches batches, const std::string& folder)
    : m_store(std::make_unique<HarvestStore>(folder, storeSettings(origin))),
      m_session(std::make_unique<HarvestSession>(std::make_unique<WebSessionPage>(), m_store.get())),
      m_batch(std::make_unique<BatchSession>(*m_session, batches == Batches::InStore ? m_store.get() : nullptr,
                                             [] { return std::make_unique<WebSessionPage>(); }))
{
}

// The batch first: it lets go of the sessions; then the session, before
// the store it writes to.
Workbench::~Workbench()
{
    m_batch.reset();
    m_session.reset();
}

void Workbench::stopAll()
{
    // Only a runner under way is stopped; the batch is abandoned in either case.
    if (m_batch->runner().active())
        m_batch->runner().stop();
    m_batch->abandon();
}

} // namespace gleaner

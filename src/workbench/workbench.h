#pragma once

// What the window and the command line both drive, made in one place: the
// store, the main harvest session on it, and the batch on sessions. Each is
// made after what it depends on and goes before it; the drivers only listen
// and ask.

#include "store/harveststore.h"

#include <memory>
#include <string>

namespace gleaner {

class BatchSession;
class HarvestSession;

class Workbench final {
public:
    // Where a batch's progress is kept: in the store, so that it can be
    // continued, or elsewhere (a shared batch's, in the shared store).
    enum class Batches { InStore, Elsewhere };

    // A store in `folder` whose runs say they came from `origin` and from
    // this version of the program; a session on a browser page of its own,
    // and a batch whose engines side by side each get one too.
    explicit Workbench(RunOrigin origin, Batches batches = Batches::InStore, const std::string& folder = dataFolder());
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    HarvestStore& store() { return *m_store; }
    HarvestSession& session() { return *m_session; }
    BatchSession& batch() { return *m_batch; }

    // Ends at once whatever the batch and every session wait on; a batch
    // under way is kept, stopped, with its time, so that it can go on.
    void stopAll();

    // The store's settings for runs from `origin`.
    static HarvestStore::Settings storeSettings(RunOrigin origin);

private:
    std::unique_ptr<HarvestStore> m_store;
    std::unique_ptr<HarvestSession> m_session;
    std::unique_ptr<BatchSession> m_batch;
};

} // namespace gleaner

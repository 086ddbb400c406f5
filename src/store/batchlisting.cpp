#include "store/storereads.h"

#include "store/process.h"
#include "store/sqlite.h"

// Batches found again by their id, and listed, for the command line's
// --list and --batch ID.

namespace gleaner {

std::optional<StoredBatch> StoreReads::batchById(std::int64_t id, bool* runningElsewhere)
{
    std::vector<StoredBatch> out;
    bool live = false;
    std::lock_guard lock(m_readMutex);
    for (const RunOrigin source : {RunOrigin::Command, RunOrigin::Window}) {
        live = readBatches("id = CAST(? AS INTEGER)", source, std::to_string(id), 1, true, out);
        if (!out.empty())
            break;
    }
    if (runningElsewhere)
        *runningElsewhere = live;
    if (out.empty())
        return std::nullopt;
    return std::move(out.front());
}

std::vector<BatchListing> StoreReads::batchListing()
{
    std::vector<BatchListing> out;
    std::lock_guard lock(m_readMutex);
    sqlite::Database* db = reader();
    if (!db)
        return out;
    sqlite::Error error;
    auto batches = db->prepare("SELECT b.id, b.source, b.settings, b.state, b.started_ms, b.pid, b.process_tag, "
                               "(SELECT count(*) FROM entries e WHERE e.batch_id = b.id AND e.cleared = 0) "
                               "FROM batches b ORDER BY b.id",
                               error);
    if (!batches)
        return out;
    while (batches->step() == sqlite::Statement::Step::Row) {
        BatchListing batch;
        batch.id = batches->integer(0);
        batch.source = runOriginFromName(batches->bytes(1)).value_or(RunOrigin::Window);
        batch.settings = std::string(batches->bytes(2));
        // A state this program does not know is taken for one that was
        // interrupted, as a continue takes it.
        batch.state = batchStateFromName(batches->bytes(3)).value_or(BatchState::Stopped);
        batch.startedMs = batches->integer(4);
        if (batch.state == BatchState::Running) {
            batch.running = processAlive(static_cast<int>(batches->integer(5)), std::string(batches->bytes(6)));
            if (!batch.running)
                batch.state = BatchState::Stopped;
        }
        batch.records = batches->integer(7);
        out.push_back(std::move(batch));
    }
    return out;
}

} // namespace gleaner

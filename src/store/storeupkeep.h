#pragma once

// The upkeep of the store's folder, on the writer's thread and connection:
// at the opening, older programs' journals and the files of what an earlier
// copy could not store are imported; at the opening and the close, old runs
// past the limits go; after a page's commit, the log is copied into the
// file; a damaged file is moved aside; and at the close, what the writer
// could not write goes to a file beside the store.

#include "store/storechange.h"
#include "store/storenotice.h"
#include "store/storesettings.h"

#include <cstdint>
#include <deque>
#include <string>

namespace gleaner {

namespace sqlite {
class Database;
}

class StoreUpkeep final {
public:
    StoreUpkeep(std::string folder, std::string path, StoreSettings settings, StoreNotices& notices);
    StoreUpkeep(const StoreUpkeep&) = delete;
    StoreUpkeep& operator=(const StoreUpkeep&) = delete;

    // Old journals (harvest.journal, harvest.journal.last) become finished
    // runs; one that is not a journal is moved aside.
    void importOldJournals(sqlite::Database& db);
    // The files spillUnwritten made become runs of their own.
    void importUnsaved(sqlite::Database& db);
    // The oldest runs go until the store is within its limits, except this
    // copy's run `ownRun` (0: none yet), the runs of live copies and those of
    // a batch still to be continued.
    void applyRetention(sqlite::Database& db, std::int64_t ownRun);
    // Copies the committed log into the database file as far as no reader
    // holds it back; a checkpoint that cannot finish now is finished later.
    void checkpoint(sqlite::Database& db);
    // Moves a damaged or foreign file aside (with its journal files) and says
    // so; false, with the system's reason in `failure`, when it could not.
    bool moveDamagedAside(const std::string& reason, std::string& failure);
    // What the store never took by its close goes to a file beside it (or
    // in the temporary folder), which the next copy imports. The batches of
    // its appends are stored ids (0: none).
    void spillUnwritten(const std::deque<StoreChange>& pending);

private:
    const std::string m_folder;
    const std::string m_path;
    const StoreSettings m_settings;
    StoreNotices& m_notices;
};

} // namespace gleaner

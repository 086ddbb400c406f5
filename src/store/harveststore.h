#pragma once

// The harvest store: every run of the program and every change of its
// harvest list (a link appended with its record, the list cleared), kept in
// an SQLite database in the user's data folder, so that a harvest survives
// the program's end, clean or not, and several copies of the program can
// harvest at once, each into a run of its own.
//
// It owns its parts and hands them out: the writer (storewriter.h), which
// queues changes and commits them on a thread of its own; the reads
// (storereads.h); and the upkeep of the folder (storeupkeep.h), which the
// writer runs on its thread.

#include "store/schema.h"
#include "store/storenotice.h"
#include "store/storereads.h"
#include "store/storesettings.h"
#include "store/storeupkeep.h"
#include "store/storewriter.h"

#include <functional>
#include <string>

namespace gleaner {

// `$XDG_DATA_HOME/gleaner`, or `$HOME/.local/share/gleaner` when the variable
// is not set or not absolute; empty when neither can be found.
std::string dataFolder();

class HarvestStore final {
public:
    using Settings = StoreSettings;

    // Keeps its database in `folder` (made when needed). An empty folder
    // makes a store that keeps nothing, which it reports once.
    explicit HarvestStore(std::string folder);
    HarvestStore(std::string folder, Settings settings);
    // Writes what is queued (waiting at most the close grace when it cannot),
    // marks this copy's run ended and stops the writer. What it never took
    // goes to a file beside the store, which the next copy imports.
    ~HarvestStore();
    // The same, with the notice handler still told what the close finds (a
    // file of what the store never took, old runs trimmed). Once; after it
    // the store takes nothing more. The reads' jobs not started are dropped.
    void close();
    HarvestStore(const HarvestStore&) = delete;
    HarvestStore& operator=(const HarvestStore&) = delete;

    // Called on the writer's thread with what happened to the file: once
    // when the store cannot be opened or written, again when writing works
    // once more, when a damaged file is moved aside and when a change is set
    // aside. What was said before the handler was set is passed to it at
    // once, on the caller's thread.
    void setNoticeHandler(std::function<void(const StoreNotice&)> handler);

    StoreWriter& writer() { return m_writer; }
    StoreReads& reads() { return m_reads; }
    const std::string& path() const { return m_path; }

private:
    const std::string m_path;
    StoreNotices m_notices;
    StoreUpkeep m_upkeep;
    // The reads wait for the writer's opening and ask it for this copy's
    // run: the writer comes first and goes last.
    StoreWriter m_writer;
    StoreReads m_reads;
};

} // namespace gleaner

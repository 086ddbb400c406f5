#pragma once

// What the store has to tell a person, as facts: storemessages.h words them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gleaner {

struct StoreNotice {
    enum class Kind {
        NoDataFolder,       // neither HOME nor XDG_DATA_HOME is set: nothing is kept
        CannotOpen,         // the file cannot be opened or made; changes stay queued
        CannotWrite,        // a write failed; changes stay queued and are tried again
        WritingAgain,       // what was queued is being written once more
        DamagedMovedAside,  // the file was unreadable: moved to `movedTo`, a new one made
        ChangeSetAside,     // one change can never be written: dropped, the rest go on
        NewerStore,         // made by a newer program: left as it is, nothing written
        JournalNotImported, // an old journal that is not one: moved to `movedTo`
        UnsavedKeptInFile,  // at the close, `entries` links the store never took went to the file `movedTo`
        UnsavedLost,        // ... and could not be written anywhere: `entries` links lost
        UnsavedImported,    // the file `movedTo` of links an earlier copy could not store is now a run
        OldRunsTrimmed,     // past the limits: the oldest `runs` runs, `entries` links in all, deleted
    };
    Kind kind = Kind::CannotWrite;
    std::string path;    // the file concerned, UTF-8
    std::string reason;  // SQLite's or the system's words, UTF-8; may be empty
    std::string movedTo; // where the file went, for the kinds that move one
    std::int64_t runs = 0;    // for OldRunsTrimmed
    std::int64_t entries = 0; // for OldRunsTrimmed and the Unsaved kinds

    friend bool operator==(const StoreNotice&, const StoreNotice&) = default;
};

// Where the store's parts say what happened, from any thread: to the
// handler, or, until one is set, kept for it.
class StoreNotices final {
public:
    // What was said before is passed to `handler` at once, on the caller's
    // thread.
    void setHandler(std::function<void(const StoreNotice&)> handler);
    // Nobody listens any more: what is said from now on is only kept.
    void silence();
    void say(StoreNotice notice);

private:
    std::mutex m_mutex;
    std::function<void(const StoreNotice&)> m_handler;
    std::vector<StoreNotice> m_early;
};

} // namespace gleaner

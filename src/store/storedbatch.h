#pragma once

// A batch as the store keeps it: its settings as the batch code wrote them,
// and each pair's progress. The writer takes them, the reads give them back.

#include "store/states.h"
#include "support/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gleaner {

struct StoredPair {
    Text keyword;
    std::string engine;      // the engine's name
    PairState state = PairState::Waiting;
    std::int32_t pagesDone = 0;
    std::int32_t links = 0;
    Text reason;
    friend bool operator==(const StoredPair&, const StoredPair&) = default;
};

struct StoredBatch {
    std::int64_t id = 0;
    RunOrigin source = RunOrigin::Window;
    std::string settings;    // JSON, UTF-8
    BatchState state = BatchState::Running;
    std::int64_t startedMs = 0;
    // How long it has run so far, over every copy that ran it: the time a
    // continued batch goes on counting from.
    std::int64_t elapsedMs = 0;
    std::vector<StoredPair> pairs;
};

// A batch in a list of them: what it is and where it got to.
struct BatchListing {
    std::int64_t id = 0;
    RunOrigin source = RunOrigin::Window;
    std::string settings;     // JSON, UTF-8
    BatchState state = BatchState::Stopped; // one whose copy is gone: stopped
    bool running = false;     // a live copy runs it now
    std::int64_t startedMs = 0;
    std::int64_t records = 0; // the links it appended that were not cleared
};

} // namespace gleaner

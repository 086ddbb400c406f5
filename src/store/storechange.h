#pragma once

// A change queued for the writer, in the order the callers made them. What
// the writer still holds when the store closes goes to the upkeep's file of
// unsaved changes.

#include "store/addressfigures.h"
#include "harvest/resultpage.h"
#include "store/packedrecord.h"
#include "store/storedbatch.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gleaner {

namespace change {

struct Append {
    PackedRecord record;
    std::int64_t batch = 0;
    std::int32_t pair = 0;
};
struct Clear {};
struct BatchBegin {
    std::int64_t handle; // below zero
    RunOrigin source;
    std::string settings;
    std::vector<StoredPair> pairs;
};
struct BatchTakeOver {
    std::int64_t id;
};
struct PairUpdate {
    std::int64_t batch;
    std::int32_t index;
    StoredPair pair;
    std::optional<std::int64_t> elapsedMs;
};
struct BatchEnd {
    std::int64_t batch;
    BatchState state;
    std::optional<std::int64_t> elapsedMs;
};
struct PauseMark {
    bool waiting;
    std::int64_t atMs;
    std::int64_t batch;
    std::int32_t pair;
    Text engine;
    Text keyword;
    std::int32_t page;
};
struct PageShown {
    ResultPage page;
    std::int64_t atMs;
    std::int64_t batch;
    std::int32_t pair;
};
struct AddressUpdate {
    std::int64_t batch;
    AddressFigures figures;
};

} // namespace change

using StoreChange = std::variant<change::Append, change::Clear, change::BatchBegin, change::BatchTakeOver,
                                 change::PairUpdate, change::BatchEnd, change::PauseMark, change::AddressUpdate,
                                 change::PageShown>;

} // namespace gleaner

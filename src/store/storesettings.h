#pragma once

// How the local store writes, waits and trims; each of its parts (writer,
// reads, upkeep) is given the same settings.

#include "store/states.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace gleaner {

struct StoreSettings {
    std::string programVersion = "1.0.0";
    RunOrigin origin = RunOrigin::Window;
    std::chrono::milliseconds commitInterval{1000};
    std::chrono::milliseconds retryInterval{2000};
    // How long closing waits for changes that cannot be written.
    std::chrono::milliseconds closeGrace{3000};
    std::chrono::milliseconds busyTimeout{5000};
    // Old runs are kept up to these limits; past them the oldest go.
    int keepRuns = 100;
    std::int64_t keepEntries = 1000000;
};

} // namespace gleaner

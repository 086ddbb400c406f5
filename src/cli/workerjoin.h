#pragma once

// A worker of a shared batch joins it: the store reached, the batch put
// there first when the command line defines it, found, and this worker
// registered. What it harvests then comes from the store.

#include "batch/batch.h"
#include "batch/runend.h"
#include "cli/commandline.h"
#include "shared/sharedsource.h"

#include <optional>

namespace gleaner {

// The batch as the store keeps it (with this worker's own pauses), and
// where its pairs come from.
struct WorkerSetup {
    BatchSettings batch;
    SharedSourceSettings source;
};

// Joins the batch of `options.worker`, saying so on standard error; how
// the command line ends when it cannot.
RunEnd prepareWorker(const CommandOptions& options, std::optional<WorkerSetup>& setup);

} // namespace gleaner

#include "cli/workerjoin.h"

#include "cli/chosenbatch.h"
#include "shared/sharedstore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace gleaner {

namespace {

// A milliseconds count from the environment; `fallback` when unset or not one.
std::chrono::milliseconds environmentMs(const char* name, std::chrono::milliseconds fallback)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    return end && *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

} // namespace

RunEnd prepareWorker(const CommandOptions& options, std::optional<WorkerSetup>& setup)
{
    const SharedCommand& command = *options.worker;
    SharedStoreError error;
    std::optional<SharedStore> store = SharedStore::open(command.store, error);
    if (!store) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.runEnd();
    }
    if (command.define) {
        SharedStore::Definition how{};
        if (!store->defineBatch(command.batch, *command.define, &how, error)) {
            std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
            return error.runEnd();
        }
        if (!options.quiet)
            std::fprintf(stderr, "gleaner: the batch %s %s %s%s\n", command.batch.c_str(),
                         how == SharedStore::Definition::Created ? "is defined in" : "is already in",
                         store->where().c_str(), how == SharedStore::Definition::Created ? "" : ", unchanged");
    }
    // The batch as the store keeps it: a batch defined again keeps its
    // first definition's pauses, and this worker's own come on top below.
    const auto found = store->findBatch(command.batch, error);
    if (!found) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.runEnd();
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        std::strcpy(host, "?");
    const std::optional<std::int64_t> worker =
        store->registerWorker(std::string(host) + " pid " + std::to_string(::getpid()), error);
    if (!worker) {
        std::fprintf(stderr, "gleaner: %s\n", error.message.c_str());
        return error.runEnd();
    }
    // Given without --keywords, the batch options are the batch's.
    if (!command.define)
        nameIgnoredOptions(options, found->second, "--batch", true);
    WorkerSetup s;
    s.batch = found->second;
    s.batch.output.clear();
    const auto given = [&](const char* name) {
        return std::find(options.given.begin(), options.given.end(), name) != options.given.end();
    };
    // The pauses and the way engines take turns are this machine's own.
    if (given("--pause")) {
        s.batch.pauseMinSeconds = options.batch.pauseMinSeconds;
        s.batch.pauseMaxSeconds = options.batch.pauseMaxSeconds;
    }
    if (given("--one-at-a-time"))
        s.batch.oneAtATime = true;
    s.source.uri = command.store;
    s.source.batchName = command.batch;
    s.source.batch = found->first;
    s.source.worker = *worker;
    s.source.engines = s.batch.engines;
    // Seams for tests, never needed in use: the lease (renewed at a third
    // of it) and the time without the store before the worker stops.
    s.source.lease = environmentMs("GLEANER_LEASE_MS", s.source.lease);
    s.source.renewEvery = std::max(std::chrono::milliseconds(1), s.source.lease / 3);
    s.source.offlineLimit = environmentMs("GLEANER_OFFLINE_LIMIT_MS", s.source.offlineLimit);
    s.source.spillFolder = dataFolder();
    std::error_code ec;
    std::filesystem::create_directories(s.source.spillFolder, ec);
    if (!options.quiet)
        std::fprintf(stderr, "gleaner: working on the batch %s at %s as worker %lld\n", command.batch.c_str(),
                     store->where().c_str(), static_cast<long long>(*worker));
    setup = std::move(s);
    return RunEnd::Done;
}

} // namespace gleaner

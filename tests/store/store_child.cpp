// One copy of the program's store, for the tests that need separate
// processes: store_child FOLDER PREFIX COUNT PAUSE_MS appends COUNT records
// (PREFIX0, PREFIX1, ...; 0 means without end), one every PAUSE_MS, printing
// "LINK address" once each is queued; then prints "DONE" and closes the
// store when its input ends.

#include "store/storemessages.h"
#include "store/harveststore.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

using namespace gleaner;

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: store_child FOLDER PREFIX COUNT PAUSE_MS\n");
        return 2;
    }
    const std::string prefix = argv[2];
    const long count = std::stol(argv[3]);
    const auto pause = std::chrono::milliseconds(std::stol(argv[4]));
    HarvestStore store(argv[1]);
    // What the store says goes to standard error, for whoever reads the
    // test's log.
    store.setNoticeHandler(
        [](const StoreNotice& notice) { std::fprintf(stderr, "store: %s\n", storeMessage(notice).c_str()); });
    for (long i = 0; count == 0 || i < count; ++i) {
        LinkRecord r;
        r.address = prefix + std::to_string(i);
        r.keyword = prefix;
        r.engine = "Bing";
        r.page = 1;
        r.rank = static_cast<std::int32_t>(i + 1);
        r.harvestedAt = localTimestamp();
        store.writer().recordAppend(r);
        std::printf("LINK %s\n", r.address.c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(pause);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

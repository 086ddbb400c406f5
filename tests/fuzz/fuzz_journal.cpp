// The old journal's records: any bytes replay without a crash, and links
// written as records come back exactly, whatever bytes they hold.

#include "store/oldjournal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    (void)replayJournal(raw);
    // What the strict reading accepts is what the lenient one gives.
    if (const auto strict = readJournal(raw); strict && *strict != replayJournal(raw.substr(kJournalHeader.size())))
        std::abort();

    FuzzedDataProvider in(data, size);
    std::vector<Text> list;
    std::string bytes;
    while (in.remaining_bytes() > 0) {
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
            bytes += clearRecord();
            list.clear();
            continue;
        }
        Text link = in.ConsumeRandomLengthString(32);
        if (link.empty())
            continue;
        bytes += appendRecord(link);
        list.push_back(std::move(link));
    }
    if (replayJournal(bytes) != list)
        std::abort();
    return 0;
}

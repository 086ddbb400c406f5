// The harvest journal's records: any bytes replay without a crash, and links
// written as records come back exactly, whatever bytes they hold.

#include "harvest/journal.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)replayJournal(std::string_view(reinterpret_cast<const char*>(data), size));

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

// LinkSet against a plain oracle (std::unordered_set and a vector for the
// order), driven by a random sequence of operations over a small alphabet so
// that keys repeat.

#include "support/linkset.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <unordered_set>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    LinkSet set;
    std::unordered_set<std::string> oracle;
    std::vector<std::string> order;
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange(0, 9);
        const std::string key = in.ConsumeRandomLengthString(6);
        if (op <= 5) {
            const std::string value = op == 5 ? in.ConsumeRandomLengthString(4) : std::string();
            const bool fresh = !key.empty() && oracle.insert(key).second;
            if (fresh)
                order.push_back(key);
            if (set.insert(key, value) != (fresh ? 1 : 0))
                std::abort();
        } else if (op == 6) {
            if (set.contains(key) != (oracle.count(key) == 1))
                std::abort();
        } else if (op == 7) {
            LinkSet copy;
            copy.insert("stale");
            copy.copyFrom(set);
            set = copy;
        } else if (op == 8) {
            set.clear();
            oracle.clear();
            order.clear();
        } else {
            LinkSet moved = std::move(set);
            set = std::move(moved);
        }
        if (set.size() != order.size())
            std::abort();
    }
    const std::vector<std::string_view> keys = set.keys();
    if (keys.size() != order.size() || !std::equal(keys.begin(), keys.end(), order.begin()))
        std::abort();
    return 0;
}

// The frames on a lane's pipe from arbitrary bytes, fed in pieces of
// arbitrary sizes: read without a crash; each frame read is written back to
// exactly the bytes it was read from, and a broken stream gives nothing more.

#include "lane/laneframes.h"

#include <cstdlib>
#include <string>

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the rest comes in.
    const std::size_t piece = data[0] % 64 + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    LaneFrameReader reader;
    std::string consumed;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.substr(at, piece));
        while (std::optional<LaneFrame> frame = reader.next()) {
            if (reader.broken())
                std::abort();
            const std::string again = encodeFrame(*frame);
            if (again.empty())
                std::abort();
            consumed += again;
        }
    }
    // What was read is where the bytes begin, byte for byte.
    if (bytes.substr(0, consumed.size()) != consumed)
        std::abort();
    if (reader.broken() && reader.next())
        std::abort();
    return 0;
}

#include "harvest/record.h"

#include <ctime>

namespace gleaner {

std::string localTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[40];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(buffer, n);
    // strftime writes the offset as +0800; ISO 8601's extended form wants +08:00.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

} // namespace gleaner

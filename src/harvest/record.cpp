#include "harvest/record.h"

#include <ctime>

namespace gleaner {

std::string localTimestamp() { return localTimestamp(static_cast<std::int64_t>(std::time(nullptr)) * 1000); }

std::string localTimestamp(std::int64_t unixMs)
{
    // Whole seconds, rounded down also before 1970.
    const std::time_t seconds = static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : -((-unixMs + 999) / 1000));
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[40];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string out(buffer, n);
    // strftime writes the offset as +0800; ISO 8601's extended form wants +08:00.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

} // namespace gleaner

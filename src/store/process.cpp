#include "store/process.h"

#include <fstream>
#include <sstream>

namespace gleaner {

namespace {

std::string bootId()
{
    static const std::string id = [] {
        std::ifstream in("/proc/sys/kernel/random/boot_id");
        std::string line;
        std::getline(in, line);
        return line;
    }();
    return id;
}

// Field 22 of /proc/PID/stat: the process's start, in clock ticks since boot.
// The command name (field 2) may hold spaces and parentheses, so fields are
// counted from the last ")".
std::string startTime(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return {};
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return {};
    }
    return field;
}

} // namespace

std::string processTag(int pid)
{
    if (pid <= 0)
        return {};
    const std::string start = startTime(pid);
    return start.empty() ? std::string() : bootId() + "/" + start;
}

bool processAlive(int pid, const std::string& tag)
{
    return !tag.empty() && processTag(pid) == tag;
}

} // namespace gleaner

#include "harvest/fileio.h"

#include <cerrno>
#include <unistd.h>

namespace gleaner {

long systemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

bool writeAll(int fd, std::string_view bytes, const WriteFunction& write)
{
    while (!bytes.empty()) {
        const long n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC; // a write that takes nothing has run out of room
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace gleaner

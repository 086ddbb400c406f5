#pragma once

// Whole-buffer file writes, shared by the export and the journal.

#include <cstddef>
#include <functional>
#include <string_view>

namespace gleaner {

// Stands in for write(2), so that tests can make writing fail.
using WriteFunction = std::function<long(int fd, const void* data, std::size_t size)>;

// write(2) itself.
long systemWrite(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. False when a write fails or writes nothing.
bool writeAll(int fd, std::string_view bytes, const WriteFunction& write = systemWrite);

} // namespace gleaner

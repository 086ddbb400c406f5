#pragma once

// Whole-buffer file writes, shared by the export and the journal.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace gleaner {

// Stands in for write(2), so that tests can make writing fail.
using WriteFunction = std::function<long(int fd, const void* data, std::size_t size)>;

// write(2) itself.
long systemWrite(int fd, const void* data, std::size_t size);

// Writes all of `bytes` to `fd`, going on after interruptions and short
// writes. False when a write fails or writes nothing.
bool writeAll(int fd, std::string_view bytes, const WriteFunction& write = systemWrite);

// Replaces the file at `path` with `bytes` as a whole, or leaves it as it
// was: the bytes go to a temporary file in the same folder, which then takes
// the name. A file that is replaced keeps its permission bits; a symbolic
// link is written through (the file it points to is replaced, the link
// stays).
struct FileReplacement {
    enum class Stage {
        Done,
        Create, // the temporary file could not be made
        Write,  // writing, closing or renaming it failed
    };
    Stage stage = Stage::Write;
    int error = 0;      // errno of the failure
    std::string target; // the file written, symbolic links followed
};
FileReplacement replaceFile(const std::string& path, std::string_view bytes, const WriteFunction& write = systemWrite);
// The same with the bytes given in pieces: `produce` hands each piece to the
// writer it is given, which says whether it was written.
using ChunkWriter = std::function<bool(std::string_view chunk)>;
FileReplacement replaceFile(const std::string& path, const std::function<bool(const ChunkWriter&)>& produce,
                            const WriteFunction& write = systemWrite);

// Whether replaceFile could write there now: 0, or the errno that stops it.
// Touches nothing that stays.
int canReplaceFile(const std::string& path);

} // namespace gleaner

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
// stays). Only a regular file, or a name that does not exist yet, is
// replaced: a named pipe, a device or a socket there is left alone and
// refused, since taking its name would cut off whatever reads it.
struct FileReplacement {
    enum class Stage {
        Done,
        NotAFile, // the name is held by something other than a regular file
        Create,   // the temporary file could not be made
        Write,    // writing, closing or renaming it failed
    };
    // What holds the name, for NotAFile.
    enum class Kind { Regular, Directory, Fifo, CharacterDevice, BlockDevice, Socket, Other };
    Stage stage = Stage::Write;
    int error = 0;      // errno of the failure; 0 for NotAFile but a folder
    Kind kind = Kind::Regular;
    std::string target; // the file written, symbolic links followed
};
FileReplacement replaceFile(const std::string& path, std::string_view bytes, const WriteFunction& write = systemWrite);
// The same with the bytes given in pieces: `produce` hands each piece to the
// writer it is given, which says whether it was written.
using ChunkWriter = std::function<bool(std::string_view chunk)>;
FileReplacement replaceFile(const std::string& path, const std::function<bool(const ChunkWriter&)>& produce,
                            const WriteFunction& write = systemWrite);

// The same for a writer that makes the whole file itself, by its name (a
// library that opens the file it is given): `produce` writes the temporary
// file named, and says whether it did, with errno set when it did not.
FileReplacement replaceFileNamed(const std::string& path, const std::function<bool(const std::string& temporary)>& produce);

// Whether replaceFile could write there now: Stage::Done, or what stops it.
// Touches nothing that stays.
FileReplacement canReplaceFile(const std::string& path);

// Why a replacement failed, in English for messages: what holds the name
// ("a named pipe (FIFO), not a regular file") or the system's reason.
std::string failureReason(const FileReplacement& result);

} // namespace gleaner

#pragma once

// A file the program takes as input (a keyword list, a domain list, the
// engine rules, a file to import): it must be a regular file of bounded
// size. It is opened without blocking and looked at before it is read, so
// that a named pipe nobody writes to, or a device that never ends, is
// refused at once instead of holding the program for ever.

#include <chrono>
#include <cstddef>
#include <string>

namespace gleaner {

struct InputFile {
    enum class Status {
        Read,
        CannotOpen, // error: errno
        NotAFile,   // a folder, a named pipe, a device or a socket
        TooLarge,   // over the limit given
        TimedOut,   // reading took longer than allowed
        ReadFailed, // error: errno
    };
    Status status = Status::CannotOpen;
    int error = 0;
    std::string bytes; // the whole file, when Read
};

// Reads the regular file at `path` whole: at most `maxBytes` (a file that
// grows past it while it is read is refused too), within `limit`.
InputFile readInputFile(const std::string& path, std::size_t maxBytes,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Why the file was not read, in English for messages ("not a regular file
// (a folder, a named pipe or a device)"); empty when it was.
std::string inputFileProblem(const InputFile& file, std::size_t maxBytes);

} // namespace gleaner

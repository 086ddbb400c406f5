#include "support/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gleaner {

namespace {

InputFile refusal(InputFile::Status status, int error = 0)
{
    InputFile file;
    file.status = status;
    file.error = error;
    return file;
}

} // namespace

InputFile readInputFile(const std::string& path, std::size_t maxBytes, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return refusal(InputFile::Status::CannotOpen, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return refusal(InputFile::Status::ReadFailed, errno);
    if (!S_ISREG(st.st_mode))
        return refusal(InputFile::Status::NotAFile, S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return refusal(InputFile::Status::TooLarge);

    // The size is only a hint: a file that grows while it is read, or one
    // that says it is empty and is not, is still read to its end or the limit.
    InputFile file;
    std::string& bytes = file.bytes;
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, maxBytes + 1));
    std::size_t done = 0;
    for (;;) {
        if (Clock::now() > deadline)
            return refusal(InputFile::Status::TimedOut);
        if (done == bytes.size()) {
            if (done > maxBytes)
                return refusal(InputFile::Status::TooLarge);
            bytes.resize(std::min(bytes.size() * 2 + 4096, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refusal(InputFile::Status::ReadFailed, errno);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    file.status = InputFile::Status::Read;
    return file;
}

std::string inputFileProblem(const InputFile& file, std::size_t maxBytes)
{
    using Status = InputFile::Status;
    switch (file.status) {
    case Status::Read:
        return {};
    case Status::CannotOpen:
    case Status::ReadFailed:
        return std::strerror(file.error);
    case Status::NotAFile:
        return "not a regular file (a folder, a named pipe or a device)";
    case Status::TooLarge:
        return maxBytes >= (std::size_t{1} << 20) ? "larger than " + std::to_string(maxBytes >> 20) + " MB"
                                                  : "larger than " + std::to_string(maxBytes) + " bytes";
    case Status::TimedOut:
        return "reading it took too long";
    }
    return {};
}

} // namespace gleaner

#include "harvest/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gleaner {

namespace {

// The mode a newly created file would get: the temporary file starts private.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once symbolic links are followed, so that replacing
// it writes through the link and the link itself stays. A link that points
// nowhere yet names the file to create.
std::string writeTarget(std::string path)
{
    // As many links as the kernel itself follows before it gives up.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.rfind('/', 0) == 0 ? target : folderOf(path) + "/" + target;
    }
    return path;
}

// The permission bits the written file gets: those of the file it replaces,
// or those a newly created file would get.
mode_t modeFor(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return newFileMode();
}

// What holds the name now; Regular also when nothing does yet, or when it
// cannot be told (the write itself then says why).
FileReplacement::Kind kindAt(const std::string& target)
{
    using Kind = FileReplacement::Kind;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return Kind::Regular;
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    if (S_ISFIFO(st.st_mode))
        return Kind::Fifo;
    if (S_ISCHR(st.st_mode))
        return Kind::CharacterDevice;
    if (S_ISBLK(st.st_mode))
        return Kind::BlockDevice;
    if (S_ISSOCK(st.st_mode))
        return Kind::Socket;
    return Kind::Other;
}

// Marks `result` refused when its target is no regular file; true then.
bool refused(FileReplacement& result)
{
    result.kind = kindAt(result.target);
    if (result.kind == FileReplacement::Kind::Regular)
        return false;
    result.stage = FileReplacement::Stage::NotAFile;
    result.error = result.kind == FileReplacement::Kind::Directory ? EISDIR : 0;
    return true;
}

} // namespace

FileReplacement replaceFile(const std::string& path, std::string_view bytes, const WriteFunction& write)
{
    return replaceFile(path, [bytes](const ChunkWriter& put) { return put(bytes); }, write);
}

namespace {

// Makes the temporary file beside the target (or says why it cannot), lets
// `produce` fill it, and gives it the target's name when it did; the
// temporary file is gone either way. `produce` gets the open descriptor
// and the temporary file's name, and sets `error` when it fails.
FileReplacement replaceThrough(const std::string& path,
                               const std::function<bool(int fd, const std::string& temporary, int& error)>& produce)
{
    FileReplacement result;
    result.target = writeTarget(path);
    if (refused(result))
        return result;
    std::string temporary = folderOf(result.target) + "/.export-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        result.stage = FileReplacement::Stage::Create;
        result.error = errno;
        return result;
    }
    int error = 0;
    bool written = produce(fd, temporary, error);
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        error = errno;
    written = written && closed;
    // Looked at again just before the rename: a pipe made meanwhile is kept.
    if (written && refused(result)) {
        ::unlink(temporary.c_str());
        return result;
    }
    if (written) {
        if (::chmod(temporary.c_str(), modeFor(result.target)) == 0 &&
            std::rename(temporary.c_str(), result.target.c_str()) == 0) {
            result.stage = FileReplacement::Stage::Done;
            return result;
        }
        error = errno;
    }
    ::unlink(temporary.c_str());
    result.stage = FileReplacement::Stage::Write;
    result.error = error;
    return result;
}

} // namespace

FileReplacement replaceFile(const std::string& path, const std::function<bool(const ChunkWriter&)>& produce,
                            const WriteFunction& write)
{
    return replaceThrough(path, [&](int fd, const std::string&, int& error) {
        return produce([&](std::string_view chunk) {
            if (writeAll(fd, chunk, write))
                return true;
            error = errno;
            return false;
        });
    });
}

FileReplacement replaceFileNamed(const std::string& path, const std::function<bool(const std::string&)>& produce)
{
    return replaceThrough(path, [&](int, const std::string& temporary, int& error) {
        errno = 0;
        const bool written = produce(temporary);
        if (!written)
            error = errno != 0 ? errno : EIO;
        return written;
    });
}

FileReplacement canReplaceFile(const std::string& path)
{
    FileReplacement result;
    result.target = writeTarget(path);
    if (refused(result))
        return result;
    std::string temporary = folderOf(result.target) + "/.export-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        result.stage = FileReplacement::Stage::Create;
        result.error = errno;
        return result;
    }
    ::close(fd);
    ::unlink(temporary.c_str());
    result.stage = FileReplacement::Stage::Done;
    return result;
}

std::string failureReason(const FileReplacement& result)
{
    using Kind = FileReplacement::Kind;
    if (result.stage == FileReplacement::Stage::NotAFile) {
        switch (result.kind) {
        case Kind::Directory:
            return "a folder, not a regular file";
        case Kind::Fifo:
            return "a named pipe (FIFO), not a regular file";
        case Kind::CharacterDevice:
        case Kind::BlockDevice:
            return "a device, not a regular file";
        case Kind::Socket:
            return "a socket, not a regular file";
        case Kind::Regular:
        case Kind::Other:
            break;
        }
        return "not a regular file";
    }
    return std::strerror(result.error);
}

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

#include "harvest/listcommands.h"

#include "harvest/fileio.h"
#include "search/literals.h"

#include "support/codepage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gleaner {

namespace {

WriteFunction& writeFunction()
{
    static WriteFunction write = systemWrite;
    return write;
}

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

} // namespace

void setExportWriteFunction(WriteFunction write)
{
    writeFunction() = write ? std::move(write) : WriteFunction(systemWrite);
}

void copyLink(HarvestWindow& window)
{
    const std::int32_t selected = window.selectedLink();
    if (selected < 0)
        return;
    window.setClipboardText(window.linkText(selected));
}

void openLink(HarvestState& state, HarvestWindow& window)
{
    const std::int32_t selected = window.selectedLink();
    if (selected < 0)
        return;
    state.pageOrigin = PageOrigin{};
    window.navigate(window.linkText(selected));
}

void clearLinks(HarvestState& state, HarvestWindow& window)
{
    auto fresh = std::make_unique<LinkSet>();
    fresh->copyFrom(*state.emptyLinkSet);
    state.seenLinks = std::move(fresh);
    window.clearLinkList();
    window.setLinkCountLabel(intToText(window.linkCount()));
}

void restoreLastHarvest(HarvestState& state, HarvestWindow& window, LinkRecords links)
{
    if (links.empty()) {
        window.setStatusText(literals::cp936("没有可恢复的采集"));
        return;
    }
    std::int32_t restored = 0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Text& link = links[i].address;
        if (!link.empty() && (!window.deduplicate() || state.seenLinks->insert(link) == 1)) {
            window.appendLink(std::move(links[i]));
            ++restored;
        }
        // A long harvest comes back without the window freezing.
        if (i % 1000 == 999)
            window.processEvents();
    }
    window.setLinkCountLabel(intToText(window.linkCount()));
    window.setStatusText(concatText(literals::cp936("已恢复 "), intToText(restored), literals::cp936(" 个链接")));
}

std::string exportBytes(HarvestWindow& window) { return textBytes(window.linkRecords()); }

namespace {

// The status line's account of a failed export: what, where and the
// system's reason.
void reportExportFailure(HarvestWindow& window, const std::string& path, int error)
{
    window.setStatusText(concatText(literals::cp936("导出失败: "), utf8ToCp936(path), " (",
                                    utf8ToCp936(std::strerror(error)), ")"));
}

void writeExport(HarvestWindow& window, const LinkRecords& records)
{
    if (records.empty())
        return;
    const std::optional<std::string> path = window.askSavePath("Good", window.programFolder());
    if (!path)
        return;

    const std::string target = writeTarget(*path);
    std::string temporary = folderOf(target) + "/.export-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        window.showMessage(literals::cp936("导出失败,请确认磁盘有写权限"), true);
        reportExportFailure(window, target, error);
        return;
    }
    const bool written = writeAll(fd, exportBytes(exportFormatFor(*path), records), writeFunction());
    int error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        error = errno;
    bool renamed = false;
    if (written && closed) {
        renamed = ::chmod(temporary.c_str(), modeFor(target)) == 0 && std::rename(temporary.c_str(), target.c_str()) == 0;
        error = errno;
    }
    if (!renamed) {
        ::unlink(temporary.c_str());
        window.showMessage(literals::cp936("保存失败,请重试！"), true);
        reportExportFailure(window, target, error);
    }
}

} // namespace

void exportLinks(HarvestWindow& window) { writeExport(window, window.linkRecords()); }

void exportRecords(HarvestWindow& window, const LinkRecords& records) { writeExport(window, records); }

} // namespace gleaner

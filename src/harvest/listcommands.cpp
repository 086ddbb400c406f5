/*
 * Commands behind the list's actions: copying or opening the selected link, clearing the list,
 * restoring an earlier harvest and exporting. Both exports go through writeExport, which asks for
 * a path and picks the format from its extension. Workbooks go to the writer handed in at start;
 * other formats go through replaceFile with the write seam. The outcome then goes to the status
 * line, and failures also to a message box. The write seam and the workbook writer are
 * function-local statics that every export shares and the setters replace.
 */
#include "harvest/listcommands.h"

#include "harvest/fileio.h"
#include "support/literals.h"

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

WorkbookWriter& workbookWriter()
{
    static WorkbookWriter writer;
    return writer;
}

} // namespace

void setExportWriteFunction(WriteFunction write)
{
    // An empty function brings back systemWrite, so the function handed to replaceFile is never
    // empty.
    writeFunction() = write ? std::move(write) : WriteFunction(systemWrite);
}

void setWorkbookWriter(WorkbookWriter writer) { workbookWriter() = std::move(writer); }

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
    // Clearing the origin marks the page as one opened by hand, so its links carry no search
    // behind them.
    state.pageOrigin = PageOrigin{};
    window.navigate(window.linkText(selected));
}

void clearLinks(HarvestState& state, HarvestWindow& window)
{
    // The new set is a copy of emptyLinkSet and replaces the old one, so links harvested before no
    // longer count as seen.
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
        // Empty addresses are skipped. With de-duplication on, a link is appended only when insert
        // returns 1, meaning it is new to the set. For example, five links of which two are
        // already listed give "已恢复 3 个链接".
        if (!link.empty() && (!window.deduplicate() || state.seenLinks->insert(link) == 1)) {
            window.appendLink(std::move(links[i]));
            ++restored;
        }
    }
    window.setLinkCountLabel(intToText(window.linkCount()));
    window.setStatusText(concatText(literals::cp936("已恢复 "), intToText(restored), literals::cp936(" 个链接")));
}

std::string exportBytes(HarvestWindow& window) { return textBytes(window.linkRecords()); }

namespace {

// The status line's account of a failed export: what, where and the
// system's reason.
void reportExportFailure(HarvestWindow& window, const FileReplacement& result)
{
    window.setStatusText(concatText(literals::cp936("导出失败: "), utf8ToCp936(result.target, Unmappable::Keep), " (",
                                    utf8ToCp936(failureReason(result), Unmappable::Keep), ")"));
}

void writeExport(HarvestWindow& window, const LinkRecords& records,
                 const std::function<LinkRecords(const LinkRecords&)>& recordOrder = {})
{
    // An empty list opens no dialog and writes nothing.
    if (records.empty())
        return;
    const std::optional<std::string> path = window.askSavePath("Good", window.programFolder());
    if (!path)
        return;
    const ExportFormat format = exportFormatFor(*path);
    // Only CSV, JSON Lines and workbooks are reordered. Otherwise `ordered` stays empty and
    // `written` refers to the records as given.
    const LinkRecords ordered = format != ExportFormat::Text && recordOrder ? recordOrder(records) : LinkRecords{};
    const LinkRecords& written = format != ExportFormat::Text && recordOrder ? ordered : records;
    Text note;
    FileReplacement result;
    if (format != ExportFormat::Xlsx) {
        result = replaceFile(
            *path, [&](const ChunkWriter& put) { return writeExport(format, written, put); }, writeFunction());
    } else if (workbookWriter()) {
        result = workbookWriter()(*path, written, note);
    } else {
        result.target = *path;
        result.error = ENOTSUP;
    }
    if (result.stage == FileReplacement::Stage::Done) {
        // Said where it went and how much, so that nobody has to look.
        Text said = concatText(literals::cp936("已导出 "), intToText(static_cast<std::int32_t>(written.size())),
                               literals::cp936(" 个链接到 "), utf8ToCp936(*path, Unmappable::Keep));
        // The workbook writer's note, if any, follows the count and path after "; ".
        window.setStatusText(note.empty() ? said : concatText(said, "; ", note));
        return;
    }
    // The message depends on the stage. Each stage other than NotAFile and Create gets the retry
    // message, and every failure also reaches the status line.
    if (result.stage == FileReplacement::Stage::NotAFile)
        window.showMessage(literals::cp936("导出失败,目标不是普通文件,未作改动"), true);
    else
        window.showMessage(literals::cp936(result.stage == FileReplacement::Stage::Create ? "导出失败,请确认磁盘有写权限"
                                                                                         : "保存失败,请重试！"),
                           true);
    reportExportFailure(window, result);
}

} // namespace

void exportLinks(HarvestWindow& window, const std::function<LinkRecords(const LinkRecords&)>& recordOrder)
{
    writeExport(window, window.linkRecords(), recordOrder);
}

void exportRecords(HarvestWindow& window, const LinkRecords& records) { writeExport(window, records); }

} // namespace gleaner

#pragma once

// What the harvesting commands need of the window beyond the search commands:
// the two options, the harvest list and its count label, message boxes, the
// clipboard and the save dialog.

#include "harvest/record.h"
#include "harvest/redirects.h"
#include "harvest/resultpage.h"
#include "search/window.h"

#include <optional>
#include <string>
#include <vector>

namespace gleaner {

class HarvestWindow : public SearchWindow {
public:
    // The options, read at the moment of use.
    virtual bool domainOnly() = 0;
    virtual bool deduplicate() = 0;

    // The harvest list: items only ever appended at the end, each with its
    // record; the item's text is the record's address.
    virtual void appendLink(LinkRecord record) = 0;
    virtual std::int32_t linkCount() = 0;
    virtual Text linkText(std::int32_t index) = 0;
    // Every item with its record, in list order.
    virtual const LinkRecords& linkRecords() = 0;
    // Collect has gone through a page a search opened: the results it
    // showed, and those the list did not take. Called before pageCollected.
    virtual void pageResults(const ResultPage& page) { (void)page; }
    // Collect has gone through a page: what it appended may be kept now.
    virtual void pageCollected() = 0;
    // The selected item's index, -1 when none.
    virtual std::int32_t selectedLink() = 0;
    virtual void clearLinkList() = 0;
    // The label that shows the list's count.
    virtual void setLinkCountLabel(std::string_view text) = 0;

    // The embedded browser's User-Agent and cookies, for the requests that
    // resolve result links.
    virtual RequestIdentity requestIdentity() = 0;
    // Puts the text on the clipboard as Unicode text.
    virtual void setClipboardText(std::string_view text) = 0;
    // Asks where to save, offering `fileName` in `folder` and the export
    // formats (the text file first); asks before replacing a file. Returns
    // the chosen path (in the file system's encoding), or nothing when
    // cancelled.
    virtual std::optional<std::string> askSavePath(std::string_view fileName, const std::string& folder) = 0;
    // The folder that holds the program's file.
    virtual std::string programFolder() = 0;
};

} // namespace gleaner

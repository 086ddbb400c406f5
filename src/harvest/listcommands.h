#pragma once

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "harvest/window.h"
#include "search/harvest_state.h"

#include <functional>
#include <string>
#include <vector>

namespace gleaner {

// Puts the selected link on the clipboard; nothing without a selection.
void copyLink(HarvestWindow& window);
// Opens the selected link in the browser; nothing without a selection. The
// page is one opened by hand: its links have no search behind them.
void openLink(HarvestState& state, HarvestWindow& window);
// Empties the list and the de-duplication set; the count label shows "0".
void clearLinks(HarvestState& state, HarvestWindow& window);
// Writes every link to a file the user chooses: by the chosen name's
// extension the text file (each link followed by CR LF), CSV, JSON Lines or
// a workbook (each link with its record). The file is replaced only once every byte is
// written: the bytes go to a temporary file in the same folder, which then
// takes the chosen name. A file that is replaced keeps its permission bits,
// and a symbolic link is written through: the file it points to is replaced,
// the link stays. When writing fails the status line gives the system's
// reason beside the message.
// `recordOrder`, when given, puts the records in the order CSV and JSON
// Lines write them (the text file keeps the list's order).
void exportLinks(HarvestWindow& window, const std::function<LinkRecords(const LinkRecords&)>& recordOrder = {});
// The same for a list that is not the window's (an earlier run's).
void exportRecords(HarvestWindow& window, const LinkRecords& records);

// Appends the links of an earlier harvest to the list, each with its record
// and through the de-duplicate option as Collect appends; the count label
// follows and the status line says how many links came back.
void restoreLastHarvest(HarvestState& state, HarvestWindow& window, LinkRecords links);

// The bytes a text export writes for the window's list.
std::string exportBytes(HarvestWindow& window);

// Tests make writing fail through this seam: it stands in for write(2).
void setExportWriteFunction(WriteFunction write);

// How a workbook (a name ending in .xlsx) is written: a library above this
// one writes them, and the program hands its writer in when it starts. It
// replaces the file as the other formats do, and sets `note` to what the
// status line adds (what the workbook could not hold as asked). Without
// one, such an export fails as the system's "operation not supported".
using WorkbookWriter = std::function<FileReplacement(const std::string& path, const LinkRecords& records, Text& note)>;
void setWorkbookWriter(WorkbookWriter writer);

} // namespace gleaner

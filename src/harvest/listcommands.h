#pragma once

#include "harvest/fileio.h"
#include "harvest/window.h"
#include "search/harvest_state.h"

#include <functional>
#include <string>
#include <vector>

namespace gleaner {

// Puts the selected link on the clipboard; nothing without a selection.
void copyLink(HarvestWindow& window);
// Opens the selected link in the browser; nothing without a selection.
void openLink(HarvestWindow& window);
// Empties the list and the de-duplication set; the count label shows "0".
void clearLinks(HarvestState& state, HarvestWindow& window);
// Writes every link, each followed by CR LF, to a file the user chooses.
// The file is replaced only once every byte is written: the links go to a
// temporary file in the same folder, which then takes the chosen name. A file
// that is replaced keeps its permission bits, and a symbolic link is written
// through: the file it points to is replaced, the link stays.
void exportLinks(HarvestWindow& window);

// Appends the links of the last harvest (as its journal kept them) to the
// list, each through the de-duplicate option as Collect appends; the count
// label follows and the status line says how many links came back.
void restoreLastHarvest(HarvestState& state, HarvestWindow& window, const std::vector<Text>& links);

// The bytes an export writes for these links.
std::string exportBytes(HarvestWindow& window);

// Tests make writing fail through this seam: it stands in for write(2).
void setExportWriteFunction(WriteFunction write);

} // namespace gleaner

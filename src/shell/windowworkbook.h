#pragma once

#include "harvest/listcommands.h"

namespace gleaner {

class HarvestStore;

// How the window's exports write a workbook: the records, each domain, and
// the positions of the domains the batch window watches for the list's
// searches, each at its latest harvest in `store`. What the workbook could
// not hold as asked is said in the window's words.
WorkbookWriter windowWorkbookWriter(HarvestStore* store);

} // namespace gleaner

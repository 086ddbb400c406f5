#pragma once

// What the store reports, in the words a person reads (code page 936).
// Plain C++: no window needed to word a notice.

#include "store/storenotice.h"
#include "support/text.h"

namespace gleaner {

Text storeMessage(const StoreNotice& notice);

} // namespace gleaner

#pragma once

// Texts between the program (code page 936) and the store (UTF-8). A text
// that does not come back byte for byte from UTF-8 is kept as a blob of its
// own bytes, so that what the store gives back is always what it was given.

#include "store/sqlite.h"
#include "support/text.h"

namespace gleaner {

void bindStoreText(sqlite::Statement& statement, int index, std::string_view cp936);
// NULL gives the empty text.
Text storeTextAt(const sqlite::Statement& statement, int column);

// UTF-8 (a path, a reason from the system) for a message.
Text utf8ToStoreText(std::string_view utf8);

} // namespace gleaner

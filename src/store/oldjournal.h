#pragma once

// The journal file that earlier versions kept in the data folder
// (harvest.journal, and harvest.journal.last for the run before): a header
// line, then one line per change of the harvest list. The store imports it
// once; nothing writes it any more but the tests.

#include "support/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner {

// The first line of every journal.
constexpr std::string_view kJournalHeader = "gleaner harvest journal 1\n";

// The list that a journal's records describe: appends and clears replayed in
// order. A line cut short by an interrupted write, and lines that are not
// records, are passed over.
std::vector<Text> replayJournal(std::string_view bytes);

// The list a journal file holds, or nothing when the bytes are not a
// journal: no header, or a whole line that is not a record. Only the last
// line may be cut short, as a crash while writing leaves it.
std::optional<std::vector<Text>> readJournal(std::string_view bytes);

// One record's bytes: "+" and the link with "\", CR and LF escaped, or "C"
// for a clear, each ended by LF.
std::string appendRecord(std::string_view link);
std::string clearRecord();

} // namespace gleaner

#pragma once

// A batch: a list of keywords harvested over several engines, one keyword
// and engine (a pair) after another, each pair a search followed by a
// one-click harvest. What a batch is, apart from how it runs.

#include "harvest/record.h"
#include "search/harvest_state.h"
#include "store/states.h"
#include "support/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gleaner {

// PairState, and its stored names, are the store's words (store/states.h).
// The state as the queue shows it: 等待, 采集中, 等待验证, 完成, 失败, 已停止.
Text pairStateText(PairState state);

struct BatchSettings {
    std::vector<Text> keywords;        // code page 936, trimmed, no blanks, no repeats
    std::vector<EngineIndex> engines;  // in the engine list's order
    std::int32_t pages = 0;            // per pair; 0: to the last page
    std::int32_t pauseMinSeconds = 3;  // before each result page after the batch's first
    std::int32_t pauseMaxSeconds = 8;
    // The options it runs with; none for a batch stored before they were
    // kept, which runs with whatever its driver's options are.
    std::optional<HarvestOptions> options;
    // Where a batch of the command line writes its links (an absolute path,
    // or "-" for standard output), so that --resume finds the batch of the
    // file it is given; empty for the window's batches.
    std::string output;
    // The engines one after another in a single session, as pairs are
    // listed, instead of each engine in a session of its own at once.
    bool oneAtATime = false;
    // A command-line batch's name (--batch NAME; UTF-8), by which it is
    // found again; empty for a batch with none.
    std::string name;
    // The domains whose positions are told when it ends, one a line as a
    // domain list writes them (code page 936); empty: none watched.
    Text watch;

    friend bool operator==(const BatchSettings&, const BatchSettings&) = default;
};

struct BatchPair {
    Text keyword;
    EngineIndex engine = 0;
    PairState state = PairState::Waiting;
    std::int32_t pagesDone = 0; // pages collected to their end
    std::int32_t links = 0;     // links appended
    Text reason;                // why it failed

    friend bool operator==(const BatchPair&, const BatchPair&) = default;
};

// The pairs of a batch in the order they run: keyword by keyword, and for
// each keyword the engines in the engine list's order.
std::vector<BatchPair> pairsOf(const BatchSettings& settings);

// The records of a batch in the order its output lists them: by keyword
// (the batch's order), engine (the engine list's order), page and rank,
// whatever order the pages were harvested in. Records of no pair of the
// batch come last, in their order.
LinkRecords inPairOrder(const LinkRecords& records, const std::vector<BatchPair>& pairs);
// A list in which a batch ran: each stretch of consecutive records of the
// batch's pairs in that order, every other record where it stands.
LinkRecords withBatchInPairOrder(const LinkRecords& records, const std::vector<BatchPair>& pairs);

// The settings as JSON text (UTF-8), and back; nothing when the text is not
// such settings.
std::string settingsToJson(const BatchSettings& settings);
// The part of a batch's settings that decides its records, as compared when
// a batch is given again by its name: keywords, engines (as a set), pages
// and options; not its pauses, output, name, watched domains or how its
// engines take turns.
std::string batchContentOf(const BatchSettings& settings);
std::optional<BatchSettings> settingsFromJson(std::string_view json);

// A time as hours, minutes and seconds ("1:02:03"), rounded down.
std::string clockText(std::int64_t ms);

} // namespace gleaner

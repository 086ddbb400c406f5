#pragma once

// The command line's output as a batch goes: a file replaced whole after
// every pair that ends, or standard output, which cannot be written again,
// where a pair's links go out once it and every pair before it have ended.
// Either way the records are in the batch's order (keyword, engine, page,
// rank), however the engines side by side took turns.

#include "batch/batch.h"
#include "harvest/record.h"
#include "positions/positions.h"

#include <chrono>

#include <string>
#include <vector>

namespace gleaner {

class CommandOutput final {
public:
    // `path`: a file, or "-" for JSON Lines on standard output.
    explicit CommandOutput(std::string path) : m_path(std::move(path)) {}

    // Writes what `records` hold so far; `running`: the batch is still
    // under way, so standard output gets only the pairs that have ended in
    // order. False, and the reason said on standard error once, when the
    // output cannot be written. A workbook gets `positions` for its sheet of
    // them, when given.
    bool write(const LinkRecords& records, const std::vector<BatchPair>& pairs, bool running,
               const PositionReport* positions = nullptr);
    // Whether the output is a workbook (.xlsx).
    bool workbook() const;

private:
    bool writeStandardOutput(const LinkRecords& ordered, const std::vector<BatchPair>& pairs, bool running);

    std::string m_path;
    std::size_t m_written = 0; // records already on standard output
    bool m_failed = false;
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::steady_clock::duration m_lastWriteTook{};
};

} // namespace gleaner

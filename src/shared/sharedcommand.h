#pragma once

// The command line's work on a shared store, apart from the window and the
// harvest: defining a batch by name, and exporting its records.

#include "batch/batch.h"
#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "spreadsheet/recordbook.h"
#include "shared/sharedstore.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

namespace gleaner {

struct SharedCommand {
    std::string store;                   // the libpq URI
    std::string batch;                   // the batch's name
    std::optional<BatchSettings> define; // with --keywords: the batch to put there
    bool exportOnly = false;             // --export: write its records, harvest nothing
    std::string output;                  // for --export: a path, or "-" for JSON Lines on standard output
    bool quiet = false;
    std::int32_t chunk = 10000;          // records read from the store at a time
    std::string importFile;              // --import: a file of records a worker could not write
};

// Hands the batch's export bytes in `format` to `write`, in the batch's
// order, `chunk` records at a time (the CSV's mark and header once, and for
// an empty batch too); `records` counts what was handed. False when the store
// failed (`error` set) or the writer stopped it.
bool writeSharedBatch(SharedStore& store, std::int64_t batch, ExportFormat format, std::int32_t chunk,
                      const ChunkWriter& write, std::int64_t& records, SharedStoreError& error);

// What writing a shared batch to a file did.
struct SharedExport {
    bool done = false;
    std::int64_t records = 0;
    SharedStoreError store; // set when the store failed
    FileReplacement file;   // the file's fate when the store did not fail
    std::vector<WorkbookNote> notes; // what a workbook could not hold as asked
};
// Writes the batch's records to `path` in the format its name's extension
// picks, as a local export does. The file is replaced only once every byte
// is written: on any failure, or when `keepGoing` (asked between chunks)
// says no, it keeps what it held.
SharedExport exportSharedBatch(SharedStore& store, std::int64_t batch, const std::string& path, std::int32_t chunk,
                               const std::function<bool()>& keepGoing = {});

// Runs it (defining, exporting or importing: a worker's harvest runs in the
// command line's batch), saying what it did and what failed on `messages`.
// Bad arguments for a bad address, a refused login, a newer store, no such
// batch or other content under its name; the output for a store that cannot
// be reached or an output that cannot be written.
RunEnd runSharedCommand(const SharedCommand& command, std::ostream& messages);

} // namespace gleaner

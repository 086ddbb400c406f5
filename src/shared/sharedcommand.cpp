/*
 * Carries out the command line's work on a shared store. runSharedCommand opens the store and then
 * takes one of two paths. It either imports a spilled file, or it defines the named batch if
 * asked, looks the batch up, and exports it only when an export was asked for. Exports stream
 * records chunk by chunk: writeSharedBatch turns each chunk into bytes of one format and hands
 * them to a writer, so standard output and a replaced file share that path, while a workbook is
 * filled record by record instead. Every failure is told on the messages stream and ends the run
 * with a RunEnd.
 */
#include "shared/sharedcommand.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "shared/sharedsource.h"
#include "shared/sharedstore.h"

#include <unistd.h>

#include <ostream>

namespace gleaner {

namespace {

// The export's bytes for one chunk of records: the CSV's mark and header
// only before the first.
std::string chunkBytes(ExportFormat format, const LinkRecords& records, bool first)
{
    // Each chunk is exported on its own. For CSV, the mark and header that every call puts in
    // front are cut from all chunks but the first, so the joined bytes read as a single file.
    std::string bytes = exportBytes(format, records);
    if (format == ExportFormat::Csv && !first) {
        // The header's length is measured by exporting no records, so it follows whatever
        // exportBytes writes before the rows. If that empty export is 40 bytes long, the first 40
        // bytes of every later chunk are erased.
        const std::size_t header = exportBytes(ExportFormat::Csv, {}).size();
        bytes.erase(0, header);
    }
    return bytes;
}

RunEnd exportBatch(SharedStore& store, std::int64_t batch, const SharedCommand& command, std::ostream& messages)
{
    // "-" picks standard output, which is always written as JSON Lines whatever the rest of the
    // command says.
    const bool toStandardOutput = command.output == "-";
    std::int64_t count = 0;
    if (toStandardOutput) {
        SharedStoreError error;
        const bool ok =
            writeSharedBatch(store, batch, ExportFormat::JsonLines, command.chunk,
                             [](std::string_view chunk) { return writeAll(STDOUT_FILENO, chunk); }, count, error);
        // A store failure is told with the store's own message.
        if (!ok && error.failed()) {
            messages << "gleaner: " << error.message << "\n";
            return RunEnd::Output;
        }
        // False with no store error means the writer stopped, that is, writing to standard output
        // failed.
        if (!ok) {
            messages << "gleaner: standard output cannot be written\n";
            return RunEnd::Output;
        }
    } else {
        const SharedExport result = exportSharedBatch(store, batch, command.output, command.chunk);
        if (!result.done) {
            // The file keeps what it held.
            if (result.store.failed())
                messages << "gleaner: " << result.store.message << "; " << command.output << " is left as it was\n";
            else
                messages << "gleaner: cannot write " << command.output << ": " << failureReason(result.file) << "\n";
            return RunEnd::Output;
        }
        // The count and the workbook's notes are read only once the file has really been replaced.
        count = result.records;
        for (const WorkbookNote& note : result.notes)
            messages << "gleaner: " << command.output << ": " << noteText(note) << "\n";
    }
    if (!command.quiet)
        messages << "gleaner: " << count << " records of the batch " << command.batch << " from " << store.where()
                 << (toStandardOutput ? std::string(" written to standard output") : " written to " + command.output)
                 << "\n";
    return RunEnd::Done;
}

} // namespace

bool writeSharedBatch(SharedStore& store, std::int64_t batch, ExportFormat format, std::int32_t chunk,
                      const ChunkWriter& write, std::int64_t& records, SharedStoreError& error)
{
    // `first` turns false after the first chunk is handed, even if writing it failed; a writer's
    // false makes exportRecords stop.
    records = 0;
    bool first = true;
    const bool complete = store.exportRecords(
        batch,
        [&](const LinkRecords& part) {
            records += static_cast<std::int64_t>(part.size());
            const bool ok = write(chunkBytes(format, part, first));
            first = false;
            return ok;
        },
        error, chunk);
    // An empty batch still gets its header.
    if (complete && first)
        return write(chunkBytes(format, {}, true));
    // With records, the result is the store's: false either for a store error (set in `error`) or
    // for a writer that refused.
    return complete;
}

SharedExport exportSharedBatch(SharedStore& store, std::int64_t batch, const std::string& path, std::int32_t chunk,
                               const std::function<bool()>& keepGoing)
{
    SharedExport result;
    // The path's extension picks the format, so a workbook takes the separate Xlsx path and every
    // other format streams bytes.
    const ExportFormat format = exportFormatFor(path);
    if (format == ExportFormat::Xlsx) {
        // The records go into the workbook's sheet as they come, ten
        // thousand at a time; the library keeps no more than a row of them.
        result.file = replaceFileNamed(path, [&](const std::string& temporary) {
            // The book writes into the temporary file; replaceFileNamed decides from the lambda's
            // result whether that file takes the path's place.
            RecordBook book(temporary);
            const bool complete = store.exportRecords(
                batch,
                [&](const LinkRecords& part) {
                    // keepGoing is asked before each chunk. Saying no stops exportRecords, so
                    // `complete` is false and the file is not replaced.
                    if (keepGoing && !keepGoing())
                        return false;
                    for (const LinkRecord& r : part)
                        book.add(r);
                    result.records += static_cast<std::int64_t>(part.size());
                    return true;
                },
                result.store, chunk);
            std::string error;
            // finish runs even after a stopped export, so the notes are always gathered; success
            // needs both the records and the close.
            const bool closed = book.finish(nullptr, error);
            result.notes = book.notes();
            return complete && closed;
        });
        // Done only when the replacement reached its last stage.
        result.done = result.file.stage == FileReplacement::Stage::Done;
        return result;
    }
    result.file = replaceFile(path, [&](const ChunkWriter& write) {
        // Each chunk passes keepGoing before the file's writer, so a no stops writing at a chunk
        // boundary; the count and store error land in `result` directly.
        return writeSharedBatch(
            store, batch, format, chunk,
            [&](std::string_view bytes) { return (!keepGoing || keepGoing()) && write(bytes); }, result.records,
            result.store);
    });
    result.done = result.file.stage == FileReplacement::Stage::Done;
    return result;
}

RunEnd runSharedCommand(const SharedCommand& command, std::ostream& messages)
{
    SharedStoreError error;
    // On failure, error.runEnd() maps the error's kind to the run's end.
    std::optional<SharedStore> store = SharedStore::open(command.store, error);
    if (!store) {
        messages << "gleaner: " << error.message << "\n";
        return error.runEnd();
    }
    // An import ends the run at once: nothing is defined or exported.
    if (!command.importFile.empty()) {
        const std::optional<std::int64_t> added = importSpilled(*store, command.importFile, error);
        if (!added) {
            messages << "gleaner: " << error.message << "\n";
            return error.runEnd();
        }
        if (!command.quiet)
            messages << "gleaner: " << *added << " records of " << command.importFile << " added to "
                     << store->where() << " (records it held already are kept once)\n";
        return RunEnd::Done;
    }
    // Defining comes before the lookup, so a batch created here is found in the same run.
    if (command.define) {
        SharedStore::Definition how{};
        if (!store->defineBatch(command.batch, *command.define, &how, error)) {
            messages << "gleaner: " << error.message << "\n";
            return error.runEnd();
        }
        if (!command.quiet)
            messages << "gleaner: the batch " << command.batch
                     << (how == SharedStore::Definition::Created ? " is defined in " : " is already in ")
                     << store->where() << (how == SharedStore::Definition::Created ? "" : ", unchanged") << "\n";
    }
    // found->first is the batch's id, which the export works with instead of the name.
    const auto found = store->findBatch(command.batch, error);
    if (!found) {
        messages << "gleaner: " << error.message << "\n";
        return error.runEnd();
    }
    const std::int64_t batch = found->first;
    // A worker harvests in the command line's batch: here the batch is only
    // defined, or written.
    if (!command.exportOnly)
        return RunEnd::Done;
    return exportBatch(*store, batch, command, messages);
}

} // namespace gleaner

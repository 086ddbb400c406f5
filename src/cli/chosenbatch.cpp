/*
 * Picks the stored batch that a command-line run goes on with, warns of given options it will not
 * use, and exports a named batch without running it. chooseResumed and chooseNamed both fill
 * `chosen` and return Done, or return BadArguments with a message on standard error. chooseNamed
 * can also return Done with `chosen` empty: when --keywords is given and no batch matches, a new
 * batch is left to be defined. describeBatch gives the one-line summary that both choosers print.
 */
#include "cli/chosenbatch.h"

#include "cli/batchlist.h"
#include "cli/batchpositions.h"

#include "harvest/exportformats.h"
#include "harvest/fileio.h"
#include "support/codepage.h"

#include <QDateTime>

#include <cstdio>
#include <unistd.h>

namespace gleaner {

// Each option the user gave is reported, with `how` as the prefix, when its value differs from the
// stored batch's, since the batch keeps its own settings. For a worker, --pause and
// --one-at-a-time are never reported.
void nameIgnoredOptions(const CommandOptions& options, const BatchSettings& stored, const char* how,
                        bool worker)
{
    // The default is never compared: `own` is only read after the check below finds that
    // stored.options exists.
    const HarvestOptions own = stored.options.value_or(HarvestOptions{});
    const auto differs = [&](const std::string& name) {
        if (worker && (name == "--pause" || name == "--one-at-a-time"))
            return false;
        if (name == "--engines")
            return options.batch.engines != stored.engines;
        if (name == "--pages")
            return options.batch.pages != stored.pages;
        if (name == "--pause")
            return options.batch.pauseMinSeconds != stored.pauseMinSeconds ||
                   options.batch.pauseMaxSeconds != stored.pauseMaxSeconds;
        if (name == "--one-at-a-time")
            return options.batch.oneAtATime != stored.oneAtATime;
        if (!stored.options)
            return false; // a batch kept before its options were: it takes the command line's
        if (name == "--domain-only")
            return options.domainOnly != own.domainOnly;
        if (name == "--deduplicate")
            return options.deduplicate != own.deduplicate;
        if (name == "--today-rules")
            return options.todayRules != own.todaysPages;
        const HarvestOptions& given = *options.batch.options;
        if (name == "--exclude-domains")
            return given.excludeDomains != own.excludeDomains;
        if (name == "--only-domains")
            return given.onlyDomains != own.onlyDomains;
        if (name == "--new-only")
            return given.newOnly != own.newOnly;
        // Any name not matched above falls through to false, so only the options listed here can
        // ever be reported.
        return name == "--time" && given.timeRange != own.timeRange;
    };
    for (const std::string& name : options.given) {
        if (differs(name))
            std::fprintf(stderr, "gleaner: %s: %s is not used; the batch goes on with its own settings\n", how,
                         name.c_str());
    }
}

std::string describeBatch(const StoredBatch& batch)
{
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    const QString started = QDateTime::fromMSecsSinceEpoch(batch.startedMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The output reads "(not kept)" when the settings are unreadable or kept no output; keywords
    // and engines are then empty.
    std::string keywords, engineNames, output = "(not kept)";
    if (settings) {
        keywords = keywordsInShort(*settings);
        engineNames = enginesOf(*settings);
        if (!settings->output.empty())
            output = settings->output;
    }
    return "batch " + std::to_string(batch.id) + ", started " + started.toStdString() + ", keywords " + keywords +
           ", engines " + engineNames + ", output " + output;
}

RunEnd chooseResumed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen)
{
    // Only unfinished batches that the command line started are candidates.
    std::vector<StoredBatch> batches = store.reads().unfinishedBatches(RunOrigin::Command);
    if (batches.empty()) {
        std::fprintf(stderr, "gleaner: --resume: there is no unfinished batch of the command line in %s\n",
                     store.path().c_str());
        return RunEnd::BadArguments;
    }
    const auto outputOf = [](const StoredBatch& batch) {
        const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
        return settings ? settings->output : std::string();
    };
    for (StoredBatch& batch : batches) {
        // A nonzero resumeId must match the id exactly. Otherwise the first batch whose kept
        // output equals the command line's output is chosen, in the store's order.
        if (options.resumeId != 0 ? batch.id == options.resumeId : outputOf(batch) == options.batch.output) {
            chosen = std::move(batch);
            break;
        }
    }
    // Fallback: with no id given and no match, a lone unfinished batch that kept no output is
    // taken. For example, one batch with an empty output and --output other.xlsx is chosen.
    if (!chosen && options.resumeId == 0 && batches.size() == 1 && outputOf(batches.front()).empty())
        chosen = std::move(batches.front());
    if (chosen) {
        std::fprintf(stderr, "gleaner: --resume: going on with %s\n", describeBatch(*chosen).c_str());
        std::fflush(stderr);
        return RunEnd::Done;
    }
    if (options.resumeId != 0)
        std::fprintf(stderr, "gleaner: --resume: there is no unfinished batch %lld of the command line in %s; "
                             "the unfinished ones are:\n",
                     static_cast<long long>(options.resumeId), store.path().c_str());
    else
        std::fprintf(stderr, "gleaner: --resume: no unfinished batch writes to %s; name one of these with "
                             "--resume ID:\n",
                     options.batch.output.c_str());
    // On failure every unfinished batch is listed, so the user can pick one by id.
    for (const StoredBatch& batch : batches)
        std::fprintf(stderr, "  %s\n", describeBatch(batch).c_str());
    return RunEnd::BadArguments;
}

RunEnd chooseNamed(HarvestStore& store, const CommandOptions& options, std::optional<StoredBatch>& chosen)
{
    const std::string& name = options.batch.name;
    bool runningElsewhere = false;
    std::optional<StoredBatch> found = store.reads().namedBatch(RunOrigin::Command, name, &runningElsewhere);
    // Without --keywords, a name no batch has may be the id --list shows.
    if (const std::optional<std::int64_t> id = batchIdOf(name); !found && id && options.batch.keywords.empty())
        found = store.reads().batchById(*id, &runningElsewhere);
    // With --keywords, a batch that does not exist is no error: Done with `chosen` still empty, so
    // the caller defines a new batch.
    if (!found) {
        if (!options.batch.keywords.empty())
            return RunEnd::Done;
        std::fprintf(stderr, "gleaner: there is no batch %s in %s; --keywords FILE defines it, and --list shows the "
                             "batches kept\n",
                     name.c_str(), store.path().c_str());
        return RunEnd::BadArguments;
    }
    // Checked before the settings are read, so a batch in use elsewhere is refused even if its
    // settings would not parse.
    if (runningElsewhere) {
        std::fprintf(stderr, "gleaner: the batch %s is running in another copy of the program\n", name.c_str());
        return RunEnd::BadArguments;
    }
    const std::optional<BatchSettings> stored = settingsFromJson(found->settings);
    if (!stored) {
        std::fprintf(stderr, "gleaner: the batch %s in %s cannot be read\n", name.c_str(), store.path().c_str());
        return RunEnd::BadArguments;
    }
    // Only when --keywords is given must the stored batch's content match. Without it, the stored
    // settings are used as they are.
    if (!options.batch.keywords.empty() && batchContentOf(*stored) != batchContentOf(options.batch)) {
        std::fprintf(stderr,
                     "gleaner: the batch %s in %s has other keywords, engines, pages or options; give it with "
                     "its own, or choose another name\n",
                     name.c_str(), store.path().c_str());
        return RunEnd::BadArguments;
    }
    // Export-only and positions-only runs do not print this progress line.
    if (!options.exportOnly && !options.positionsOnly) {
        std::fprintf(stderr, "gleaner: going on with the batch %s: %s\n", name.c_str(), describeBatch(*found).c_str());
        std::fflush(stderr);
    }
    chosen = std::move(found);
    return RunEnd::Done;
}

RunEnd exportNamed(HarvestStore& store, const CommandOptions& options, const StoredBatch& batch)
{
    const std::optional<BatchSettings> settings = settingsFromJson(batch.settings);
    // Unreadable settings give no pairs, so records and positions are ordered and scoped by an
    // empty list.
    const std::vector<BatchPair> pairs = settings ? pairsOf(*settings) : std::vector<BatchPair>{};
    const Text watch = watchedDomains(options, settings);
    // Only --positions-only needs watched domains; otherwise an empty watch list simply skips
    // positions.
    if (options.positionsOnly && watch.empty()) {
        std::fprintf(stderr, "gleaner: the batch %s keeps no watched domains; --watch FILE names them\n",
                     options.batch.name.c_str());
        return RunEnd::BadArguments;
    }
    std::optional<PositionReport> positions;
    if (!watch.empty()) {
        // History is not asked for here.
        positions = localBatchPositions(store.path(), batch.id, pairs, watch, false);
        // localBatchPositions has already told the reason on standard error.
        if (!positions)
            return RunEnd::Output;
    }
    if (!options.positionsOnly) {
        const LinkRecords records = inPairOrder(store.reads().batchList(batch.id), pairs);
        // "-" sends JSON lines to standard output; positions are not passed there and no notes
        // arise, so the notes stay empty.
        const bool toStandardOutput = options.output == "-";
        std::vector<WorkbookNote> notes;
        if (toStandardOutput) {
            if (!writeAll(STDOUT_FILENO, jsonLinesBytes(records))) {
                std::fprintf(stderr, "gleaner: standard output cannot be written\n");
                return RunEnd::Output;
            }
        } else if (const FileReplacement result =
                       writeRecordsFile(options.output, records, positions ? &*positions : nullptr, &notes);
                   result.stage != FileReplacement::Stage::Done) {
            std::fprintf(stderr, "gleaner: cannot write %s: %s\n", options.output.c_str(), failureReason(result).c_str());
            return RunEnd::Output;
        }
        tellWorkbookNotes(options.output, notes);
        if (!options.quiet)
            std::fprintf(stderr, "gleaner: %zu records of the batch %s written to %s\n", records.size(),
                         options.batch.name.c_str(), toStandardOutput ? "standard output" : options.output.c_str());
    }
    // The positions file is written after the records, so a failure here returns Output even
    // though the records were already written.
    if (positions) {
        if (!writePositionsOutput(options, *positions))
            return RunEnd::Output;
        if (!options.quiet)
            tellPositionCounts(*positions);
    }
    return RunEnd::Done;
}

} // namespace gleaner

#pragma once

// The program's command line read into a value: with none of its batch
// options it is the window; with them one batch with no window shown (run by
// runCommandLine). Reading it needs no display and no application object.

#include "batch/batch.h"
#include "shared/sharedcommand.h"

#include <QStringList>

#include <optional>
#include <string>

namespace gleaner {

struct CommandOptions {
    BatchSettings batch;             // keywords (when not resuming), engines, pages, pauses
    std::string keywordFile;         // as given
    std::string output;              // a path, or "-" for standard output
    bool domainOnly = false;
    bool deduplicate = false;
    bool todayRules = true;
    std::string proxy;               // empty: the saved setting, if any
    // --proxies: a pool, each address a browser of its own (logins
    // included; kept in memory only). Empty: --proxy or the saved setting.
    std::vector<std::string> proxies;
    int waitVerificationSeconds = 3600; // an engine parked this long in all gives up its pairs
    int backoffSeconds = 60;            // before a parked engine asks for its page again, then doubling
    bool resume = false;
    std::int64_t resumeId = 0;       // --resume ID: that batch; 0: the batch of --output
    bool quiet = false;
    // Where the report of the batch goes (--report); empty: none.
    std::string report;
    // What the program says before it starts: a domain list's lines that
    // name no domain, each with its file and line.
    std::vector<std::string> warnings;
    // The batch options given on the command line ("--domain-only",
    // "--pages", ...), for telling what a resumed batch does not take.
    std::vector<std::string> given;
    // --store URL --batch NAME without --keywords or --export: this program
    // is one of the batch's workers (the store's address and the batch).
    std::optional<SharedCommand> worker;
    // --batch NAME --export without --store: the local batch of that name
    // (options.batch.name) is written to the output, and nothing harvested.
    bool exportOnly = false;
    // --watch FILE was given: options.batch.watch holds its domains, for
    // this run whatever a batch going on kept.
    bool watchGiven = false;
    // --positions FILE: where the watched domains' positions go (.csv,
    // .jsonl or .xlsx); empty: nowhere but the counts on standard error.
    std::string positions;
    // --batch NAME --positions FILE without --keywords, --output or
    // --export: that batch's positions, and nothing harvested.
    bool positionsOnly = false;
};

struct CommandLine {
    enum class Mode { Window, Help, Version, Batch, Shared, List, Error };
    Mode mode = Mode::Window;
    CommandOptions options;          // for Batch
    SharedCommand shared;            // for Shared
    std::string text;                // what Help and Version print, or the Error message
};

// Reads the arguments (the program's name first). Keyword files are read
// here, so that an unreadable one is an argument error. Window mode when no
// option of the program's own is given, so that the toolkit's own options
// still reach it.
CommandLine readCommandLine(const QStringList& arguments);

// Whether a display is there to show windows on.
bool haveDisplay();

} // namespace gleaner

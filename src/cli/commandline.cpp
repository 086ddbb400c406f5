/*
 * Turns the program's arguments into a CommandLine: a default one when none of the program's own
 * options appears, or help, version, list, error, a local batch, a shared-store worker, or a
 * shared export or import. readCommandLine first takes --resume's optional id out of the arguments
 * by hand, then checks whether any own option is present, and only then builds a
 * QCommandLineParser. It checks the combinations of options in a fixed order and fills
 * CommandOptions and the shared settings as it goes. Each failure returns at once as an Error-mode
 * line, so the order of the checks decides which message the user sees. Unreadable lines in domain
 * lists become warnings in the options and stop nothing.
 */
#include "cli/commandline.h"

#include "batch/keywords.h"
#include "harvest/proxylist.h"
#include "harvest/redirects.h"
#include "filters/domainfilter.h"
#include "harvest/exportformats.h"
#include "search/engines.h"
#include "support/codepage.h"
#include "support/inputfile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>

namespace gleaner {

namespace {

// Read as UTF-8 into the parser's application description, so it heads the text --help prints. In
// the crontab example, "\\%" reaches the help as \%, because cron reads a bare % in a command as a
// line end.
const char* const kDescription =
    "Harvests the result links of search engines. Without options it opens its window.\n"
    "With --keywords (or --resume) and --output it runs one batch with no window shown:\n"
    "each keyword over each engine, page after page, and writes the links with their\n"
    "records to the output file. Addresses are taken whole unless --domain-only is given;\n"
    "de-duplication is off unless --deduplicate is given. --exclude-domains and\n"
    "--only-domains leave out links by their domain (a domain covers its subdomains),\n"
    "--new-only leaves out what an earlier run found, and --time asks the engines for\n"
    "recent results only. --report writes a summary of the batch as one HTML page.\n"
    "--watch names domains whose positions (the place of their first result on each\n"
    "keyword's and engine's result pages) are told at the end against the latest\n"
    "earlier run, on standard error and in --positions FILE (.csv, .jsonl or .xlsx);\n"
    "--batch NAME --positions FILE tells them for a batch already harvested.\n"
    "\n"
    "Exit statuses:\n"
    "  0    every keyword and engine done\n"
    "  1    some failed (page not loading, no results on the first page), the others done\n"
    "  2    bad arguments or an unreadable keyword file; nothing started\n"
    "  3    stopped at a verification page nobody answered within --wait-verification;\n"
    "       what was harvested is written, and --resume goes on\n"
    "  4    the output cannot be written, or the shared store cannot be reached\n"
    "  130  stopped by SIGINT or SIGTERM; what was harvested is written, and --resume goes on\n"
    "\n"
    "With --store URL --batch NAME it is one of the workers of a batch kept by name in\n"
    "a shared PostgreSQL store: with --keywords (and the batch options) it puts the\n"
    "batch there first (the same batch again changes nothing), then it takes the\n"
    "pairs no one else holds, with its own --pause and --proxy, until none is left;\n"
    "--output FILE then gets the batch's records as the store holds them. With\n"
    "--export --output FILE it writes the batch's records, from every worker, and\n"
    "harvests nothing (with --keywords, after putting the batch there). A worker that loses the store for\n"
    "10 minutes stops with 4 and names the file of its records; --store URL --import\n"
    "FILE adds them.\n"
    "\n"
    "Example crontab line (every night at two, no display needed):\n"
    "  0 2 * * * gleaner --keywords ~/keywords.txt --engines baidu,bing --pages 5 "
    "--output ~/harvest/$(date +\\%F).csv -q";

// The program's own options: any of them means the command line, not the window.
const QStringList kOwnOptions = {"keywords", "engines", "pages", "pause", "domain-only", "deduplicate",
                                 "today-rules", "proxy", "proxies", "wait-verification", "backoff", "one-at-a-time", "resume", "q", "quiet",
                                 "output", "store", "batch", "export", "h", "help", "v", "version",
                                 "exclude-domains", "only-domains", "new-only", "time", "report", "import", "list",
                                 "watch", "positions"};

// Every error message gets the "gleaner: " prefix here, so callers pass only the text; the other
// fields keep CommandLine's defaults.
CommandLine error(const QString& text)
{
    CommandLine line;
    line.mode = CommandLine::Mode::Error;
    line.text = ("gleaner: " + text).toStdString();
    return line;
}

// Whitespace around the value is ignored, toInt fails on anything that is not a whole number or
// does not fit an int, and the range is inclusive: with low 0 and high 3600, " 3" gives 3, while
// "-1", "3600.5" and "abc" give nullopt.
std::optional<int> number(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// Reads a domain list into `list` (code page 936, as the batch keeps it).
// A file that cannot be read is an error; its lines that name no domain are
// said, each with its number, and left out.
std::optional<CommandLine> readDomainList(const QString& option, const QString& fileName, Text& list,
                                          std::vector<std::string>& warnings)
{
    // A named pipe or a device is refused without waiting on it.
    const std::string path = QFile::encodeName(fileName).toStdString();
    // Any status other than Read, a file too large for kMaxDomainListBytes included, becomes an
    // error naming the option and the file, with inputFileProblem's account of why.
    const InputFile file = readInputFile(path, kMaxDomainListBytes);
    if (file.status != InputFile::Status::Read)
        return error(QStringLiteral("%1: cannot read %2: %3")
                         .arg(option, fileName, QString::fromStdString(inputFileProblem(file, kMaxDomainListBytes))));
    // Copied into a QByteArray for the byte-order-mark and UTF-8 checks below.
    QByteArray bytes = QByteArray::fromStdString(file.bytes);
    // The domains are parsed from the bytes as read, only to collect the lines that name no
    // domain; the text kept is the converted one built below.
    const DomainList domains = DomainList::fromFile(std::string_view(bytes.constData(), bytes.size()));
    // Each rejected line gives a warning with its line number, its text turned from code page 936
    // to UTF-8 for the message; the warnings are returned to the caller and parsing goes on.
    for (const RejectedLine& bad : domains.rejected())
        warnings.push_back(QStringLiteral("gleaner: %1: %2 line %3 names no domain and is left out: %4")
                               .arg(option, fileName)
                               .arg(bad.line)
                               .arg(QString::fromStdString(cp936ToUtf8(bad.text)))
                               .toStdString());
    // A leading UTF-8 byte order mark is dropped before the UTF-8 check and the conversion, so it
    // is not kept in front of the first line's text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Kept as the program keeps texts; a list in UTF-8 is converted whole.
    list = QUtf8StringView(bytes).isValidUtf8() ? utf8ToCp936(bytes.toStdString(), Unmappable::Keep)
                                                 : bytes.toStdString();
    // No value means success: the list has been filled and only warnings, if any, were added.
    return std::nullopt;
}

} // namespace

// An environment variable that is set but empty counts as no display; either X11's DISPLAY or
// WAYLAND_DISPLAY is enough.
bool haveDisplay()
{
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

CommandLine readCommandLine(const QStringList& given)
{
    // --resume takes a batch's id, when one follows it; the parser knows
    // no option whose value may be left out.
    QStringList arguments = given;
    // Stays empty when --resume has no id; otherwise holds the digits taken from "--resume=ID" or
    // from the digit-only argument after "--resume".
    QString resumeId;
    // Accepts one or two dashes, as the parser does in its long-option mode; capture 1 is the
    // "=..." part, so hasCaptured(1) tells whether an equals sign was written at all.
    static const QRegularExpression resumeOption(QStringLiteral("^--?resume(=(.*))?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Starts after the program's name and stops at "--", past which arguments are positional and
    // not the option's.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--"))
            break;
        const QRegularExpressionMatch m = resumeOption.match(arguments[i]);
        if (!m.hasMatch())
            continue;
        // "--resume=12" keeps "12" and rewrites the argument to a bare "--resume" flag;
        // "--resume=" and "--resume=x" fail the digit check and are refused here.
        if (m.hasCaptured(1)) {
            resumeId = m.captured(2);
            if (!digits.match(resumeId).hasMatch())
                return error(QStringLiteral("--resume: \"%1\" is not a batch's id").arg(resumeId));
            arguments[i] = QStringLiteral("--resume");
        } else if (i + 1 < arguments.size() && digits.match(arguments[i + 1]).hasMatch()) {
            resumeId = arguments[i + 1];
            arguments.removeAt(i + 1);
        }
    }
    // Each argument starting with a dash is reduced to its bare name: dashes stripped and anything
    // from "=" on cut, so "-q" and "--output=h.csv" both count; "--" becomes an empty name that
    // matches nothing.
    bool own = false;
    for (int i = 1; i < arguments.size(); ++i) {
        QString a = arguments[i];
        if (!a.startsWith(QLatin1Char('-')))
            continue;
        a.remove(QRegularExpression(QStringLiteral("^-+")));
        a = a.section(QLatin1Char('='), 0, 0);
        own = own || kOwnOptions.contains(a);
    }
    // Without any option of the program's own, the arguments never reach the parser and raise no
    // error here.
    if (!own)
        return {};

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // "-output" is read as "--output", matching the one-dash form the --resume scan accepts;
    // one-letter names such as "-q" are still their own options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
    const QCommandLineOption version({"v", "version"}, "Shows the version and exits.");
    const QCommandLineOption keywords("keywords", "The keywords, one a line (UTF-8, GB18030, or UTF-16 with its mark).",
                                    "FILE");
    // Listed in the help for --engines and repeated in each engine error below.
    const QString engineNames = QString::fromStdString(engines::namesList());
    const QCommandLineOption engines("engines",
                                     "Comma-separated engines: " + engineNames + " (letter case ignored). Default: Baidu.",
                                     "LIST", "Baidu");
    const QCommandLineOption pages("pages", "Pages for each keyword and engine; 0 (the default) to the last page.",
                                   "N", "0");
    const QCommandLineOption pause("pause", "Seconds to wait before each result page after the first, drawn "
                                            "from MIN to MAX. Default: 3-8.",
                                   "MIN-MAX", "3-8");
    const QCommandLineOption domainOnly("domain-only", "Cuts each address to scheme and host. "
                                                       "Without it addresses are taken whole.");
    const QCommandLineOption deduplicate("deduplicate", "Takes each address once in the whole batch.");
    const QCommandLineOption todayRules("today-rules", "Reads the result pages the engines serve today as well "
                                                       "(on, the default, or off).",
                                        "on|off", "on");
    const QCommandLineOption proxy("proxy", "A proxy for the browser and the link resolver: http://host:port or "
                                            "socks5://host:port, with user:password@ before the host for a "
                                            "login.",
                                   "URL");
    const QCommandLineOption proxies("proxies", "A pool of proxies, one a line of FILE in the forms --proxy takes "
                                                "(blank lines and lines starting with # skipped): each address "
                                                "harvests in a browser of its own.",
                                     "FILE");
    const QCommandLineOption waitVerification("wait-verification", "How long an engine may stay parked at "
                                                                   "verification pages in all before its "
                                                                   "unfinished keywords are left for --resume "
                                                                   "(exit status 3). Default: 3600.",
                                              "SECONDS", "3600");
    const QCommandLineOption backoff("backoff", "Seconds before an engine parked at a verification page asks for "
                                                "the page again; each wait after is twice as long, up to 30 "
                                                "minutes. Default: 60.",
                                     "SECONDS", "60");
    const QCommandLineOption oneAtATime("one-at-a-time", "Runs the engines one after another instead of side by "
                                                         "side.");
    const QCommandLineOption resume("resume", "Goes on with the unfinished batch of the command line that "
                                              "writes to --output (or, as --resume ID, with that batch); the "
                                              "output then holds the whole batch.");
    const QCommandLineOption quiet({"q", "quiet"}, "No progress lines on standard error.");
    const QCommandLineOption output("output", "Where the links go: .csv, .jsonl or .txt by its extension; - writes "
                                              "JSON Lines to standard output.",
                                    "FILE");
    const QCommandLineOption store("store", "A shared store instead of the local one: a PostgreSQL connection "
                                            "URI, postgresql://user@host:port/database (TLS and other settings "
                                            "as libpq reads them).",
                                   "URL");
    const QCommandLineOption batchName("batch", "The batch's name: with --keywords a new batch, or the one of that "
                                                "name going on; alone, that batch going on. In the shared store "
                                                "with --store, else in the local one, where an id --list shows "
                                                "stands for its batch when no batch has that name.",
                                       "NAME");
    const QCommandLineOption exportOnly("export", "Writes the records of the batch --batch names to --output and "
                                                  "harvests nothing.");
    const QCommandLineOption excludeDomains("exclude-domains", "Leaves out links under the domains of FILE, one a "
                                                               "line (\"baidu.com\" covers \"zhidao.baidu.com\").",
                                            "FILE");
    const QCommandLineOption onlyDomains("only-domains", "Takes only links under the domains of FILE, one a line.",
                                         "FILE");
    const QCommandLineOption newOnly("new-only", "Leaves out links an earlier run found (their domains with "
                                                 "--domain-only).");
    const QCommandLineOption time("time", "Asks for results of the past day, week, month or year (Soso has no "
                                          "such choice).",
                                  "day|week|month|year");
    const QCommandLineOption report("report", "Writes a summary of the batch to FILE.html at the end: one page, "
                                              "charts and tables, no script.",
                                    "FILE.html");
    const QCommandLineOption importFile("import", "Adds to the shared store the records a worker could not write "
                                                  "there (the file it named when it stopped).",
                                        "FILE");
    const QCommandLineOption list("list", "Lists the batches the local store keeps, oldest first, one a line, "
                                          "tab-separated: id, name, start time, state, keywords, engines, pages, "
                                          "records and output. --batch takes the id where no batch has that "
                                          "name.");
    const QCommandLineOption watch("watch", "Domains whose positions are told at the end, one a line as for "
                                            "--exclude-domains (\"baidu.com\" covers \"zhidao.baidu.com\").",
                                   "FILE");
    const QCommandLineOption positions("positions", "Writes the watched domains' positions to FILE: .csv, .jsonl or "
                                                    ".xlsx by its extension. With --batch NAME alone, for that "
                                                    "batch, harvesting nothing.",
                                       "FILE");
    // Every option declared above is added; value() of an option not given returns its default, or
    // an empty string when it has none.
    parser.addOptions({help, version, keywords, engines, pages, pause, domainOnly, deduplicate, todayRules, proxy,
                       proxies, waitVerification, backoff, oneAtATime, resume, quiet, output, store, batchName,
                       exportOnly, excludeDomains, onlyDomains, newOnly, time, report, importFile, list, watch,
                       positions});

    // Unknown options and options missing their value end here, with the parser's own message.
    if (!parser.parse(arguments))
        return error(parser.errorText());
    // Help is checked before anything else the arguments say, so "--help" with any other options
    // only prints the help; the parser's placeholder for the program's name is replaced by
    // "gleaner".
    if (parser.isSet(help)) {
        CommandLine line;
        line.mode = CommandLine::Mode::Help;
        line.text = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("gleaner")).toStdString();
        return line;
    }
    if (parser.isSet(version)) {
        CommandLine line;
        line.mode = CommandLine::Mode::Version;
        // GLEANER_VERSION is pasted into the string literal at compile time, so it must be defined
        // as a string literal.
        line.text = "gleaner " GLEANER_VERSION "\n";
        return line;
    }
    // Any positional argument is refused, those after "--" included, since no mode takes one.
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    // --list takes nothing else: --store gets its own message, then each other option used is
    // named, one-letter names with one dash, so "--list -q" reports "-q".
    if (parser.isSet(list)) {
        if (parser.isSet(store))
            return error(QStringLiteral("--list lists the local store's batches; a shared store's are listed in the "
                                        "window (采集历史..., 共享批量...)"));
        for (const QString& name : parser.optionNames())
            if (!list.names().contains(name))
                return error(QStringLiteral("--list goes alone: it takes no %1%2")
                                 .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
        CommandLine line;
        line.mode = CommandLine::Mode::List;
        return line;
    }

    // The Batch mode is the default for what follows; import and shared export turn it into Shared
    // below.
    CommandLine line;
    line.mode = CommandLine::Mode::Batch;
    CommandOptions& o = line.options;
    // The store's URI may hold a password: messages never quote it.
    const bool shared = parser.isSet(store);
    // Positions are drawn from the local store, which keeps no shared batch.
    if (shared && (parser.isSet(watch) || parser.isSet(positions)))
        return error(QStringLiteral("--watch and --positions go with a local batch: positions are drawn from the "
                                    "local store"));
    // The local-store rules: --import needs a shared store, --export needs a name, and a named
    // batch neither resumes by id nor takes --keywords when exported.
    if (!shared) {
        if (parser.isSet(importFile))
            return error(QStringLiteral("--import needs --store URL (the records go to a shared store)"));
        if (parser.isSet(exportOnly) && !parser.isSet(batchName))
            return error(QStringLiteral("--export needs --batch NAME"));
        // A local batch by its name: defined, or gone on with, or exported.
        if (parser.isSet(batchName)) {
            // The name is trimmed before it is kept and checked, so "  " counts as empty.
            o.batch.name = parser.value(batchName).trimmed().toStdString();
            if (o.batch.name.empty())
                return error(QStringLiteral("--batch: the name is empty"));
            if (parser.isSet(resume))
                return error(QStringLiteral("--resume does not go with --batch: a batch by name goes on by its "
                                            "name"));
            o.exportOnly = parser.isSet(exportOnly);
            if (o.exportOnly && parser.isSet(keywords))
                return error(QStringLiteral("--export writes a batch the local store holds: it takes no --keywords"));
        }
    }
    // A worker: the batch by its name, harvested here; --output optional.
    bool worker = false;
    // The shared-store rules: a non-blank URL, then either an import or a batch by name.
    if (shared) {
        if (parser.value(store).trimmed().isEmpty())
            return error(QStringLiteral("--store: the URL is empty"));
        // An import returns at once with only the store, the file and quiet set; none of the batch
        // options below is read or checked.
        if (parser.isSet(importFile)) {
            if (parser.isSet(exportOnly) || parser.isSet(keywords))
                return error(QStringLiteral("--import goes alone with --store: the file names its batch"));
            if (parser.value(importFile).isEmpty())
                return error(QStringLiteral("--import: the file name is empty"));
            line.mode = CommandLine::Mode::Shared;
            line.shared.store = parser.value(store).toStdString();
            line.shared.importFile = QFile::encodeName(parser.value(importFile)).toStdString();
            line.shared.quiet = parser.isSet(quiet);
            return line;
        }
        // The name is checked trimmed but kept below as given.
        if (!parser.isSet(batchName) || parser.value(batchName).trimmed().isEmpty())
            return error(QStringLiteral("--store needs --batch NAME"));
        if (parser.isSet(resume))
            return error(QStringLiteral("--resume does not go with --store: a shared batch goes on by its name"));
        // A shared export needs an output, unlike a worker, whose --output is optional.
        if (parser.isSet(exportOnly) && !parser.isSet(output))
            return error(QStringLiteral("--export needs --output FILE (- for standard output)"));
        // With --keywords it defines the batch first; with --export it
        // only defines (if asked) and writes.
        worker = !parser.isSet(exportOnly);
        // These go to the shared settings; a worker's output and quiet are set at the end.
        line.shared.store = parser.value(store).toStdString();
        line.shared.batch = parser.value(batchName).toStdString();
        line.shared.exportOnly = parser.isSet(exportOnly);
        if (line.shared.exportOnly) {
            line.shared.output = QFile::encodeName(parser.value(output)).toStdString();
            if (line.shared.output.empty())
                return error(QStringLiteral("--output: the file name is empty"));
        }
    }
    // Set whether or not an id was given; the id, when there is one, narrows which batch goes on.
    o.resume = parser.isSet(resume);
    if (!resumeId.isEmpty()) {
        bool ok = false;
        // The digits were checked already; toLongLong still fails on a number too large for a long
        // long, and 0 is refused, so "0" and "99999999999999999999" both give the id error.
        o.resumeId = resumeId.toLongLong(&ok);
        if (!ok || o.resumeId <= 0)
            return error(QStringLiteral("--resume: \"%1\" is not a batch's id").arg(resumeId));
    }
    // A named batch's positions alone harvest nothing and write no records.
    o.positionsOnly = !shared && parser.isSet(positions) && !o.batch.name.empty() && !parser.isSet(keywords) &&
                      !parser.isSet(output) && !parser.isSet(exportOnly);
    // A local batch always needs --output, except when it only writes a named batch's positions;
    // for the shared store it is optional here.
    if (!shared && !parser.isSet(output) && !o.positionsOnly)
        return error(QStringLiteral("--output FILE is needed (- for standard output)"));
    // An unset --output gives an empty string here.
    o.output = QFile::encodeName(parser.value(output)).toStdString();
    // "--output=" is refused for a local batch and for a worker that gave the option; a
    // positions-only line may leave it empty.
    if ((!shared || (worker && parser.isSet(output))) && o.output.empty() && !o.positionsOnly)
        return error(QStringLiteral("--output: the file name is empty"));
    // Kept with the batch as a whole path, so that --resume from another
    // folder finds it.
    if (o.output == "-" || o.output.empty() || shared) {
        // Shared batches keep no output path; "-" and an empty output are kept as given.
        o.batch.output = shared ? std::string() : o.output;
    } else {
        // With the error_code overload a failure falls back to the path as given; lexically_normal
        // then folds "." and "..", so "out/../h.csv" run from /home/a is kept as /home/a/h.csv.
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(o.output, ec);
        o.batch.output = (ec ? std::filesystem::path(o.output) : whole).lexically_normal().string();
    }
    // A local batch needs something to say what it harvests: a keyword file, --resume, or a name.
    if (!shared && !o.resume && o.batch.name.empty() && !parser.isSet(keywords))
        return error(QStringLiteral("--keywords FILE is needed (or --resume, or --batch NAME)"));

    // Each name is trimmed, so "baidu, Bing" gives two engines; an empty piece, as in
    // "baidu,,bing" or "baidu,", is refused, and fromName decides which names are known.
    for (const QString& name : parser.value(engines).split(QLatin1Char(','))) {
        // "baidu,,bing" or a trailing comma is more likely a slip than a wish
        // for fewer engines.
        if (name.trimmed().isEmpty())
            return error(QStringLiteral("--engines: an empty engine name in \"%1\" (%2)")
                             .arg(parser.value(engines), engineNames));
        const std::optional<EngineIndex> found = engines::fromName(name.trimmed().toStdString());
        if (!found)
            return error(QStringLiteral("--engines: unknown engine \"%1\" (%2)").arg(name.trimmed(), engineNames));
        o.batch.engines.push_back(*found);
    }
    if (o.batch.engines.empty())
        return error(QStringLiteral("--engines: no engine named"));
    // The range is 0 to 1000 pages, 0 standing for every page to the last, as the help says.
    const std::optional<int> pageCount = number(parser.value(pages), 0, 1000);
    if (!pageCount)
        return error(QStringLiteral("--pages: \"%1\" is not a number from 0 to 1000").arg(parser.value(pages)));
    o.batch.pages = *pageCount;
    // "3-8" gives low 3 and high 8; "5" has one part, so high is low and the pause is always 5;
    // "8-3" fails low > high; "1-2-3" has three parts and no low; "-5" splits into "" and "5", and
    // "" is no number.
    const QStringList pauseParts = parser.value(pause).split(QLatin1Char('-'));
    const std::optional<int> low = pauseParts.size() <= 2 ? number(pauseParts.first(), 0, 3600) : std::nullopt;
    const std::optional<int> high = pauseParts.size() == 2 ? number(pauseParts.last(), 0, 3600) : low;
    if (!low || !high || *low > *high)
        return error(QStringLiteral("--pause: \"%1\" is not MIN-MAX seconds from 0 to 3600").arg(parser.value(pause)));
    o.batch.pauseMinSeconds = *low;
    o.batch.pauseMaxSeconds = *high;
    o.domainOnly = parser.isSet(domainOnly);
    o.deduplicate = parser.isSet(deduplicate);
    // Compared lower-cased, so "ON" and "Off" are taken.
    const QString rules = parser.value(todayRules).toLower();
    if (rules != QLatin1String("on") && rules != QLatin1String("off"))
        return error(QStringLiteral("--today-rules: \"%1\" is neither on nor off").arg(parser.value(todayRules)));
    o.todayRules = rules == QLatin1String("on");
    // The address is checked when given, and the error quotes shownProxy's form of it rather than
    // the raw value.
    if (parser.isSet(proxy)) {
        o.proxy = parser.value(proxy).toStdString();
        if (!isProxyAddress(o.proxy))
            return error(QStringLiteral("--proxy: \"%1\" is not http://[user:password@]host:port or "
                                        "socks5://[user:password@]host:port")
                             .arg(QString::fromStdString(shownProxy(o.proxy))));
    }
    // --proxies excludes --proxy; an unreadable file, a bad line (reported by its number) and a
    // file naming no proxy are each refused.
    if (parser.isSet(proxies)) {
        if (parser.isSet(proxy))
            return error(QStringLiteral("--proxy and --proxies: give one or the other"));
        ProxyList list;
        std::string problem;
        const QString file = parser.value(proxies);
        if (!readProxyFile(QFile::encodeName(file).toStdString(), list, problem))
            return error(QStringLiteral("--proxies: cannot read %1: %2").arg(file, QString::fromStdString(problem)));
        if (!list.ok())
            return error(QStringLiteral("--proxies: %1 line %2: %3")
                             .arg(file)
                             .arg(list.badLine)
                             .arg(QString::fromStdString(list.problem)));
        if (list.proxies.empty())
            return error(QStringLiteral("--proxies: %1 names no proxy").arg(file));
        o.proxies = std::move(list.proxies);
    }
    // From no wait at all up to seven days, 604800 seconds.
    const std::optional<int> wait = number(parser.value(waitVerification), 0, 86400 * 7);
    if (!wait)
        return error(QStringLiteral("--wait-verification: \"%1\" is not a number of seconds")
                         .arg(parser.value(waitVerification)));
    o.waitVerificationSeconds = *wait;
    // 0 is refused: the first wait is at least one second and at most a day.
    const std::optional<int> firstRetry = number(parser.value(backoff), 1, 86400);
    if (!firstRetry)
        return error(QStringLiteral("--backoff: \"%1\" is not a number of seconds from 1 to 86400")
                         .arg(parser.value(backoff)));
    o.backoffSeconds = *firstRetry;
    o.batch.oneAtATime = parser.isSet(oneAtATime);
    o.quiet = parser.isSet(quiet);
    // isSet is true only for options written on the line, so defaults are not listed; each is
    // recorded by its long name, the list that can be named as ignored when a stored batch runs
    // with its own settings.
    for (const QCommandLineOption* option :
         {&engines, &pages, &pause, &domainOnly, &deduplicate, &todayRules, &oneAtATime, &excludeDomains,
          &onlyDomains, &newOnly, &time})
        if (parser.isSet(*option))
            o.given.push_back("--" + option->names().constLast().toStdString());
    // Built here and copied whole into the batch's options once the domain lists, --new-only and
    // --time are read.
    HarvestOptions options;
    options.domainOnly = o.domainOnly;
    options.deduplicate = o.deduplicate;
    options.todaysPages = o.todayRules;
    // Both lists are read the same way, each with its option's long name in messages; the first
    // that cannot be read ends the parse.
    for (const auto& [option, list] : {std::pair{&excludeDomains, &options.excludeDomains},
                                       std::pair{&onlyDomains, &options.onlyDomains}}) {
        if (!parser.isSet(*option))
            continue;
        const QString name = "--" + option->names().constLast();
        if (std::optional<CommandLine> failed = readDomainList(name, parser.value(*option), *list, o.warnings))
            return *failed;
    }
    options.newOnly = parser.isSet(newOnly);
    // What counts as found before is the local store's; a worker keeps no
    // records there, so the option would quietly do nothing.
    if (options.newOnly && shared)
        return error(QStringLiteral("--new-only goes with a local batch: the workers of a shared batch keep no "
                                    "earlier runs to compare with"));
    // Names are lower-cased first; a value that parses to TimeRange::Any is refused as well, since
    // only day, week, month and year are offered.
    if (parser.isSet(time)) {
        const std::optional<TimeRange> range = timeRangeFromName(parser.value(time).toLower().toStdString());
        if (!range || *range == TimeRange::Any)
            return error(QStringLiteral("--time: \"%1\" is none of day, week, month, year").arg(parser.value(time)));
        options.timeRange = *range;
    }
    o.batch.options = options;
    // "-" is refused because the report must be a file, unlike --output, which can write to
    // standard output.
    if (parser.isSet(report)) {
        o.report = QFile::encodeName(parser.value(report)).toStdString();
        if (o.report.empty() || o.report == "-")
            return error(QStringLiteral("--report: \"%1\" is no file name").arg(parser.value(report)));
    }
    // The watch list is read like the domain filters, into the batch's own text, and must name at
    // least one domain after rejected lines are left out.
    if (parser.isSet(watch)) {
        if (std::optional<CommandLine> failed = readDomainList("--watch", parser.value(watch), o.batch.watch, o.warnings))
            return *failed;
        // Parsed again from the kept text to check that any domain is left after conversion and
        // rejection.
        if (DomainList::fromFile(o.batch.watch).empty())
            return error(QStringLiteral("--watch: %1 names no domain").arg(parser.value(watch)));
        o.watchGiven = true;
    }
    // The format is chosen by extension; anything but .csv, .jsonl or .xlsx is refused before any
    // file is written.
    if (parser.isSet(positions)) {
        o.positions = QFile::encodeName(parser.value(positions)).toStdString();
        const ExportFormat format = exportFormatFor(o.positions);
        if (format != ExportFormat::Csv && format != ExportFormat::JsonLines && format != ExportFormat::Xlsx)
            return error(QStringLiteral("--positions: \"%1\" does not end in .csv, .jsonl or .xlsx")
                             .arg(parser.value(positions)));
        // A new batch keeps no domains but those given.
        if (!o.watchGiven && parser.isSet(keywords) && o.batch.name.empty() && !o.resume)
            return error(QStringLiteral("--positions needs --watch FILE: the domains whose positions it tells"));
    }

    // The keyword file is read last, after every other check; an empty file is accepted with
    // --resume and refused otherwise.
    if (parser.isSet(keywords)) {
        o.keywordFile = QFile::encodeName(parser.value(keywords)).toStdString();
        KeywordFile file = readKeywordFile(o.keywordFile);
        if (file.status != KeywordFile::Status::Read)
            return error(QStringLiteral("cannot read the keyword file %1: %2")
                             .arg(parser.value(keywords), QString::fromStdString(keywordFileProblem(file))));
        o.batch.keywords = std::move(file.keywords);
        if (o.batch.keywords.empty() && !o.resume)
            return error(QStringLiteral("the keyword file %1 holds no keyword").arg(parser.value(keywords)));
    }
    // A worker keeps the Batch mode and carries its shared settings in o.worker; define is set
    // only when --keywords gave it a batch to put in the store first.
    if (worker) {
        // The report is drawn from the local store, which keeps no shared batch.
        if (parser.isSet(report))
            return error(QStringLiteral("--report goes with a local batch: a worker's batch is kept in the shared "
                                        "store"));
        // Its pages, engines and options are the batch's; its pauses, proxy
        // and verification waits its own.
        line.shared.output = o.output;
        line.shared.quiet = o.quiet;
        if (parser.isSet(keywords))
            line.shared.define = o.batch;
        o.worker = line.shared;
        return line;
    }
    // What is left of the shared store here is an export: it is a Shared line, defining the batch
    // first when --keywords was given.
    if (shared) {
        line.mode = CommandLine::Mode::Shared;
        if (parser.isSet(keywords))
            line.shared.define = o.batch;
        line.shared.quiet = o.quiet;
    }
    // A local batch, or a shared one, with its options filled and any warnings from the domain
    // lists collected.
    return line;
}

} // namespace gleaner

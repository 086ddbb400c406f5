/*
 * Writes the list changes that a closing store never committed to a JSON Lines file, and imports
 * such files into the store as runs of their own. spillUnwritten turns the queued appends and
 * clears into one line each, after a header line naming the origin, and writes a new file beside
 * the store or else in the temporary folder. importUnsaved finds those files by prefix and suffix
 * and takes them oldest first, each in its own immediate transaction: it adds a run row, the run's
 * entries and their seen records. A file that imports is deleted, and a file that cannot is
 * renamed aside, so no file is imported twice.
 */
#include "store/storeupkeep.h"

#include "harvest/record.h"
#include "store/jsontext.h"
#include "store/seen.h"
#include "store/sqlite.h"
#include "store/storetext.h"
#include "support/codepage.h"
#include "support/inputfile.h"
#include "support/newfile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// Changes of the list that the store never took by the time it closed (a
// disk full to the end) are written to a JSON Lines file beside it, one
// line a change, and the next copy to open the store imports that file as a
// run of its own. Nothing of a harvest is lost without being said.

namespace gleaner {

namespace fs = std::filesystem;

namespace {

// Only names with both this prefix and this suffix are picked up for import, so renaming a file
// ".invalid" takes it out of later scans.
constexpr std::string_view kPrefix = "harvest.unsaved-";
constexpr std::string_view kSuffix = ".jsonl";
// What a store that could not write wrote instead: far below this.
constexpr std::size_t kMaxUnsavedBytes = std::size_t{1} << 30;

// The fixed-width local time stamp comes first, so names sort by the second they were made. The
// pid after it keeps two copies spilling in the same second apart.
std::string spillName(const std::string& folder)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return folder + "/" + std::string(kPrefix) + std::string(stamp, n) + "-" + std::to_string(::getpid()) +
           std::string(kSuffix);
}

} // namespace

void StoreUpkeep::spillUnwritten(const std::deque<StoreChange>& pending)
{
    std::string bytes;
    std::int64_t records = 0;
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so one bad
    // record cannot stop the spill.
    const auto line = [&](const nlohmann::json& json) {
        bytes += json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        bytes += '\n';
    };
    // The header line carries the run's origin, which the import reads back, and the program
    // version.
    line({{"unsaved_from", runOriginName(m_settings.origin)}, {"program_version", m_settings.programVersion}});
    for (const StoreChange& change : pending) {
        if (std::holds_alternative<change::Clear>(change)) {
            line({{"cleared", true}});
            continue;
        }
        // Changes other than appends and clears (batch changes, pages, pauses) have no line: only
        // the list is spilled.
        const auto* append = std::get_if<change::Append>(&change);
        if (!append)
            continue;
        const LinkRecord r = append->record.unpacked();
        nlohmann::json json = {{"address", textToJson(r.address)}};
        // The origin fields are written only for a record that has them. The import binds them
        // only when "keyword" is present, and then it needs engine, title and page_link too.
        if (r.hasOrigin()) {
            json["keyword"] = textToJson(r.keyword);
            json["engine"] = textToJson(r.engine);
            json["page"] = r.page;
            json["rank"] = r.rank;
            json["title"] = textToJson(r.title);
            json["page_link"] = textToJson(r.pageLink);
            json["harvested_at"] = r.harvestedAt;
        }
        if (!r.url.empty())
            json["url"] = textToJson(r.url);
        // The batch and pair are written only for a tagged append (a batch of 0 means none), and
        // "pair" goes only with "batch".
        if (const std::int64_t batch = append->batch) {
            json["batch"] = batch;
            json["pair"] = append->pair;
        }
        line(json);
        ++records;
    }
    // records counts appends, not clears, so a queue of clears alone leaves no file and says
    // nothing.
    if (records == 0)
        return;
    // Beside the store first; a disk too full for that as well leaves the
    // temporary folder.
    std::string why;
    std::error_code ec;
    // The temporary folder's path is empty when it cannot be found (ec set), and it is then
    // skipped. why keeps the last reason a write failed, for the notice of the loss.
    for (const std::string& folder : {m_folder, fs::temp_directory_path(ec).string()}) {
        if (folder.empty())
            continue;
        const std::string path = spillName(folder);
        if (writeNewFile(path, bytes, why)) {
            StoreNotice said{StoreNotice::Kind::UnsavedKeptInFile, m_path, {}, path};
            said.entries = records;
            m_notices.say(std::move(said));
            return;
        }
    }
    StoreNotice said{StoreNotice::Kind::UnsavedLost, m_path, why, {}};
    said.entries = records;
    m_notices.say(std::move(said));
}

// Files left by copies that could not write become runs here. A file that cannot be read for now
// stays where it is for a later opening. A file whose content fails is set aside as ".invalid" and
// reported.
void StoreUpkeep::importUnsaved(sqlite::Database& db)
{
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(m_folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(kPrefix) && name.ends_with(kSuffix))
                files.push_back(m_folder + "/" + std::string(name));
        }
        ::closedir(dir);
    }
    // Their names sort by time: the older harvest is the older run.
    std::sort(files.begin(), files.end());
    // Each file gets its own transaction, so one bad file does not undo the files before it. A
    // BEGIN IMMEDIATE that fails, e.g. because another copy holds the write lock, ends the import,
    // and the remaining files wait for a later opening.
    for (const std::string& path : files) {
        sqlite::Error error;
        // Copies starting together import each file once.
        if (!db.exec("BEGIN IMMEDIATE", error))
            return;
        // A named pipe or a device under such a name is not waited on: it is
        // left as it is, as a file that cannot be read is.
        struct stat st;
        InputFile file = readInputFile(path, kMaxUnsavedBytes);
        if (file.status != InputFile::Status::Read || ::stat(path.c_str(), &st) != 0) {
            db.exec("ROLLBACK", error);
            continue;
        }
        const std::string bytes = std::move(file.bytes);
        // The file's modification time in milliseconds becomes the run's start, end and last
        // write, e.g. 100 s and 250000000 ns give 100250.
        const std::int64_t when = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        RunOrigin origin = RunOrigin::Window;
        std::vector<nlohmann::json> lines;
        bool readable = true;
        // The last line may lack its newline and is still read; empty lines are skipped. A single
        // line that is not a JSON object makes the whole file unreadable.
        for (std::size_t pos = 0; pos < bytes.size();) {
            std::size_t end = bytes.find('\n', pos);
            if (end == std::string::npos)
                end = bytes.size();
            const std::string_view text(bytes.data() + pos, end - pos);
            pos = end + 1;
            if (text.empty())
                continue;
            nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
            if (!json.is_object()) {
                readable = false;
                break;
            }
            // An origin name that is unknown or not a string keeps the default Window. Header
            // lines never become entries.
            if (json.contains("unsaved_from")) {
                if (json.at("unsaved_from").is_string())
                    origin = runOriginFromName(json.at("unsaved_from").get<std::string>()).value_or(origin);
                continue;
            }
            lines.push_back(std::move(json));
        }
        bool ok = readable;
        std::int64_t records = 0;
        try {
            // Missing keys reached through at() and values of the wrong type throw JSON
            // exceptions. They are caught below and make the file count as failed.
            auto run = ok ? db.prepare("INSERT INTO runs(started_ms, ended_ms, last_write_ms, program_version, pid, "
                                       "process_tag, origin, entry_count) VALUES (?, ?, ?, '', 0, '', ?, ?)",
                                       error)
                          : std::nullopt;
            ok = run.has_value();
            if (ok) {
                run->bind(1, when);
                run->bind(2, when);
                run->bind(3, when);
                run->bindText(4, runOriginName(origin));
                run->bind(5, static_cast<std::int64_t>(lines.size()));
                ok = run->step() == sqlite::Statement::Step::Done;
            }
            const std::int64_t id = db.lastInsertId();
            auto add = ok ? db.prepare("INSERT INTO entries(run_id, seq, cleared, keyword, engine, page, rank, title, "
                                       "page_link, address, harvested_at, batch_id, pair, url) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                       error)
                          : std::nullopt;
            ok = ok && add.has_value();
            // seq counts every line from 1, clears included, so the order of appends and clears is
            // kept within the run.
            std::int64_t seq = 1;
            for (std::size_t i = 0; ok && i < lines.size(); ++i) {
                const nlohmann::json& json = lines[i];
                add->bind(1, id);
                add->bind(2, seq++);
                const bool cleared = json.value("cleared", false);
                add->bind(3, cleared ? 1 : 0);
                if (!cleared) {
                    if (json.contains("keyword")) {
                        bindStoreText(*add, 4, textFromJson(json.at("keyword")));
                        bindStoreText(*add, 5, textFromJson(json.at("engine")));
                        // A page or rank of 0 is not bound.
                        if (const std::int64_t page = json.value("page", 0))
                            add->bind(6, page);
                        if (const std::int64_t rank = json.value("rank", 0))
                            add->bind(7, rank);
                        bindStoreText(*add, 8, textFromJson(json.at("title")));
                        bindStoreText(*add, 9, textFromJson(json.at("page_link")));
                        add->bindText(11, json.value("harvested_at", std::string()));
                    }
                    bindStoreText(*add, 10, textFromJson(json.at("address")));
                    if (json.contains("batch")) {
                        add->bind(12, json.at("batch").get<std::int64_t>());
                        add->bind(13, json.value("pair", std::int64_t{0}));
                    }
                    if (json.contains("url"))
                        bindStoreText(*add, 14, textFromJson(json.at("url")));
                    ++records;
                }
                ok = add->step() == sqlite::Statement::Step::Done;
                add->reset();
                // Imported links are found links: later runs know them.
                if (ok && !cleared)
                    ok = recordSeen(db, id, textFromJson(json.at("address")), error);
            }
        } catch (const nlohmann::json::exception&) {
            ok = false;
        }
        // The rename moves the file out of the prefix-and-suffix match, so a failing file is
        // reported once rather than at every opening.
        if (!ok) {
            db.exec("ROLLBACK", error);
            // Kept for whoever wants to look; never imported twice.
            const std::string aside = path + ".invalid";
            std::rename(path.c_str(), aside.c_str());
            m_notices.say({StoreNotice::Kind::JournalNotImported, path, {}, aside});
            continue;
        }
        // A failed COMMIT returns with the file still in place, so it can be tried again later.
        // The file is deleted only after its run is stored.
        if (!db.exec("COMMIT", error))
            return;
        ::unlink(path.c_str());
        StoreNotice said{StoreNotice::Kind::UnsavedImported, m_path, {}, path};
        said.entries = records;
        m_notices.say(std::move(said));
    }
}

} // namespace gleaner

#include "store/storeupkeep.h"

#include "harvest/addressurl.h"
#include "store/oldjournal.h"
#include "store/process.h"
#include "store/seen.h"
#include "store/sqlite.h"
#include "store/storetext.h"
#include "support/inputfile.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace gleaner {

namespace fs = std::filesystem;

namespace {

// A journal of an earlier version: a list the program wrote, however long
// it ran. A named pipe or a device in its place is not waited on, and
// reads as nothing (it is then moved aside as not a journal).
constexpr std::size_t kMaxJournalBytes = std::size_t{1} << 30;

std::string readWhole(const std::string& path)
{
    InputFile file = readInputFile(path, kMaxJournalBytes);
    return file.status == InputFile::Status::Read ? std::move(file.bytes) : std::string();
}

// "20261212-164005": a name part that sorts by time.
std::string fileStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return std::string(buffer, n);
}

// A name beside `path` that nothing holds yet: path.SUFFIX-STAMP, then -2, -3...
std::string asideName(const std::string& path, std::string_view suffix)
{
    const std::string base = path + "." + std::string(suffix) + "-" + fileStamp();
    std::string name = base;
    std::error_code ignored;
    for (int i = 2; fs::exists(name, ignored) || fs::exists(name + "-wal", ignored); ++i)
        name = base + "-" + std::to_string(i);
    return name;
}

} // namespace

StoreUpkeep::StoreUpkeep(std::string folder, std::string path, StoreSettings settings, StoreNotices& notices)
    : m_folder(std::move(folder)), m_path(std::move(path)), m_settings(std::move(settings)), m_notices(notices)
{
}

bool StoreUpkeep::moveDamagedAside(const std::string& reason, std::string& failure)
{
    const std::string aside = asideName(m_path, "damaged");
    if (std::rename(m_path.c_str(), aside.c_str()) != 0) {
        failure = std::strerror(errno);
        return false;
    }
    std::error_code ec;
    for (const char* side : {"-wal", "-shm"}) {
        if (fs::exists(m_path + side, ec))
            std::rename((m_path + side).c_str(), (aside + side).c_str());
    }
    m_notices.say({StoreNotice::Kind::DamagedMovedAside, m_path, reason, aside});
    return true;
}

void StoreUpkeep::applyRetention(sqlite::Database& db, std::int64_t ownRun)
{
    sqlite::Error error;
    // A run that holds links of a batch still to be continued is kept: the
    // batch's list is made of them.
    auto runs = db.prepare("SELECT id, ended_ms IS NOT NULL, pid, process_tag, entry_count, "
                           "id IN (SELECT DISTINCT run_id FROM entries WHERE batch_id IN "
                           "(SELECT id FROM batches WHERE state != ?)) FROM runs ORDER BY id DESC",
                           error);
    if (!runs)
        return;
    runs->bindText(1, batchStateName(BatchState::Done));
    struct Run {
        std::int64_t id;
        std::int64_t size;
        bool kept; // never deleted, whatever its size
    };
    std::vector<Run> all; // newest first
    std::int64_t count = 0;
    std::int64_t entries = 0;
    bool newestEnded = false;
    while (runs->step() == sqlite::Statement::Step::Row) {
        const std::int64_t id = runs->integer(0);
        const std::int64_t size = runs->integer(4);
        const bool forBatch = runs->integer(5) != 0;
        const bool live = id == ownRun ||
                          (runs->integer(1) == 0 &&
                           processAlive(static_cast<int>(runs->integer(2)), std::string(runs->bytes(3))));
        // The run just harvested is kept whole even when it alone is over
        // the limits: this copy's own as it closes, or at a start the newest
        // that has ended.
        const bool justEnded = !live && !newestEnded && ownRun == 0;
        newestEnded = newestEnded || !live;
        all.push_back(Run{id, size, live || justEnded || forBatch});
        // A batch's runs are kept on the batch's account, outside the limits.
        if (!forBatch) {
            ++count;
            entries += size;
        }
    }
    runs.reset();
    // The oldest go first, until what is left is within the limits.
    std::vector<std::int64_t> doomed;
    std::int64_t trimmedEntries = 0;
    for (auto run = all.rbegin(); run != all.rend(); ++run) {
        if (count <= m_settings.keepRuns && entries <= m_settings.keepEntries)
            break;
        if (run->kept)
            continue;
        doomed.push_back(run->id);
        trimmedEntries += run->size;
        --count;
        entries -= run->size;
    }
    if (doomed.empty())
        return;
    if (!db.exec("BEGIN IMMEDIATE", error))
        return;
    auto dropEntries = db.prepare("DELETE FROM entries WHERE run_id = ?", error);
    auto dropPauses = db.prepare("DELETE FROM pauses WHERE run_id = ?", error);
    auto dropPages = db.prepare("DELETE FROM result_pages WHERE run_id = ?", error);
    auto dropLeftOut = db.prepare("DELETE FROM left_out WHERE run_id = ?", error);
    auto dropRun = db.prepare("DELETE FROM runs WHERE id = ?", error);
    if (!dropEntries || !dropPauses || !dropPages || !dropLeftOut || !dropRun) {
        db.exec("ROLLBACK", error);
        return;
    }
    for (const std::int64_t id : doomed) {
        for (sqlite::Statement* drop : {&*dropEntries, &*dropPauses, &*dropPages, &*dropLeftOut, &*dropRun}) {
            drop->bind(1, id);
            if (drop->step() != sqlite::Statement::Step::Done) {
                db.exec("ROLLBACK", error);
                return;
            }
            drop->reset();
        }
    }
    if (db.exec("COMMIT", error)) {
        StoreNotice trimmed{StoreNotice::Kind::OldRunsTrimmed, m_path, {}, {}};
        trimmed.runs = static_cast<std::int64_t>(doomed.size());
        trimmed.entries = trimmedEntries;
        m_notices.say(std::move(trimmed));
    }
}

void StoreUpkeep::importOldJournals(sqlite::Database& db)
{
    // The older file first, so that the newer harvest is the newer run.
    for (const char* name : {"harvest.journal.last", "harvest.journal"}) {
        const std::string path = m_folder + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            continue;
        sqlite::Error error;
        // Copies starting together import each file once: the first to hold
        // the lock imports it and moves it aside.
        if (!db.exec("BEGIN IMMEDIATE", error))
            return;
        if (::access(path.c_str(), F_OK) != 0) {
            db.exec("ROLLBACK", error);
            continue;
        }
        const std::optional<std::vector<Text>> list = readJournal(readWhole(path));
        if (!list) {
            db.exec("ROLLBACK", error);
            const std::string aside = asideName(path, "invalid");
            std::rename(path.c_str(), aside.c_str());
            m_notices.say({StoreNotice::Kind::JournalNotImported, path, {}, aside});
            continue;
        }
        bool ok = true;
        const std::int64_t when = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        auto run = db.prepare("INSERT INTO runs(started_ms, ended_ms, last_write_ms, program_version, pid, "
                              "process_tag, origin, entry_count) VALUES (?, ?, ?, '', 0, '', ?, ?)",
                              error);
        ok = run.has_value();
        if (ok) {
            run->bind(1, when);
            run->bind(2, when);
            run->bind(3, when);
            run->bindText(4, runOriginName(RunOrigin::Journal));
            run->bind(5, static_cast<std::int64_t>(list->size()));
            ok = run->step() == sqlite::Statement::Step::Done;
        }
        const std::int64_t id = db.lastInsertId();
        auto add = ok ? db.prepare("INSERT INTO entries(run_id, seq, cleared, address, url) VALUES (?, ?, 0, ?, ?)",
                                   error)
                      : std::nullopt;
        ok = ok && add.has_value();
        std::int64_t seq = 1;
        for (std::size_t i = 0; ok && i < list->size(); ++i) {
            add->bind(1, id);
            add->bind(2, seq++);
            bindStoreText(*add, 3, (*list)[i]);
            if (const Text url = urlWhereDifferent((*list)[i]); !url.empty())
                bindStoreText(*add, 4, url);
            ok = add->step() == sqlite::Statement::Step::Done && recordSeen(db, id, (*list)[i], error);
            add->reset();
        }
        const std::string imported = path + ".imported";
        if (ok)
            ok = std::rename(path.c_str(), imported.c_str()) == 0;
        if (ok && !db.exec("COMMIT", error)) {
            std::rename(imported.c_str(), path.c_str());
            ok = false;
        }
        if (!ok)
            db.exec("ROLLBACK", error);
    }
}

void StoreUpkeep::checkpoint(sqlite::Database& db)
{
    // Passive: it copies what no reader's snapshot still needs and never
    // waits. What a reader holds back is copied at a later page's end; the
    // log is written from its start again once all of it is in the file.
    // A failure here loses nothing: the log keeps every commit.
    int logFrames = 0;
    int copied = 0;
    sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
}

} // namespace gleaner

/*
 * Connects a worker's harvest to the shared store through one background thread. The harvest's
 * calls (claims, finished pages, ended and released pairs) become jobs on a queue guarded by a
 * mutex. The thread runs these jobs in order against the store and posts answers back through the
 * post callback. While the store is away, the thread keeps its jobs, retries after a pause that
 * doubles up to a limit, and renews the leases of the pairs it holds between jobs. When it gives
 * up, each page not written is spilled to a JSON Lines file, which importSpilled reads back into a
 * store.
 */
#include "shared/sharedsource.h"

#include "store/jsontext.h"
#include "support/codepage.h"
#include "support/inputfile.h"
#include "support/newfile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace gleaner {

namespace {

using Clock = std::chrono::steady_clock;

// Texts go through textToJson, and recordFromJson reads them back through textFromJson, so a
// spilled file keeps each text in the form that pair agrees on.
nlohmann::json recordToJson(const LinkRecord& r)
{
    return {{"address", textToJson(r.address)}, {"url", textToJson(r.url)},          {"keyword", textToJson(r.keyword)},
            {"engine", textToJson(r.engine)},   {"page", r.page},                    {"rank", r.rank},
            {"title", textToJson(r.title)},     {"page_link", textToJson(r.pageLink)}, {"harvested_at", r.harvestedAt}};
}

LinkRecord recordFromJson(const nlohmann::json& json)
{
    // A missing key becomes a null passed to textFromJson; missing numbers become 0 and a missing
    // time becomes empty.
    LinkRecord r(textFromJson(json.value("address", nlohmann::json())));
    r.url = textFromJson(json.value("url", nlohmann::json()));
    r.keyword = textFromJson(json.value("keyword", nlohmann::json()));
    r.engine = textFromJson(json.value("engine", nlohmann::json()));
    r.page = json.value("page", 0);
    r.rank = json.value("rank", 0);
    r.title = textFromJson(json.value("title", nlohmann::json()));
    r.pageLink = textFromJson(json.value("page_link", nlohmann::json()));
    r.harvestedAt = json.value("harvested_at", std::string());
    return r;
}

std::string stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so the background thread shares no static buffer.
    localtime_r(&now, &local);
    char text[32];
    // The format gives year to second as digits, with one dash between date and time. That is 15
    // characters, well within the buffer; strftime returns 0 if the result does not fit.
    const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, n);
}

} // namespace

SharedPairSource::SharedPairSource(SharedSourceSettings settings, Post post, PageRecords records, Say say)
    : m_settings(std::move(settings)), m_post(std::move(post)), m_records(std::move(records)), m_say(std::move(say))
{
    // The thread starts in the body, after every member it reads has been set.
    m_thread = std::thread([this] { work(); });
}

SharedPairSource::~SharedPairSource()
{
    {
        std::lock_guard lock(m_mutex);
        // m_quit is set under the mutex and then announced, so each wait predicate sees it; the
        // join waits for work() to leave.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SharedPairSource::push(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // Every caller only appends; the worker thread alone takes jobs off the front.
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void SharedPairSource::next(std::optional<EngineIndex> engine, std::function<void(std::optional<PairClaim>)> answer)
{
    Job job;
    job.kind = Job::Kind::Claim;
    job.engine = engine;
    job.answer = std::move(answer);
    push(std::move(job));
}

void SharedPairSource::pageDone(std::size_t index, const BatchPair& pair, std::int32_t page)
{
    (void)pair;
    Job job;
    job.kind = Job::Kind::Page;
    job.pair = static_cast<std::int32_t>(index);
    job.page = page;
    // The page's records are taken now, at the call, while the harvest still holds that page.
    job.records = m_records ? m_records(index, page) : LinkRecords{};
    push(std::move(job));
}

void SharedPairSource::ended(std::size_t index, const BatchPair& pair)
{
    Job job;
    job.kind = Job::Kind::End;
    job.pair = static_cast<std::int32_t>(index);
    // The pair's final state and reason travel in the job, because the store is written later on
    // the thread.
    job.state = pair.state;
    job.reason = pair.reason;
    push(std::move(job));
}

void SharedPairSource::released(std::size_t index, const BatchPair& pair)
{
    (void)pair;
    Job job;
    job.kind = Job::Kind::Release;
    job.pair = static_cast<std::int32_t>(index);
    push(std::move(job));
}

void SharedPairSource::finish(std::function<void(const SharedSourceEnd&)> done)
{
    {
        std::lock_guard lock(m_mutex);
        // After this, claims are answered with none, and the loop ends once the queue and the
        // deferred claims are empty.
        m_finishing = true;
        m_done = std::move(done);
    }
    m_wake.notify_all();
}

bool SharedPairSource::connect()
{
    SharedStoreError error;
    m_store = SharedStore::open(m_settings.uri, error);
    if (m_store) {
        // Success clears the error of an earlier refusal.
        m_end.error.clear();
        return true;
    }
    // An unreachable store leaves m_end.error empty, which work() treats as worth retrying; any
    // other failure is kept as final.
    if (error.kind != SharedStoreError::Kind::Unreachable)
        m_end.error = error.message;
    return false;
}

void SharedPairSource::work()
{
    // Claims that found every pair left held by other workers: asked again
    // later, as a lease that runs out hands its pair on.
    std::vector<std::pair<Clock::time_point, Job>> deferred;
    // Pages counted at reconnection; the message that the store answers again comes after the last
    // of them is written.
    std::int64_t backlog = 0;        // pages kept while the database was away
    std::int64_t backlogRecords = 0;
    // Often enough that a worker ending after the others' last pairs does
    // not add much to the batch's time; one small query each time.
    const auto poll = std::clamp(m_settings.lease / 4, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    // Only the first failure in a run of them records the time, resets the retry pause and speaks;
    // later ones only drop the store.
    const auto markDown = [&](const std::string& why) {
        m_store.reset();
        const Clock::time_point now = Clock::now();
        if (!m_down) {
            m_down = true;
            m_downSince = now;
            m_retry = m_settings.firstRetry;
            m_say("gleaner: the shared store does not answer (" + why +
                  "); the pages harvested meanwhile are kept and the store is tried again");
        }
        return now;
    };
    Clock::time_point retryAt{};
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (m_quit)
            break;
        const Clock::time_point now = Clock::now();
        for (auto it = deferred.begin(); it != deferred.end();) {
            // When finishing, deferred claims return at once, so they are answered with none
            // instead of waiting.
            if (it->first <= now || m_finishing) {
                m_jobs.push_back(std::move(it->second));
                it = deferred.erase(it);
            } else {
                ++it;
            }
        }
        if (m_jobs.empty() && m_finishing && deferred.empty())
            break;
        Clock::time_point wakeAt = Clock::time_point::max();
        for (const auto& d : deferred)
            wakeAt = std::min(wakeAt, d.first);
        if (!m_store) {
            // The offline limit counts from the first failure, not from the last retry.
            if (m_down && now - m_downSince >= m_settings.offlineLimit) {
                lock.unlock();
                giveUp("the shared store did not answer for " +
                       std::to_string(m_settings.offlineLimit.count() / 1000) + " s");
                return;
            }
            // The thread waits for the retry time or the next deferred claim, whichever comes
            // first; only quitting ends the wait early.
            if (m_down && now < retryAt) {
                m_wake.wait_until(lock, std::min(retryAt, wakeAt), [&] { return m_quit; });
                continue;
            }
            // With no job and no held lease, no connection is opened until work arrives.
            if (!m_down && m_jobs.empty() && m_held.empty()) {
                m_wake.wait_until(lock, wakeAt, [&] { return m_quit || m_finishing || !m_jobs.empty(); });
                continue;
            }
            lock.unlock();
            // The connection is tried without the lock, so the harvest's calls are not blocked
            // meanwhile.
            if (!connect()) {
                // A refusal gives up only on a first attempt; once the store is down, every
                // failure is treated as the store still being away.
                if (!m_end.error.empty() && !m_down) {
                    // Refused for good (the login, the database): nothing
                    // can be written, and waiting does not change that.
                    giveUp(m_end.error);
                    return;
                }
                markDown("no connection");
                // The pause doubles each time, up to longestRetry: from a firstRetry of 1 s it
                // waits 1, 2, 4 s, and so on.
                retryAt = Clock::now() + m_retry;
                m_retry = std::min(m_retry * 2, m_settings.longestRetry);
                continue;
            }
            if (m_down) {
                m_down = false;
                std::lock_guard again(m_mutex);
                backlog = backlogRecords = 0;
                // The page jobs queued at this moment are the backlog announced when the last of
                // them is written.
                for (const Job& job : m_jobs)
                    if (job.kind == Job::Kind::Page) {
                        ++backlog;
                        backlogRecords += static_cast<std::int64_t>(job.records.size());
                    }
                // Leases are renewed before any job, since some may have run out while the store
                // was away.
                m_nextRenew = Clock::now(); // the leases first
            }
            continue;
        }
        // Renewing comes before the next job, so a long queue does not let leases run out.
        if (!m_held.empty() && now >= m_nextRenew) {
            lock.unlock();
            renew();
            continue;
        }
        if (m_jobs.empty()) {
            if (!m_held.empty())
                wakeAt = std::min(wakeAt, m_nextRenew);
            m_wake.wait_until(lock, wakeAt, [&] { return m_quit || m_finishing || !m_jobs.empty(); });
            continue;
        }
        // References to a deque's elements hold while others are added at
        // its back; only this thread takes them off.
        Job& job = m_jobs.front();
        lock.unlock();
        // The claim's answer is posted to the harvest's side instead of being called on this
        // thread.
        if (job.kind == Job::Kind::Claim && m_finishing) {
            // Finishing: no new pair is taken.
            m_post([answer = std::move(job.answer)] { answer(std::nullopt); });
        } else {
            const Outcome outcome = run(job);
            if (outcome == Outcome::Retry) {
                // The failed job stays at the front and runs again after reconnection.
                markDown(m_store ? "the connection broke" : "no connection");
                retryAt = Clock::now() + m_retry;
                m_retry = std::min(m_retry * 2, m_settings.longestRetry);
                continue;
            }
            if (outcome == Outcome::Refused && job.kind == Job::Kind::Claim) {
                // Every pair left is another worker's for now: asked again later.
                lock.lock();
                // The claim waits one poll before it is asked again.
                deferred.emplace_back(Clock::now() + poll, std::move(m_jobs.front()));
                m_jobs.pop_front();
                continue;
            }
            // Three pages queued at reconnection give the message once the third is written.
            if (job.kind == Job::Kind::Page && backlog > 0 && --backlog == 0)
                m_say("gleaner: the shared store answers again; the " + std::to_string(backlogRecords) +
                      " records kept meanwhile are written");
        }
        lock.lock();
        m_jobs.pop_front();
    }
    // Stopped with pages still to write (the program goes): they go to the
    // file rather than nowhere.
    bool pages = false;
    {
        std::lock_guard lock(m_mutex);
        for (const Job& job : m_jobs)
            pages = pages || job.kind == Job::Kind::Page;
    }
    // Unwritten or refused pages go through giveUp, which spills them instead of reporting a clean
    // end.
    if (pages || !m_refused.empty()) {
        giveUp(m_end.error.empty() ? "the worker stopped before its pages were written" : m_end.error);
        return;
    }
    std::function<void(const SharedSourceEnd&)> done;
    {
        std::lock_guard lock(m_mutex);
        done = std::move(m_done);
        // After quitting, done is dropped: nothing is posted to a harvest that is going away.
        if (m_quit)
            return;
    }
    if (done)
        m_post([done, end = m_end] { done(end); });
}

SharedPairSource::Outcome SharedPairSource::run(Job& job)
{
    SharedStoreError error;
    // Only an unreachable store or a lost connection means retry; every other error is a refusal.
    const auto broken = [&] { return error.kind == SharedStoreError::Kind::Unreachable || !m_store->connected(); };
    switch (job.kind) {
    case Job::Kind::Claim: {
        std::vector<EngineIndex> busy;
        // A lane bound to one engine lists all the other engines as busy, so the claim can only
        // return a pair of its own engine.
        if (job.engine)
            for (EngineIndex e : m_settings.engines)
                if (e != *job.engine)
                    busy.push_back(e);
        const std::optional<SharedPair> pair =
            m_store->claimPair(m_settings.batch, m_settings.worker, busy, m_settings.lease, error);
        if (error.failed()) {
            if (broken())
                return Outcome::Retry;
            m_say("gleaner: the shared store refused a claim: " + error.message);
            m_post([answer = std::move(job.answer)] { answer(std::nullopt); });
            return Outcome::Done;
        }
        if (!pair) {
            // None free: the lane ends unless a pair it could run is still
            // held by another worker, whose lease may yet run out.
            const std::optional<std::vector<SharedPair>> pairs = m_store->pairs(m_settings.batch, error);
            if (!pairs)
                return broken() ? Outcome::Retry : Outcome::Refused;
            const bool held = std::any_of(pairs->begin(), pairs->end(), [&](const SharedPair& p) {
                const bool mine = !job.engine || p.pair.engine == *job.engine;
                return mine && p.worker != m_settings.worker &&
                       (p.pair.state == PairState::Collecting || p.pair.state == PairState::AwaitingVerification);
            });
            if (held)
                return Outcome::Refused;
            m_post([answer = std::move(job.answer)] { answer(std::nullopt); });
            return Outcome::Done;
        }
        if (m_held.empty())
            m_nextRenew = Clock::now() + m_settings.renewEvery;
        m_held.insert(pair->index);
        // The claim carries the pages already done, so the harvest resumes after them.
        m_post([answer = std::move(job.answer), claim = PairClaim{static_cast<std::size_t>(pair->index),
                                                                   pair->pair.pagesDone}] { answer(claim); });
        tellRemaining();
        return Outcome::Done;
    }
    case Job::Kind::Page: {
        const std::optional<PageWritten> written = m_store->recordPage(
            m_settings.batch, job.pair, m_settings.worker, job.page, job.records, m_settings.lease, error);
        if (!written) {
            if (broken())
                return Outcome::Retry;
            m_say("gleaner: the shared store refused a page: " + error.message);
            m_end.error = error.message;
            // The refused page is kept so that giveUp spills it; m_end.error makes the end report
            // the refusal.
            m_refused.push_back(std::move(job));
            return Outcome::Done;
        }
        tellRemaining();
        return Outcome::Done;
    }
    case Job::Kind::End:
    case Job::Kind::Release: {
        const bool ok = job.kind == Job::Kind::End
                            ? m_store->endPair(m_settings.batch, job.pair, m_settings.worker, job.state, job.reason, error)
                            : m_store->releasePair(m_settings.batch, job.pair, m_settings.worker, error);
        // A false result with no error counts as done, and so does a refusal; in either case the
        // pair stops being renewed below.
        if (!ok && error.failed()) {
            if (broken())
                return Outcome::Retry;
            m_say("gleaner: the shared store refused the end of a pair: " + error.message);
        }
        m_held.erase(job.pair);
        return Outcome::Done;
    }
    }
    return Outcome::Done;
}

void SharedPairSource::renew()
{
    // The next renewal is set first, so one that stops partway does not make the loop renew again
    // at once.
    m_nextRenew = Clock::now() + m_settings.renewEvery;
    for (auto it = m_held.begin(); it != m_held.end();) {
        SharedStoreError error;
        const bool held =
            m_store->renewLease(m_settings.batch, *it, m_settings.worker, m_settings.lease, error);
        if (error.failed()) {
            // Any other error only stops this round; the pairs left are renewed next time.
            if (error.kind == SharedStoreError::Kind::Unreachable || !m_store->connected())
                m_store.reset();
            return;
        }
        // Another worker has it by now: its pages written here still count.
        it = held ? std::next(it) : m_held.erase(it);
    }
}

void SharedPairSource::tellRemaining()
{
    // `remaining` is a callback that may be empty; asking is throttled to once per remainingEvery.
    if (!remaining || Clock::now() < m_nextRemaining)
        return;
    m_nextRemaining = Clock::now() + m_settings.remainingEvery;
    // Workers heard from within two leases: a live one renews far more often.
    SharedStoreError error;
    std::optional<SharedRemaining> open = m_store->remaining(m_settings.batch, 2 * m_settings.lease, error);
    // A failed query tells nothing and is not reported.
    if (open)
        m_post([tell = remaining, open = std::move(*open)] { tell(open); });
}

std::string SharedPairSource::spill(const std::vector<const Job*>& pages, std::int64_t& records, std::string& why)
{
    // The head line carries the batch's name and the worker's id; importSpilled reads the name to
    // find the batch.
    std::string bytes = nlohmann::json{{"batch", m_settings.batchName}, {"worker", m_settings.worker}}.dump() + "\n";
    records = 0;
    for (const Job* job : pages) {
        nlohmann::json line = {{"pair", job->pair}, {"page", job->page}};
        nlohmann::json list = nlohmann::json::array();
        for (const LinkRecord& r : job->records)
            list.push_back(recordToJson(r));
        line["records"] = std::move(list);
        // The replace handler substitutes bytes that are not valid UTF-8, instead of letting dump
        // throw.
        bytes += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        records += static_cast<std::int64_t>(job->records.size());
    }
    // The time, the process id and the worker id keep spill files from different runs and workers
    // apart.
    const std::string path = m_settings.spillFolder + "/gleaner-unwritten-" + stamp() + "-" +
                             std::to_string(::getpid()) + "-" + std::to_string(m_settings.worker) + ".jsonl";
    // An empty path means the file was not written, and `why` says why.
    return writeNewFile(path, bytes, why) ? path : std::string();
}

void SharedPairSource::giveUp(const std::string& why)
{
    std::deque<Job> jobs;
    std::function<void(const SharedSourceEnd&)> done;
    bool quit = false;
    {
        std::lock_guard lock(m_mutex);
        // The queue is taken whole under the lock, so later pushes do not reach the spill.
        jobs.swap(m_jobs);
        done = std::move(m_done);
        quit = m_quit;
    }
    std::vector<const Job*> pages;
    // Refused pages come first, then the queued ones in queue order.
    for (const Job& job : m_refused)
        pages.push_back(&job);
    for (const Job& job : jobs)
        if (job.kind == Job::Kind::Page)
            pages.push_back(&job);
    SharedSourceEnd end;
    end.lost = true;
    end.error = why;
    if (!pages.empty()) {
        std::string failure;
        end.spillPath = spill(pages, end.spilledRecords, failure);
        if (end.spillPath.empty())
            m_say("gleaner: " + why + "; the records not written could not be kept either: " + failure);
        else
            m_say("gleaner: " + why + "; the " + std::to_string(end.spilledRecords) +
                  " records not written are in " + end.spillPath + " (--store URL --import FILE adds them)");
    } else {
        m_say("gleaner: " + why + "; every record harvested was written");
    }
    // When quitting, the messages above are said but nothing is posted.
    if (quit)
        return;
    // The lost callback hears first, then done, each only if set.
    m_post([end, lost = lost, done] {
        if (lost)
            lost(end);
        if (done)
            done(end);
    });
}

std::optional<std::int64_t> importSpilled(SharedStore& store, const std::string& path, SharedStoreError& error)
{
    error = {};
    // A named pipe or a device is refused at once, not waited on.
    const InputFile file = readInputFile(path, kMaxSpillFileBytes);
    if (file.status != InputFile::Status::Read) {
        // Not a regular file or too large gives BadFile; other read problems give Failed.
        const bool noFile = file.status == InputFile::Status::NotAFile || file.status == InputFile::Status::TooLarge;
        error = {noFile ? SharedStoreError::Kind::BadFile : SharedStoreError::Kind::Failed,
                 "cannot read " + path + ": " + inputFileProblem(file, kMaxSpillFileBytes)};
        return std::nullopt;
    }
    std::istringstream in(file.bytes);
    std::string line;
    // The first line is the head; pages follow, one per line.
    if (!std::getline(in, line)) {
        error = {SharedStoreError::Kind::Failed, path + " is empty"};
        return std::nullopt;
    }
    const nlohmann::json head = nlohmann::json::parse(line, nullptr, false);
    if (head.is_discarded() || !head.is_object() || !head.contains("batch") || !head.at("batch").is_string()) {
        error = {SharedStoreError::Kind::Failed, path + " is not a file of records not written"};
        return std::nullopt;
    }
    // The batch is looked up by name in this store, so its id here may differ from the id in the
    // store that spilled it.
    const auto batch = store.findBatch(head.at("batch").get<std::string>(), error);
    if (!batch)
        return std::nullopt;
    // The import registers as a worker of its own and writes the pages in that worker's name.
    const std::optional<std::int64_t> worker = store.registerWorker("import of " + path, error);
    if (!worker)
        return std::nullopt;
    std::int64_t stored = 0;
    // Line numbers count from the head's 1, and empty lines are still counted, so messages point
    // at lines in the file.
    std::size_t number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("pair") || !json.at("pair").is_number_integer() ||
            !json.contains("page") || !json.at("page").is_number_integer() || !json.contains("records") ||
            !json.at("records").is_array()) {
            error = {SharedStoreError::Kind::Failed, path + ": line " + std::to_string(number) + " is not a page"};
            return std::nullopt;
        }
        LinkRecords records;
        // Entries that are not objects are skipped; a value of the wrong type throws from
        // json.value, and the whole page is then rejected.
        try {
            for (const nlohmann::json& r : json.at("records"))
                if (r.is_object())
                    records.push_back(recordFromJson(r));
        } catch (const nlohmann::json::exception&) {
            error = {SharedStoreError::Kind::Failed, path + ": line " + std::to_string(number) + " is not a page"};
            return std::nullopt;
        }
        const std::optional<PageWritten> written =
            store.recordPage(batch->first, json.at("pair").get<std::int32_t>(), *worker,
                             json.at("page").get<std::int32_t>(), records, std::chrono::milliseconds(0), error);
        // The import stops at the first page the store refuses, after the pages before it have
        // already been handed to recordPage.
        if (!written)
            return std::nullopt;
        // Pairs, pages and records come from the file as they are; `stored` adds up what each
        // write reports as stored.
        stored += written->stored;
    }
    return stored;
}

} // namespace gleaner

#include "harvest/journal.h"

#include "harvest/fileio.h"

#include "search/literals.h"
#include "support/codepage.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace gleaner {

namespace {

constexpr std::string_view kHeader = "gleaner harvest journal 1\n";
constexpr auto kSyncInterval = std::chrono::seconds(1);

// The whole file, or nothing when it cannot be read.
std::string readWhole(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string unescaped(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char e = s[++i];
        out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    }
    return out;
}

} // namespace

std::string journalFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/gleaner";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/gleaner";
    return {};
}

std::string appendRecord(std::string_view link)
{
    std::string out = "+";
    out.reserve(link.size() + 2);
    for (const char c : link) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    out.push_back('\n');
    return out;
}

std::string clearRecord() { return "C\n"; }

std::vector<Text> replayJournal(std::string_view bytes)
{
    std::vector<Text> list;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos)
            break; // nothing, or a record that was being written when the run ended
        const std::string_view line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > 1 && line[0] == '+')
            list.push_back(unescaped(line.substr(1)));
        else if (line == "C")
            list.clear();
    }
    return list;
}

HarvestJournal::HarvestJournal(std::string folder)
    : m_folder(std::move(folder)),
      m_current(m_folder + "/harvest.journal"),
      m_previous(m_folder + "/harvest.journal.last")
{
    // Without a folder there is nowhere to write: records are dropped.
    m_broken = m_folder.empty();
}

HarvestJournal::~HarvestJournal()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void HarvestJournal::recordAppend(std::string_view link) { enqueue(appendRecord(link)); }

void HarvestJournal::recordClear() { enqueue(clearRecord()); }

void HarvestJournal::enqueue(const std::string& record)
{
    std::unique_lock lock(m_queueMutex);
    if (m_broken)
        return;
    // The writer starts with the first record: a run that changes nothing
    // has no thread and touches no file.
    if (!m_writer.joinable()) {
        try {
            m_writer = std::thread([this] { writerLoop(); });
        } catch (const std::system_error&) {
            m_broken = true;
            return;
        }
    }
    const bool wasEmpty = m_queue.empty();
    m_queue += record;
    m_queued += record.size();
    lock.unlock();
    // The writer sleeps only while the queue is empty.
    if (wasEmpty)
        m_wake.notify_one();
}

void HarvestJournal::setProblemHandler(std::function<void(const Text&)> handler)
{
    std::lock_guard lock(m_queueMutex);
    m_problemHandler = std::move(handler);
}

void HarvestJournal::flush()
{
    std::unique_lock lock(m_queueMutex);
    const std::uint64_t target = m_queued;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_flushed >= target || m_broken; });
}

std::vector<Text> HarvestJournal::lastHarvest()
{
    std::lock_guard lock(m_fileMutex);
    return replayJournal(readWhole(m_movedAside ? m_previous : m_current));
}

bool HarvestJournal::openForWriting()
{
    std::lock_guard lock(m_fileMutex);
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    // The last run's journal becomes the one to restore from; when there is
    // none, no older one may stand in for it.
    if (std::rename(m_current.c_str(), m_previous.c_str()) != 0 && errno == ENOENT)
        ::unlink(m_previous.c_str());
    // From here on the last run's harvest is in m_previous, even if this
    // run's own file cannot be opened.
    m_movedAside = true;
    m_fd = ::open(m_current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        giveUp(m_current, errno);
        return false;
    }
    if (!writeAll(m_fd, kHeader)) {
        giveUp(m_current, errno);
        return false;
    }
    return true;
}

void HarvestJournal::giveUp(const std::string& what, int error)
{
    // Only the writer gives up, once; the report is made before anyone
    // waiting in flush() hears of it.
    std::function<void(const Text&)> handler;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_broken)
            return;
        handler = m_problemHandler;
    }
    if (handler) {
        handler(concatText(literals::cp936("采集记录无法写入 "), utf8ToCp936(what), " (", std::strerror(error),
                           literals::cp936("),本次采集的网址在程序结束后将无法恢复.")));
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_broken = true;
    }
    m_written.notify_all();
}

void HarvestJournal::writerLoop()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSync = Clock::now();
    bool unsynced = false;
    std::unique_lock lock(m_queueMutex);
    for (;;) {
        m_wake.wait_for(lock, kSyncInterval, [this] { return m_stopping || !m_queue.empty(); });
        std::string batch;
        batch.swap(m_queue);
        const bool stopping = m_stopping;
        const bool broken = m_broken;
        lock.unlock();

        if (!batch.empty() && !broken) {
            if (m_fd >= 0 || openForWriting()) {
                if (writeAll(m_fd, batch))
                    unsynced = true;
                else
                    giveUp(m_current, errno);
            }
        }
        // Written is enough to survive a crash of the program; the sync,
        // at most once a second, is for a crash of the machine.
        if (unsynced && m_fd >= 0 && (stopping || Clock::now() - lastSync >= kSyncInterval)) {
            ::fdatasync(m_fd);
            lastSync = Clock::now();
            unsynced = false;
        }

        lock.lock();
        m_flushed += batch.size();
        m_written.notify_all();
        if (stopping && m_queue.empty())
            return;
    }
}

} // namespace gleaner

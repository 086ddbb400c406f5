#pragma once

// The harvest journal: every change of the harvest list (a link appended, the
// list cleared) is appended to a file in the user's data folder while the
// harvest runs, so that the list as it stood at the end of a run, clean or
// not, can be brought back in the next one.
//
// The window's thread only queues records; a writer thread of the journal's
// own appends them to the file as they arrive and flushes them to the
// system at least once a second, so a slow or stuck disk never holds up the
// window. The file is touched first when the first record of a run is
// written: a run that changes nothing keeps the last harvest as it was.

#include "support/text.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gleaner {

// `$XDG_DATA_HOME/gleaner`, or `$HOME/.local/share/gleaner` when the variable
// is not set or not absolute; empty when neither can be found.
std::string journalFolder();

// The list that a journal's bytes describe: appends and clears replayed in
// order. A line cut short by an interrupted write, and lines that are not
// records, are passed over.
std::vector<Text> replayJournal(std::string_view bytes);

// One record's bytes: "+" and the link with "\", CR and LF escaped, or "C"
// for a clear, each ended by LF.
std::string appendRecord(std::string_view link);
std::string clearRecord();

class HarvestJournal final {
public:
    // Keeps its files in `folder` (created when first needed). An empty
    // folder makes a journal that writes nothing. Nothing starts and nothing
    // is read or written until the first record.
    explicit HarvestJournal(std::string folder);
    // Writes what is still queued, then ends the writer.
    ~HarvestJournal();
    HarvestJournal(const HarvestJournal&) = delete;
    HarvestJournal& operator=(const HarvestJournal&) = delete;

    // Queue a change of the list; they return at once.
    void recordAppend(std::string_view link);
    void recordClear();

    // The list as it stood at the end of the last run that changed it
    // (before this one). Reads the file on the caller's thread.
    std::vector<Text> lastHarvest();

    // Called once, on the writer's thread, when the journal cannot be
    // written: with a text (code page 936) that says where and why. Records
    // after that are dropped.
    void setProblemHandler(std::function<void(const Text&)> handler);

    // Waits until everything queued so far has reached the file (or the
    // journal has given up). For shutdown and tests.
    void flush();

    const std::string& currentPath() const { return m_current; }
    const std::string& previousPath() const { return m_previous; }

private:
    void enqueue(const std::string& record);
    void writerLoop();
    // Writer thread: opens the file, first moving the last run's journal
    // aside. False when the journal cannot be written.
    bool openForWriting();
    void giveUp(const std::string& what, int error);

    const std::string m_folder;
    const std::string m_current;
    const std::string m_previous;

    // Guards the queue and the counters; never held during file work.
    std::mutex m_queueMutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::string m_queue;
    std::uint64_t m_queued = 0;    // bytes ever queued
    std::uint64_t m_flushed = 0;   // bytes ever written (or dropped once broken)
    bool m_stopping = false;
    bool m_broken = false;
    std::function<void(const Text&)> m_problemHandler;

    // Guards the files' names: the move of the last run's journal aside, and
    // reading it back.
    std::mutex m_fileMutex;
    bool m_movedAside = false; // the last run's journal is in m_previous
    int m_fd = -1;

    std::thread m_writer;
};

} // namespace gleaner

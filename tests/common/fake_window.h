#pragma once

// A window for command tests: controls are plain fields, and a small browser
// stand-in records the addresses it is sent to and serves whatever HTML the
// test gives it. It is also the run's host, with an event loop of its own on
// a clock of its own: waits, page answers, requests and closed messages are
// events, and page loads are delivered between events, as the real event
// loop delivers them.

#include "harvest/harvestrun.h"
#include "harvest/runhost.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace gleaner::testing {

class FakeWindow : public RunHost {
public:
    // The browser.
    std::vector<Text> navigations;
    Text html;
    std::map<Text, Text> pages;   // served on navigation
    // Serves what `pages` lacks: the page's HTML, or nothing for a page that
    // never loads.
    std::function<std::optional<Text>(const Text& address)> server;
    int loadsPerPage = 1;         // document-complete events per navigation
    int pendingLoads = 0;
    std::function<void()> onDocumentComplete;
    // Controls.
    Text keywordBox = "kw";
    EngineIndex engine = 0;
    Text count = "10";
    Text google = "http://g.test";
    bool todaysPages = false;
    Text pageBox;
    TimeRange range = TimeRange::Any;
    bool collectEnabled = true;
    Text autoCaption;
    bool domainOnlyBox = false;
    bool deduplicateBox = false;
    std::vector<Text> list;          // the list's texts
    LinkRecords records; // the same entries with their records
    int pagesCollected = 0;
    std::int32_t selected = -1;
    Text countLabel = "-";
    Text statusText;
    RequestIdentity identity;
    // Messages, clipboard, save dialog.
    struct Message {
        Text text;
        bool error;
    };
    std::vector<Message> messages;
    Text clipboard;
    std::optional<std::string> savePath;
    std::vector<std::string> dialogsOpened; // folder of each dialog
    // The event loop: the waits asked for, in order; hooks called as a wait
    // starts and as a background job starts.
    std::vector<std::int32_t> waits;
    std::function<void(std::int32_t)> onWait;
    std::function<void()> onBackground;
    std::int64_t now = 0; // the clock, in milliseconds
    int reads = 0;        // answers to readHtml
    int backgroundJobs = 0;
    // Background jobs on threads of their own, as the session runs them
    // (for benchmarks); inline otherwise.
    bool jobsOnThreads = false;
    double longestEventMs = 0; // the longest the loop was held by one event

    void navigate(std::string_view address) override
    {
        navigations.emplace_back(address);
        if (const auto it = pages.find(Text(address)); it != pages.end()) {
            html = it->second;
            pendingLoads += loadsPerPage;
        } else if (server) {
            if (std::optional<Text> page = server(Text(address))) {
                html = std::move(*page);
                pendingLoads += loadsPerPage;
            }
        }
    }
    Text currentAddress() override { return lastAddress(); }
    Text keyword() override { return keywordBox; }
    void setKeyword(std::string_view text) override { keywordBox = Text(text); }
    EngineIndex engineSelection() override { return engine; }
    void selectEngine(EngineIndex index) override { engine = index; }
    Text countText() override { return count; }
    void selectFirstCount() override { count = "10"; }
    Text googleBase() override { return google; }
    bool recognizeTodaysPages() override { return todaysPages; }
    Text pageBoxText() override { return pageBox; }
    TimeRange timeRange() override { return range; }
    void setPageBoxText(std::string_view text) override { pageBox = Text(text); }
    void setCollectEnabled(bool enabled) override { collectEnabled = enabled; }
    Text autoHarvestCaption() override { return autoCaption; }
    void setAutoHarvestCaption(std::string_view caption) override { autoCaption = Text(caption); }
    void setStatusText(std::string_view text) override { statusText = Text(text); }
    // RunHost
    void after(std::int32_t ms, std::function<void()> then) override
    {
        waits.push_back(ms);
        if (onWait)
            onWait(ms);
        post(ms, std::move(then));
    }
    void readHtml(std::function<void(Text)> then) override
    {
        post(0, [this, then = std::move(then)] {
            ++reads;
            then(html);
        });
    }
    void inBackground(std::function<void()> job, std::function<void()> then) override
    {
        ++backgroundJobs;
        if (onBackground)
            onBackground();
        if (!jobsOnThreads) {
            job();
            post(0, std::move(then));
            return;
        }
        m_loop->jobs.push_back({std::thread(std::move(job)), std::move(then)});
    }
    void tell(std::string_view text, bool errorIcon, std::function<void()> then) override
    {
        showMessage(text, errorIcon);
        post(0, std::move(then));
    }

    bool domainOnly() override { return domainOnlyBox; }
    bool deduplicate() override { return deduplicateBox; }
    // Told of every append, as the real list tells its store, and once the
    // entry is in the list.
    std::function<void(const LinkRecord&)> onAppend;
    std::function<void()> afterAppend;

    void appendLink(LinkRecord record) override
    {
        if (onAppend)
            onAppend(record);
        list.push_back(record.address);
        records.push_back(std::move(record));
        if (afterAppend)
            afterAppend();
    }
    std::int32_t linkCount() override { return static_cast<std::int32_t>(list.size()); }
    Text linkText(std::int32_t index) override { return list.at(static_cast<std::size_t>(index)); }
    const LinkRecords& linkRecords() override { return records; }
    // The result pages of searches Collect went through.
    std::vector<ResultPage> resultPages;
    void pageResults(const ResultPage& page) override { resultPages.push_back(page); }
    std::function<void()> onPageCollected;
    void pageCollected() override
    {
        ++pagesCollected;
        if (onPageCollected)
            onPageCollected();
    }
    std::int32_t selectedLink() override { return selected; }
    void clearLinkList() override
    {
        list.clear();
        records.clear();
    }
    // A list of bare addresses, as if harvested.
    void setList(const std::vector<Text>& links)
    {
        clearLinkList();
        for (const Text& link : links)
            appendLink(LinkRecord{link});
    }
    void setLinkCountLabel(std::string_view text) override { countLabel = Text(text); }
    void showMessage(std::string_view text, bool errorIcon) override { messages.push_back({Text(text), errorIcon}); }
    RequestIdentity requestIdentity() override { return identity; }
    void setClipboardText(std::string_view text) override { clipboard = Text(text); }
    std::optional<std::string> askSavePath(std::string_view, const std::string& folder) override
    {
        dialogsOpened.push_back(folder);
        return savePath;
    }
    std::string programFolder() override { return "/program/folder"; }

    // Runs this window's waits and jobs on `owner`'s event loop and clock,
    // as sessions side by side share the program's one event loop.
    void joinLoopOf(FakeWindow& owner)
    {
        m_loop = &owner;
        owner.m_members.push_back(this);
    }

    // Hands out the page loads that are due (of the windows on this loop too).
    void deliverLoads()
    {
        for (FakeWindow* member : m_members)
            member->deliverLoads();
        while (pendingLoads > 0) {
            --pendingLoads;
            if (onDocumentComplete)
                onDocumentComplete();
        }
    }

    // The event loop: runs the events in the order they fall due, handing
    // out page loads before each, until nothing is left (or `limit` events,
    // a guard against a chain that never ends). Returns the events run.
    int runEvents(int limit = 100000)
    {
        int ran = 0;
        for (deliverLoads(); (!events.empty() || !jobs.empty()) && ran < limit; deliverLoads()) {
            if (events.empty()) {
                // Nothing to do but wait for a job, as an idle event loop would.
                jobs.front().thread.join();
                post(0, std::move(jobs.front().then));
                jobs.pop_front();
                continue;
            }
            auto first = events.begin();
            for (auto it = events.begin(); it != events.end(); ++it)
                if (it->due < first->due)
                    first = it;
            Event event = std::move(*first);
            events.erase(first);
            now = std::max(now, event.due);
            const auto started = std::chrono::steady_clock::now();
            event.then();
            longestEventMs = std::max(
                longestEventMs,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            ++ran;
        }
        return ran;
    }
    bool eventsPending() const { return !events.empty(); }

    Text lastAddress() const { return navigations.empty() ? Text() : navigations.back(); }

private:
    struct Event {
        std::int64_t due;
        std::function<void()> then;
    };
    void post(std::int32_t ms, std::function<void()> then)
    {
        m_loop->events.push_back({m_loop->now + ms, std::move(then)});
    }
    FakeWindow* m_loop = this;
    std::vector<FakeWindow*> m_members;
    std::deque<Event> events;
    struct Job {
        std::thread thread;
        std::function<void()> then;
    };
    std::deque<Job> jobs;
};

// Collect as its button runs it, to its end.
inline void collectToEnd(HarvestState& state, FakeWindow& window)
{
    HarvestRun run(state, window);
    run.collect();
    window.runEvents();
}

} // namespace gleaner::testing

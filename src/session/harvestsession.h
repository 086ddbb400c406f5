#pragma once

#include "search/harvest_state.h"
#include "session/harvestlist.h"
#include "harvest/harvestrun.h"
#include "search/searchrequest.h"
#include "session/sessionviewer.h"
#include "session/sessionpage.h"
#include "store/harvestfilter.h"

#include <QObject>

#include <memory>
#include <thread>

namespace gleaner {

class HarvestStore;

// One harvest: a browser page, its own harvest state (the link sets, the
// options' run flags, the page shown), its list, and the documented search,
// Collect and one-click chain run on them as a table of steps (HarvestRun).
// The window, the batch and the command line drive sessions; none of them
// runs a harvest itself. A driver gives the session its search whole
// (setRequest) and hears what the commands show through its signals.
class HarvestSession final : public QObject, private RunHost {
    Q_OBJECT
public:
    HarvestSession(std::unique_ptr<SessionPage> page, HarvestStore* store, QObject* parent = nullptr);
    ~HarvestSession() override;
    Q_DISABLE_COPY_MOVE(HarvestSession)

    // The search the commands read; the driver gives it again whenever it
    // changes. The commands that write a control back (a default keyword,
    // the engine and keyword of a batch's pair, the first count, the page
    // box) change this copy and say requestEdited.
    void setRequest(const SearchRequest& request) { m_request = request; }
    const SearchRequest& request() const { return m_request; }
    // The person looking at the session; not owned. None: nothing is
    // selected, nothing goes to a clipboard or a file, and messages are
    // said as messageSaid and count as read at once.
    void setViewer(SessionViewer* viewer) { m_viewer = viewer; }

    HarvestState& state() { return m_state; }
    // The list the session appends to: its own, or the one it shares.
    HarvestList& list() { return *m_shownList; }
    SessionPage& page() { return *m_page; }
    HarvestRun& run() { return m_run; }
    // The session as the window the list commands take, and as the host a
    // batch runs its waits on.
    HarvestWindow& commandWindow() { return *this; }
    RunHost& runHost() { return *this; }

    // Options that Collect reads instead of the controls' (a batch's own);
    // nothing: the controls' again.
    void setOptions(const std::optional<HarvestOptions>& options) { m_options = options; }
    // The filters' counts of what they left out.
    HarvestFilter& filter() { return m_filter; }

    // Whether a one-click harvest is on.
    bool running() const;
    RunStep step() const { return m_run.step(); }

    // The page about to be shown was opened by hand (the address bar, a list
    // entry, back, forward): its links have no search of their own.
    void openedByHand() { m_state.pageOrigin = PageOrigin{}; }

    // A session running beside `main` in a batch appends to main's list
    // (the one the window shows), each link tagged with its own batch and
    // pair (setBatchTag).
    void shareListOf(HarvestSession& main) { m_shownList = &main.list(); }
    void setBatchTag(std::int64_t batch, std::int32_t pair) { m_tag = HarvestList::BatchTag{batch, pair}; }

    // Ends whatever the session is doing at once: the one-click run, its
    // waits, its requests. For a stop that must not wait (closing, a signal).
    void abandon();

signals:
    // The one-click harvest started or ended.
    void runningChanged(bool running);
    void stepChanged(gleaner::RunStep step);
    // A command wrote back into the request: its keyword, engine, count or
    // page box now differ from what the driver gave.
    void requestEdited();
    // What the commands show: the Collect button on or off, the one-click
    // button's caption, the status line and the list's count label.
    void collectEnabledChanged(bool enabled);
    void autoHarvestCaptionChanged(const QString& caption);
    void statusTextChanged(const QString& text);
    void linkCountLabelChanged(const QString& text);
    // A message with no viewer to show it.
    void messageSaid(const QString& text, bool errorIcon);

private:
    // SearchWindow / HarvestWindow: the page, the controls, the list.
    void navigate(std::string_view address) override;
    Text currentAddress() override;
    Text keyword() override;
    void setKeyword(std::string_view text) override;
    EngineIndex engineSelection() override;
    void selectEngine(EngineIndex engine) override;
    Text countText() override;
    void selectFirstCount() override;
    Text googleBase() override;
    bool recognizeTodaysPages() override;
    Text pageBoxText() override;
    void setPageBoxText(std::string_view text) override;
    void setCollectEnabled(bool enabled) override;
    Text autoHarvestCaption() override;
    void setAutoHarvestCaption(std::string_view caption) override;
    void setStatusText(std::string_view text) override;
    void showMessage(std::string_view text, bool errorIcon) override;
    bool domainOnly() override;
    bool deduplicate() override;
    TimeRange timeRange() override;
    void appendLink(LinkRecord record) override;
    std::int32_t linkCount() override;
    Text linkText(std::int32_t index) override;
    const LinkRecords& linkRecords() override;
    void pageResults(const ResultPage& page) override;
    void pageCollected() override;
    std::int32_t selectedLink() override;
    void clearLinkList() override;
    void setLinkCountLabel(std::string_view text) override;
    RequestIdentity requestIdentity() override;
    void setClipboardText(std::string_view text) override;
    std::optional<std::string> askSavePath(std::string_view fileName, const std::string& folder) override;
    std::string programFolder() override;
    // RunHost
    void after(std::int32_t ms, std::function<void()> then) override;
    void readHtml(std::function<void(Text html)> then) override;
    void inBackground(std::function<void()> job, std::function<void()> then) override;
    void tell(std::string_view text, bool errorIcon, std::function<void()> then) override;

    // The filters as the batch or the request have them now.
    HarvestOptions filterOptions();
    void joinWorker();
    // Verification pauses go to the store as the run's steps show them.
    void notePause(RunStep step);

    HarvestState m_state;
    std::unique_ptr<SessionPage> m_page;
    HarvestList m_list;
    HarvestList* m_shownList = &m_list;
    std::optional<HarvestList::BatchTag> m_tag; // set: links go to the store with it
    SearchRequest m_request;
    SessionViewer* m_viewer = nullptr;
    bool m_wasRunning = false;
    bool m_pausing = false; // a verification pause has been recorded as begun
    Text m_pausedEngine;
    std::optional<HarvestOptions> m_options;
    HarvestFilter m_filter;
    std::thread m_worker;
    HarvestRun m_run; // last: it is abandoned first
};

} // namespace gleaner

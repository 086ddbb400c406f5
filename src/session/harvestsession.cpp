#include "session/harvestsession.h"

#include "session/qtext.h"
#include "search/autoharvest.h"
#include "search/engines.h"
#include "store/harveststore.h"
#include "support/literals.h"

#include <QTimer>

namespace gleaner {

HarvestSession::HarvestSession(std::unique_ptr<SessionPage> page, HarvestStore* store, QObject* parent)
    : QObject(parent), m_page(std::move(page)), m_list(store), m_filter(store, [this] { return filterOptions(); }),
      m_run(m_state, *this)
{
    initHarvestState(m_state);
    m_state.linkFilter = &m_filter;
    m_request.googleBase = Text(engines::kGoogleBases[0]);
    // A load is taken once the commands that started it have returned.
    connect(m_page.get(), &SessionPage::documentComplete, this, [this] { m_run.pageLoaded(); },
            Qt::QueuedConnection);
    connect(m_page.get(), &SessionPage::loadFailed, this, [this] { m_run.pageLoadFailed(); },
            Qt::QueuedConnection);
    m_run.onStep = [this](RunStep step) {
        notePause(step);
        emit stepChanged(step);
    };
}

HarvestSession::~HarvestSession()
{
    m_run.onStep = nullptr;
    m_run.abandon();
    joinWorker();
    releaseHarvestState(m_state);
}

void HarvestSession::notePause(RunStep step)
{
    const bool verifying = step == RunStep::CaptchaMessage || step == RunStep::CaptchaPause;
    // The rechecks of a verification page read it again: the pause goes on
    // through them, and ends with the first step past the page.
    const bool rereading = step == RunStep::ReadingPage || step == RunStep::RereadPause;
    HarvestStore* store = m_list.store();
    if (verifying && !m_pausing) {
        m_pausing = true;
        const PageOrigin& origin = m_state.pageOrigin;
        const EngineIndex engine = engines::isEngine(origin.engine) ? origin.engine : m_state.searchEngine;
        m_pausedEngine = Text(engines::nameOf(engine));
        if (store && m_tag)
            store->writer().recordPause(true, m_pausedEngine, origin.keyword, origin.page, m_tag->batch, m_tag->pair);
        else if (store)
            store->writer().recordPause(true, m_pausedEngine, origin.keyword, origin.page);
    } else if (m_pausing && !verifying && !rereading) {
        m_pausing = false;
        if (store)
            store->writer().recordPause(false, m_pausedEngine);
    }
}

bool HarvestSession::running() const { return autoHarvestRunning(m_state); }

void HarvestSession::abandon()
{
    m_run.abandon();
    // Not the run's end: whoever has a say in the run (a batch) has ended
    // it already, or is told otherwise.
    if (running())
        stopAutoHarvest(m_state, *this);
}

// ------------------------------------------------------------- the page

void HarvestSession::navigate(std::string_view address) { m_page->navigate(address); }
Text HarvestSession::currentAddress() { return m_page->currentAddress(); }
RequestIdentity HarvestSession::requestIdentity() { return m_page->requestIdentity(); }

// ------------------------------------------------------------ the request

Text HarvestSession::keyword() { return m_request.keyword; }
void HarvestSession::setKeyword(std::string_view text)
{
    m_request.keyword = Text(text);
    emit requestEdited();
}
EngineIndex HarvestSession::engineSelection() { return m_request.engine; }
void HarvestSession::selectEngine(EngineIndex engine)
{
    m_request.engine = engine;
    emit requestEdited();
}
Text HarvestSession::countText() { return m_request.count; }
void HarvestSession::selectFirstCount()
{
    m_request.count = "10";
    emit requestEdited();
}
Text HarvestSession::googleBase() { return m_request.googleBase; }
Text HarvestSession::pageBoxText() { return m_request.pageBox; }
void HarvestSession::setPageBoxText(std::string_view text)
{
    m_request.pageBox = Text(text);
    emit requestEdited();
}
// A batch's own options count while it runs; the request's otherwise.
bool HarvestSession::recognizeTodaysPages() { return (m_options ? *m_options : m_request.options).todaysPages; }
bool HarvestSession::domainOnly() { return (m_options ? *m_options : m_request.options).domainOnly; }
bool HarvestSession::deduplicate() { return (m_options ? *m_options : m_request.options).deduplicate; }
TimeRange HarvestSession::timeRange() { return (m_options ? *m_options : m_request.options).timeRange; }
HarvestOptions HarvestSession::filterOptions() { return m_options ? *m_options : m_request.options; }

// ------------------------------------------------------------- feedback

void HarvestSession::setCollectEnabled(bool enabled) { emit collectEnabledChanged(enabled); }
Text HarvestSession::autoHarvestCaption()
{
    return running() ? literals::autoHarvestRunning() : literals::autoHarvestIdle();
}
void HarvestSession::setAutoHarvestCaption(std::string_view caption)
{
    // The caption changes exactly when a run starts or ends.
    emit autoHarvestCaptionChanged(toQString(caption));
    if (running() != m_wasRunning) {
        m_wasRunning = running();
        emit runningChanged(m_wasRunning);
    }
}
void HarvestSession::setStatusText(std::string_view text) { emit statusTextChanged(toQString(text)); }
void HarvestSession::setLinkCountLabel(std::string_view text) { emit linkCountLabelChanged(toQString(text)); }
void HarvestSession::showMessage(std::string_view text, bool errorIcon)
{
    if (m_viewer)
        m_viewer->showMessage(text, errorIcon);
    else
        emit messageSaid(toQString(text), errorIcon);
}
std::int32_t HarvestSession::selectedLink() { return m_viewer ? m_viewer->selectedLink() : -1; }
void HarvestSession::setClipboardText(std::string_view text)
{
    if (m_viewer)
        m_viewer->setClipboardText(text);
}
std::optional<std::string> HarvestSession::askSavePath(std::string_view fileName, const std::string& folder)
{
    return m_viewer ? m_viewer->askSavePath(fileName, folder) : std::nullopt;
}
std::string HarvestSession::programFolder() { return m_viewer ? m_viewer->programFolder() : std::string(); }

// ------------------------------------------------------------- the list

void HarvestSession::appendLink(LinkRecord record)
{
    if (m_tag)
        list().append(std::move(record), *m_tag);
    else
        list().append(std::move(record));
}
std::int32_t HarvestSession::linkCount() { return list().count(); }
Text HarvestSession::linkText(std::int32_t index) { return list().text(index); }
const LinkRecords& HarvestSession::linkRecords() { return list().records(); }
void HarvestSession::pageResults(const ResultPage& page)
{
    if (m_tag)
        list().pageResults(page, *m_tag);
    else
        list().pageResults(page);
}
void HarvestSession::pageCollected() { list().pageEnded(); }
void HarvestSession::clearLinkList() { list().clear(); }

// ------------------------------------------------------------ the waits

void HarvestSession::after(std::int32_t ms, std::function<void()> then)
{
    QTimer::singleShot(ms, this, std::move(then));
}

void HarvestSession::readHtml(std::function<void(Text html)> then) { m_page->readHtml(std::move(then)); }

void HarvestSession::inBackground(std::function<void()> job, std::function<void()> then)
{
    joinWorker();
    // The answer is posted to the session: a session that is gone by then
    // takes its posted calls with it, and it waits for the thread first.
    m_worker = std::thread([this, job = std::move(job), then = std::move(then)]() mutable {
        job();
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
    });
}

void HarvestSession::joinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void HarvestSession::tell(std::string_view text, bool errorIcon, std::function<void()> then)
{
    // Whoever shows it answers later; the chain goes on from the event loop.
    std::function<void()> closed = [this, then = std::move(then)]() mutable {
        QTimer::singleShot(0, this, std::move(then));
    };
    if (m_viewer) {
        m_viewer->tell(text, errorIcon, std::move(closed));
        return;
    }
    emit messageSaid(toQString(text), errorIcon);
    closed();
}

} // namespace gleaner

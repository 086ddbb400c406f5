#include "search/autoharvest.h"

#include "search/commands.h"
#include "search/literals.h"
#include "search/runhooks.h"

namespace gleaner {

namespace {

// Further reads of a page that could not be read, and the pause before each.
constexpr int kUnreadableRetries = 3;
constexpr std::int32_t kUnreadableRetryWaitMs = 1000;

bool running(const HarvestState& state) { return state.autoHarvest == 1; }

} // namespace

void toggleAutoHarvest(HarvestState& state, SearchWindow& window, const std::function<void()>& collect)
{
    if (compareText(window.autoHarvestCaption(), literals::autoHarvestRunning()) == 0) {
        state.autoHarvest = 0;
        window.setCollectEnabled(true);
        window.setAutoHarvestCaption(literals::autoHarvestIdle());
        return;
    }
    window.setAutoHarvestCaption(literals::autoHarvestRunning());
    state.autoHarvest = 1;
    window.setCollectEnabled(false);
    state.captchaPrompts = 0;
    collect();
}

void armAutoHarvest(HarvestState& state, SearchWindow& window)
{
    window.setAutoHarvestCaption(literals::autoHarvestRunning());
    state.autoHarvest = 1;
    window.setCollectEnabled(false);
    state.captchaPrompts = 0;
    state.pageLoads = 0;
}

void onPageLoaded(HarvestState& state, SearchWindow& window, const std::function<void()>& collect)
{
    if (!running(state))
        return;
    state.pageLoads += 1;
    // Only the first load after a page turn starts a Collect: frames and
    // reloads of the same page only raise the count.
    if (state.pageLoads == 1) {
        window.wait(500);
        collect();
    }
}

void onPageLoadFailed(HarvestState& state, SearchWindow& window)
{
    // Taking the error page for a result page would end the run as if it had
    // reached the last page.
    if (running(state))
        window.setStatusText(literals::cp936("页面加载失败,点击刷新后继续采集"));
}

std::optional<Text> readPageForRun(HarvestState& state, SearchWindow& window)
{
    Text html = window.pageHtml();
    if (!html.empty() || !running(state))
        return html;
    // Every document has at least its html element, so an empty answer means
    // the page could not be read, not that it is empty.
    for (int i = 0; i < kUnreadableRetries && html.empty(); ++i) {
        window.wait(kUnreadableRetryWaitMs);
        html = window.pageHtml();
    }
    if (!html.empty() || !running(state))
        return html;
    endAutoHarvest(state, window);
    window.showMessage(literals::cp936("无法读取页面内容,一键采集已停止."), true);
    return std::nullopt;
}

void turnPageAfterCollect(HarvestState& state, SearchWindow& window, const KnownPage* known)
{
    if (!running(state))
        return;
    state.pageLoads = 0;
    window.wait(500);
    window.processEvents();
    nextPage(state, window, known);
}

void endAutoHarvest(HarvestState& state, SearchWindow& window)
{
    if (!running(state))
        return;
    state.autoHarvest = 0;
    window.setCollectEnabled(true);
    window.setAutoHarvestCaption(literals::autoHarvestIdle());
    if (state.runHooks)
        state.runHooks->runEnded();
}

} // namespace gleaner

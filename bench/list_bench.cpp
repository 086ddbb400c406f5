// The harvest list in the real window, with the harvest store on:
//   - appending 200,000 links with their records one at a time must cost the
//     same per link at the end as at the start, and the window must keep
//     handling its events all the while;
//   - bringing such a run back from the store into a new window.
// Prints the figures and their limits.

#include "shell/application.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace gleaner;

namespace {

LinkRecord recordOf(int i)
{
    LinkRecord r("http://www.host" + std::to_string(i) + ".example.com/path/" + std::to_string(i));
    r.keyword = "benchmark keyword";
    r.engine = "Baidu";
    r.page = i / 10 + 1;
    r.rank = i % 10 + 1;
    r.title = "Result title number " + std::to_string(i);
    r.pageLink = "http://www.baidu.com/link?url=" + std::to_string(i);
    r.harvestedAt = localTimestamp();
    return r;
}

// The longest stretch in which a loop that does nothing but read the clock
// was held up, over `seconds`: what the machine itself takes away from a
// thread, the floor for any stretch measured here.
double machineStallMs(double seconds)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto last = start;
    Clock::duration worst{};
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        const auto now = Clock::now();
        worst = std::max(worst, now - last);
        last = now;
    }
    return std::chrono::duration<double, std::milli>(worst).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --proxy-server=http://127.0.0.1:9");
    QTemporaryDir data;
    if (qEnvironmentVariableIsEmpty("LIST_BENCH_NO_STORE"))
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    else
        qunsetenv("XDG_DATA_HOME"), qunsetenv("HOME");
    QApplication app(argc, argv);
    initProgramState();

    constexpr int kLinks = 200'000;
    constexpr int kBatch = 10'000;
    double first = 0;
    double last = 0;
    // A stretch of 10,000 links (about 60 ms) holds one of the list's
    // announcements of new rows (every 100 ms), with the view's layout after
    // it, or none, as the timer falls; near the end its figure moves by a
    // tenth or more between the two. Five stretches hold about three: the
    // steadier figure for comparing two builds.
    constexpr int kLastBatches = 5;
    double lastFive = 0;
    qint64 longestGapNs = 0;
    double appendSeconds = 0;
    int longestGapAt = 0;
    {
        MainWindow window(captionCipher());
        window.show();
        // A timer that should fire every millisecond: the longest gap between
        // two of its ticks is the longest stretch without window events.
        QElapsedTimer sinceTick;
        bool measuring = false;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        int appended = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (measuring) {
                const qint64 gap = sinceTick.nsecsElapsed();
                if (gap > longestGapNs) {
                    longestGapNs = gap;
                    longestGapAt = appended;
                }
            }
            sinceTick.start();
        });
        tick.start(1);
        if (!qEnvironmentVariableIsEmpty("LIST_BENCH_NO_BROWSER"))
            window.browser()->hide();
        // Let the window and its browser settle first: the start page's load
        // (it fails, there is no network), then a second more.
        bool loaded = false;
        QObject::connect(window.browser(), &EmbeddedBrowser::documentComplete, [&] { loaded = true; });
        QObject::connect(window.browser(), &EmbeddedBrowser::loadFailed, [&] { loaded = true; });
        QElapsedTimer settle;
        settle.start();
        while (!loaded && settle.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        settle.start();
        while (settle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QElapsedTimer timer;
        sinceTick.start();
        measuring = true;
        QElapsedTimer all;
        all.start();
        for (int batch = 0; batch < kLinks / kBatch; ++batch) {
            timer.start();
            for (int i = 0; i < kBatch; ++i) {
                window.appendLink(recordOf(batch * kBatch + i));
                appended = batch * kBatch + i + 1;
                QCoreApplication::processEvents(); // as Collect does after each link
            }
            const double ns = static_cast<double>(timer.nsecsElapsed()) / kBatch;
            if (batch == 0)
                first = ns;
            last = ns;
            if (batch >= kLinks / kBatch - kLastBatches)
                lastFive += ns / kLastBatches;
        }
        measuring = false;
        appendSeconds = static_cast<double>(all.nsecsElapsed()) / 1e9;
        window.store().writer().flush();
    }

    double restoreMs = 0;
    double readMs = 0;
    int restored = 0;
    {
        MainWindow window(captionCipher());
        window.show();
        window.findChild<QCheckBox*>(QStringLiteral("选择框_去重复"))->setChecked(true);
        QElapsedTimer timer;
        timer.start();
        const std::optional<RunSummary> run = window.store().reads().lastEndedRun();
        const LinkRecords list = run ? window.store().reads().runList(run->id) : LinkRecords{};
        readMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        timer.start();
        auto* restore = window.findChild<QPushButton*>(QStringLiteral("按钮_恢复采集"));
        restore->click();
        // The run is read off the window's thread; the button waits until
        // the list is back. The wait sleeps until an event comes, as the
        // window's own loop would: spinning here would take a core from
        // the read it waits for.
        while (!restore->isEnabled())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        restoreMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        restored = window.linkCount();
    }
    releaseProgramState();

    std::printf("append with records, first 10,000 links: %.0f ns a link\n", first);
    std::printf("append with records, last 10,000 links:  %.0f ns a link\n", last);
    std::printf("ratio last / first: %.2fx (limit 1.2x)\n", last / first);
    std::printf("append with records, last 50,000 links:  %.0f ns a link\n", lastFive);
    std::printf("longest stretch without window events: %.1f ms, after link %d (limit 10 ms)\n",
                static_cast<double>(longestGapNs) / 1e6, longestGapAt);
    std::printf("  the machine's own longest stall over as long a time (a loop reading the clock): %.1f ms\n",
                machineStallMs(appendSeconds));
    std::printf("restore of %d records into a new window: %.0f ms (limit 1000 ms)\n", restored, restoreMs);
    std::printf("  of which reading the run from the store: %.0f ms\n", readMs);
    return 0;
}

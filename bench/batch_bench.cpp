// A batch over the local imitation of the engines, with pauses of 0:
// KEYWORDS keywords (100 unless given) x Bing and Sougou x 3 pages.
//   1. In the window: the batch's time against the fixed waits every page
//      must contain (the 500 ms before a page is collected and the 500 ms
//      before the next is opened) and the pages' own load times, as the
//      overhead per page; and the resident memory after the batch against
//      after the first 10 pairs.
//   2. The same batch from the command line (the program as a process, no
//      display) against in the window.
// Both run the engines one after another, so that every page's fixed waits
// add up.
//   3. Engines side by side, from the command line: 5 keywords x 3 pages
//      with pauses of 2 s over Bing, Soso and Sougou against over Bing
//      alone, and the resident memory of the program with its browser
//      processes at its peak, 3 sessions against 1.
// batch_bench [KEYWORDS] [--window-only | --engines-only]

#include "e2e/engine_web.h"

#include "harvest/linkresolution.h"
#include "shell/application.h"
#include "workbench/batchsession.h"
#include "shell/embeddedbrowser.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>

using namespace gleaner;
using gleaner::testing::EngineWeb;

namespace {

// Resident memory in KiB of a process, and of it with its children (the
// browser engine's processes).
long residentKiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Every process's children, by the parent named in /proc/PID/stat.
std::map<int, std::vector<int>> childrenOfEach()
{
    std::map<int, std::vector<int>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        children[parent].push_back(pid);
    }
    return children;
}

long residentWithChildrenKiB()
{
    long total = residentKiB(::getpid());
    for (const int child : childrenOfEach()[::getpid()])
        total += residentKiB(child);
    return total;
}

// The resident memory of a process and every process under it, in KiB.
long residentTreeKiB(int root)
{
    std::map<int, std::vector<int>> children = childrenOfEach();
    long total = 0;
    std::vector<int> todo = {root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        total += residentKiB(pid);
        for (const int child : children[pid])
            todo.push_back(child);
    }
    return total;
}

struct CommandRun {
    double seconds = 0;
    int exitCode = -1;
    long peakKiB = 0;
};

// The program as a command over the imitation, timed, its memory (with its
// browser processes) sampled every 200 ms.
CommandRun runCommand(const QString& folder, int port, const QString& engines)
{
    QProcess command;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder + "/data-" + QString(engines).replace(',', '-'));
    command.setProcessEnvironment(env);
    command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    CommandRun run;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        if (command.processId() > 0)
            run.peakKiB = std::max(run.peakKiB, residentTreeKiB(static_cast<int>(command.processId())));
    });
    QElapsedTimer timer;
    timer.start();
    command.start(QCoreApplication::applicationDirPath() + "/gleaner",
                  {"--keywords", folder + "/five.txt", "--engines", engines, "--pause", "2-2", "-q", "--proxy",
                   "http://127.0.0.1:" + QString::number(port), "--output", folder + "/side.csv"});
    sample.start(200);
    QEventLoop finished;
    QObject::connect(&command, &QProcess::finished, &finished, &QEventLoop::quit);
    if (command.state() != QProcess::NotRunning)
        finished.exec();
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    run.exitCode = command.exitCode();
    return run;
}

int sideBySide(const QString& folder, int port)
{
    QFile keywords(folder + "/five.txt");
    keywords.open(QIODevice::WriteOnly);
    keywords.write("kw0\nkw1\nkw2\nkw3\nkw4\n");
    keywords.close();
    const CommandRun one = runCommand(folder, port, QStringLiteral("bing"));
    const CommandRun three = runCommand(folder, port, QStringLiteral("bing,soso,sougou"));
    std::printf("5 keywords x 3 pages, pauses 2 s, from the command line: 3 engines side by side %.1f s (exit %d) "
                "against 1 engine %.1f s (exit %d): %.2fx (limit 1.2x; one after another about 3x)\n",
                three.seconds, three.exitCode, one.seconds, one.exitCode, three.seconds / one.seconds);
    std::printf("peak resident memory with the browser processes: 3 sessions %.0f MB against 1 session %.0f MB: "
                "%.2fx\n",
                three.peakKiB / 1024.0, one.peakKiB / 1024.0,
                one.peakKiB > 0 ? static_cast<double>(three.peakKiB) / one.peakKiB : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int keywordCount = 100;
    bool windowOnly = false;
    bool enginesOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--window-only")
            windowOnly = true;
        else if (std::string(argv[i]) == "--engines-only")
            enginesOnly = true;
        else
            keywordCount = std::atoi(argv[i]);
    }
    EngineWeb web;
    const int port = web.start();
    web.total = 30; // three pages of ten
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(data.path() + "/config"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --proxy-server=http://127.0.0.1:" + QByteArray::number(port));

    BatchSettings settings;
    QByteArray keywordText;
    for (int k = 0; k < keywordCount; ++k) {
        settings.keywords.push_back("kw" + std::to_string(k));
        keywordText += "kw" + QByteArray::number(k) + "\n";
    }
    settings.engines = {1, 3};
    settings.pauseMinSeconds = settings.pauseMaxSeconds = 0;
    settings.oneAtATime = true;

    QApplication app(argc, argv);
    if (enginesOnly)
        return sideBySide(data.path(), port);
    initProgramState();
    double windowSeconds = 0;
    double loadSeconds = 0;
    int pages = 0;
    long afterTen = 0;
    long afterTenAll = 0;
    long atEnd = 0;
    long atEndAll = 0;
    {
        MainWindow window(captionCipher());
        window.show();
        window.findChild<QCheckBox*>(QStringLiteral("选择框_域名处理"))->setChecked(false);
        window.findChild<QCheckBox*>(QStringLiteral("选择框_新版页面"))->setChecked(true);
        // The start page first, as a user would have it.
        QEventLoop settle;
        QObject::connect(window.browser(), &EmbeddedBrowser::documentComplete, &settle, &QEventLoop::quit);
        QObject::connect(window.browser(), &EmbeddedBrowser::loadFailed, &settle, &QEventLoop::quit);
        settle.exec();

        QElapsedTimer loading;
        QObject::connect(window.browser(), &QWebEngineView::loadStarted, [&] { loading.start(); });
        QObject::connect(window.browser(), &EmbeddedBrowser::documentComplete, [&] {
            if (loading.isValid())
                loadSeconds += static_cast<double>(loading.nsecsElapsed()) / 1e9;
            loading.invalidate();
        });
        BatchSession& session = window.batch();
        QObject::connect(&session, &BatchSession::pageCollected, [&] { ++pages; });
        QObject::connect(&session, &BatchSession::changed, [&] {
            if (afterTen == 0 && session.runner().countIn(PairState::Done) >= 10) {
                afterTen = residentKiB(::getpid());
                afterTenAll = residentWithChildrenKiB();
            }
        });
        QEventLoop done;
        QObject::connect(&session, &BatchSession::ended, &done, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        session.start(settings, RunOrigin::Window);
        done.exec();
        windowSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        atEnd = residentKiB(::getpid());
        atEndAll = residentWithChildrenKiB();
        std::printf("window: %zu pairs done, %lld links\n", session.runner().countIn(PairState::Done),
                    static_cast<long long>(session.runner().totalLinks()));
    }
    releaseProgramState();

    const double fixedSeconds = pages * 1.0; // 500 ms before each Collect, 500 ms before each turn
    const double overhead = (windowSeconds - fixedSeconds - loadSeconds) / pages;
    const double perPageBase = (fixedSeconds + loadSeconds) / pages;
    std::printf("batch in the window: %d pages in %.1f s; fixed waits %.1f s, page loads %.1f s\n", pages,
                windowSeconds, fixedSeconds, loadSeconds);
    std::printf("overhead per page: %.1f ms over %.0f ms of fixed waits and load, %.1f%% (limit 10%%)\n",
                overhead * 1000, perPageBase * 1000, 100 * overhead / perPageBase);
    if (afterTen > 0)
        std::printf("resident memory after the batch / after 10 pairs: program %.2fx (%ld / %ld KiB), with the "
                    "browser's processes %.2fx (%ld / %ld KiB) (limit 1.2x)\n",
                    static_cast<double>(atEnd) / afterTen, atEnd, afterTen,
                    static_cast<double>(atEndAll) / afterTenAll, atEndAll, afterTenAll);
    if (windowOnly)
        return 0;

    // The same batch from the command line.
    QFile keywords(data.path() + "/keywords.txt");
    keywords.open(QIODevice::WriteOnly);
    keywords.write(keywordText);
    keywords.close();
    QProcess command;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    command.setProcessEnvironment(env);
    command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    command.start(QCoreApplication::applicationDirPath() + "/gleaner",
                  {"--keywords", keywords.fileName(), "--engines", "bing,sougou", "--one-at-a-time", "--pause", "0-0",
                   "-q", "--proxy",
                   "http://127.0.0.1:" + QString::number(port), "--output", data.path() + "/out.csv"});
    command.waitForFinished(-1);
    const double commandSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    std::printf("the same batch from the command line: %.1f s (exit %d) against %.1f s in the window: %.3fx "
                "(limit 1.05x)\n",
                commandSeconds, command.exitCode(), windowSeconds, commandSeconds / windowSeconds);
    return sideBySide(data.path(), port);
}
